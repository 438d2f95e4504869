// Presenting a bitmap rectangle: from display memory when the bitmap is in
// it (display_memory.cpp), else converted to the visual's pixels and put in
// pieces, each no larger than the server's request limit and the room the
// socket to the server has. The pieces are flushed before the call returns,
// so the frame is on its way to the screen.
//
// 32-bit bitmaps (0xAARRGGBB) are copied row by row when the visual is
// 0xRRGGBB in 32-bit pixels of the machine's byte order and converted
// channel by channel otherwise: to 16-bit pixels (5-6-5 at depth 16, 5-5-5
// at 15), to 10 bits a channel at depth 30, opaque at depth 32 (the bits
// beyond the channels, alpha, all set). Chunky bitmaps are written as grey
// levels. A channel is scaled to its width with rounding.
//
// Before each piece the present waits for room in the socket (a server that
// stopped reading would otherwise hold the write); that wait ends on a stop
// (server_wait.h). Nothing is put to a window another client destroyed.
//
// A window's gadget strip (window_system_gadgets.h) is put over the frame's
// top rows at every present that reaches them.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/x11/server_wait.h"
#include "platform/fault/fault.h"
#include "platform/x11/x11_window_system.h"

namespace x11_backend {

namespace {
struct Channel {
    int shift;
    uint32_t top;  // the channel's largest value, after the shift
};

Channel channelOf(uint32_t mask) {
    if (mask == 0) return {0, 0};
    const int shift = std::countr_zero(mask);
    return {shift, mask >> shift};
}

struct PixelLayout {
    Channel red, green, blue;
    uint32_t alpha;
    bool serverIsLittle;
};

PixelLayout layoutNow() {
    return {channelOf(redMask), channelOf(greenMask), channelOf(blueMask), alphaMask,
            xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST};
}

uint32_t scaled(UBYTE value, const Channel& c) { return ((uint32_t(value) * c.top + 127) / 255) << c.shift; }

uint32_t pixelOf(const PixelLayout& l, UBYTE red, UBYTE green, UBYTE blue) {
    return scaled(red, l.red) | scaled(green, l.green) | scaled(blue, l.blue) | l.alpha;
}

void storePixel(UBYTE* out, uint32_t pixel, const PixelLayout& l) {
    const bool swap = l.serverIsLittle != (std::endian::native == std::endian::little);
    if (pixelBytes == 2) {
        auto half = uint16_t(pixel);
        if (swap) half = __builtin_bswap16(half);
        std::memcpy(out, &half, 2);
        return;
    }
    if (swap) pixel = __builtin_bswap32(pixel);
    std::memcpy(out, &pixel, 4);
}

// Rows of an image are padded to 32 bits (the scanline pad of every server seen).
size_t paddedRowBytes(int width) { return (size_t(width) * size_t(pixelBytes) + 3) & ~size_t(3); }

void convertRows(const BitMap* src, const BlitRect& r, int firstRow, int rows, UBYTE* out) {
    const PixelLayout layout = layoutNow();
    const bool sameWords = pixelBytes == 4 && redMask == 0xff0000 && greenMask == 0xff00 && blueMask == 0xff &&
                           alphaMask == 0 && layout.serverIsLittle == (std::endian::native == std::endian::little);
    const size_t outStride = paddedRowBytes(r.width);
    for (int y = 0; y < rows; ++y) {
        const UBYTE* in = src->Pixels + size_t(r.srcY + firstRow + y) * src->Stride;
        UBYTE* row = out + size_t(y) * outStride;
        if (src->BytesPerPixel == 4 && sameWords) {
            std::memcpy(row, in + size_t(r.srcX) * 4, size_t(r.width) * 4);
        } else if (src->BytesPerPixel == 4) {
            for (int x = 0; x < r.width; ++x) {
                uint32_t word;
                std::memcpy(&word, in + size_t(r.srcX + x) * 4, 4);
                storePixel(row + size_t(x) * size_t(pixelBytes),
                           pixelOf(layout, UBYTE(word >> 16), UBYTE(word >> 8), UBYTE(word)), layout);
            }
        } else {
            for (int x = 0; x < r.width; ++x) {
                const UBYTE level = greyLevel(in[r.srcX + x], src->Depth);
                storePixel(row + size_t(x) * size_t(pixelBytes), pixelOf(layout, level, level, level), layout);
            }
        }
    }
}
}  // namespace

namespace {
// Puts a clipped rectangle of `src` to the window: from display memory, or
// converted in pieces; false when the socket found no room (a stop came).
bool put(WindowSystemWindow* window, const BitMap* src, const BlitRect& r) {
    if (src->DisplayMemory &&
        presentDisplayMemory(window, src->DisplayMemory, r.srcX, r.srcY, r.dstX, r.dstY, r.width, r.height))
        return true;
    const size_t rowBytes = paddedRowBytes(r.width);
    const size_t requestLimit = size_t(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const size_t pieceBytes = std::min(serverRoomBytes(connection), requestLimit);
    const int rowsPerPiece = int(std::max<size_t>(1, pieceBytes / rowBytes));
    static std::vector<UBYTE> piece;
    for (int first = 0; first < r.height; first += rowsPerPiece) {
        if (!roomToSend()) return false;
        PLATFORM_DELAY("presentPut");
        const int rows = std::min(rowsPerPiece, r.height - first);
        piece.assign(rowBytes * size_t(rows), 0);
        convertRows(src, r, first, rows, piece.data());
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, idOf(window), x11Of(window)->gc, uint16_t(r.width),
                      uint16_t(rows), int16_t(r.dstX), int16_t(r.dstY + first), 0, visualDepth, uint32_t(piece.size()),
                      piece.data());
    }
    return true;
}
}  // namespace

// The gadget strip goes in the same flush as the frame, and the frame is
// put only around it, so the strip is never painted over in between.
void windowSystemPresent(WindowSystemWindow* window, BitMap* src, BlitRect r) {
    if (!window || window->gone || !connection || connectionGone()) return;
    if (!clipBlitRect(&r, int(src->Width), int(src->Rows), window->width, window->height)) return;
    int stripLeft = 0, stripWidth = 0, stripHeight = 0;
    if (gadgetStripArea(window, &stripLeft, &stripWidth, &stripHeight) && r.dstY < stripHeight) {
        // The frame's rows beside a strip that does not span the window, then below it.
        if (stripLeft > r.dstX) {
            BlitRect beside = r;
            beside.width = std::min(r.width, stripLeft - r.dstX);
            beside.height = std::min(r.height, stripHeight - r.dstY);
            if (!put(window, src, beside)) return;
        }
        const int skip = stripHeight - r.dstY;
        if (skip < r.height) {
            BlitRect below = r;
            below.srcY += skip;
            below.dstY += skip;
            below.height -= skip;
            if (!put(window, src, below)) return;
        }
        const BitMap strip = gadgetStripBitMap(window);
        BlitRect s = {0, 0, stripLeft, 0, stripWidth, stripHeight};
        if (!put(window, &strip, s)) return;
    } else if (!put(window, src, r)) {
        return;
    }
    xcb_flush(connection);
}

}  // namespace x11_backend
