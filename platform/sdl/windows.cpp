// Windows: one SDL window each, created hidden, given its full-screen mode
// and its keep-below hints, then shown.
//
// A full-screen window opens on its display (SDL_WINDOW_FULLSCREEN) in the
// mode it names, at the mode's size, and the desktop's mode comes back when
// it closes. Keep-below is X11's (x11.cpp); elsewhere such a window is a
// plain one. Titles are set once; nothing else of a window changes.
#include <algorithm>

#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"
#include "platform/record_list.h"

namespace sdl_backend {

WindowSystemWindow* sdlOpenWindows = nullptr;

WindowSystemWindow* sdlWindowById(Uint32 id) {
    for (WindowSystemWindow* w = sdlOpenWindows; w; w = w->next)
        if (w->sdlWindowId == id) return w;
    return nullptr;
}

WindowSystemWindow* sdlWindowOf(SDL_Window* window) {
    return window ? sdlWindowById(SDL_GetWindowID(window)) : nullptr;
}

// X11 keeps positions in 16 bits: a farther one is clamped, not wrapped (and
// never reaches SDL's special "undefined" and "centred" values).
static int windowPosition(long position) { return int(std::clamp<long>(position, -32767, 32767)); }

WindowSystemWindow* windowSystemOpenWindow(const WindowOpening& o) {
    if (windowSystemLost()) return nullptr;
    const bool fullscreen = o.fullScreen != nullptr;
    if (fullscreen) x11_backend::keepDesktopModes();  // SDL switches the mode when the window shows
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (o.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    const int x = fullscreen ? int(SDL_WINDOWPOS_UNDEFINED_DISPLAY(o.display)) : windowPosition(o.left);
    const int y = fullscreen ? int(SDL_WINDOWPOS_UNDEFINED_DISPLAY(o.display)) : windowPosition(o.top);
    const int w = fullscreen ? o.fullScreen->width : int(o.width);
    const int h = fullscreen ? o.fullScreen->height : int(o.height);

    SDL_Window* sdlWindow = SDL_CreateWindow(o.title, x, y, w, h, flags);
    if (!sdlWindow) return nullptr;
    if (fullscreen) {
        // SDL matches the mode to its own list (size, format, refresh rate).
        SDL_DisplayMode mode{};
        mode.format = o.fullScreen->pixelFormat;
        mode.w = o.fullScreen->width;
        mode.h = o.fullScreen->height;
        mode.refresh_rate = o.fullScreen->refreshRate;
        if (SDL_SetWindowDisplayMode(sdlWindow, &mode) != 0) {
            SDL_DestroyWindow(sdlWindow);
            return nullptr;
        }
    }
    // The X events as well, for a window destroyed by another client (events.cpp).
    if (x11SurviveConnectionLoss(sdlWindow)) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    const bool below = o.keepBelow && !fullscreen;
    if (below) x11MarkBelowBeforeShow(sdlWindow);
    SDL_ShowWindow(sdlWindow);
    if (below) x11LowerBelowAfterShow(sdlWindow);
    if (o.activate) {
        // Raising would lift a window kept below above the others; only focus it.
        if (below) SDL_SetWindowInputFocus(sdlWindow);
        else SDL_RaiseWindow(sdlWindow);
    }

    auto* window = new WindowSystemWindow{};
    window->sdlWindow = sdlWindow;
    window->sdlWindowId = SDL_GetWindowID(sdlWindow);
    window->x11Fd = x11ConnectionFd(sdlWindow);
    window->next = sdlOpenWindows;
    sdlOpenWindows = window;
    return window;
}

void windowSystemCloseWindow(WindowSystemWindow* window) {
    if (!window) return;
    unlinkRecord(&sdlOpenWindows, window);
    // Without its connection SDL would wait forever for the window to unmap;
    // the window went with the server anyway. One another client destroyed
    // is still SDL's record to free (the errors of its requests about it
    // are not reported).
    if (!windowSystemLost()) SDL_DestroyWindow(window->sdlWindow);
    if (window->gone) x11TakeErrors();
    if (!sdlOpenWindows) x11_backend::releaseDesktopModes();  // SDL has given any mode back
    delete window;
}

void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y) {
    *x = *y = 0;
    SDL_GetWindowPosition(window->sdlWindow, x, y);
}
}  // namespace sdl_backend
