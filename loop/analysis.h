// Sound analysis and animation: one block of samples into the scene state.
#pragma once

#include "platform/exec/types.h"

// Analyses the host's current block (silence when there is none).
void analyseSoundBlock();
// The same on a given block of 512 big-endian stereo frames (2048 bytes), or
// silence for null. Shared with the off-line renderer.
void analyseSamples(const UBYTE* block);
