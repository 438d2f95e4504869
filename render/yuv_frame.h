// A frame for the video encoder: 8-bit 4:2:0 Y'CbCr in BT.709 limited range
// (as the video is tagged), converted in the worker that drew it so that the
// encoder gets less than half the bytes and no conversion to do.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t yuvFrameBytes(int width, int height) { return size_t(width) * size_t(height) * 3 / 2; }

// `pixels`: native 0xAARRGGBB words, `stride` bytes a row; width and height
// even. `out`: the Y plane, then Cb, then Cr (each chroma sample the mean of
// a 2 × 2 block).
void convertToYuv420(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out);
// The same with plain loops alone: what every processor gets, and what the
// vector code must match byte for byte.
void convertToYuv420Plain(const uint8_t* pixels, size_t stride, int width, int height, uint8_t* out);
