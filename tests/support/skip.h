// Tests that need a program the machine may lack (Xvfb, xdotool, ffmpeg)
// skip with the reason instead of failing.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "tests/support/process.h"

namespace harness {

// "NAME is not installed" for the first of `names` not found in PATH; empty
// when all are there.
inline std::string missingPrograms(std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!haveProgram(name)) return std::string(name) + " is not installed";
    return {};
}

// For a test program whose every test needs the programs: added as a global
// environment, it skips them all with `reason`.
struct MissingProgram : testing::Environment {
    std::string reason;
    explicit MissingProgram(std::string why) : reason(std::move(why)) {}
    void SetUp() override { GTEST_SKIP() << reason; }
};

}  // namespace harness

// In a test body or SetUp: skips the test when one of the programs is missing.
#define SKIP_WITHOUT_PROGRAMS(...)                                            \
    do {                                                                      \
        const std::string missing_ = harness::missingPrograms({__VA_ARGS__}); \
        if (!missing_.empty()) GTEST_SKIP() << missing_;                      \
    } while (0)
