// Presenting a bitmap rectangle: from display memory when the bitmap is in
// it (display_memory.cpp), else converted to the visual's pixels and put in
// pieces of at most a quarter of a megabyte, so the buffer stays small and
// no request passes the server's limit. The pieces are flushed before the
// call returns, so the frame is on its way to the screen.
//
// 32-bit bitmaps (0xAARRGGBB) are copied row by row when the visual is
// 0xRRGGBB in the machine's byte order and converted channel by channel
// otherwise; chunky bitmaps are written as grey levels.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/x11/x11_window_system.h"

namespace x11_backend {

namespace {
constexpr size_t pieceBytes = 256 * 1024;

struct Channel {
    int shift;
    uint32_t top;  // the channel's largest value, after the shift
};

Channel channelOf(uint32_t mask) {
    if (mask == 0) return {0, 0};
    const int shift = std::countr_zero(mask);
    return {shift, mask >> shift};
}

uint32_t pixelOf(UBYTE red, UBYTE green, UBYTE blue) {
    const Channel r = channelOf(redMask), g = channelOf(greenMask), b = channelOf(blueMask);
    return (uint32_t(red) * r.top / 255) << r.shift | (uint32_t(green) * g.top / 255) << g.shift |
           (uint32_t(blue) * b.top / 255) << b.shift;
}

void storePixel(UBYTE* out, uint32_t pixel, bool serverIsLittle) {
    if (serverIsLittle != (std::endian::native == std::endian::little)) pixel = __builtin_bswap32(pixel);
    std::memcpy(out, &pixel, 4);
}

void convertRows(const BitMap* src, const BlitRect& r, int firstRow, int rows, UBYTE* out) {
    const bool serverIsLittle = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const bool sameWords = redMask == 0xff0000 && greenMask == 0xff00 && blueMask == 0xff &&
                           serverIsLittle == (std::endian::native == std::endian::little);
    const size_t outStride = size_t(r.width) * 4;
    for (int y = 0; y < rows; ++y) {
        const UBYTE* in = src->Pixels + size_t(r.srcY + firstRow + y) * src->Stride;
        UBYTE* row = out + size_t(y) * outStride;
        if (src->BytesPerPixel == 4 && sameWords) {
            std::memcpy(row, in + size_t(r.srcX) * 4, outStride);
        } else if (src->BytesPerPixel == 4) {
            for (int x = 0; x < r.width; ++x) {
                uint32_t word;
                std::memcpy(&word, in + size_t(r.srcX + x) * 4, 4);
                storePixel(row + size_t(x) * 4, pixelOf(UBYTE(word >> 16), UBYTE(word >> 8), UBYTE(word)),
                           serverIsLittle);
            }
        } else {
            for (int x = 0; x < r.width; ++x) {
                const UBYTE level = greyLevel(in[r.srcX + x], src->Depth);
                storePixel(row + size_t(x) * 4, pixelOf(level, level, level), serverIsLittle);
            }
        }
    }
}
}  // namespace

void windowSystemPresent(WindowSystemWindow* window, const BitMap* src, BlitRect r) {
    if (!window || !connection || connectionGone()) return;
    if (!clipBlitRect(&r, int(src->Width), int(src->Rows), window->width, window->height)) return;
    if (src->DisplayMemory && presentDisplayMemory(window, backendRecord<WindowSystemMemory>(src->DisplayMemory),
                                                   r.srcX, r.srcY, r.dstX, r.dstY, r.width, r.height))
        return;
    const size_t rowBytes = size_t(r.width) * 4;
    const size_t requestLimit = size_t(xcb_get_maximum_request_length(connection)) * 4 - 64;
    const int rowsPerPiece = int(std::max<size_t>(1, std::min(pieceBytes, requestLimit) / rowBytes));
    static std::vector<UBYTE> piece;
    for (int first = 0; first < r.height; first += rowsPerPiece) {
        const int rows = std::min(rowsPerPiece, r.height - first);
        piece.resize(rowBytes * size_t(rows));
        convertRows(src, r, first, rows, piece.data());
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window->id, window->gc, uint16_t(r.width), uint16_t(rows),
                      int16_t(r.dstX), int16_t(r.dstY + first), 0, visualDepth, uint32_t(piece.size()), piece.data());
    }
    xcb_flush(connection);
}

}  // namespace x11_backend
