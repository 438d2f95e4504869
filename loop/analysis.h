// Sound analysis and animation: one block of samples into the scene state.
#pragma once

#include "platform/exec/types.h"
#include "state/scene_state.h"

// Analyses the host's current block (silence when there is none).
void analyseSoundBlock();
// The same on a given block of 512 big-endian stereo frames (2048 bytes), or
// silence for null, into `state`. Shared with the off-line renderer, which
// keeps a state of its own.
void analyseSamples(SceneState& state, const UBYTE* block);
