// Windows: one SDL window each, created hidden, given its full-screen mode,
// then shown.
//
// A full-screen window opens on its display (SDL_WINDOW_FULLSCREEN) in the
// mode it names, at the mode's size, and the desktop's mode comes back when
// it closes. SDL has no keep-below: a backdrop is a plain window here.
// Titles are set once; nothing else of a window changes. The gadget strip's
// drag bar is SDL's hit test (its window manager move); its depth gadget
// only raises.
#include <cstring>

#include "platform/x11/server_wait.h"

#include "platform/sdl/sdl_window_system.h"

namespace sdl_backend {

WindowSystemWindow* sdlWindowById(Uint32 id) { return id ? systemWindowWithId(id) : nullptr; }

bool sdlOnX11() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

namespace {
// Called by SDL's driver on a press, before the press is an event: the drag
// bar (which intuition sets on the record once the window is open) is
// where SDL has the window manager move the window. It only reads the
// record, on the main task's thread, inside SDL's event pump.
SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* point, void* record) {
    const auto* window = static_cast<const WindowSystemWindow*>(record);
    return windowGadgetAt(window, point->x, point->y) == WindowGadget::DragBar ? SDL_HITTEST_DRAGGABLE
                                                                               : SDL_HITTEST_NORMAL;
}
}  // namespace

bool windowSystemOpenWindow(WindowSystemWindow* window, const WindowOpening& o) {
    if (windowSystemLost()) return false;
    *window = WindowSystemWindow{};
    const bool fullscreen = o.fullScreen != nullptr;
    // SDL switches the X display's mode when the window shows.
    if (fullscreen && sdlOnX11()) x11_backend::keepDesktopModes();
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (o.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    const int x = fullscreen ? int(SDL_WINDOWPOS_UNDEFINED_DISPLAY(o.display)) : windowPositionOnDesktop(o.left);
    const int y = fullscreen ? int(SDL_WINDOWPOS_UNDEFINED_DISPLAY(o.display)) : windowPositionOnDesktop(o.top);
    const int w = fullscreen ? o.fullScreen->width : int(o.width);
    const int h = fullscreen ? o.fullScreen->height : int(o.height);

    // SDL waits on the server in these (for the window to map, in XSync);
    // a stop reaches those waits. Before the first window, SDL's connection
    // is not known yet.
    const StopEndsLibraryWait stoppable(x11ConnectionFd());
    SDL_Window* sdlWindow = SDL_CreateWindow(o.title, x, y, w, h, flags);
    if (!sdlWindow) return false;
    if (fullscreen) {
        // SDL matches the mode to its own list (size, format, refresh rate).
        SDL_DisplayMode mode{};
        mode.format = o.fullScreen->pixelFormat;
        mode.w = o.fullScreen->width;
        mode.h = o.fullScreen->height;
        mode.refresh_rate = o.fullScreen->refreshRate;
        if (SDL_SetWindowDisplayMode(sdlWindow, &mode) != 0) {
            SDL_DestroyWindow(sdlWindow);
            return false;
        }
    }
    // The X events as well, for a window destroyed by another client (events.cpp).
    if (x11SurviveConnectionLoss(sdlWindow)) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    x11WindowOf(sdlWindow);
    SDL_ShowWindow(sdlWindow);
    if (o.activate) {
        // Raising would lift a backdrop above the others; only focus it.
        if (o.keepBelow) SDL_SetWindowInputFocus(sdlWindow);
        else SDL_RaiseWindow(sdlWindow);
    }

    // Drivers without hit tests (offscreen) give an error: then no press is
    // taken, and the drag bar's does nothing.
    if (SDL_SetWindowHitTest(sdlWindow, hitTest, window) != 0) SDL_ClearError();
    window->internal = sdlWindow;
    window->nativeId = SDL_GetWindowID(sdlWindow);
    window->width = w;
    window->height = h;
    addSystemWindow(window);
    return true;
}

void windowSystemCloseWindow(WindowSystemWindow* window) {
    if (!window || !window->internal) return;
    removeSystemWindow(window);
    // Without its connection SDL would wait forever for the window to unmap;
    // the window went with the server anyway. One another client destroyed
    // is still SDL's record to free (the errors of its requests about it
    // are not reported, once they have come in).
    if (!windowSystemLost()) {
        const StopEndsLibraryWait stoppable(x11ConnectionFd());
        SDL_DestroyWindow(sdlOf(window));
    }
    if (window->gone && sdlAwaitServer()) x11TakeErrors();
    if (!systemWindows && sdlOnX11()) x11_backend::releaseDesktopModes();  // SDL has given any mode back
    window->internal = nullptr;
}

void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y) {
    *x = *y = 0;
    SDL_GetWindowPosition(sdlOf(window), x, y);
}

// SDL starts a move only from its own hit test (hitTest above), which takes
// the press before it becomes an event; a press that still comes here is
// one SDL's driver cannot move the window for.
void windowSystemMoveWithPointer(WindowSystemWindow*) {}

// SDL does not say where a window stands among the others, nor lowers one:
// the depth gadget brings the window to the front.
bool windowSystemWindowInFront(WindowSystemWindow*) { return false; }

void windowSystemRestackWindow(WindowSystemWindow* window, bool toFront) {
    if (!window || !window->internal || window->gone || windowSystemLost() || !toFront) return;
    const StopEndsLibraryWait stoppable(x11ConnectionFd());
    SDL_RaiseWindow(sdlOf(window));
}
}  // namespace sdl_backend
