// intuition.library's start and stop: the window system (see
// platform/window_system.h) and the event pump that lets the main task's
// Wait() block in it.
//
// Start fails, with one line on stderr, when the window system finds no
// display (no X11 or Wayland server, or only a stand-in display the user did
// not ask for). The loss of the display asks the program to stop.
#include <cstdio>
#include <string>

#include "platform/exec/event_pump.h"
#include "platform/intuition/intuition_private.h"
#include "platform/libraries/standins.h"
#include "text/shown_text.h"

static int intuitionUsers = 0;

// The open windows, newest first: the event pump's way from the window
// system's windows to intuition's.
WindowPrivate* openWindows = nullptr;

// The X server went away (or the compositor): the program is asked to stop
// as a break from a shell would, and shuts down with nothing left to show.
void windowSystemConnectionLost() {
    fprintf(stderr, "intuition: the connection to the display was lost\n");
    Signal(execMainTask(), SIGBREAKF_CTRL_C);
}

WindowPrivate* findWindow(const WindowSystemWindow* system) {
    if (!system) return nullptr;
    for (WindowPrivate* w = openWindows; w; w = w->next)
        if (&w->system == system) return w;
    return nullptr;
}

bool intuitionStart() {
    if (intuitionUsers > 0) {
        ++intuitionUsers;
        return true;
    }
    std::string reason;
    if (!windowSystemStart(WindowSystemUse::Windows, &reason)) {
        fprintf(stderr, "intuition: cannot open the display: %s\n", text::terminalText(reason).c_str());
        return false;
    }
    if (!startEventPump()) {
        fprintf(stderr, "intuition: cannot start the event pump: %s\n",
                text::terminalText(windowSystemError()).c_str());
        windowSystemStop();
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
    windowSystemStop();
}
