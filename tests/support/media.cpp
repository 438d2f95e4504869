// Writing WAV files, rewriting the end of an Ogg file, resampling with
// ffmpeg, reading PNG files.
#include "tests/support/media.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace harness {

namespace {

// Writes and reads media files for the tests. WAV numbers go out through put16 and put32, low byte
// first whatever the host's byte order. An Ogg end page is changed in memory, its checksum is made
// anew, and the whole file is written back. Resampling runs ffmpeg through the shell and rounds
// its float output here, while PNG decoding is left to libpng.
void put16(std::ofstream& f, uint16_t v) {
    char b[2] = {char(v & 0xFF), char(v >> 8)};
    f.write(b, 2);
}

void put32(std::ofstream& f, uint32_t v) {
    put16(f, uint16_t(v & 0xFFFF));
    put16(f, uint16_t(v >> 16));
}

uint32_t oggChecksum(const unsigned char* page, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // Bytes 22 to 25 hold the checksum itself and count as zero while it is computed.
        crc ^= uint32_t(i >= 22 && i < 26 ? 0 : page[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace

bool raiseOggEnd(const std::filesystem::path& path, int64_t frames) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t at = bytes.rfind("OggS");
    // 27 bytes is the fixed part of an Ogg page header; with less, the fields used below would lie
    // outside the buffer.
    if (at == std::string::npos || bytes.size() - at < 27) return false;
    auto* page = reinterpret_cast<unsigned char*>(bytes.data() + at);
    uint64_t granule = 0;
    // The granule position is 8 bytes from offset 6, lowest first, so reading starts at the top
    // byte.
    for (int i = 7; i >= 0; --i) granule = granule << 8 | page[6 + i];
    granule += uint64_t(frames);
    for (int i = 0; i < 8; ++i) page[6 + i] = uint8_t(granule >> (8 * i));
    // This must follow the granule change, which the checksum covers. The page is taken to run to
    // the end of the file.
    const uint32_t crc = oggChecksum(page, bytes.size() - at);
    for (int i = 0; i < 4; ++i) page[22 + i] = uint8_t(crc >> (8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

void writeWav(const std::filesystem::path& path, int rate, int channels, const std::vector<int16_t>& samples) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 leading bytes: four samples make 8 data bytes, a size of
    // 44 and a file of 52.
    put32(f, 36 + dataBytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, uint16_t(channels));
    put32(f, uint32_t(rate));
    // Bytes per second: 44100 Hz in stereo gives 176400.
    put32(f, uint32_t(rate * channels * 2));
    put16(f, uint16_t(channels * 2));
    put16(f, 16);
    f.write("data", 4);
    put32(f, dataBytes);
    for (int16_t s : samples) put16(f, uint16_t(s));
}

std::vector<int16_t> resampledTo44100(const std::filesystem::path& file, double scale) {
    const std::string asFloat = file.string() + ".float.wav", resampled = file.string() + ".44100.f32";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + file.string() +
                                "' -c:a pcm_f32le '" + asFloat +
                                "' && ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + asFloat +
                                "' -ar 44100 -f f32le '" + resampled + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(resampled, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        float v;
        std::memcpy(&v, bytes.data() + i * 4, 4);
        // Clamping comes before the narrowing: 1.0 × 32768 is 32768, one above the int16_t range,
        // and becomes 32767.
        samples[i] = int16_t(std::lrint(std::clamp(double(v) * scale, -32768.0, 32767.0)));
    }
    return samples;
}

// The size is filled in before the pixels are decoded, so a false result can leave the picture
// partly set.
bool readPng(const std::filesystem::path& path, Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    bool ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

}  // namespace harness
