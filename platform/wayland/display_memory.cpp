// Display memory on Wayland: a 32-bit bitmap's pixels in a memfd that the
// compositor maps as a wl_shm pool, so that presenting the whole frame
// attaches the bitmap's own XRGB8888 buffer.
//
// Offered on a little-endian machine only, where the bitmap's 0xAARRGGBB
// words are XRGB8888 (a wl_shm format every compositor has) as they lie.
//
// THE RING
//   An X server copies the pixels at ShmPutImage; a compositor keeps a
//   wl_shm buffer until it lets go of it (wl_buffer.release), and until then
//   it may read it at any repaint. The bitmap is drawn over at every tick,
//   so it may not stay on a buffer the compositor holds. The memfd therefore
//   holds three slices, each a wl_buffer, all mapped here side by side; the
//   bitmap's pixels are one of them. A present commits that slice and waits
//   for the compositor to have taken the commit (one round trip, as the X
//   backend's present waits for the server). Then:
//   - the compositor released the slice (it copied the pixels at the commit,
//     as renderers that upload into a texture do): the bitmap stays where it
//     is, and nothing was copied;
//   - it still holds the slice (renderers that read the client's memory at
//     each repaint, as wlroots' pixman renderer does): the bitmap moves to a
//     slice it does not hold, the frame copied along so that the bitmap's
//     pixels are what they were, and the slice it holds is not written until
//     it is released. Such a compositor is not asked again for this bitmap:
//     later presents move it at once, without the round trip.
//   The move is the bitmap's Pixels pointed at the other slice (the seam's
//   present may move a display bitmap's pixels within its block; every
//   reader takes Pixels afresh), so it costs the copy and nothing else: no
//   mapping changes, no page tables made or torn down. The slice taken is
//   the lowest free one, so on a compositor that lets go of the last buffer
//   when the next is committed two slices take turns and the third's pages
//   are never made. A frame is presented from display memory only when some
//   other slice is free for the bitmap to move to; else, and for anything
//   but the whole frame into buffers of its size, the present copies into
//   the window's own buffers (present.cpp), whose rules then hold (a window
//   whose buffers are all held drops the frame).
//
// WHY A MOVE, NOT A COPY INTO A FREE BUFFER
//   Copying the bitmap into a buffer of the window's own each frame keeps a
//   frame of memory that only this process touches (the compositor reads
//   the copy) and costs one memcpy. Moving the bitmap costs the same memcpy
//   and keeps two frames in all, both read by the compositor, as the X
//   server reads the MIT-SHM segment. An earlier move kept the bitmap at one
//   address and mapped the new slice under it (mmap, then mremap over the
//   old): the same memory, but the page tables of a frame made and torn
//   down at each present, about 5 % of the visualiser's CPU at 640 x 480.
//   On a compositor that releases at the commit nothing is copied at all.
//   bench/README.md, "Wayland against X11", has the whole program's figures.
//
// The pixels stay valid until the bitmap is freed, also after the window
// system stopped (the pool and buffers are destroyed at the stop, and the
// bitmap is presented by copying from then on) or lost its connection.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

