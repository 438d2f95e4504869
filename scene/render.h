// Frame rendering: one frame of the scene into the current GL context.
#pragma once

#include "state/launch_options.h"
#include "state/scene_state.h"

// The visualiser's projection is a 4:3 one whatever the shape of its window
// or screen, so a picture of another shape is stretched. A frame that should
// keep the scene's proportions passes its own width over height instead.
inline constexpr double visualiserAspect = 1.333;

// Draws `state` over the clear colour of `options`, projected for a picture
// of `aspect` (width over height).
void renderFrame(const SceneState& state, const LaunchOptions& options, double aspect = visualiserAspect);
