// A helper program run as a child by the support library, what it has
// printed so far read back while it runs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

struct Child {
    harness::Child process;  // its output in a private folder of its own
    std::string seen;        // its stdout so far
};

inline Child startChild(const char* program, std::vector<std::string> args) {
    harness::Launch launch;
    launch.args = std::move(args);
    launch.args.insert(launch.args.begin(), program);
    return Child{harness::start(launch), {}};
}

// Waits until `text` has appeared; false when the child ended first or it
// did not come within thirty seconds.
inline bool readUntil(Child& child, const std::string& text) {
    bool found = harness::waitForOutput(child.process, text);
    child.seen = child.process.output();
    return found;
}

// Its exit status; a child still running after ten seconds is killed (and
// then did not end with zero).
inline int finishChild(Child& child) {
    if (!child.process.wait(10)) ADD_FAILURE() << "the child did not end: " << child.process.output();
    child.seen = child.process.output();
    return child.process.status;
}

inline bool endedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
