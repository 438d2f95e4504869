// One frame as a PNG file: 8-bit RGB, written with libpng.
#pragma once

#include <cstdint>
#include <string>

// `pixels` are `height` rows of `width` native 0xAARRGGBB words, `stride`
// bytes apart, top row first; alpha is left out. Writes `path` (a frame's
// partial name, below); on failure it is removed again. Gives false with the
// reason in `error`, naming `frameName`.
bool writePngFrame(const std::string& path, const std::string& frameName, const uint8_t* pixels, int width, int height,
                   size_t stride, std::string& error);

// "FOLDER/frame-000042.png"
std::string pngFramePath(const std::string& folder, int64_t frame);
// "FOLDER/frame-000042.png.part": where a frame is written. The frames are
// renamed to their names one after another in order, so that the frames
// under their names are always a complete run from the first one, however
// the render ends.
std::string pngPartialPath(const std::string& folder, int64_t frame);
// Renames frame k's partial file to its name.
bool placePngFrame(const std::string& folder, int64_t frame, std::string& error);
