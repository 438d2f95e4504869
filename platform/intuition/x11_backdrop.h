// Backdrop windows (x11_backdrop.cpp): asks the window manager to keep the
// window below the others, before it is mapped and again once it is shown.
// Does nothing where the window system is not X11.
#pragma once

#include <string>

struct SDL_Window;

void markBackdropBeforeShow(SDL_Window* sdlWindow);
void lowerBackdropAfterShow(SDL_Window* sdlWindow);

// The file descriptor of SDL's X11 connection, found through one of its
// windows; -1 where the window system is not X11.
int x11ConnectionFd(SDL_Window* anyWindow);

// Makes the loss of the X server a break request instead of the end of the
// process: Xlib's exit is replaced by `onLost`, called once, after which
// Xlib calls on that connection return at once. False where Xlib is too old
// (before 1.7) or the window system is not X11.
bool x11SurviveConnectionLoss(SDL_Window* anyWindow, void (*onLost)());

// Why SDL could not show a message box on the X display of $DISPLAY, as far
// as can be told from outside SDL; empty when no reason is found.
std::string x11WhyNoMessageBox();
