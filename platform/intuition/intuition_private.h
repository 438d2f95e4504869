// intuition internals shared by the files of platform/intuition and by the
// blit in platform/graphics. Not for the program.
#pragma once

#include <SDL.h>

#include <atomic>

#include "platform/intuition/intuition.h"

struct ScreenPrivate {
    bool isPublic;          // the desktop: never closed, only locked
    int display;            // SDL display index
    SDL_DisplayMode mode;   // custom screens: the display mode the window gets
    int windowCount;        // windows open on it (a screen with windows can't close)
    BitMap bitMap;          // descriptor only: depth and size, no pixels
};

struct WindowPrivate {
    SDL_Window* sdlWindow;
    Uint32 sdlWindowId;
    ULONG idcmp;            // the classes this window reports
    ULONG flags;            // WFLG_ bits: report mouse, RMB trap, ...
    bool backdrop;
    RastPort rastPort;
    Window* window;
    WindowPrivate* next;    // every open window, for the event pump
};

// The open windows, newest first.
extern WindowPrivate* openWindows;

WindowPrivate* findWindowBySdlId(Uint32 id);

// The event pump (events.cpp): installed by intuitionStart, removed by
// intuitionStop; the messages in flight are freed when a window closes and
// when intuition stops.
bool startEventPump();
void stopEventPump();
void dropWindowMessages(Window* window);
// Turns one SDL event into IntuiMessages at its window's UserPort, and keeps
// the window's position and pointer fields current.
void translateEvent(const SDL_Event& event);

// The original platform's raw key code of a key, or -1 for keys it lacks.
int rawKeyCode(SDL_Scancode scancode);

#include "platform/intuition/x11_backdrop.h"

// Set once the window system's connection is gone: nothing may touch it
// any more, and the main task has been sent SIGBREAKF_CTRL_C.
extern std::atomic<bool> displayLost;
void loseDisplay();

// Screens: the display the desktop is on, and the desktop as a screen for
// windows that name no custom screen (not locked).
int publicScreenDisplay();
Screen* defaultPublicScreen();
