// A program run the way a user runs it, for tests of command-line tools: a
// process group of its own (so anything it leaves running is seen), a
// working folder, text fed to its standard input, SIGINT after a while, a
// file-size limit, and its standard output and error read back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace harness {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct RunSettings {
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    std::string workingFolder;
    double interruptAfter = -1;          // seconds; then SIGINT to the program
    const std::string* input = nullptr;  // fed through a pipe to standard input
    long long fileSizeLimit = -1;        // bytes, as RLIMIT_FSIZE, when set
};

// Runs `program` with `args` (no shell), standard output and error captured.
// The program gets a process group of its own; `leftBehind` reports whether
// any process of that group still ran after it ended.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const RunSettings& settings = {},
                     bool* leftBehind = nullptr);

// The same in two steps, for a test that acts on the program while it runs
// (interruptAfter is not used).
struct RunningProgram {
    pid_t pid = -1;
    std::unique_ptr<TempDir> capture;
    std::thread feeder;  // writes RunSettings::input, which must outlive it
};
RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunSettings& settings = {});
// Waits for the program to end, at most `seconds` (below 0: as long as it
// takes); one still running then is killed with its group and gets status -1.
RunResult finishProgram(RunningProgram& running, bool* leftBehind = nullptr, double seconds = -1);

// The processes whose parent is `parent` and whose name (/proc/PID/comm) is
// `name`.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& name);
// Runs the program like runProgram, looking at its children named
// `childName` every few milliseconds: `most` is the most seen at once.
RunResult runCountingChildren(const std::string& program, const std::vector<std::string>& args,
                              const std::string& childName, size_t& most, const RunSettings& settings = {});

}  // namespace harness
