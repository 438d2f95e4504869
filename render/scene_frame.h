// The visualiser's scene drawn off-screen: the libraries, one GL context on a
// 32-bit bitmap, the logo texture, and one frame per scene state.
#pragma once

#include <string>

#include "platform/exec/exec.h"
#include "platform/gl/tinygl.h"
#include "state/scene_state.h"

struct FrameCanvas {
    Library* graphics = nullptr;
    Library* tinygl = nullptr;
    Library* datatypes = nullptr;
    BitMap* bitMap = nullptr;
    GLContext* context = nullptr;
    bool fresh = true;  // no frame drawn yet
    double aspect = 0;  // the projection's width over height
};

// Opens "graphics.library", "tinygl.library" and "datatypes.library", a
// width × height bitmap with its context, and loads the logo from
// "PROGDIR:TumbraData/ZERLA.png" (a missing logo draws as the visualiser
// draws it: a white square). The scene keeps its proportions at every frame
// shape; `stretch` gives the visualiser's 4:3 projection at every shape
// instead, as its window shows it. Gives false with the reason in `error`.
bool openFrameCanvas(FrameCanvas& canvas, int width, int height, bool stretch, std::string& error);
// Draws `state` with the clear colour into the bitmap; the pixels are there
// when it returns. `renderStart`: this is the render's first frame; a fresh
// context drawing any other starts as the visualiser's would after earlier
// frames.
void drawSceneFrame(FrameCanvas& canvas, const SceneState& state, const int clear[3], bool renderStart);
void closeFrameCanvas(FrameCanvas& canvas);
