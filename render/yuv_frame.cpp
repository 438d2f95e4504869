// BT.709 with 8-bit integer coefficients scaled by 256 (each chroma row sums
// to 0, so greys stay neutral): Y' in 16-235, Cb and
// Cr in 16-240. Integer arithmetic keeps the video as deterministic as the
// frames. The luma of each row and the chroma of each pair of rows are
// separate plain loops over the pixels, which the compiler turns into
// vector code (render/CMakeLists.txt): a frame is converted for every frame
// of a video.
#include "render/yuv_frame.h"

#include <cstring>

namespace {

inline uint32_t wordAt(const uint8_t* row, int x) {
    uint32_t word;
    std::memcpy(&word, row + size_t(x) * 4, 4);
    return word;
}

inline int red(uint32_t word) { return int((word >> 16) & 0xFF); }
inline int green(uint32_t word) { return int((word >> 8) & 0xFF); }
inline int blue(uint32_t word) { return int(word & 0xFF); }

void lumaRow(const uint8_t* row, int width, uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        const uint32_t p = wordAt(row, x);
        out[x] = uint8_t(((47 * red(p) + 157 * green(p) + 16 * blue(p) + 128) >> 8) + 16);
    }
}

// Each chroma sample from the sums over its 2 × 2 block: the extra factor 4
// goes into the shift.
void chromaRow(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* cb, uint8_t* cr) {
    for (int x = 0; x < width / 2; ++x) {
        const uint32_t a = wordAt(top, 2 * x), b = wordAt(top, 2 * x + 1);
        const uint32_t c = wordAt(bottom, 2 * x), d = wordAt(bottom, 2 * x + 1);
        const int r = red(a) + red(b) + red(c) + red(d);
        const int g = green(a) + green(b) + green(c) + green(d);
        const int bl = blue(a) + blue(b) + blue(c) + blue(d);
        cb[x] = uint8_t(((-26 * r - 86 * g + 112 * bl + 512) >> 10) + 128);
        cr[x] = uint8_t(((112 * r - 102 * g - 10 * bl + 512) >> 10) + 128);
    }
}

}  // namespace

void convertToYuv420(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out) {
    uint8_t* yPlane = out;
    uint8_t* cbPlane = out + size_t(width) * height;
    uint8_t* crPlane = cbPlane + size_t(width / 2) * (height / 2);
    for (int y = 0; y < height; y += 2) {
        const uint8_t* top = pixels + size_t(y) * stride;
        const uint8_t* bottom = top + stride;
        lumaRow(top, width, yPlane + size_t(y) * width);
        lumaRow(bottom, width, yPlane + size_t(y + 1) * width);
        const size_t chromaAt = size_t(y / 2) * (width / 2);
        chromaRow(top, bottom, width, cbPlane + chromaAt, crPlane + chromaAt);
    }
}
