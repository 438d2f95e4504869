// The frame of the visualiser without the visualiser: one GL context on a
// 640 x 480 bitmap, the same fixed settings and logo, renderFrame, the
// analysis of a silent block and the completion call, 25 times a second
// (each interval counted from the start of the previous frame, as the frame
// timer does), with no window, no event loop and no host. Prints its CPU
// time and peak memory when done.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "display/display.h"
#include "loop/analysis.h"
#include "scene/picture.h"
#include "scene/render.h"
#include "state/launch_options.h"
#include "state/scene_state.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    launchOptions = defaultLaunchOptions;
    sceneState = initialSceneState;
    Library* gfx = OpenLibrary("graphics.library", 0);
    Library* gl = OpenLibrary("tinygl.library", 0);
    Library* dt = OpenLibrary("datatypes.library", 0);
    if (!gfx || !gl || !dt) return 1;
    glContext = tglCreateContext();
    renderBitMap = AllocBitMap(640, 480, 24, BMF_CLEAR | BMF_DISPLAYABLE | BMF_MINPLANES, nullptr);
    if (!glContext || !renderBitMap || !tglAttachBitMap(glContext, renderBitMap)) return 1;
    tglViewport(glContext, 0, 0, 640, 480);
    loadLogoTexture("PROGDIR:TumbraData/ZERLA.png", &logoTexture);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glEnable(GL_NORMALIZE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPolygonMode(GL_FRONT, GL_FILL);
    for (GLenum light : {GL_LIGHTING, GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3}) glEnable(light);

    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long frames = long(seconds * 25);
    for (long i = 0; i < frames; ++i) {
        next.tv_nsec += 40000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        renderFrame(sceneState, launchOptions);
        analyseSamples(sceneState, nullptr);
        tglFinish(glContext);
        tglEndFrame(glContext);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    printf("cpu_seconds=%.3f max_rss_kb=%ld frames=%ld\n",
           double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
               double(usage.ru_stime.tv_usec) / 1e6,
           usage.ru_maxrss, frames);
    return 0;
}
