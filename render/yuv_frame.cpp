// BT.709 with 8-bit integer coefficients scaled by 256 (each chroma row sums
// to 0, so greys stay neutral): Y' in 16-235, Cb and
// Cr in 16-240. Integer arithmetic keeps the video as deterministic as the
// frames. A frame is converted for every frame of a video, in the worker that
// drew it, so the conversion's CPU is taken from the encoder: on x86-64 with
// AVX2 (checked at run time) a pair of rows goes through once in vector code
// that computes exactly what the plain loops below compute; the plain loops
// do the rest of a row and every row elsewhere.
#include "render/yuv_frame.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TUMBRA_YUV_AVX2 1
#endif

namespace {

inline uint32_t wordAt(const uint8_t* row, int x) {
    uint32_t word;
    std::memcpy(&word, row + size_t(x) * 4, 4);
    return word;
}

inline int red(uint32_t word) { return int((word >> 16) & 0xFF); }
inline int green(uint32_t word) { return int((word >> 8) & 0xFF); }
inline int blue(uint32_t word) { return int(word & 0xFF); }

void lumaRow(const uint8_t* row, int from, int width, uint8_t* out) {
    for (int x = from; x < width; ++x) {
        const uint32_t p = wordAt(row, x);
        out[x] = uint8_t(((47 * red(p) + 157 * green(p) + 16 * blue(p) + 128) >> 8) + 16);
    }
}

// Each chroma sample from the sums over its 2 × 2 block: the extra factor 4
// goes into the shift. `from` is even.
void chromaRow(const uint8_t* top, const uint8_t* bottom, int from, int width, uint8_t* cb, uint8_t* cr) {
    for (int x = from / 2; x < width / 2; ++x) {
        const uint32_t a = wordAt(top, 2 * x), b = wordAt(top, 2 * x + 1);
        const uint32_t c = wordAt(bottom, 2 * x), d = wordAt(bottom, 2 * x + 1);
        const int r = red(a) + red(b) + red(c) + red(d);
        const int g = green(a) + green(b) + green(c) + green(d);
        const int bl = blue(a) + blue(b) + blue(c) + blue(d);
        cb[x] = uint8_t(((-26 * r - 86 * g + 112 * bl + 512) >> 10) + 128);
        cr[x] = uint8_t(((112 * r - 102 * g - 10 * bl + 512) >> 10) + 128);
    }
}

#ifdef TUMBRA_YUV_AVX2

// A pixel's bytes in memory are B, G, R, A. Widened to 16 bits, a pixel is
// four lanes, and _mm256_madd_epi16 with (b, g, r, 0) gives two 32-bit
// halves of its weighted sum, which _mm256_hadd_epi32 adds: the sums are
// the plain loops' sums, in 32 bits, so nothing is rounded differently.
// unpack and hadd work within 128-bit halves, which leaves the pixels of
// 8 at a time in the order 0-3 | 4-7 and the blocks of 16 pixels in the
// order 0 1 4 5 | 2 3 6 7.

__attribute__((target("avx2"))) inline __m256i weighted(__m256i pixels, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights);
    return _mm256_hadd_epi32(low, high);
}

// The luma of 16 pixels from two loads of 8.
__attribute__((target("avx2"))) inline __m128i luma16(__m256i first, __m256i second) {
    const __m256i weights = _mm256_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0);
    const __m256i round = _mm256_set1_epi32(128), offset = _mm256_set1_epi32(16);
    const __m256i a = _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(weighted(first, weights), round), 8), offset);
    const __m256i b = _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(weighted(second, weights), round), 8),
                                       offset);
    // 16 bits: 0-3 8-11 | 4-7 12-15, put in order across the halves.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The weighted sums of 8 pixels' columns over two rows, in pixel order.
__attribute__((target("avx2"))) inline __m256i columnSums(__m256i top, __m256i bottom, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
    const __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
    return _mm256_hadd_epi32(_mm256_madd_epi16(low, weights), _mm256_madd_epi16(high, weights));
}

// One chroma component of the 8 blocks under 16 pixels of two rows, as
// 32-bit values in the order 0 1 4 5 | 2 3 6 7.
__attribute__((target("avx2"))) inline __m256i chroma8(__m256i topFirst, __m256i topSecond, __m256i bottomFirst,
                                                       __m256i bottomSecond, __m256i weights) {
    const __m256i blocks = _mm256_hadd_epi32(columnSums(topFirst, bottomFirst, weights),
                                             columnSums(topSecond, bottomSecond, weights));
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(blocks, _mm256_set1_epi32(512)), 10),
                            _mm256_set1_epi32(128));
}

// Converts the pixels [0, done) of a pair of rows, in steps of 16; gives done.
__attribute__((target("avx2"))) int rowPairAvx2(const uint8_t* top, const uint8_t* bottom, int width, uint8_t* yTop,
                                                uint8_t* yBottom, uint8_t* cb, uint8_t* cr) {
    const __m256i cbWeights = _mm256_setr_epi16(112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0);
    const __m256i crWeights = _mm256_setr_epi16(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112,
                                                0);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto* t = reinterpret_cast<const __m256i*>(top + size_t(x) * 4);
        const auto* b = reinterpret_cast<const __m256i*>(bottom + size_t(x) * 4);
        const __m256i t0 = _mm256_loadu_si256(t), t1 = _mm256_loadu_si256(t + 1);
        const __m256i b0 = _mm256_loadu_si256(b), b1 = _mm256_loadu_si256(b + 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yTop + x), luma16(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(yBottom + x), luma16(b0, b1));
        const __m256i blue = chroma8(t0, t1, b0, b1, cbWeights);
        const __m256i red = chroma8(t0, t1, b0, b1, crWeights);
        // Bytes: Cb 0 1 4 5, Cr 0 1 4 5, zeros | Cb 2 3 6 7, Cr 2 3 6 7, zeros;
        // interleaving the halves' pairs of bytes gives Cb 0-7, Cr 0-7.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(blue, red), _mm256_setzero_si256());
        const __m128i both = _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(both, 8));
    }
    return x;
}

#endif

}  // namespace

namespace {
// Each pair of rows goes through the AVX2 code as far as it reaches when
// `fast`, and through the plain loops for the rest (or all of it).
void convertRowPairs(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out, bool fast) {
    uint8_t* yPlane = out;
    uint8_t* cbPlane = out + size_t(width) * height;
    uint8_t* crPlane = cbPlane + size_t(width / 2) * (height / 2);
    for (int y = 0; y < height; y += 2) {
        const uint8_t* top = pixels + size_t(y) * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* yTop = yPlane + size_t(y) * width;
        uint8_t* yBottom = yTop + width;
        const size_t chromaAt = size_t(y / 2) * (width / 2);
        int done = 0;
#ifdef TUMBRA_YUV_AVX2
        if (fast) done = rowPairAvx2(top, bottom, width, yTop, yBottom, cbPlane + chromaAt, crPlane + chromaAt);
#else
        (void)fast;
#endif
        lumaRow(top, done, width, yTop);
        lumaRow(bottom, done, width, yBottom);
        chromaRow(top, bottom, done, width, cbPlane + chromaAt, crPlane + chromaAt);
    }
}
}  // namespace

void convertToYuv420Plain(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out) {
    convertRowPairs(pixels, stride, width, height, out, false);
}

void convertToYuv420(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out) {
#ifdef TUMBRA_YUV_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
#else
    const bool avx2 = false;
#endif
    convertRowPairs(pixels, stride, width, height, out, avx2);
}
