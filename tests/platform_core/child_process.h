// A helper program run as a child by the support library, what it has
// printed so far read back while it runs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

struct Child {
    harness::Child process;
    std::unique_ptr<harness::TempDir> dir;  // holds its output
    std::string seen;                       // its stdout so far
};

inline Child startChild(const char* program, std::vector<std::string> args) {
    Child child;
    child.dir = std::make_unique<harness::TempDir>("helper");
    EXPECT_FALSE(child.dir->path.empty());
    args.insert(args.begin(), program);
    child.process = harness::start(args, {}, child.dir->path / "helper");
    return child;
}

// Waits until `text` has appeared; false when the child ended first or it
// did not come within thirty seconds.
inline bool readUntil(Child& child, const std::string& text) {
    bool ended = false;
    harness::waitUntil([&] {
        ended = !child.process.running();
        child.seen = child.process.output();
        return ended || child.seen.find(text) != std::string::npos;
    });
    return child.seen.find(text) != std::string::npos;
}

// Its exit status; a child still running after ten seconds is killed (and
// then did not end with zero).
inline int finishChild(Child& child) {
    if (!child.process.wait(10)) ADD_FAILURE() << "the child did not end: " << child.process.output();
    child.seen = child.process.output();
    return child.process.status;
}

inline bool endedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
