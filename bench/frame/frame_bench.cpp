// One frame of the scene through the GL library: renderFrame and the
// completion call (drawing finished, pixels in the bitmap), at three sizes.
// CPU time is the whole process's, so that llvmpipe's own threads count.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/frame/frame_scene.h"
#include "platform/gl/tinygl.h"
#include "platform/libraries/standins.h"
#include "scene/box_mesh.h"
#include "scene/picture.h"
#include "scene/render.h"
#include "state/launch_options.h"
#include "state/scene_state.h"

namespace {

void frame(benchmark::State& state) {
    const ULONG width = ULONG(state.range(0)), height = ULONG(state.range(1));
    if (!tinyglStart()) {
        state.SkipWithError("no EGL display");
        return;
    }
    GLContext* context = tglCreateContext();
    BitMap* bitMap = AllocBitMap(width, height, 32, BMF_CLEAR | BMF_DISPLAYABLE | BMF_MINPLANES, nullptr);
    if (!context || !bitMap || !tglAttachBitMap(context, bitMap)) {
        state.SkipWithError("no GL context");
        return;
    }
    tglViewport(context, 0.0f, 0.0f, float(width), float(height));
    applyFrameSettings();
    computeBoxNormals(107, 56);
    loadLogoTexture(TUMBRA_LOGO_PATH, &logoTexture);
    setBusyScene();
    for (auto _ : state) {
        renderFrame(sceneState, launchOptions);
        tglFinish(context);
        tglEndFrame(context);
        benchmark::DoNotOptimize(bitMap->Pixels[0]);
    }
    glDeleteTextures(1, &logoTexture);
    logoTexture = 0;
    tglDetachBitMap(context);
    FreeBitMap(bitMap);
    tglDestroyContext(context);
    tinyglStop();
}

}  // namespace

BENCHMARK(frame)->Apply(atFrameSizes);
BENCHMARK_MAIN();
