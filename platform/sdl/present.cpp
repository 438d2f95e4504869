// Presenting a bitmap rectangle: a copy into the SDL window's surface (plain
// memory, put to the window by SDL: XShm on X11, wl_shm on Wayland), then
// SDL_UpdateWindowSurfaceRects, so the frame is on its way to the screen
// when the call returns. This backend has no display memory: every bitmap
// is plain memory. Nothing is drawn in a window another client destroyed.
//
// On X11, SDL's put ends in an XSync that no stop ends. Right before it,
// the present waits for the server on an XCB connection of its own, a wait
// that a stop does end (platform/x11/server_wait.h): a frozen server is
// frozen for every client, so a server that does not answer is mostly
// found there, and given up, before SDL's put. A server that stops
// answering inside SDL's making of the surface or its put is reached
// there too: those calls are held as StopEndsLibraryWait, which shuts the
// connection down under them once a stop has waited its grace.
//
// 32-bit bitmaps (0xAARRGGBB) are copied row by row when the surface has the
// same channel order and converted by SDL otherwise; chunky bitmaps are
// written as grey levels in the surface's format.
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/x11/server_wait.h"

#include "platform/sdl/sdl_window_system.h"

namespace sdl_backend {

namespace {
// The connection the waits go through; null until the first present on X11.
xcb_connection_t* watch = nullptr;
}  // namespace

bool sdlAwaitServer() {
    if (windowSystemLost()) return false;
    if (!sdlOnX11()) return true;
    ServerWait outcome = ServerWait::Answered;
    if (!watch) {
        int screen = 0;
        watch = connectToServer(&screen, &outcome);
    }
    if (watch) outcome = awaitServer(watch);
    switch (outcome) {
    case ServerWait::Answered: return true;
    case ServerWait::GivenUp: sdlGiveUpConnection(); return false;
    case ServerWait::Gone: sdlLoseConnection(); return false;
    }
    return false;
}

void sdlForgetServer() {
    if (watch) xcb_disconnect(watch);
    watch = nullptr;
}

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

void windowSystemPresent(WindowSystemWindow* window, BitMap* src, BlitRect r) {
    if (!window || !window->internal || window->gone || windowSystemLost()) return;
    SDL_Surface* surface = nullptr;
    {
        const StopEndsLibraryWait stoppable(x11ConnectionFd());
        surface = SDL_GetWindowSurface(sdlOf(window));
    }
    if (!surface || windowSystemLost()) return;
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
    // The gadget strip over the frame's top rows, in the same update.
    int stripLeft = 0, stripWidth = 0, stripHeight = 0;
    const bool strip = gadgetStripArea(window, &stripLeft, &stripWidth, &stripHeight) && r.dstY < stripHeight &&
                       stripLeft + stripWidth <= surface->w && stripHeight <= surface->h;
    if (strip) {
        const BitMap image = gadgetStripBitMap(window);
        SDL_ConvertPixels(stripWidth, stripHeight, SDL_PIXELFORMAT_ARGB8888, image.Pixels, int(image.Stride), dstFormat,
                          static_cast<UBYTE*>(surface->pixels) + size_t(stripLeft) * surface->format->BytesPerPixel,
                          surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    // Waited for last, right before SDL's put and its XSync, so that the
    // server has the least time to stop answering in between.
    if (!sdlAwaitServer()) return;
    PLATFORM_DELAY("presentPut");
    const SDL_Rect changed[2] = {{r.dstX, r.dstY, r.width, r.height}, {stripLeft, 0, stripWidth, stripHeight}};
    const StopEndsLibraryWait stoppable(x11ConnectionFd());
    SDL_UpdateWindowSurfaceRects(sdlOf(window), changed, strip ? 2 : 1);
}
}  // namespace sdl_backend

namespace sdl_backend {
UBYTE* windowSystemAllocDisplayMemory(size_t, size_t, WindowSystemMemory** memory) {
    *memory = nullptr;
    return nullptr;
}
void windowSystemFreeDisplayMemory(WindowSystemMemory*) {}
}  // namespace sdl_backend
