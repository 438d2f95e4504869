// Display memory: a 32-bit bitmap's pixels in a MIT-SHM segment that the X
// server has attached, so that presenting it is one ShmPutImage from the
// bitmap itself, with no copy in this process.
//
// Offered only where it shows the same pixels as the plain put would: with
// MIT-SHM, a visual of depth 24 and 0xRRGGBB in 32-bit pixels of the
// machine's byte order, and a server on this machine (another machine's cannot attach the segment
// and refuses; the bitmap is then plain memory).
//
// The segment is created with mode 0600 and removed (IPC_RMID) as soon as
// the server has attached it, so nothing outlives the process. Its pages are
// created zero. Before the connection closes the server detaches every
// segment still held; the pixels stay valid until the bitmap is freed and are
// presented the plain way from then on. After a lost connection nothing is
// asked of the server.
//
// Each present waits until the server has read the pixels (the next frame
// is drawn over them); that wait, like the attach's and the detach's, ends
// on a stop when the server does not answer (server_wait.h), and the
// connection is then given up.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <bit>

#include "platform/x11/x11_window_system.h"

namespace x11_backend {

namespace {
// The common record holds all the backend needs: the segment is its id.
xcb_shm_seg_t segmentOf(const WindowSystemMemory* memory) { return xcb_shm_seg_t(memory->nativeId); }

bool pixelsAreBitmapWords() {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const uint8_t order = std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                     : XCB_IMAGE_ORDER_MSB_FIRST;
    return visualDepth == 24 && pixelBytes == 4 && redMask == 0xff0000 && greenMask == 0xff00 && blueMask == 0xff &&
           setup->image_byte_order == order;
}

void detach(WindowSystemMemory* memory) {
    if (!memory->nativeId) return;
    if (connection && !connectionGone()) {
        xcb_shm_detach(connection, segmentOf(memory));
        roundTrip();
    }
    memory->nativeId = 0;
}
}  // namespace

UBYTE* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory) {
    *memory = nullptr;
    if (!connection || connectionGone() || stride == 0 || rows == 0 || stride % 4 != 0) return nullptr;
    if (rows > 0x7fff || stride / 4 > 0x7fff || !pixelsAreBitmapWords()) return nullptr;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!shm || !shm->present) return nullptr;

    const int id = shmget(IPC_PRIVATE, stride * rows, IPC_CREAT | 0600);
    if (id < 0) return nullptr;
    void* pixels = shmat(id, nullptr, 0);
    if (pixels == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    // A server that cannot reach the segment refuses the attach with an
    // error, which is asked for here and not reported.
    const xcb_shm_seg_t segment = xcb_generate_id(connection);
    const bool refused = requestRefused(xcb_shm_attach_checked(connection, segment, uint32_t(id), 1));
    shmctl(id, IPC_RMID, nullptr);
    if (refused || connectionGone()) {
        shmdt(pixels);
        return nullptr;
    }
    *memory = addHeldMemory(static_cast<UBYTE*>(pixels), stride, rows, segment);
    return (*memory)->pixels;
}

void windowSystemFreeDisplayMemory(WindowSystemMemory* memory) {
    if (!memory) return;
    removeHeldMemory(memory);
    detach(memory);
    shmdt(memory->pixels);
    delete memory;
}

void detachDisplayMemory() {
    for (WindowSystemMemory* memory = heldDisplayMemory; memory; memory = memory->next) detach(memory);
}

bool presentDisplayMemory(WindowSystemWindow* window, WindowSystemMemory* memory, int srcX, int srcY, int dstX,
                          int dstY, int width, int height) {
    if (!memory || !memory->nativeId) return false;
    xcb_shm_put_image(connection, idOf(window), x11Of(window)->gc, uint16_t(memory->stride / 4), uint16_t(memory->rows),
                      uint16_t(srcX), uint16_t(srcY), uint16_t(width), uint16_t(height), int16_t(dstX), int16_t(dstY),
                      visualDepth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segmentOf(memory), 0);
    // The server has read the pixels when this returns, so the next frame
    // may be drawn over them; or the server was given up on a stop.
    roundTrip();
    return true;
}

}  // namespace x11_backend
