// Frame rendering: one frame of the scene into the current GL context.
#pragma once

#include "state/launch_options.h"
#include "state/scene_state.h"

// Draws `state` over the clear colour of `options`.
void renderFrame(const SceneState& state, const LaunchOptions& options);
