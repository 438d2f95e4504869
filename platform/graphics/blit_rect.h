// The rectangle of a copy between two pixel grids and its clipping, and the
// grey level a chunky colour number is shown as. Shared by the copy between
// bitmaps (blit.cpp) and the window system's copy into a window. Not for the
// program.
#pragma once

#include "platform/exec/types.h"

struct BlitRect {
    int srcX, srcY, dstX, dstY, width, height;
};

// Clips the rectangle to both sides; false when nothing is left.
inline bool clipBlitRect(BlitRect* r, int srcW, int srcH, int dstW, int dstH) {
    auto trim = [](int* src, int* dst, int* size, int srcLimit, int dstLimit) {
        if (*src < 0) {
            *dst -= *src;
            *size += *src;
            *src = 0;
        }
        if (*dst < 0) {
            *src -= *dst;
            *size += *dst;
            *dst = 0;
        }
        if (*src + *size > srcLimit) *size = srcLimit - *src;
        if (*dst + *size > dstLimit) *size = dstLimit - *dst;
    };
    trim(&r->srcX, &r->dstX, &r->width, srcW, dstW);
    trim(&r->srcY, &r->dstY, &r->height, srcH, dstH);
    return r->width > 0 && r->height > 0;
}

// Chunky bitmaps carry no palette here: colour number n of a depth-d bitmap
// is shown as grey n * 255 / (2^d - 1) (depth 0 counts as 8).
inline UBYTE greyLevel(UBYTE colour, int depth) {
    const int top = (1 << (depth ? depth : 8)) - 1;
    return UBYTE(colour * 255 / top);
}
