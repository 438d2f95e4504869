// The connection to the display through SDL's video subsystem: start, stop,
// the lost connection and SDL's error text.
//
// SDL's offscreen and dummy drivers show nothing, so for windows they serve
// only when SDL_VIDEODRIVER names them: SDL falling back to one of them on
// its own (no DISPLAY, no WAYLAND_DISPLAY) counts as no display. Start and
// stop pair with SDL's own counted SDL_InitSubSystem/SDL_QuitSubSystem.
// A display whose desktop has no true-colour pixel format SDL knows is
// refused for windows, with the reason.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sdl/sdl_window_system.h"

namespace sdl_backend {

static std::atomic<bool> connectionLost{false};
// Successful starts not yet stopped: SDL closes its connection with the last.
static int starts = 0;

void sdlLoseConnection() {
    if (connectionLost.exchange(true)) return;
    windowSystemConnectionLost();
}

void sdlGiveUpConnection() { connectionLost = true; }

bool windowSystemLost() { return connectionLost; }

static bool invisibleDriver(const char* driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// SDL_VIDEODRIVER may list several drivers, separated by commas.
static bool driverNamed(const char* driver) {
    const char* named = std::getenv("SDL_VIDEODRIVER");
    if (!named || !driver) return false;
    const std::string list = std::string(",") + named + ",";
    return list.find(std::string(",") + driver + ",") != std::string::npos;
}

bool windowSystemStart(WindowSystemUse use, std::string* reason) {
    // Ctrl-C, SIGTERM and SIGHUP belong to the platform's start-up code,
    // which turns them into SIGBREAKF_CTRL_C.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (use == WindowSystemUse::Windows) {
        // A full-screen visualiser keeps its screen while another window has the focus.
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        // The window system's compositor stays on; the frame rate is only 25 Hz.
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // Window surfaces are plain memory put to the window by the window
        // system (XShm on X11, wl_shm on Wayland); SDL would otherwise present them through a GL
        // renderer of its own, whose context fights the GL library's on this
        // thread and costs a texture upload per frame.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *reason = SDL_GetError();
        return false;
    }
    ++starts;
    if (use != WindowSystemUse::Windows) return true;
    if (const char* driver = SDL_GetCurrentVideoDriver(); invisibleDriver(driver) && !driverNamed(driver)) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        *reason = (x11 && *x11) || (wayland && *wayland) ? "no X11 or Wayland server could be reached"
                                                         : "there is none (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        windowSystemStop();
        return false;
    }
    // SDL's Wayland driver has no window surface of its own: with the GL
    // renderer turned away above, every SDL_GetWindowSurface fails, no
    // buffer is ever attached and the window never shows, while the
    // visualiser runs on. The Wayland backend serves a compositor.
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver && std::strcmp(driver, "wayland") == 0) {
        *reason =
            "SDL's Wayland driver cannot show the visualiser's frames (it has no window surface in plain "
            "memory); unset SDL_VIDEODRIVER, or set TUMBRA_WINDOW_SYSTEM=wayland, for the visualiser's own "
            "Wayland backend";
        windowSystemStop();
        return false;
    }
    // SDL opens windows on a display whose pixels it cannot name (X at depth
    // 8 or 30) and then has no surface for them: said here, not later as
    // a window that could not be opened.
    if (SDL_DisplayMode desktop{};
        SDL_GetDesktopDisplayMode(0, &desktop) == 0 &&
        (desktop.format == SDL_PIXELFORMAT_UNKNOWN || SDL_BITSPERPIXEL(desktop.format) < 15)) {
        const char* driver = SDL_GetCurrentVideoDriver();
        *reason = std::string("SDL's ") + (driver ? driver : "video") +
                  " driver knows no true-colour pixel format of this display (an X screen of depth 8 or 30, say)";
        windowSystemStop();
        return false;
    }
    return true;
}

void windowSystemStop() {
    if (starts == 0) return;
    if (--starts == 0) sdlForgetServer();
    // SDL's video shutdown talks to the server; a lost one would never answer.
    if (!connectionLost) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool windowSystemStarted() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

const char* windowSystemError() { return SDL_GetError(); }

// The last backend: it serves wherever the ones before it are not wanted
// or do not start, and says why when no display can be had; or when
// TUMBRA_WINDOW_SYSTEM=sdl names it.
bool windowSystemWanted() { return windowSystemWantedAs("sdl", true); }
bool windowSystemServerUnusable() { return false; }
}  // namespace sdl_backend
