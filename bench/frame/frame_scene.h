// What both frame benchmarks share: the fixed GL settings of a new display,
// a scene in mid-song (boxes lifted, a colour, a turn) and the frame sizes
// and clocks each is measured at, so that both sides compare alike.
#pragma once

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include "display/gl_settings.h"
#include "scene/render.h"
#include "state/launch_options.h"
#include "state/scene_state.h"

inline void applyFrameSettings() {
    applyFixedGlSettings();
    enableLighting();
}

inline void setBusyScene() {
    launchOptions = LaunchOptions{0, 0, 640, 480, 0, 0, 0.0f, 0.0f, 0.1f};
    sceneState = initialSceneState;
    sceneState.leftBands[0] = 30;
    sceneState.leftBands[1] = 20;
    sceneState.leftBands[2] = 12;
    sceneState.rightBands[0] = 25;
    sceneState.rightBands[1] = 15;
    sceneState.rightBands[2] = 8;
    sceneState.boxRed = 0.6f;
    sceneState.boxGreen = 0.2f;
    sceneState.spinAngle = 33.0f;
}

// For BENCHMARK(...)->Apply(atFrameSizes): 320 x 240 to 1920 x 1080, the
// process's CPU time over real time, in milliseconds.
inline void atFrameSizes(benchmark::internal::Benchmark* b) {
    b->Args({320, 240})
        ->Args({640, 480})
        ->Args({1920, 1080})
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}
