// Display surfaces: the window or full-screen screen, the off-screen bitmap
// and the GL context that draws into it.
#pragma once

#include "platform/gl/tinygl.h"
#include "platform/intuition/intuition.h"

extern GLContext* glContext;
extern Screen* screen;
extern Window* window;
extern BitMap* renderBitMap;
extern ULONG windowSignalMask;

int openDisplay(LONG width, LONG height, LONG fullscreen);  // 0 or -1
void closeDisplay();
// The first opening, at the launch options' geometry, with the fixed GL
// settings; the caller loads the logo into it.
int startDisplay();  // 1 or 0

// The size a full-screen screen is opened at: a width above 1280 becomes
// 320 and a height above 1280 becomes 240, compared unsigned, so that a
// negative size is replaced too.
struct DisplaySize {
    LONG width;
    LONG height;
};
constexpr DisplaySize fullscreenSize(LONG width, LONG height) {
    return {ULONG(width) > 1280u ? 320 : width, ULONG(height) > 1280u ? 240 : height};
}
// The depth of a custom screen from the public screen's mode depth.
constexpr ULONG customScreenDepth(ULONG modeDepth) { return modeDepth < 16 || modeDepth > 32 ? 16 : modeDepth; }
