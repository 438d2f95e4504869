// intuition internals shared by the files of platform/intuition and by the
// blit in platform/graphics. Not for the program.
#pragma once

#include "platform/intuition/intuition.h"
#include "platform/window_system.h"
#include "platform/window_system_gadgets.h"

struct ScreenPrivate {
    bool isPublic;     // the desktop: never closed, only locked
    int display;       // the window system's display number
    DisplayMode mode;  // custom screens: the display mode the window gets
    int windowCount;   // windows open on it (a screen with windows can't close)
    BitMap bitMap;     // descriptor only: depth and size, no pixels
};

struct WindowPrivate {
    WindowSystemWindow system;  // the window system's part, owned here for the window's life
    ULONG idcmp;                // the classes this window reports
    ULONG flags;                // WFLG_ bits: report mouse, RMB trap, ...
    bool backdrop;
    // The gadget the left button went down on, which has the press until
    // the button comes up: none of it reaches the program.
    WindowGadget heldGadget;
    // Whether the window stood in front when the pointer came over the depth
    // gadget (depthAimed), which its next press turns over.
    bool depthAimed;
    bool frontWhenAimed;
    RastPort rastPort;
    Window* window;
    WindowPrivate* next;  // every open window, for the event pump
};

// The open windows, newest first.
extern WindowPrivate* openWindows;

// The intuition window of a window system's window; null for none of ours.
WindowPrivate* findWindow(const WindowSystemWindow* system);

// The event pump (events.cpp): installed by intuitionStart, removed by
// intuitionStop; the messages in flight are freed when a window closes and
// when intuition stops.
bool startEventPump();
void stopEventPump();
void dropWindowMessages(Window* window);
// Turns one window system event into IntuiMessages at its window's
// UserPort, and keeps the window's position and pointer fields current.
void translateEvent(const WindowSystemEvent& event);

// Screens: the display the desktop is on, and the desktop as a screen for
// windows that name no custom screen (not locked).
int publicScreenDisplay();
Screen* defaultPublicScreen();
