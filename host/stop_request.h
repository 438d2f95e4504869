// Stop requests during the waits outside the frame loop (the host's replies
// at registration and unregistration): a break (Ctrl-C, SIGTERM, SIGHUP, the
// window manager's close) or Escape in the window. One found here is left
// pending as a break, so that every later wait (a requester, the shutdown's
// wait for the host) ends at once too.
#pragma once

#include "platform/exec/types.h"

// The signals to wait on besides the awaited one: the break, and the
// window's port while a window is open.
ULONG stopRequestSignals();
// True when `received` holds a stop request. Window input other than Escape
// is held back for the frame loop: a key pressed while the host is slow to
// answer still acts once the loop runs.
bool takeStopRequest(ULONG received);
// Puts the held window input back at the window's port, before what came
// since, so the frame loop sees it all in order.
void returnWindowInput();
