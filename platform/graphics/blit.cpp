// BltBitMapRastPort: the copy of a bitmap into a window (through the window
// system's windowSystemPresent) or into another bitmap's port.
//
// Only minterm 0xC0 (plain copy) is implemented; other minterms copy
// nothing. The rectangle is clipped to the source bitmap and to the
// destination. Into a window, 32-bit bitmaps (0xAARRGGBB) are converted to
// the window's pixels where they differ, chunky bitmaps (depth 8 or less)
// carry no palette here and are shown as grey levels, and the frame is on
// its way to the screen when the call returns. Between bitmaps only equal
// pixel sizes are copied.
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/graphics/blit_rect.h"
#include "platform/graphics/graphics.h"
#include "platform/intuition/intuition_private.h"

namespace {
void blitToWindow(const BitMap* src, const BlitRect& r, Window* window) {
    auto* priv = static_cast<WindowPrivate*>(window->wd_Private);
    if (!priv) return;
    // The pixels are only read; a bitmap in display memory may have them
    // moved within its block, which is this platform's own bookkeeping of
    // the record (graphics.h, Pixels).
    windowSystemPresent(&priv->system, const_cast<BitMap*>(src), r);
}

void blitToBitMap(const BitMap* src, BlitRect r, BitMap* dst) {
    if (!dst->Pixels || dst->BytesPerPixel != src->BytesPerPixel) return;
    if (!clipBlitRect(&r, int(src->Width), int(src->Rows), int(dst->Width), int(dst->Rows))) return;
    const size_t bpp = src->BytesPerPixel;
    for (int y = 0; y < r.height; ++y)
        memmove(dst->Pixels + size_t(r.dstY + y) * dst->Stride + r.dstX * bpp,
                src->Pixels + size_t(r.srcY + y) * src->Stride + r.srcX * bpp, size_t(r.width) * bpp);
}
}  // namespace

void BltBitMapRastPort(const BitMap* src, WORD xSrc, WORD ySrc, RastPort* destRP, WORD xDest, WORD yDest, WORD xSize,
                       WORD ySize, UBYTE minterm) {
    if (!src || !src->Pixels || !destRP || xSize <= 0 || ySize <= 0 || minterm != 0xC0) return;
    if (src->BytesPerPixel != 1 && src->BytesPerPixel != 4) return;
    PLATFORM_TRACE("BltBitMapRastPort");
    const BlitRect r = {xSrc, ySrc, xDest, yDest, xSize, ySize};
    if (destRP->rp_Window) blitToWindow(src, r, destRP->rp_Window);
    else if (destRP->BitMap) blitToBitMap(src, r, destRP->BitMap);
}