namespace {
constexpr int ringSlices = 3;

struct Slice {
    wl_buffer* buffer = nullptr;
    bool held = false;  // committed and not yet released by the compositor
};

struct WaylandMemory {
    int fd = -1;
    UBYTE* slicesAt = nullptr;  // the three slices, mapped side by side
    size_t sliceBytes = 0;      // the pixels, rounded up to whole pages
    wl_shm_pool* pool = nullptr;
    Slice slices[ringSlices];
    int drawing = 0;                        // the slice under the bitmap's pixels
    bool keepsSlices = false;               // the compositor kept a slice past a commit
    int bufferWidth = 0, bufferHeight = 0;  // the size the slices' buffers show
};

WaylandMemory* ownOf(const WindowSystemMemory* memory) { return static_cast<WaylandMemory*>(memory->internal); }

void sliceReleased(void* data, wl_buffer*) { static_cast<Slice*>(data)->held = false; }
const wl_buffer_listener sliceListener = {sliceReleased};

void destroySliceBuffers(WaylandMemory* own) {
    for (Slice& s : own->slices) {
        if (s.buffer) wl_buffer_destroy(s.buffer);
        s = Slice{};
    }
    own->bufferWidth = own->bufferHeight = 0;
}

void letGo(WindowSystemMemory* memory) {
    WaylandMemory* own = ownOf(memory);
    destroySliceBuffers(own);
    if (own->pool) wl_shm_pool_destroy(own->pool);
    own->pool = nullptr;
    memory->nativeId = 0;
}

// The slices' buffers at the frame's size; false while the compositor holds
// one of the old size.
bool sliceBuffersOfSize(WindowSystemMemory* memory, int width, int height) {
    WaylandMemory* own = ownOf(memory);
    if (own->bufferWidth == width && own->bufferHeight == height) return true;
    for (const Slice& s : own->slices)
        if (s.held) return false;
    destroySliceBuffers(own);
    for (int i = 0; i < ringSlices; ++i) {
        Slice& s = own->slices[i];
        s.buffer = wl_shm_pool_create_buffer(own->pool, int32_t(own->sliceBytes * size_t(i)), width, height,
                                             int32_t(memory->stride), WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(s.buffer, &sliceListener, &s);
    }
    own->bufferWidth = width;
    own->bufferHeight = height;
    return true;
}

int freeSliceBesides(const WaylandMemory* own, int slice) {
    for (int i = 0; i < ringSlices; ++i)
        if (i != slice && !own->slices[i].held) return i;
    return -1;
}

UBYTE* slicePixels(const WaylandMemory* own, int slice) { return own->slicesAt + own->sliceBytes * size_t(slice); }

// The bitmap's pixels to slice `to`, holding what they hold.
void moveBitmapTo(WindowSystemMemory* memory, BitMap* bitMap, int to) {
    WaylandMemory* own = ownOf(memory);
    std::memcpy(slicePixels(own, to), memory->pixels, memory->stride * memory->rows);
    memory->pixels = slicePixels(own, to);
    bitMap->Pixels = memory->pixels;
    own->drawing = to;
}
}  // namespace

UBYTE* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory) {
    *memory = nullptr;
    if (std::endian::native != std::endian::little) return nullptr;
    if (!display || !shm || connectionGone() || stride == 0 || rows == 0 || stride % 4 != 0) return nullptr;
    if (rows > 0x7fff || stride / 4 > 0x7fff) return nullptr;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t sliceBytes = (stride * rows + page - 1) / page * page;
    // wl_shm pools are sized in 32 bits.
    if (sliceBytes > size_t(INT32_MAX) / ringSlices) return nullptr;
    const size_t poolBytes = sliceBytes * ringSlices;
    const int fd = memfd_create("tumbra-bitmap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    void* pixels = MAP_FAILED;
    if (ftruncate(fd, off_t(poolBytes)) == 0)
        pixels = mmap(nullptr, poolBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    // The compositor maps the pool at this size: it may not shrink under it.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK);
    auto* own = new WaylandMemory;
    own->fd = fd;
    own->slicesAt = static_cast<UBYTE*>(pixels);
    own->sliceBytes = sliceBytes;
    own->pool = wl_shm_create_pool(shm, fd, int32_t(poolBytes));
    *memory = addHeldMemory(static_cast<UBYTE*>(pixels), stride, rows, uint64_t(reinterpret_cast<uintptr_t>(own->pool)),
                            own);
    return (*memory)->pixels;
}

void windowSystemFreeDisplayMemory(WindowSystemMemory* memory) {
    if (!memory) return;
    removeHeldMemory(memory);
    for (WindowSystemWindow* window = systemWindows; window; window = window->next)
        if (waylandOf(window)->shownMemory == memory) waylandOf(window)->shownMemory = nullptr;
    WaylandMemory* own = ownOf(memory);
    // The compositor keeps what it shows from a buffer destroyed under it.
    if (memory->nativeId) {
        letGo(memory);
        if (display && !connectionGone()) wl_display_flush(display);
    }
    munmap(own->slicesAt, own->sliceBytes * ringSlices);
    close(own->fd);
    delete own;
    delete memory;
}

void releaseDisplayMemory() {
    for (WindowSystemMemory* memory = heldDisplayMemory; memory; memory = memory->next)
        if (memory->nativeId) letGo(memory);
}

bool presentDisplayMemory(WaylandWindow* w, BitMap* bitMap, const BlitRect& r) {
    WindowSystemMemory* memory = bitMap->DisplayMemory;
    if (!memory->nativeId) return false;
    WaylandMemory* own = ownOf(memory);
    const int width = w->window->width, height = w->window->height;
    if (r.srcX != 0 || r.srcY != 0 || r.dstX != 0 || r.dstY != 0 || r.width != width || r.height != height)
        return false;
    // (Not into a full-screen output's buffers with the frame on black.)
    if (w->bufferWidth != width || w->bufferHeight != height) return false;
    if (!sliceBuffersOfSize(memory, width, height)) return false;
    // Somewhere for the bitmap to go should the compositor keep this slice.
    if (freeSliceBesides(own, own->drawing) < 0) return false;
    Slice& shown = own->slices[own->drawing];
    drawGadgetStrip(w, memory->pixels, memory->stride);
    commitBuffer(w, shown.buffer, 0, 0, width, height);
    shown.held = true;
    w->shown = -1;
    w->shownMemory = memory;
    w->shownSlice = own->drawing;
    // A compositor seen to keep the slice past the commit is not asked
    // again: the bitmap moves at once.
    if (!own->keepsSlices) {
        roundTrip();
        own->keepsSlices = shown.held;
    }
    // The lowest free slice now: the one the compositor let go of at this
    // commit, where it lets go of the last buffer then. (Also after a stop
    // gave the compositor up: it may still be reading.)
    const int free = freeSliceBesides(own, own->drawing);
    if (shown.held && free >= 0) moveBitmapTo(memory, bitMap, free);
    return true;
}

void carryOverShownFrame(const WaylandWindow* w, UBYTE* out, size_t outStride) {
    const WindowSystemMemory* memory = w->shownMemory;
    const WaylandMemory* own = ownOf(memory);
    const size_t rowBytes = size_t(w->window->width) * 4;
    if (w->originX < 0 || w->originY < 0 || w->originX + w->window->width > w->bufferWidth ||
        w->originY + w->window->height > w->bufferHeight)
        return;
    const UBYTE* in = slicePixels(own, w->shownSlice);
    UBYTE* first = out + size_t(w->originY) * outStride + size_t(w->originX) * 4;
    for (int y = 0; y < w->window->height; ++y)
        std::memcpy(first + size_t(y) * outStride, in + size_t(y) * memory->stride, rowBytes);
}

}  // namespace wayland_backend
