// What the X server (an Xvfb the test started itself) says of the windows
// on it. Plain types only, so that this can be used beside
// intuition's names (Xlib has a Window of its own).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"

struct SDL_Window;

namespace x11_support {

// The server itself comes from the shared test support.
using harness::startXvfb;
using harness::stopXvfb;
using harness::XServer;

struct XWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
    bool viewable = false;
    bool below = false;       // _NET_WM_STATE holds _NET_WM_STATE_BELOW
    bool fullscreen = false;  // _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN
    bool decorated = true;    // no _MOTIF_WM_HINTS asking for no decorations
    int stackingIndex = -1;   // among the root's viewable children, 0 at the bottom
    bool framed = false;      // held in a window manager's frame
};

// The viewable top-level windows whose name is `name`, or whose window
// manager's frame holds a window of that name (then the client window, with
// its frame's place in the stacking order).
std::vector<XWindow> windowsNamed(const std::string& display, const std::string& name);
// Creates a plain mapped window named `name` (a stand-in for another
// program), at the place given as the user's (which window managers keep).
unsigned long openOtherWindow(const std::string& display, const std::string& name, int x = 0, int y = 0, int width = 50,
                              int height = 50);
// Whether a window manager that follows EWMH runs on the display (it has set
// _NET_SUPPORTING_WM_CHECK on the root window).
bool windowManagerRunning(const std::string& display);
// The window that has the input focus; 0 for none (or the root, or the
// pointer's window by PointerRoot).
unsigned long focusedWindow(const std::string& display);
// The pixels of a window as 0x00RRGGBB, read from the X server.
std::vector<uint32_t> windowPixels(const std::string& display, unsigned long id, int width, int height);
// Sends a request about a window that does not exist on the connection of an
// SDL window, and waits for the server's answer (a BadWindow error). False
// when the window is not on X11.
bool provokeBadWindow(SDL_Window* window);

}  // namespace x11_support
