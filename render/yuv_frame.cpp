// BT.709 with 8-bit integer coefficients scaled by 256 (each chroma row sums
// to 0, so greys stay neutral): Y' in 16-235, Cb and
// Cr in 16-240. Integer arithmetic keeps the video as deterministic as the
// frames.
#include "render/yuv_frame.h"

#include <cstring>

namespace {

struct Rgb {
    int r, g, b;
};

inline Rgb pixelAt(const uint8_t* row, int x) {
    uint32_t word;
    std::memcpy(&word, row + size_t(x) * 4, 4);
    return {int((word >> 16) & 0xFF), int((word >> 8) & 0xFF), int(word & 0xFF)};
}

inline uint8_t luma(Rgb p) {
    return uint8_t(((47 * p.r + 157 * p.g + 16 * p.b + 128) >> 8) + 16);
}

}  // namespace

void convertToYuv420(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out) {
    uint8_t* yPlane = out;
    uint8_t* cbPlane = out + size_t(width) * height;
    uint8_t* crPlane = cbPlane + size_t(width / 2) * (height / 2);
    for (int y = 0; y < height; y += 2) {
        const uint8_t* top = pixels + size_t(y) * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* yTop = yPlane + size_t(y) * width;
        uint8_t* yBottom = yTop + width;
        uint8_t* cb = cbPlane + size_t(y / 2) * (width / 2);
        uint8_t* cr = crPlane + size_t(y / 2) * (width / 2);
        for (int x = 0; x < width; x += 2) {
            Rgb a = pixelAt(top, x), b = pixelAt(top, x + 1), c = pixelAt(bottom, x), d = pixelAt(bottom, x + 1);
            yTop[x] = luma(a);
            yTop[x + 1] = luma(b);
            yBottom[x] = luma(c);
            yBottom[x + 1] = luma(d);
            int r = a.r + b.r + c.r + d.r, g = a.g + b.g + c.g + d.g, bl = a.b + b.b + c.b + d.b;
            // Sums of four: the extra factor 4 goes into the shift.
            cb[x / 2] = uint8_t(((-26 * r - 86 * g + 112 * bl + 512) >> 10) + 128);
            cr[x / 2] = uint8_t(((112 * r - 102 * g - 10 * bl + 512) >> 10) + 128);
        }
    }
}
