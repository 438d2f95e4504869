// The SDL2 backend of the window system (platform/window_system.h): the
// calls its files share. Not for the program; the tests of tests/display
// reach SDL's window of an intuition window through it.
//
// PLATFORM
//   SDL2's video subsystem on Linux: Wayland, X11 where SDL_VIDEODRIVER=x11
//   names it (without the name, X11 is the XCB backend's), or SDL's
//   offscreen and dummy drivers where SDL_VIDEODRIVER names them. One SDL
//   window per window, presented through SDL's window surface on every
//   driver; a full-screen window sets a display mode of SDL's list.
//
// IMPLEMENTED (one file each)
//   [x] connection.cpp     start and stop (hints, no invisible fallback
//                          display), the lost connection, errors
//   [x] display_modes.cpp  displays, their desktop and full-screen modes
//   [x] windows.cpp        open (hidden, then shown), focus, close
//   [x] present.cpp        bitmap rectangles into the window's surface; on
//                          X11, first a wait on the server that a stop ends
//   [x] events.cpp         waiting (poll() on the X connection and the
//                          common wake's eventfd on X11, SDL_WaitEvent with
//                          an event of our own pushed by the wake
//                          elsewhere), events
//   [x] raw_keys.cpp       SDL scancodes to the original keyboard's raw codes
//   [x] message_box.cpp    SDL's message box where there is no X display
//                          (platform/x11/message_box.cpp draws it on X)
//   [x] on_x11.cpp         X11 only: surviving the server's loss, protocol
//                          errors reported once and ignored, windows
//                          destroyed by another client, the connection's
//                          descriptor for waits
// NOT IMPLEMENTED
//   [ ] display memory: bitmaps are plain memory, copied into SDL's surface
//   [ ] keep-below (SDL has no such request): a backdrop is a plain window
//   [ ] lowering a window, or telling whether it is in front: the depth
//       gadget only raises. The drag bar moves the window through SDL's hit
//       test, where the driver has one (X11, Wayland; not offscreen)
//   [ ] connection loss outside X11: SDL decides
//   [ ] on X11, waits inside SDL end on a stop only from outside: each
//       present first waits for the server on a connection of its own,
//       which a stop ends, and SDL's calls that wait (the surface, its put,
//       window creation after the first, destruction) are held so that a
//       stop outlasting its grace shuts SDL's connection down under them
//       (platform/x11/server_wait.h). The first window's creation, before
//       SDL's connection is known, still holds a stop
//   [ ] on X11, displays whose pixel format SDL does not know (depth 8, 30):
//       no start, and the reason on stderr
//   [ ] more than one window system connection, or SDL from another thread
//       than the main task's (the message box's thread excepted)
//
// DEPENDENCIES
//   libSDL2 (linked); libxcb for the X11 wait (linked already by the XCB
//   backend); libX11 only through dlopen of the copy SDL has loaded, so
//   nothing happens on other systems.
#pragma once

#include <SDL.h>

#include <string>

#include "platform/sdl/on_x11.h"
#include "platform/window_system_backends.h"
// Full-screen windows on X11 start the mode keeper: SDL switches modes
// through RandR, which the keeper sets back.
#include "platform/x11/mode_keeper.h"

namespace sdl_backend {

// A window's `internal` is its SDL window; `nativeId` SDL's window id.
inline SDL_Window* sdlOf(const WindowSystemWindow* window) { return static_cast<SDL_Window*>(window->internal); }
// The open window of SDL's window id; null for none of ours.
WindowSystemWindow* sdlWindowById(Uint32 id);

// Whether SDL's video driver is X11 (windows.cpp).
bool sdlOnX11();

// The connection is gone (connection.cpp): marks it lost, and tells
// intuition once.
void sdlLoseConnection();
// A stop came while the server did not answer: marks the connection lost
// without telling intuition (the program is stopping already).
void sdlGiveUpConnection();

// On X11: waits until the server has done everything asked so far, on a
// connection of the backend's own (a frozen server is frozen for every
// client); false, with the connection lost or given up, when the server is
// gone or a stop came first (platform/x11/server_wait.h). True off X11.
// Closed at the last stop (present.cpp).
bool sdlAwaitServer();
void sdlForgetServer();

// The original keyboard's raw code of a key, or -1 for keys it lacked
// (raw_keys.cpp).
int sdlRawKeyCode(SDL_Scancode scancode);

}  // namespace sdl_backend
