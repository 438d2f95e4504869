// The Xlib calls of the SDL backend's X11 files (x11.cpp, display_memory.cpp),
// taken from the libX11 SDL has loaded (loaded only if none is), and the X11
// display and window behind an SDL window. X11 builds only; a file that
// includes this sees Xlib's Window, not intuition's.
#pragma once

#include <SDL_syswm.h>

struct xcb_connection_t;

#if defined(SDL_VIDEO_DRIVER_X11)
namespace sdl_backend {
struct Xlib {
    bool loaded = false;  // the keep-below calls, which x11.cpp needs first of all
    Atom (*internAtom)(Display*, const char*, Bool) = nullptr;
    int (*changeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
    Status (*sendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*lowerWindow)(Display*, Window) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*sync)(Display*, Bool) = nullptr;
    int (*(*setIOErrorHandler)(int (*)(Display*)))(Display*) = nullptr;
    int (*(*setErrorHandler)(int (*)(Display*, XErrorEvent*)))(Display*, XErrorEvent*) = nullptr;
    Display* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
    char** (*listFonts)(Display*, const char*, int, int*) = nullptr;
    int (*freeFontNames)(char**) = nullptr;
    Status (*getWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
    GC (*createGC)(Display*, Drawable, unsigned long, XGCValues*) = nullptr;
    int (*freeGC)(Display*, GC) = nullptr;
    // libX11 1.7 and later; null before.
    void (*setIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*) = nullptr;
    // libX11-xcb, for waits that a stop ends; null without it.
    xcb_connection_t* (*xcbConnection)(Display*) = nullptr;
};

const Xlib& xlib();

// False when the window is not on X11.
bool x11WindowOf(SDL_Window* sdlWindow, Display** display, Window* window);
// Waits until the server has done everything asked so far on `display`;
// false, with the connection lost, when a stop came and the server did not
// answer (server_wait.h), or when the connection broke.
bool x11AwaitServer(Display* display);
}  // namespace sdl_backend
#endif
