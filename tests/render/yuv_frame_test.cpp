// The encoder's frames: BT.709 limited range, as the video is tagged. The
// reference values are the standard 8-bit codes of the primaries.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "render/yuv_frame.h"

TEST(YuvFrame, PrimariesGetTheirBt709Codes) {
    const struct {
        const char* name;
        uint32_t argb;
        int y, cb, cr;
    } cases[] = {
        {"black", 0xFF000000, 16, 128, 128}, {"white", 0xFFFFFFFF, 235, 128, 128}, {"red", 0xFFFF0000, 63, 102, 240},
        {"green", 0xFF00FF00, 173, 42, 26},  {"blue", 0xFF0000FF, 32, 240, 118},
    };
    for (const auto& c : cases) {
        const uint32_t pixels[4] = {c.argb, c.argb, c.argb, c.argb};  // 2 × 2
        uint8_t out[6];
        convertToYuv420(reinterpret_cast<const uint8_t*>(pixels), 8, 2, 2, out);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.y, 1) << c.name;
        EXPECT_NEAR(out[4], c.cb, 1) << c.name;
        EXPECT_NEAR(out[5], c.cr, 1) << c.name;
    }
}

TEST(YuvFrame, PlanesFollowThePicture) {
    // 4 × 2, left half black, right half white, with row padding: each chroma
    // sample covers its own 2 × 2 block and the padding is never read.
    const int width = 4, height = 2;
    const size_t stride = 24;
    std::vector<uint8_t> pixels(stride * height, 0xAB);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t word = x < 2 ? 0xFF000000 : 0xFFFFFFFF;
            std::memcpy(pixels.data() + y * stride + x * 4, &word, 4);
        }
    std::vector<uint8_t> out(yuvFrameBytes(width, height));
    convertToYuv420(pixels.data(), stride, width, height, out.data());
    const std::vector<uint8_t> expected = {16, 16, 235, 235, 16, 16, 235, 235, 128, 128, 128, 128};
    EXPECT_EQ(out, expected);
}

namespace {

// Both conversions of one bitmap; stride in pixels.
void expectSameAsPlain(const std::vector<uint32_t>& words, int strideWords, int width, int height, const char* what) {
    const auto* pixels = reinterpret_cast<const uint8_t*>(words.data());
    const size_t stride = size_t(strideWords) * 4;
    std::vector<uint8_t> fast(yuvFrameBytes(width, height), 0x5A), plain(yuvFrameBytes(width, height), 0xA5);
    convertToYuv420(pixels, stride, width, height, fast.data());
    convertToYuv420Plain(pixels, stride, width, height, plain.data());
    ASSERT_EQ(fast, plain) << what << " " << width << "x" << height;
}

}  // namespace

TEST(YuvFrame, EveryColourAndBlockAsThePlainLoops) {
    // Every 24-bit colour once, in a frame wide enough for the vector code,
    // next to blocks of random and of extreme colours (the chroma sums at
    // their ends), at widths around the vector step with padded rows.
    const int side = 4096;
    std::vector<uint32_t> every(size_t(side) * side);
    for (size_t i = 0; i < every.size(); ++i) every[i] = 0xFF000000u | uint32_t(i);
    expectSameAsPlain(every, side, side, side, "every colour");

    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    const uint32_t extremes[] = {0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF, 0x00FFFFFF, 0x80010203};
    for (int width : {2, 4, 14, 16, 18, 30, 32, 34, 46, 640}) {
        const int height = 6, strideWords = width + 3;
        std::vector<uint32_t> random(size_t(strideWords) * height), extreme(random.size());
        for (uint32_t& word : random) word = next();
        for (uint32_t& word : extreme) word = extremes[next() % std::size(extremes)];
        expectSameAsPlain(random, strideWords, width, height, "random");
        expectSameAsPlain(extreme, strideWords, width, height, "extremes");
    }
}
