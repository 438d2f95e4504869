// An X server of the test's own. Xvfb is told -displayfd, so it picks a free
// display number itself and tests running in parallel never collide; a
// server that takes no client is replaced (another can still win the number).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace harness {

struct XServer {
    pid_t pid = -1;
    std::string display;  // ":N", a free number Xvfb chose
};

// Starts Xvfb with one screen of `geometry` ("640x480x24") and the server's
// arguments `extra` ({"-fp", "built-ins"}, say), and waits until it takes a
// client; pid -1 on failure.
XServer startXvfb(const std::string& geometry, const std::vector<std::string>& extra = {});
void stopXvfb(XServer* server);
// For a test program on a server of its own: `missing` names Xvfb when it
// is not installed (the program then skips every test with that reason);
// else a 640x480x24 server is started into `server` and DISPLAY names it.
// False, with a line on stderr, when it did not start.
bool startTestServer(XServer* server, std::string* missing);

// A server owned like a child process, with the environment that sends the
// visualiser to it (on SDL's X11 driver when the test runs with
// SDL_VIDEODRIVER=x11, else on the XCB backend) and xdotool run against it.
struct Xvfb {
    Child server;
    std::string display;  // ":N" once started
    fs::path dir;

    bool start(const fs::path& folder, const char* screen = "1920x1080x24");
    Environment environment() const;
    // xdotool against this server; its exit status.
    int xdotool(const std::vector<std::string>& args) const;
    void stop() { server.kill(); }
};

}  // namespace harness
