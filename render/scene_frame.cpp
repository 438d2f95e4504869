// One GL context per worker process, set up as the visualiser sets up its
// display, so that a frame here is the frame the visualiser would show.
#include "render/scene_frame.h"

#include "display/gl_settings.h"

#include "scene/box_mesh.h"
#include "scene/picture.h"
#include "scene/render.h"

namespace {

constexpr CONST_STRPTR logoPath = "PROGDIR:TumbraData/ZERLA.png";

Library* openLibrary(const char* name, std::string& error) {
    Library* library = OpenLibrary(name, 0);
    if (!library) error = std::string("cannot open ") + name + " (no off-screen OpenGL here?)";
    return library;
}

}  // namespace

bool openFrameCanvas(FrameCanvas& canvas, int width, int height, bool stretch, std::string& error) {
    canvas = FrameCanvas{};
    // 4:3 frames take the visualiser's own figure, so that they are its
    // picture bit for bit.
    canvas.aspect = stretch || width * 3 == height * 4 ? visualiserAspect : double(width) / double(height);
    if (!(canvas.graphics = openLibrary("graphics.library", error))) return false;
    if (!(canvas.tinygl = openLibrary("tinygl.library", error))) return false;
    if (!(canvas.datatypes = openLibrary("datatypes.library", error))) return false;

    canvas.bitMap = AllocBitMap(ULONG(width), ULONG(height), 32, BMF_CLEAR, nullptr);
    if (!canvas.bitMap) {
        error = "not enough memory for a " + std::to_string(width) + "x" + std::to_string(height) + " frame";
        return false;
    }
    canvas.context = tglCreateContext();
    if (!canvas.context || !tglAttachBitMap(canvas.context, canvas.bitMap)) {
        error = "cannot make an OpenGL context of " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    tglViewport(canvas.context, 0, 0, float(width), float(height));
    applyFixedGlSettings();
    enableLighting();
    computeBoxNormals(107, 56);
    loadLogoTexture(logoPath, &logoTexture);
    return true;
}

void drawSceneFrame(FrameCanvas& canvas, const SceneState& state, const int clear[3], bool renderStart) {
    // The logo's first corner takes the texture coordinate the previous
    // frame's quad left current; a fresh context has (0, 0) instead, which is
    // right only for the render's first frame.
    if (canvas.fresh && !renderStart) glTexCoord2f(1.0f, 1.0f);
    canvas.fresh = false;
    LaunchOptions options{};
    options.clearRed = float(clear[0]) / 255.0f;
    options.clearGreen = float(clear[1]) / 255.0f;
    options.clearBlue = float(clear[2]) / 255.0f;
    renderFrame(state, options, canvas.aspect);
    tglFinish(canvas.context);
}

void closeFrameCanvas(FrameCanvas& canvas) {
    if (canvas.context) {
        glDeleteTextures(1, &logoTexture);
        tglDetachBitMap(canvas.context);
        tglDestroyContext(canvas.context);
    }
    if (canvas.bitMap) FreeBitMap(canvas.bitMap);
    if (canvas.datatypes) CloseLibrary(canvas.datatypes);
    if (canvas.tinygl) CloseLibrary(canvas.tinygl);
    if (canvas.graphics) CloseLibrary(canvas.graphics);
    canvas = FrameCanvas{};
}
