// intuition.library's start and stop: SDL's video subsystem and the event
// pump that lets the main task's Wait() block in the window system.
//
// Start fails, with one line on stderr, when SDL finds no display (no X11 or
// Wayland server, or no driver named by SDL_VIDEODRIVER that can start).
// SDL's offscreen and dummy drivers show nothing, so they serve only when
// SDL_VIDEODRIVER names them: SDL falling back to one of them on its own
// (no DISPLAY, no WAYLAND_DISPLAY) counts as no display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exec/event_pump.h"
#include "platform/intuition/intuition_private.h"
#include "platform/libraries/standins.h"

static int intuitionUsers = 0;

// The open windows, newest first: the event pump's way from SDL's window
// ids to intuition's windows.
WindowPrivate* openWindows = nullptr;

std::atomic<bool> displayLost{false};

// The X server went away (or the compositor): the program is asked to stop
// as a break from a shell would, and shuts down with nothing left to show.
void loseDisplay() {
    if (displayLost.exchange(true)) return;
    fprintf(stderr, "intuition: the connection to the display was lost\n");
    Signal(execMainTask(), SIGBREAKF_CTRL_C);
}

WindowPrivate* findWindowBySdlId(Uint32 id) {
    for (WindowPrivate* w = openWindows; w; w = w->next)
        if (w->sdlWindowId == id) return w;
    return nullptr;
}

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

bool intuitionStart() {
    if (intuitionUsers > 0) { ++intuitionUsers; return true; }
    // Ctrl-C, SIGTERM and SIGHUP belong to the platform's start-up code,
    // which turns them into SIGBREAKF_CTRL_C.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A full-screen visualiser keeps its screen while another window has the focus.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The window system's compositor stays on; the frame rate is only 25 Hz.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Window surfaces are plain memory put to the window by the window system
    // (XShm on X11); SDL would otherwise present them through a GL renderer
    // of its own, whose context fights the GL library's on this thread and
    // costs a texture upload per frame.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "intuition: cannot open the display: %s\n", SDL_GetError());
        return false;
    }
    if (const char* driver = SDL_GetCurrentVideoDriver(); invisibleDriver(driver) && !driverNamed(driver)) {
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        fprintf(stderr, "intuition: cannot open the display: %s\n",
                (x11 && *x11) || (wayland && *wayland) ? "no X11 or Wayland server could be reached"
                                                       : "there is none (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    if (!startEventPump()) {
        fprintf(stderr, "intuition: cannot start the event pump: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    ++intuitionUsers;
    return true;
}

void intuitionStop() {
    if (intuitionUsers == 0) return;
    if (--intuitionUsers > 0) return;
    while (openWindows) CloseWindow(openWindows->window);
    stopEventPump();
    // SDL's video shutdown talks to the server; a lost one would never answer.
    if (!displayLost) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
