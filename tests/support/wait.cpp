// Polling a condition with a time limit.
#include "tests/support/wait.h"

#include <sys/stat.h>

#include <thread>

namespace harness {

// The condition is tried before the clock is read, so it runs at least once even with zero
// seconds.
bool waitUntil(const std::function<bool()>& ready, double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool waitForPath(const std::string& path, double seconds) {
    struct stat st;
    // A failing stat for whatever reason counts as not there yet.
    return waitUntil([&] { return stat(path.c_str(), &st) == 0; }, seconds);
}

}  // namespace harness
