// Presenting a bitmap rectangle: copied into a wl_shm buffer the compositor
// does not hold, attached, damaged and committed with a frame callback, and
// flushed, so the frame is on its way to the screen when the call returns.
//
// Each window has two buffers in one memfd. A buffer stays untouched from
// its commit until the compositor releases it; while a frame callback is
// outstanding (the compositor has not yet shown the last frame: a hidden
// window gets none), or both buffers are held, the present is dropped, not
// queued, and returns at once: nothing here waits for the compositor. A
// present of part of the window first carries the last frame over into the
// buffer, which holds an older one.
//
// 32-bit bitmaps (0xAARRGGBB) are the buffers' XRGB8888 words already and
// are copied row by row; chunky bitmaps are written as grey levels. A
// bitmap in display memory is presented as the buffer itself where it can
// be (display_memory.cpp), and copied like any other where it cannot. A
// window's gadget strip (window_system_gadgets.h) is copied over the frame's
// top rows whenever a present reaches them (windows with a strip are never
// full screen, so it lies at the buffer's origin); from display memory it
// is written into the bitmap's own top rows, which the strip hides anyway.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

namespace {
size_t strideOf(const WaylandWindow* w) { return size_t(w->bufferWidth) * 4; }

void released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->held = false; }
const wl_buffer_listener bufferListener = {released};

void frameDone(void* data, wl_callback* callback, uint32_t) {
    auto* w = static_cast<WaylandWindow*>(data);
    wl_callback_destroy(callback);
    if (w->frame == callback) w->frame = nullptr;
}
const wl_callback_listener frameListener = {frameDone};

void copyRows(const BitMap* src, const BlitRect& r, UBYTE* out, size_t outStride) {
    for (int y = 0; y < r.height; ++y) {
        const UBYTE* in = src->Pixels + size_t(r.srcY + y) * src->Stride;
        UBYTE* row = out + size_t(r.dstY + y) * outStride + size_t(r.dstX) * 4;
        if (src->BytesPerPixel == 4) {
            std::memcpy(row, in + size_t(r.srcX) * 4, size_t(r.width) * 4);
            continue;
        }
        for (int x = 0; x < r.width; ++x) {
            const uint32_t level = greyLevel(in[r.srcX + x], src->Depth);
            const uint32_t pixel = level << 16 | level << 8 | level;
            std::memcpy(row + size_t(x) * 4, &pixel, 4);
        }
    }
}
}  // namespace

void freeBuffers(WaylandWindow* w) {
    for (Buffer& b : w->buffers) {
        if (b.buffer) wl_buffer_destroy(b.buffer);
        b = Buffer{};
    }
    if (w->poolPixels) munmap(w->poolPixels, w->poolBytes);
    if (w->pool >= 0) close(w->pool);
    w->pool = -1;
    w->poolPixels = nullptr;
    w->poolBytes = 0;
    w->shown = -1;
    w->shownMemory = nullptr;
    w->bufferWidth = w->bufferHeight = 0;
    w->originX = w->originY = 0;
}

bool makeBuffers(WaylandWindow* w, int width, int height) {
    freeBuffers(w);
    const size_t stride = size_t(width) * 4;
    const size_t bufferBytes = stride * size_t(height);
    const size_t bytes = bufferBytes * buffersPerWindow;
    if (bytes > 0x7fffffff) return false;  // wl_shm pools are sized in 32 bits
    const int fd = memfd_create("tumbra-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    void* pixels = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return false;
    }
    // The compositor maps the pool at this size: it may not shrink under it.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
    w->pool = fd;
    w->poolPixels = static_cast<UBYTE*>(pixels);
    w->poolBytes = bytes;
    w->bufferWidth = width;
    w->bufferHeight = height;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(bytes));
    for (int i = 0; i < buffersPerWindow; ++i) {
        Buffer& b = w->buffers[i];
        b.pixels = w->poolPixels + bufferBytes * size_t(i);
        b.buffer = wl_shm_pool_create_buffer(pool, int32_t(bufferBytes * size_t(i)), width, height, int32_t(stride),
                                             WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(b.buffer, &bufferListener, &b);
    }
    // The buffers keep the pool's memory; the pool object itself is not needed.
    wl_shm_pool_destroy(pool);
    return true;
}

void commitBuffer(WaylandWindow* w, wl_buffer* buffer, int x, int y, int width, int height) {
    wl_surface_attach(w->surface, buffer, 0, 0);
    // (Compositors before wl_surface version 4 take damage in surface
    // coordinates only: the whole surface then.)
    if (wl_surface_get_version(w->surface) < WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage(w->surface, 0, 0, INT32_MAX, INT32_MAX);
    else wl_surface_damage_buffer(w->surface, x, y, width, height);
    w->frame = wl_surface_frame(w->surface);
    wl_callback_add_listener(w->frame, &frameListener, w);
    wl_surface_commit(w->surface);
}

bool drawGadgetStrip(WaylandWindow* w, UBYTE* pixels, size_t stride) {
    int left = 0, width = 0, height = 0;
    if (!gadgetStripArea(w->window, &left, &width, &height)) return false;
    const BitMap image = gadgetStripBitMap(w->window);
    copyRows(&image, {0, 0, left, 0, width, height}, pixels, stride);
    if (wl_surface_get_version(w->surface) >= WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION)
        wl_surface_damage_buffer(w->surface, left, 0, width, height);
    return true;
}

void windowSystemPresent(WindowSystemWindow* window, BitMap* src, BlitRect r) {
    WaylandWindow* w = window ? waylandOf(window) : nullptr;
    if (!w || w->closed || !w->poolPixels || !display || connectionGone()) return;
    // The frame's place in the buffers: clipped to the frame and to them.
    const int visibleWidth = std::min(w->window->width, w->bufferWidth - w->originX);
    const int visibleHeight = std::min(w->window->height, w->bufferHeight - w->originY);
    if (!clipBlitRect(&r, int(src->Width), int(src->Rows), visibleWidth, visibleHeight)) return;
    // What arrived since the last present: releases, the frame callback.
    readArrived();
    if (w->frame || connectionGone()) return;
    if (src->DisplayMemory && presentDisplayMemory(w, src, r)) {
        wl_display_flush(display);
        return;
    }
    int free = -1;
    for (int i = 0; i < buffersPerWindow && free < 0; ++i)
        if (!w->buffers[i].held) free = i;
    if (free < 0) return;
    Buffer& b = w->buffers[free];
    const size_t stride = strideOf(w);
    const bool whole = r.dstX == 0 && r.dstY == 0 && r.width == visibleWidth && r.height == visibleHeight;
    // The first frame of a buffer shows all of it (its black borders too),
    // and so does one carried over from display memory.
    bool allOfIt = w->shown < 0;
    if (!whole && w->shownMemory) {
        carryOverShownFrame(w, b.pixels, stride);
        allOfIt = true;
    } else if (!whole && w->shown >= 0 && w->shown != free) {
        std::memcpy(b.pixels, w->buffers[w->shown].pixels, stride * size_t(w->bufferHeight));
    }
    r.dstX += w->originX;
    r.dstY += w->originY;
    copyRows(src, r, b.pixels, stride);
    if (allOfIt || r.dstY < gadgetStripHeight) drawGadgetStrip(w, b.pixels, stride);
    if (allOfIt) commitBuffer(w, b.buffer, 0, 0, w->bufferWidth, w->bufferHeight);
    else commitBuffer(w, b.buffer, r.dstX, r.dstY, r.width, r.height);
    b.held = true;
    w->shown = free;
    w->shownMemory = nullptr;
    wl_display_flush(display);
}

}  // namespace wayland_backend
