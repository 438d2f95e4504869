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
// True when `received` holds a stop request. Window input that came in with
// it is taken: before the frame loop runs only Escape has a meaning.
bool takeStopRequest(ULONG received);
