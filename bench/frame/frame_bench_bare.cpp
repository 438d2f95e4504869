// The same frame with no platform layer: the scene's own GL calls
// (scene/render.cpp, scene/box_mesh.cpp) on a context made here with plain
// EGL, drawn into a framebuffer object and read back with one glReadPixels,
// as a program written straight against EGL and GL would. The yardstick for
// frame_bench.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/frame/frame_scene.h"
#include "scene/box_mesh.h"
#include "scene/picture.h"

// What the program's start-up and picture loader would provide.
LaunchOptions launchOptions;
SceneState sceneState;
unsigned int logoTexture = 0;

namespace {
// Both pointers stay null until openContext has looked them up. It returns false if either is
// missing, so the wrappers below may be called once it has returned true.
PFNGLLOCKARRAYSEXTPROC lockArrays = nullptr;
PFNGLUNLOCKARRAYSEXTPROC unlockArrays = nullptr;
}

// The extension's entry points, as a plain EGL program looks them up.
extern "C" void glLockArraysEXT(GLint first, GLsizei count) { lockArrays(first, count); }
extern "C" void glUnlockArraysEXT() { unlockArrays(); }

namespace {

EGLDisplay display = EGL_NO_DISPLAY;

bool openContext(EGLContext* context) {
    // The final 0 leaves a value already in the environment alone, so a caller's LP_NUM_THREADS
    // wins. It is set before eglInitialize, ahead of any driver start-up that would read it.
    setenv("LP_NUM_THREADS", "0", 0);  // the GL library's choice, for a like comparison
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // EGL starts out bound to OpenGL ES; without eglBindAPI the eglCreateContext below would not
    // make a desktop GL context.
    if (!eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
    if (!eglChooseConfig(display, attributes, &config, 1, &count) || count != 1) return false;
    lockArrays = reinterpret_cast<PFNGLLOCKARRAYSEXTPROC>(eglGetProcAddress("glLockArraysEXT"));
    unlockArrays = reinterpret_cast<PFNGLUNLOCKARRAYSEXTPROC>(eglGetProcAddress("glUnlockArraysEXT"));
    if (!lockArrays || !unlockArrays) return false;
    *context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    // The context is made current with no surface at all, so there is nothing to draw into until
    // frame() binds its framebuffer object.
    return *context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, *context);
}

void loadLogo() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, TUMBRA_LOGO_PATH)) return;
    // Choosing the format after the header is read makes libpng convert to four bytes a pixel.
    // PNG_IMAGE_SIZE depends on it, so it must be set before the buffer is sized: a 64 x 32 image
    // then takes 8192 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return;
    glGenTextures(1, &logoTexture);
    glBindTexture(GL_TEXTURE_2D, logoTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, GLsizei(image.width), GLsizei(image.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps; without this
    // line the texture would be incomplete and not applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glEnable(GL_TEXTURE_2D);
}

// Each run builds its own context, buffers and texture and ends them again. Only the loop over
// state is timed, so set-up and the PNG reading stay out of the figures.
void frame(benchmark::State& state) {
    const GLsizei width = GLsizei(state.range(0)), height = GLsizei(state.range(1));
    EGLContext context;
    if (!openContext(&context)) {
        state.SkipWithError("no EGL context");
        return;
    }
    GLuint framebuffer, colour, depth;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glViewport(0, 0, width, height);
    std::vector<unsigned int> pixels(size_t(width) * size_t(height));
    // GL hands rows back bottom first; this Mesa setting makes glReadPixels store the top row
    // first.
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);

    applyFrameSettings();
    computeBoxNormals(107, 56);
    loadLogo();
    setBusyScene();
    for (auto _ : state) {
        renderFrame(sceneState, launchOptions);
        glFinish();
        // This format and type put each pixel in one 32-bit word as 0xAARRGGBB, so opaque red
        // arrives as 0xFFFF0000.
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        benchmark::DoNotOptimize(pixels[0]);
    }
    // The context is released first, since EGL puts off destroying one that is still current. The
    // framebuffer, renderbuffers and texture go with it.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglTerminate(display);
}

}  // namespace

BENCHMARK(frame)->Apply(atFrameSizes);
BENCHMARK_MAIN();
