// Helpers for tests that run tumbra-render as a process: a private folder,
// a WAV writer, a PNG reader and a reader of the --state lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it.
struct TempFolder {
    fs::path path;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

struct RunResult {
    int status = -1;   // exit status, or 128 + signal
    std::string out, err;
};

struct RunSettings {
    std::vector<std::pair<std::string, std::string>> environment;   // set in the child
    std::string workingFolder;
    double interruptAfter = -1;   // seconds; then SIGINT to the program
    const std::string* input = nullptr;   // fed through a pipe to standard input
    long long fileSizeLimit = -1; // bytes, as RLIMIT_FSIZE, when set
};

// Runs `program` with `args` (no shell), standard output and error captured.
// The program gets a process group of its own; `leftBehind` reports whether
// any process of that group still ran after it ended.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunSettings& settings = {}, bool* leftBehind = nullptr);

// The same in two steps, for a test that acts on the program while it runs
// (interruptAfter is not used).
struct RunningProgram {
    pid_t pid = -1;
    std::unique_ptr<TempFolder> capture;
    std::thread feeder;   // writes RunSettings::input, which must outlive it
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

// 16-bit PCM WAV.
void writeWav(const fs::path& path, int rate, int channels, const std::vector<int16_t>& samples);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // 3 bytes a pixel, rows top first
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};
// False when the file is not a readable PNG.
bool readPng(const fs::path& path, Picture& picture);

std::string readFile(const fs::path& path);

// Whether `name` is a command found in PATH.
bool haveProgram(const char* name);

// One flat JSON object of numbers and arrays of numbers: each key's values as
// text, in order. Gives false when the line is not such an object.
bool parseStateLine(const std::string& line, std::map<std::string, std::vector<std::string>>& fields);
