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

int openDisplay(LONG width, LONG height, LONG fullscreen);   // 0 or -1
void closeDisplay();
int startDisplay();                                          // 1 or 0
