// Plain-record child processes on top of the harness's start and wait.
#include "tests/support/child_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace harness {

// mkdtemp fills in the X's in place, so it gets a writable copy with its own terminating zero. The
// result is empty when the folder cannot be made.
std::string makeTempFolder(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/tumbra-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    char* made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

ChildProcess startChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& outputStem, const std::string& stdinPath) {
    Environment changes;
    // An empty value means that the variable is removed for the child, so this interface cannot
    // set one to an empty string.
    for (const auto& [name, value] : env)
        changes[name] = value.empty() ? std::nullopt : std::optional<std::string>(value);
    Child started = start(args, changes, outputStem, stdinPath);
    ChildProcess c;
    c.pid = started.pid;
    c.outPath = started.out.string();
    c.errPath = started.err.string();
    started.pid = -1;  // the record owns it now
    return c;
}

// Returns true if the child ended by itself in time. Otherwise it is killed and then reaped with a
// blocking wait, so no zombie remains and status records the SIGKILL.
bool waitChild(ChildProcess& c, double seconds) {
    int st = 0;
    if (waitUntil([&] { return waitpid(c.pid, &st, WNOHANG) == c.pid; }, seconds)) {
        c.status = st;
        return true;
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &c.status, 0);
    return false;
}

// Follows the shell's convention for signals: a child ended by SIGKILL (9) gives 137.
int exitCode(const ChildProcess& c) {
    return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : 128 + (WIFSIGNALED(c.status) ? WTERMSIG(c.status) : 0);
}

bool waitForPath(const std::string& path, double seconds) {
    struct stat st;
    return waitUntil([&] { return stat(path.c_str(), &st) == 0; }, seconds);
}

// Returns 137 for a child that outlasts the grace period. Clearing the pid makes a second call
// return -1, and the check on entry matters because kill with 0 or -1 would signal whole groups of
// processes.
int stopChild(ChildProcess& c, double grace) {
    if (c.pid <= 0) return -1;
    kill(c.pid, SIGTERM);
    waitChild(c, grace);
    int code = exitCode(c);
    c.pid = -1;
    return code;
}

}  // namespace harness
