// The --state file: one JSON object per frame with the scene state it shows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "state/scene_state.h"

// Formats one line (with its newline): the frame number, the music time of
// the frame's block in seconds, and every SceneState field under its own
// name. Floats are written in the shortest form that reads back to the same
// float.
std::string formatStateLine(int64_t frame, double time, const SceneState& state);
