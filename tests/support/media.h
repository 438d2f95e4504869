// Sound and picture files for the tests: a 16-bit PCM WAV written from
// samples, and a PNG read back as RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace harness {

// 16-bit PCM WAV.
void writeWav(const std::filesystem::path& path, int rate, int channels, const std::vector<int16_t>& samples);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top first
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};
// False when the file is not a readable PNG.
bool readPng(const std::filesystem::path& path, Picture& picture);

}  // namespace harness
