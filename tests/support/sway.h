// A Wayland compositor of the test's own: sway, headless (no screen, the
// pixman renderer, no input devices), with its own configuration and
// runtime folder, started as an unprivileged user (sway refuses to run as
// root; a test run as root takes `nobody`), and the tools that play the
// user against it: grim for screenshots, wtype for keys, swaymsg for what
// sway says of its windows and for its commands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace harness {

// A view (toplevel) as sway's tree lists it.
struct SwayView {
    std::string appId, name;
    int x = 0, y = 0, width = 0, height = 0;  // on the output, the content's rectangle
    bool fullScreen = false;
};

struct Sway {
    TempDir dir{"sway"};
    fs::path home, runtime;
    std::string socket;  // WAYLAND_DISPLAY's value once started
    std::optional<uid_t> user;
    Child compositor;
    int outputWidth = 1024, outputHeight = 768;

    // Empty when sway runs; else why not (for a skip when sway is missing).
    std::string start();
    ~Sway() { compositor.kill(); }

    // The environment of a program run against it: the runtime folder and
    // socket, no X display, SDL unnamed.
    Environment environment() const;
    // A program (found in PATH) run as the compositor's user against it.
    RunResult tool(const std::vector<std::string>& args, double seconds = 20) const;
    // A program started as the compositor's user, output into `stem`.out/.err.
    Child startAsUser(const std::vector<std::string>& args, const Environment& changes, const fs::path& stem) const;
    // The toplevels on the output.
    std::vector<SwayView> views() const;
    // The pixels of a rectangle of the output as 0xRRGGBB, row by row (empty
    // when grim fails).
    std::vector<uint32_t> screenshot(int x, int y, int width, int height) const;
    // Keys typed with wtype (its arguments: text, "-k NAME", "-M shift").
    bool type(const std::vector<std::string>& args) const;
    bool command(const std::string& swayCommand) const;
    // Whether the compositor's user can run `program` (a build folder under
    // a private home may be closed to it).
    bool userCanRun(const std::string& program) const;
};

// The full path of a program in PATH, empty when there is none.
std::string programInPath(const std::string& name);

}  // namespace harness
