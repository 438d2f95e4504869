// Bitmaps in plain memory and the palette row reader.
#include <gtest/gtest.h>

#include "platform/graphics/graphics.h"

namespace {

TEST(BitMaps, DepthChoosesTheLayoutAndRowsArePadded) {
    struct Case {
        ULONG width, height, depth;
        ULONG bytesPerPixel, stride;
    };
    // Both outcomes are worked through here. Depths 1 and 8 take one byte per pixel, depths from 9
    // up take four. Strides come out as multiples of 16 bytes: 17 pixels of one byte give 32, 17
    // of four bytes are 68 and give 80, while 16 bytes or 2560 need no padding.
    const Case cases[] = {
        {17, 3, 1, 1, 32}, {17, 3, 8, 1, 32},       {16, 1, 8, 1, 16},
        {17, 3, 9, 4, 80}, {640, 480, 24, 4, 2560}, {3, 2, 32, 4, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.depth);
        BitMap* bitMap = AllocBitMap(c.width, c.height, c.depth, BMF_CLEAR, nullptr);
        ASSERT_NE(bitMap, nullptr);
        EXPECT_EQ(bitMap->Width, c.width);
        EXPECT_EQ(bitMap->Rows, c.height);
        EXPECT_EQ(bitMap->Depth, c.depth);
        EXPECT_EQ(bitMap->BytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(bitMap->Stride, c.stride);
        EXPECT_EQ(bitMap->BytesPerRow, c.stride);
        // The loop runs over stride times height, so BMF_CLEAR has to zero the padding as well as
        // the visible pixels.
        for (size_t i = 0; i < size_t(c.stride) * c.height; ++i) ASSERT_EQ(bitMap->Pixels[i], 0);
        FreeBitMap(bitMap);
    }
}

TEST(BitMaps, ImpossibleBitmapsAreRefused) {
    EXPECT_EQ(AllocBitMap(16, 16, 0, 0, nullptr), nullptr);
    EXPECT_EQ(AllocBitMap(16, 16, 33, 0, nullptr), nullptr);
    EXPECT_EQ(AllocBitMap(16, 70000, 8, 0, nullptr), nullptr);  // more rows than Rows holds
    // 65535 rows pass the row limit, so the size itself must be refused: 0x7fffffff pixels of four
    // bytes no longer fit in 32 bits.
    EXPECT_EQ(AllocBitMap(0x7fffffffu, 0xffff, 32, 0, nullptr), nullptr);
    BitMap* empty = AllocBitMap(0, 0, 32, 0, nullptr);  // a zero-sized window's bitmap
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty->Pixels, nullptr);
    FreeBitMap(empty);
    FreeBitMap(nullptr);
}

TEST(BitMaps, ReadPixelLine8ReadsColourNumbersWithinTheBitmap) {
    BitMap* picture = AllocBitMap(20, 2, 8, BMF_CLEAR, nullptr);
    BitMap* row = AllocBitMap(20, 1, 8, BMF_CLEAR, nullptr);
    // Only the second row is filled; the first stays zero, so a read from the wrong row cannot
    // match.
    for (ULONG x = 0; x < 20; ++x) picture->Pixels[picture->Stride + x] = UBYTE(x + 1);
    RastPort picturePort, rowPort;
    InitRastPort(&picturePort);
    InitRastPort(&rowPort);
    picturePort.BitMap = picture;
    rowPort.BitMap = row;
    UBYTE line[32];
    // The filler value shows at line[20] whether the call writes past the 20 pixels asked for.
    std::fill(std::begin(line), std::end(line), UBYTE(0xee));
    EXPECT_EQ(ReadPixelLine8(&picturePort, 0, 1, 20, line, &rowPort), 20);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(line[x], x + 1);
    EXPECT_EQ(line[20], 0xee);
    // Clipped at the right edge; nothing below the last row.
    EXPECT_EQ(ReadPixelLine8(&picturePort, 15, 1, 10, line, &rowPort), 5);
    // Pixel 15 holds 16, and of the 10 pixels asked for from there only 15 to 19 exist.
    EXPECT_EQ(line[0], 16);
    EXPECT_EQ(ReadPixelLine8(&picturePort, 0, 2, 20, line, &rowPort), 0);
    FreeBitMap(picture);
    FreeBitMap(row);
}

}  // namespace
