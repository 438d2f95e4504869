// Running the visualiser, the player and an X server as real processes for
// the end-to-end tests: private folders, a fresh Xvfb on a display number it
// picks itself, children that are always reaped (killed on a time-out), and
// the call trace of the test build read back as lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace harness {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Polls `ready` every 10 ms until it holds or `seconds` have passed.
inline bool waitUntil(const std::function<bool()>& ready, double seconds = 30) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A fresh folder of mode 0700, removed with everything in it.
struct TempDir {
    fs::path path;
    // In $TMPDIR, or in `base` (a folder another user must reach: a private
    // $TMPDIR would keep it out).
    explicit TempDir(const char* tag, const fs::path& base = fs::temp_directory_path()) {
        std::string pattern = (base / (std::string("tumbra-") + tag + "-XXXXXX")).string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (char* made = mkdtemp(buf.data())) path = made;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

using Environment = std::map<std::string, std::optional<std::string>>;   // nullopt: unset

struct Child {
    pid_t pid = -1;
    int status = -1;        // waitpid status once reaped
    fs::path out, err;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept {
        std::swap(pid, o.pid);
        status = o.status;
        out = o.out;
        err = o.err;
        return *this;
    }
    ~Child() { kill(); }

    bool running() {
        if (pid <= 0) return false;
        int st;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = st;
            pid = -1;
            return false;
        }
        return r == 0;
    }
    // Waits up to `seconds`; false (and the child killed) on a time-out.
    bool wait(double seconds = 30) {
        if (!waitUntil([&] { return !running(); }, seconds)) {
            kill();
            return false;
        }
        return true;
    }
    void signal(int number) {
        if (pid > 0) ::kill(pid, number);
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    bool exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string describe() const {
        if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
        return "not ended";
    }
    std::string output() const { return readFile(out); }
    std::string errors() const { return readFile(err); }
};

// Starts `args` with the test's environment changed by `env`, stdin from
// /dev/null, stdout and stderr into `stem`.out and `stem`.err.
inline Child start(const std::vector<std::string>& args, const Environment& env, const fs::path& stem) {
    Child c;
    c.out = stem.string() + ".out";
    c.err = stem.string() + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Only what the child opens itself is left open at its end.
        close_range(3, ~0u, 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    c.pid = pid;
    return c;
}

// Runs a command to its end and gives its exit status (-1 when it could not run).
inline int run(const std::vector<std::string>& args, const Environment& env, const fs::path& stem,
               double seconds = 30) {
    Child c = start(args, env, stem);
    if (!c.wait(seconds)) return -1;
    return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
}

// An X server of our own. -displayfd makes Xvfb choose a free display
// number and tell it, so tests running in parallel never collide.
struct Xvfb {
    Child server;
    std::string display;   // ":N" once started
    fs::path dir;

    bool start(const fs::path& folder, const char* screen = "1920x1080x24") {
        dir = folder;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        server.pid = pid;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && poll(&p, 1, 200) >= 0) {
            char ch;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            ssize_t got = read(fds[0], &ch, 1);
            if (got <= 0 || ch == '\n') break;
            number += ch;
        }
        close(fds[0]);
        if (number.empty()) {
            server.kill();
            return false;
        }
        display = ":" + number;
        return true;
    }
    Environment environment() const {
        return {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}, {"WAYLAND_DISPLAY", std::nullopt}};
    }
    // xdotool against this server; its exit status.
    int xdotool(const std::vector<std::string>& args) const {
        std::vector<std::string> all{"/usr/bin/xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        Environment env = environment();
        return run(all, env, dir / "xdotool", 10);
    }
    void stop() { server.kill(); }
};

// Lines of a call trace that start with one of `prefixes`, in order.
inline std::vector<std::string> traceLines(const std::vector<std::string>& trace,
                                           const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const auto& line : trace)
        for (const auto& p : prefixes)
            if (line.rfind(p, 0) == 0) {
                kept.push_back(line);
                break;
            }
    return kept;
}

inline size_t countLines(const fs::path& trace, const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : readLines(trace))
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Where the platform keeps the public ports of a runtime folder.
inline fs::path portSocket(const fs::path& runtimeDir) { return runtimeDir / "tumbra" / "AmigaAMP plugin port"; }

// A real player on its demo track, without sound, owning the port in
// `runtimeDir`. `log` records every message it is sent.
struct Player {
    Child process;
    fs::path log;

    bool start(const std::string& program, const fs::path& runtimeDir, const fs::path& stem,
               std::vector<std::string> extra = {}, const Environment& moreEnv = {}) {
        log = stem.string() + ".messages";
        std::vector<std::string> args{program, "--no-audio", "--log-messages", log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Environment env{{"XDG_RUNTIME_DIR", runtimeDir.string()}, {"SDL_AUDIODRIVER", "dummy"},
                        {"TUMBRA_FAULTS", std::nullopt}, {"TUMBRA_TRACE", std::nullopt}};
        for (const auto& [name, value] : moreEnv) env[name] = value;
        process = harness::start(args, env, stem);
        fs::path socket = portSocket(runtimeDir);
        return waitUntil([&] { return fs::exists(socket) || !process.running(); }) && process.running();
    }
    // The verdict of each message, in order ("accepted", "unregistered", ...).
    std::vector<std::string> verdicts() const {
        std::vector<std::string> v;
        for (const auto& line : readLines(log)) {
            auto space = line.find(' ');
            v.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return v;
    }
    bool stop() {
        process.signal(SIGTERM);
        return process.wait(20);
    }
};

}  // namespace harness
