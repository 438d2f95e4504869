// Sound and picture files for the tests: a 16-bit PCM WAV written from
// samples, an Ogg file whose end page states more than it holds, a sound
// at 44.1 kHz as ffmpeg's resampler makes it, and a PNG read back as RGB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// 16-bit PCM WAV.
void writeWav(const std::filesystem::path& path, int rate, int channels, const std::vector<int16_t>& samples);

// Raises the granule position of the file's last Ogg page by `frames` (of
// the stream's rate, 48000 for Opus) and seals the page again: the stream
// then states a length that decoding falls short of, as some encoders'
// files do for libsndfile, while its end page stays intact. False when the
// file does not end with a page.
bool raiseOggEnd(const std::filesystem::path& path, int64_t frames);

// `file` (any format ffmpeg reads) at 44.1 kHz, interleaved, as ffmpeg
// converts it: to float first, then through libswresample with its
// defaults, the conversion the programs make; then to 16 bits as they round
// it, lrint(x × scale) within full scale (32768, or 32767 for what
// libsndfile decodes as float: Vorbis, Opus, MP3). Empty when ffmpeg fails.
// Its work files go beside `file`.
std::vector<int16_t> resampledTo44100(const std::filesystem::path& file, double scale = 32768);

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top first
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};
// False when the file is not a readable PNG.
bool readPng(const std::filesystem::path& path, Picture& picture);

}  // namespace harness
