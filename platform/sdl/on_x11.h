// What the SDL backend keeps of X11 when SDL's X11 driver has the display:
// the process survives the server's loss and protocol errors, a window
// destroyed by another client is told from the X event SDL hands over, and
// waits poll the connection's descriptor beside the wake.
// Declared with SDL's types only, so that the files that see intuition's
// Window (not Xlib's) can call it; on_x11.cpp sees Xlib.
//
// Why it stays: SDL's X11 driver hands every protocol error to Xlib's
// default handler and installs no handler for the connection's loss, so
// without these the process ends at once, with none of its shutdown, when
// another client destroys the window (the next present's BadDrawable) or
// the server ends. And SDL's own wake goes through the server (an event
// sent to the window on a second connection), so a server that does not
// answer would hold every wait, and a stop with it.
#pragma once

// SDL_syswm.h would bring Xlib; SDL.h declares its message record.
#include <SDL.h>

namespace sdl_backend {
// Each does nothing, or gives 0, off X11.
//
// Installs the handlers, once: the loss of the server becomes a call of
// sdlLoseConnection (Xlib calls on that connection return at once after
// it); protocol errors are reported once of each kind and ignored, and not
// at all when they name one of our windows that is gone. False where Xlib
// is too old (before 1.7) or the window is not on X11.
bool x11SurviveConnectionLoss(SDL_Window* anyWindow);
// The X window of an SDL window, noted as ours (errors that say it does not
// exist are no news); 0 off X11.
unsigned long x11WindowOf(SDL_Window* window);
// The X window an X event (SDL_SYSWMEVENT) says was destroyed; 0 for any
// other event.
unsigned long x11DestroyedWindow(const SDL_SysWMmsg* message);
// Has the errors still on their way reach the handler that ignores them
// (SDL's video shutdown puts Xlib's own back, which would end the process
// at the first), after a request that may fail, such as the destruction of
// a window another client destroyed. Call when the server answers
// (sdlAwaitServer): it is Xlib's XSync, held so that a stop reaches it.
void x11TakeErrors();
// The descriptor of the X connection of the windows; -1 before the first
// window and off X11.
int x11ConnectionFd();
}  // namespace sdl_backend
