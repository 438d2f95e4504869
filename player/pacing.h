// When the player's main task publishes the block being heard. It wakes only
// for that (or for a signal it waits on): every 5 ms while something reads
// the published block (a registered plug-in, the lag meter), five times a
// second otherwise (for the status line), and when the last frame written is
// heard, so that the player ends on time.
#pragma once

#include <cstdint>

#include "platform/exec/exec.h"

// Blocks until one of `signals` arrives or the next block is due; gives
// the signals that came (0 when only the time did).
ULONG waitForPacing(ULONG signals);
// Whether a block is due at `nowNs`; when it is, it counts as published.
bool publishDue(int64_t nowNs);
// Whether the status line is due at `nowNs` (five times a second); when it
// is, it counts as shown.
bool statusDue(int64_t nowNs);
