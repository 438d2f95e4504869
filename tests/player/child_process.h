// Running the player and test clients as real processes: start one with
// its own environment, read what it printed, stop it, collect its status.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct ChildProcess {
    pid_t pid = -1;
    std::string outPath, errPath;
    int status = -1;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder under the system's temporary folder, mode 0700.
inline std::string makeTempFolder(const char* tag) {
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                          "/tumbra-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    char* made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

// `env` entries replace or add to the test's own environment (an empty
// value removes the variable); stdin is /dev/null unless `stdinPath` names
// a file.
inline ChildProcess startChild(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env,
                               const std::string& outputStem, const std::string& stdinPath = "") {
    ChildProcess c;
    c.outPath = outputStem + ".out";
    c.errPath = outputStem + ".err";
    c.pid = fork();
    if (c.pid == 0) {
        for (const auto& [k, v] : env) {
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        int in = open(stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY);
        int out = open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0); dup2(out, 1); dup2(err, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

// Waits up to `seconds`; on time-out kills the child and gives false.
inline bool waitChild(ChildProcess& c, double seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        int st;
        pid_t r = waitpid(c.pid, &st, WNOHANG);
        if (r == c.pid) {
            c.status = st;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &c.status, 0);
    return false;
}

inline int exitCode(const ChildProcess& c) {
    return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : 128 + (WIFSIGNALED(c.status) ? WTERMSIG(c.status) : 0);
}

inline bool waitForPath(const std::string& path, double seconds = 10) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st;
    while (std::chrono::steady_clock::now() < until) {
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Stops a child that should end on its own with SIGTERM; kills it after
// the grace time. Gives its exit code.
inline int stopChild(ChildProcess& c, double grace = 10) {
    if (c.pid <= 0) return -1;
    kill(c.pid, SIGTERM);
    waitChild(c, grace);
    int code = exitCode(c);
    c.pid = -1;
    return code;
}
