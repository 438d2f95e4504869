// BltBitMapRastPort: the copy of a bitmap into a window (SDL window surface)
// or into another bitmap's port.
//
// Only minterm 0xC0 (plain copy) is implemented; other minterms copy
// nothing. The rectangle is clipped to the source bitmap and to the
// destination. 32-bit bitmaps (0xAARRGGBB) are copied row by row when the
// window surface has the same channel order and converted by SDL otherwise;
// chunky bitmaps (depth 8 or less) carry no palette here and are shown as
// grey levels. A window copy ends with SDL_UpdateWindowSurfaceRects, so the
// frame is on its way to the screen when the call returns.
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/graphics/blit_rect.h"
#include "platform/graphics/graphics.h"
#include "platform/intuition/intuition_private.h"

namespace {
void copyGreyRows(const BitMap* src, const BlitRect& r, UBYTE* dst, int dstPitch, const SDL_PixelFormat* format) {
    for (int y = 0; y < r.height; ++y) {
        const UBYTE* in = src->Pixels + size_t(r.srcY + y) * src->Stride + r.srcX;
        UBYTE* out = dst + size_t(y) * dstPitch;
        for (int x = 0; x < r.width; ++x) {
            const Uint8 level = greyLevel(in[x], src->Depth);
            const Uint32 pixel = SDL_MapRGB(format, level, level, level);
            memcpy(out + size_t(x) * format->BytesPerPixel, &pixel, format->BytesPerPixel);
        }
    }
}

void blitToWindow(const BitMap* src, BlitRect r, Window* window) {
    auto* priv = static_cast<WindowPrivate*>(window->wd_Private);
    if (!priv || !priv->sdlWindow || displayLost) return;
    SDL_Surface* surface = SDL_GetWindowSurface(priv->sdlWindow);
    if (!surface) return;
    if (!clipBlitRect(&r, int(src->Width), int(src->Rows), surface->w, surface->h)) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    UBYTE* dst = static_cast<UBYTE*>(surface->pixels) + size_t(r.dstY) * surface->pitch +
                 size_t(r.dstX) * surface->format->BytesPerPixel;
    const Uint32 dstFormat = surface->format->format;
    if (src->BytesPerPixel == 4) {
        const UBYTE* in = src->Pixels + size_t(r.srcY) * src->Stride + size_t(r.srcX) * 4;
        if (dstFormat == SDL_PIXELFORMAT_ARGB8888 || dstFormat == SDL_PIXELFORMAT_RGB888) {
            for (int y = 0; y < r.height; ++y)
                memcpy(dst + size_t(y) * surface->pitch, in + size_t(y) * src->Stride, size_t(r.width) * 4);
        } else {
            SDL_ConvertPixels(r.width, r.height, SDL_PIXELFORMAT_ARGB8888, in, int(src->Stride), dstFormat, dst,
                              surface->pitch);
        }
    } else {
        copyGreyRows(src, r, dst, surface->pitch, surface->format);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    const SDL_Rect changed = {r.dstX, r.dstY, r.width, r.height};
    SDL_UpdateWindowSurfaceRects(priv->sdlWindow, &changed, 1);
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
