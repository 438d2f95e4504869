// Test helper: picture files made on the spot (PNG of every kind through
// libpng, JPEG through libjpeg), in a private temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngColour {
    uint8_t red, green, blue;
};

struct PngPicture {
    int colourType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> samples;  // row by row, channel by channel, each below 2^bitDepth
    std::vector<PngColour> palette;
    std::vector<uint8_t> paletteAlpha;  // a tRNS chunk for palette pictures when not empty
    bool transparentKey = false;        // a tRNS chunk with this key for grey and RGB pictures
    uint16_t keyRed = 0, keyGreen = 0, keyBlue = 0, keyGrey = 0;
    bool interlaced = false;
    size_t writtenPaletteSize = 0;  // when not 0, the file's palette is cut to this many colours
};

// A folder of its own under $TMPDIR (or /tmp), removed with its files by the destructor.
struct TemporaryFolder {
    std::string path;
    TemporaryFolder();
    ~TemporaryFolder();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::vector<uint8_t> encodePng(const PngPicture& picture);
// A JPEG of one colour, or grey when `grey`.
std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue, bool grey);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
