// Helpers for the display and frame-loop tests: a private temporary folder,
// the environment every test process needs (SDL's offscreen driver, a
// private XDG_RUNTIME_DIR, its own trace file) and running a probe program
// with a fault plan.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

inline std::string makeTempFolder() {
    char pattern[] = "/tmp/tumbra-display-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) abort();
    return made;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

inline long countLines(const std::vector<std::string>& all, const std::string& line) {
    return std::count(all.begin(), all.end(), line);
}

// The position of the first line equal to `line` at or after `from`, or -1.
inline long indexOf(const std::vector<std::string>& all, const std::string& line, long from = 0) {
    for (long i = from; i < long(all.size()); ++i)
        if (all[i] == line) return i;
    return -1;
}

// Sets up this test process: offscreen video, a private runtime folder and
// a trace file of its own (read with traceLines()).
inline std::string& traceFile() {
    static std::string path;
    return path;
}

inline void prepareTestProcess() {
    const std::string folder = makeTempFolder();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    traceFile() = folder + "/trace";
    setenv("TUMBRA_TRACE", traceFile().c_str(), 1);
}

inline std::vector<std::string> traceLines() { return lines(readFile(traceFile())); }

struct ProbeRun {
    int status = -1;                 // exit status, or -1 when it did not exit
    std::string console;             // stdout
    std::string errors;              // stderr
    std::vector<std::string> trace;  // the platform's trace lines
};

// Runs `program args...` with TUMBRA_FAULTS=faults in a fresh folder.
inline ProbeRun runProbe(const std::string& program, const std::vector<std::string>& args,
                         const std::string& faults) {
    const std::string folder = makeTempFolder();
    const std::string out = folder + "/out", err = folder + "/err", trace = folder + "/trace";
    ProbeRun run;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TUMBRA_FAULTS", faults.c_str(), 1);
        setenv("TUMBRA_TRACE", trace.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.console = readFile(out);
    run.errors = readFile(err);
    run.trace = lines(readFile(trace));
    return run;
}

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
