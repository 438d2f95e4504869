// The SDL2 backend of the window system (platform/window_system.h): its own
// records and the calls its files share. Not for the program; the tests of
// tests/display reach SDL's window of an intuition window through it.
// Files that see Xlib include this one and not platform/window_system.h,
// whose forward-declared intuition Window is not Xlib's.
//
// PLATFORM
//   SDL2's video subsystem on Linux: X11 or Wayland, or SDL's offscreen and
//   dummy drivers where SDL_VIDEODRIVER names them. One SDL window per
//   window; a full-screen window sets a display mode of SDL's list.
//
// IMPLEMENTED (one file each)
//   [x] connection.cpp     start and stop (hints, no invisible fallback
//                          display), the lost connection, errors
//   [x] display_modes.cpp  displays, their desktop and full-screen modes
//   [x] windows.cpp        open (hidden, then shown), keep-below, focus, close
//   [x] present.cpp        bitmap rectangles into the window's surface
//   [x] display_memory.cpp X11 only: 32-bit bitmaps in MIT-SHM segments the
//                          server reads from, put to windows with no copy
//   [x] events.cpp         waiting (poll() on the X connection and an eventfd
//                          on X11, SDL_WaitEvent elsewhere), waking, events
//   [x] raw_keys.cpp       SDL scancodes to the original keyboard's raw codes
//   [x] message_box.cpp    SDL's message box where there is no X display
//                          (platform/x11/message_box.cpp draws it on X)
//   [x] x11.cpp            X11 only: keep-below hints, the connection's fd,
//                          surviving its loss, protocol errors reported once
//                          and ignored, waits on the server that a stop
//                          ends, windows destroyed by another client, why
//                          the message box found no font;
//                          with x11_calls.h, the Xlib calls of both X11 files
// NOT IMPLEMENTED
//   [ ] keep-below outside X11 (Wayland has no such request): a plain window
//   [ ] connection loss outside X11: SDL decides
//   [ ] on X11, waits inside SDL (its window surface's XSync, window
//       creation, the video shutdown) do not end on a stop: a present first
//       waits for the server itself, and a stop then gives the connection
//       up, so a server that stops answering between the two still holds
//       the program; without libX11-xcb every wait is Xlib's XSync
//   [ ] on X11, displays whose pixel format SDL does not know (depth 8, 30):
//       no start, and the reason on stderr
//   [ ] more than one window system connection, or SDL from another thread
//       than the main task's (the message box's thread excepted)
//
// DEPENDENCIES
//   libSDL2 (linked); libX11 and libXext, only through dlopen of the copies
//   SDL has loaded, so nothing is linked and nothing happens on other
//   systems.
#pragma once

#include <SDL.h>

#include <string>

// Full-screen windows start the mode keeper; on X11 SDL switches modes
// through RandR, which the keeper sets back.
#include "platform/x11/mode_keeper.h"

// The records are sdl_backend's own: the program sees only the handles of
// platform/window_system.h (see platform/window_system_backends.h).
namespace sdl_backend {

// One window: SDL's, and what the event pump needs of it.
struct WindowSystemWindow {
    SDL_Window* sdlWindow;
    Uint32 sdlWindowId;
    int x11Fd;                 // the X connection's descriptor; -1 off X11
    bool gone;                 // destroyed by another client: nothing more is drawn
    WindowSystemWindow* next;  // the open windows, newest first
};

// The open windows, newest first (windows.cpp).
extern WindowSystemWindow* sdlOpenWindows;
WindowSystemWindow* sdlWindowById(Uint32 id);
WindowSystemWindow* sdlWindowOf(SDL_Window* window);

// The connection is gone (connection.cpp): marks it lost, and tells
// intuition once.
void sdlLoseConnection();
// A stop came while the server did not answer: marks the connection lost
// without telling intuition (the program is stopping already).
void sdlGiveUpConnection();

// The original keyboard's raw code of a key, or -1 for keys it lacked
// (raw_keys.cpp).
int sdlRawKeyCode(SDL_Scancode scancode);

// Display memory (display_memory.cpp, which sees Xlib and so not the
// platform's graphics names). Puts the rectangle (already clipped to the
// bitmap and the window) of display memory on this window's connection to
// the window, and gives whether it did; false leaves the present to the
// surface. The memory's pixels are rows of `stride` bytes.
struct WindowSystemMemory;
bool sdlPresentDisplayMemory(WindowSystemWindow* window, WindowSystemMemory* memory, int srcX, int srcY, int dstX,
                             int dstY, int width, int height);
// Has the server let go of every segment before SDL closes the connection.
void sdlDetachDisplayMemory();

// X11 (x11.cpp); each does nothing, or gives -1 or "", off X11.
void x11MarkBelowBeforeShow(SDL_Window* window);
void x11LowerBelowAfterShow(SDL_Window* window);
// The file descriptor of SDL's X11 connection, found through one of its windows.
int x11ConnectionFd(SDL_Window* anyWindow);
// Makes the loss of the X server a call of sdlLoseConnection instead of the
// end of the process (Xlib calls on that connection return at once after
// it), and reports and ignores protocol errors. False where Xlib is too old
// (before 1.7) or the window system is not X11.
bool x11SurviveConnectionLoss(SDL_Window* anyWindow);
// Before a present through SDL's surface (whose own XSync no stop ends):
// waits until the server has done everything asked so far; false when the
// connection is lost or was given up on a stop. True off X11.
bool x11AwaitServer(SDL_Window* window);
// Has the errors that are still on their way reach the handler that
// reports them (SDL's video shutdown puts Xlib's own back, which would end
// the process at the first), after a request that may fail, such as the
// destruction of a window another client destroyed.
void x11TakeErrors();
// The open window an X event (SDL_SYSWMEVENT) says another client
// destroyed, marked gone, its errors no longer reported; null for any other
// event.
WindowSystemWindow* x11DestroyedWindow(const SDL_SysWMmsg* message);
// Why SDL could not show a message box on the X display of $DISPLAY, as far
// as can be told from outside SDL; empty when no reason is found.
std::string x11WhyNoMessageBox();
}  // namespace sdl_backend
