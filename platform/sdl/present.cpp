// Presenting a bitmap rectangle: a copy into the SDL window's surface (plain
// memory, put to the window by SDL: XShm on X11), then
// SDL_UpdateWindowSurfaceRects, so the frame is on its way to the screen
// when the call returns. A bitmap in display memory is put to the window
// from its own pixels instead (display_memory.cpp). Nothing is drawn in a
// window another client destroyed.
//
// 32-bit bitmaps (0xAARRGGBB) are copied row by row when the surface has the
// same channel order and converted by SDL otherwise; chunky bitmaps are
// written as grey levels in the surface's format.
#include <cstring>

#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"

namespace sdl_backend {

static void copyGreyRows(const BitMap* src, const BlitRect& r, UBYTE* dst, int dstPitch,
                         const SDL_PixelFormat* format) {
    for (int y = 0; y < r.height; ++y) {
        const UBYTE* in = src->Pixels + size_t(r.srcY + y) * src->Stride + r.srcX;
        UBYTE* out = dst + size_t(y) * dstPitch;
        for (int x = 0; x < r.width; ++x) {
            const Uint8 level = greyLevel(in[x], src->Depth);
            const Uint32 pixel = SDL_MapRGB(format, level, level, level);
            std::memcpy(out + size_t(x) * format->BytesPerPixel, &pixel, format->BytesPerPixel);
        }
    }
}

void windowSystemPresent(WindowSystemWindow* window, const BitMap* src, BlitRect r) {
    if (!window || !window->sdlWindow || window->gone || windowSystemLost()) return;
    if (src->DisplayMemory) {
        BlitRect clipped = r;
        int width = 0, height = 0;
        SDL_GetWindowSize(window->sdlWindow, &width, &height);
        if (!clipBlitRect(&clipped, int(src->Width), int(src->Rows), width, height)) return;
        if (sdlPresentDisplayMemory(window, backendRecord<WindowSystemMemory>(src->DisplayMemory), clipped.srcX,
                                    clipped.srcY, clipped.dstX, clipped.dstY, clipped.width, clipped.height))
            return;
    }
    // SDL's own put ends in an XSync that no stop ends: a server that does
    // not answer is found here first, where a stop gives it up.
    if (!x11AwaitServer(window->sdlWindow)) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdlWindow);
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
                std::memcpy(dst + size_t(y) * surface->pitch, in + size_t(y) * src->Stride, size_t(r.width) * 4);
        } else {
            SDL_ConvertPixels(r.width, r.height, SDL_PIXELFORMAT_ARGB8888, in, int(src->Stride), dstFormat, dst,
                              surface->pitch);
        }
    } else {
        copyGreyRows(src, r, dst, surface->pitch, surface->format);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    const SDL_Rect changed = {r.dstX, r.dstY, r.width, r.height};
    SDL_UpdateWindowSurfaceRects(window->sdlWindow, &changed, 1);
}
}  // namespace sdl_backend
