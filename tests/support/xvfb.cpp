// Starting and stopping Xvfb for the tests, and xdotool against it.
#include "tests/support/xvfb.h"

// Before Xlib, whose None macro would break gtest's headers.
#include "tests/support/skip.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace harness {

namespace {
// Windows come and go while the tests look at them: such errors are not fatal.
int ignoreError(Display*, XErrorEvent*) { return 0; }

XServer launchXvfb(const std::string& geometry, const std::vector<std::string>& extra) {
    XServer server;
    int fds[2];
    if (pipe(fds) != 0) return server;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Xvfb tries display numbers from 0 up and complains about each one taken.
        if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout) ||
            !freopen("/dev/null", "w", stderr))
            _exit(126);
        const std::string fd = std::to_string(fds[1]);
        std::vector<const char*> argv{"Xvfb",           "-displayfd", fd.c_str(), "-screen", "0",
                                      geometry.c_str(), "-nolisten",  "tcp",      "-noreset"};
        for (const std::string& word : extra) argv.push_back(word.c_str());
        argv.push_back(nullptr);
        execvp("Xvfb", const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (pid < 0 || number.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return server;
    }
    server.pid = pid;
    server.display = ":" + number;
    return server;
}

// Whether a client can connect, trying for up to five seconds.
bool accepting(const XServer& server) {
    static const bool handlerSet = (XSetErrorHandler(ignoreError), true);
    (void)handlerSet;
    for (int i = 0; i < 500; ++i) {
        if (Display* d = XOpenDisplay(server.display.c_str())) {
            XCloseDisplay(d);
            return true;
        }
        if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) return false;
        usleep(10000);
    }
    return false;
}
}  // namespace

XServer startXvfb(const std::string& geometry, const std::vector<std::string>& extra) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        XServer server = launchXvfb(geometry, extra);
        if (server.pid > 0 && accepting(server)) return server;
        stopXvfb(&server);
    }
    return XServer{};
}

void stopXvfb(XServer* server) {
    if (server->pid <= 0) return;
    kill(server->pid, SIGTERM);
    waitpid(server->pid, nullptr, 0);
    server->pid = -1;
}

bool Xvfb::start(const fs::path& folder, const char* screen) {
    dir = folder;
    XServer started = startXvfb(screen);
    if (started.pid <= 0) return false;
    server.pid = started.pid;
    display = started.display;
    return true;
}

Environment Xvfb::environment() const {
    // SDL's X11 driver when the test itself runs with SDL_VIDEODRIVER=x11,
    // else the XCB backend, as on a desktop.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const bool sdl = driver && std::string(driver) == "x11";
    return {{"DISPLAY", display},
            {"SDL_VIDEODRIVER", sdl ? std::optional<std::string>("x11") : std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt}};
}

int Xvfb::xdotool(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, environment(), dir / "xdotool", 10);
}

bool startTestServer(XServer* server, std::string* missing) {
    *missing = missingPrograms({"Xvfb"});
    if (!missing->empty()) return true;
    *server = startXvfb("640x480x24");
    if (server->pid < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return false;
    }
    setenv("DISPLAY", server->display.c_str(), 1);
    return true;
}

}  // namespace harness
