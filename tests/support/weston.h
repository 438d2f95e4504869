// A Wayland compositor without wlroots' layer shell, as GNOME's is for the
// program: weston, headless (no screen, its pixman renderer so that the
// output has pixels), with its desktop shell, no configuration file and a
// runtime folder of its own, run as the test's own user (weston, unlike
// sway, runs as root). Started with --debug, which lets its own clients see
// what it shows: weston-screenshooter for the output's pixels and
// weston-debug for its scene graph (the views, their roles and layers).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace harness {

// A view as weston's scene graph lists it.
struct WestonView {
    std::string role;                         // "xdg_toplevel", or "(null)" for the shell's own surfaces
    std::string description;                  // "top-level window 'TITLE' of APP_ID", "background for output ..."
    uint32_t layer = 0;                       // its layer's position: 0x50000000 the windows', 0x2 the background's
    int x = 0, y = 0, width = 0, height = 0;  // on the output
};

// The positions of the desktop shell's layers in the scene graph.
constexpr uint32_t westonWindowLayer = 0x50000000;
constexpr uint32_t westonBackgroundLayer = 0x2;

struct Weston {
    TempDir dir{"weston"};
    fs::path runtime;
    std::string socket = "wayland-weston";  // WAYLAND_DISPLAY's value once started
    Child compositor;
    int outputWidth = 1024, outputHeight = 768;

    // Empty when weston runs and its shell has drawn its background; else
    // why not (for a skip when weston is missing).
    std::string start();
    ~Weston() { compositor.kill(); }

    // The environment of a program run against it: the runtime folder and
    // socket, no X display, SDL and the window system unnamed.
    Environment environment() const;
    // A program (found in PATH) run against it.
    RunResult tool(const std::vector<std::string>& args, double seconds = 20) const;
    // A program started against it, output into `stem`.out/.err.
    Child startProgram(const std::vector<std::string>& args, const fs::path& stem) const;
    // Every view of the scene graph, topmost layer first.
    std::vector<WestonView> views() const;
    // The pixels of a rectangle of the output as 0xRRGGBB, row by row (empty
    // when the screenshooter fails).
    std::vector<uint32_t> screenshot(int x, int y, int width, int height) const;
};

}  // namespace harness
