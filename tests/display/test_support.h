// Helpers for the display tests: the shared support's names they use, and
// a process started with extra environment that is waited for with a limit.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/in_process.h"
#include "tests/support/probe.h"
#include "tests/support/trace.h"

namespace test_support {

inline std::string makeTempFolder() {
    char pattern[] = "/tmp/tumbra-display-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    return made;
}

using harness::countLines;
using harness::indexOf;
using harness::lines;
using harness::prepareTestProcess;
using harness::ProbeRun;
using harness::readFile;
using harness::runProbe;
using harness::traceFile;
using harness::traceLines;

// A process started with extra environment, its output going to files.
struct Process {
    pid_t pid = -1;
    std::string out, err;
};

inline Process spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     const std::string& folder) {
    static int counter = 0;
    Process p;
    p.out = folder + "/out" + std::to_string(++counter);
    p.err = folder + "/err" + std::to_string(counter);
    p.pid = fork();
    if (p.pid == 0) {
        for (const std::string& assignment : environment) putenv(const_cast<char*>(assignment.c_str()));
        if (!freopen(p.out.c_str(), "w", stdout) || !freopen(p.err.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return p;
}

// The exit status, or -1 when the process did not exit within `milliseconds`
// (it is then killed).
inline int waitExit(Process* p, int milliseconds) {
    if (p->pid <= 0) return -1;
    for (int waited = 0; waited <= milliseconds; waited += 10) {
        int status = 0;
        if (waitpid(p->pid, &status, WNOHANG) == p->pid) {
            p->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(p->pid, SIGKILL);
    waitpid(p->pid, nullptr, 0);
    p->pid = -1;
    return -1;
}

// Polls `done` every 10 ms for up to `milliseconds`.
template <typename Condition>
bool eventually(Condition done, int milliseconds = 5000) {
    for (int waited = 0; waited <= milliseconds; waited += 10) {
        if (done()) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace test_support
