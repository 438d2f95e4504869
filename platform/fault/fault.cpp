// The fault plan and the call trace of the test build (see fault.h). In the
// shipped build both do nothing and read no environment variable.
#include "platform/fault/fault.h"

#ifdef TUMBRA_FAULT_PLAN
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// An item "AllocSignal@3" becomes {"AllocSignal", 3} and fails the third call alone; plain
// "AllocSignal" keeps call at 0 and fails each one.
struct PlannedFault {
    std::string point;
    unsigned long call = 0;  // 0: every call
};

// Guards the three variables below; both versions of fails() hold it from reading the plan to
// counting the call.
std::mutex planLock;
bool planRead = false;
std::vector<PlannedFault> plan;
std::map<std::string, unsigned long> calls;

// The caller holds planLock. planRead is set before anything else, so an unset variable is not
// looked up again on later calls.
void readPlan() {
    planRead = true;
    const char* text = std::getenv("TUMBRA_FAULTS");
    if (!text) return;
    std::string all(text);
    size_t start = 0;
    // For "a,b" (size 3) start goes 0, 2, 4 and the loop ends. After a trailing comma start equals
    // the size, which yields one empty item that is skipped.
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        PlannedFault fault;
        // The last '@' splits the item, so an argument may hold one itself: "open:a@b@2" is call 2
        // of "open:a@b".
        size_t at = item.rfind('@');
        if (at != std::string::npos) {
            char* rest = nullptr;
            fault.call = std::strtoul(item.c_str() + at + 1, &rest, 10);
            // Zero is refused because it already stands for every call; an '@' with no digits
            // after it parses as zero and is dropped too.
            if (*rest != '\0' || fault.call == 0) {
                std::fprintf(stderr, "TUMBRA_FAULTS: ignoring \"%s\": the call number must be 1 or more\n",
                             item.c_str());
                continue;
            }
            item.resize(at);
        }
        fault.point = item;
        plan.push_back(fault);
    }
}

// The delay points: name and milliseconds, read once.
const std::map<std::string, long>& delays() {
    // Built once, on first use, and not changed afterwards, so threads read it without a lock. It
    // is never deleted, so a delay during program exit still finds it.
    static const auto* all = [] {
        auto* read = new std::map<std::string, long>;
        const char* text = std::getenv("TUMBRA_DELAYS");
        std::string rest = text ? text : "";
        while (!rest.empty()) {
            size_t end = rest.find(',');
            std::string item = rest.substr(0, end);
            rest = end == std::string::npos ? "" : rest.substr(end + 1);
            size_t equals = item.find('=');
            char* tail = nullptr;
            long ms = equals == std::string::npos ? 0 : std::strtol(item.c_str() + equals + 1, &tail, 10);
            // The test for a missing '=' must come first: tail is still null then, and *tail would
            // crash.
            if (equals == std::string::npos || *tail != '\0' || ms <= 0) {
                if (!item.empty())
                    std::fprintf(stderr, "TUMBRA_DELAYS: ignoring \"%s\": it must be point=milliseconds\n",
                                 item.c_str());
                continue;
            }
            (*read)[item.substr(0, equals)] = ms;
        }
        return read;
    }();
    return *all;
}

// Counts one call at `point`; true when the plan makes this call fail.
bool countCall(const std::string& point) {
    unsigned long call = ++calls[point];
    for (const auto& fault : plan)
        if (fault.point == point && (fault.call == 0 || fault.call == call)) return true;
    return false;
}
}

namespace platform_fault {
bool fails(const char* point) {
    std::lock_guard guard(planLock);
    if (!planRead) readPlan();
    if (plan.empty()) return false;
    return countCall(point);
}

// Counted both under "point:argument" and under "point", so that a plan may
// name either.
bool fails(const char* point, const char* argument) {
    std::lock_guard guard(planLock);
    if (!planRead) readPlan();
    if (plan.empty()) return false;
    // Both counts are taken before the results are joined. Inside a single || a hit on the first
    // would skip the second, and a later "point@n" would fail the wrong call.
    bool whole = countCall(std::string(point) + ":" + (argument ? argument : ""));
    bool bare = countCall(point);
    return whole || bare;
}

void delay(const char* point) {
    auto found = delays().find(point);
    if (found != delays().end()) std::this_thread::sleep_for(std::chrono::milliseconds(found->second));
}

// Each line goes out in one write() on an O_APPEND descriptor: lines of
// several threads or processes never mix, and a crash loses none.
void trace(const char* format, ...) {
    static int fd = [] {
        const char* path = std::getenv("TUMBRA_TRACE");
        if (!path || !*path) return -1;
        int opened = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (opened < 0) std::fprintf(stderr, "TUMBRA_TRACE: cannot open %s: %s\n", path, std::strerror(errno));
        return opened;
    }();
    if (fd < 0) return;
    char line[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the length the full text needed, not what fitted. At most 510 characters
    // are stored, so a 600-character message is cut to 510 and the newline replaces the
    // terminating zero, giving 511 bytes to write.
    if (length > int(sizeof line) - 2) length = int(sizeof line) - 2;
    line[length++] = '\n';
    ssize_t written = write(fd, line, size_t(length));
    (void)written;
}
}
#else
namespace platform_fault {
bool fails(const char*) { return false; }
bool fails(const char*, const char*) { return false; }
void delay(const char*) {}
void trace(const char*, ...) {}
}
#endif
