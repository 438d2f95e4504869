// One frame as a PNG file: 8-bit RGB, written with libpng.
#pragma once

#include <cstdint>
#include <string>

// `pixels` are `height` rows of `width` native 0xAARRGGBB words, `stride`
// bytes apart, top row first; alpha is left out. The file is written under a
// temporary name and renamed into place, so a frame file is never half
// written. Gives false with the reason in `error`.
bool writePngFrame(const std::string& path, const uint8_t* pixels, int width, int height, size_t stride,
                   std::string& error);

// "FOLDER/frame-000042.png"
std::string pngFramePath(const std::string& folder, int64_t frame);
