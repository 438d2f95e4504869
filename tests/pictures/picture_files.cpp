/*
 * Makes picture files in memory for tests and puts them on disk. encodePng has libpng write
 * through a callback into a byte vector and can patch the finished bytes afterwards, while
 * encodeJpeg lets libjpeg fill a buffer of its own and copies that out. Both return the whole file
 * as bytes, which writeFile stores at a path such as one from TemporaryFolder::file. A libpng
 * error, a folder that cannot be made and a failed write end in std::runtime_error.
 */
#include "tests/pictures/picture_files.h"

#include <png.h>
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

TemporaryFolder::TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp needs the six X's at the end and replaces them in
    // place, so pattern holds the real name afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tumbra-pictures-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ignored);
}

namespace {
void appendBytes(png_structp png, png_bytep data, size_t length) {
    auto out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Passed in place of null, for which libpng would flush the io pointer as a FILE*.
void noFlush(png_structp) {}

uint32_t bigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void putBigEndian(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Cuts the PLTE chunk to `colours` entries, with a CRC that matches again.
void shortenPalette(std::vector<uint8_t>* png, size_t colours) {
    // Chunks follow the 8-byte signature: 4 bytes of length, 4 of type, the data, 4 of CRC, hence
    // steps of 12 + length.
    for (size_t at = 8; at + 12 <= png->size();) {
        const uint32_t length = bigEndian(png->data() + at);
        if (std::memcmp(png->data() + at + 4, "PLTE", 4) == 0) {
            const uint32_t shorter = uint32_t(colours * 3);
            // Drops the surplus entries and the old CRC. From 16 colours to 3, length is 48 and
            // shorter 9, so 39 + 4 bytes go. `colours` must not exceed the entries present.
            png->erase(png->begin() + long(at + 8 + shorter), png->begin() + long(at + 8 + length + 4));
            putBigEndian(png->data() + at, shorter);
            uint8_t crc[4];
            // A chunk's CRC covers its type and data but not its length field.
            putBigEndian(crc, uint32_t(crc32(0, png->data() + at + 4, 4 + shorter)));
            png->insert(png->begin() + long(at + 8 + shorter), crc, crc + 4);
            return;
        }
        at += 12 + length;
    }
}
}

std::vector<uint8_t> encodePng(const PngPicture& picture) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must come before the writing calls.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng could not write the fixture");
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, picture.width, picture.height, picture.bitDepth, picture.colourType,
                 picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!picture.palette.empty()) {
        std::vector<png_color> entries;
        for (const PngColour& c : picture.palette) entries.push_back({c.red, c.green, c.blue});
        png_set_PLTE(png, info, entries.data(), int(entries.size()));
    }
    if (!picture.paletteAlpha.empty())
        png_set_tRNS(png, info, picture.paletteAlpha.data(), int(picture.paletteAlpha.size()), nullptr);
    if (picture.transparentKey) {
        png_color_16 key{};
        key.red = picture.keyRed;
        key.green = picture.keyGreen;
        key.blue = picture.keyBlue;
        key.gray = picture.keyGrey;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // The rows below hold one byte per sample; libpng packs them into 1, 2 or 4 bits.
    if (picture.bitDepth < 8) png_set_packing(png);

    const int channels = picture.colourType == PNG_COLOR_TYPE_RGB          ? 3
                         : picture.colourType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : picture.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                           : 1;
    const size_t perRow = size_t(picture.width) * channels;
    std::vector<std::vector<uint8_t>> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (size_t i = 0; i < perRow; ++i) {
            const uint16_t value = picture.samples[y * perRow + i];
            // PNG wants the high byte first: 0x1234 goes out as 0x12, 0x34.
            if (picture.bitDepth == 16) rows[y].push_back(uint8_t(value >> 8));
            rows[y].push_back(uint8_t(value));
        }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // Takes the whole picture at once and makes the Adam7 passes itself when interlaced.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (picture.writtenPaletteSize) shortenPalette(&out, picture.writtenPaletteSize);
    return out;
}

std::vector<uint8_t> encodeJpeg(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue, bool grey) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < width; ++x) {
        if (grey) {
            row.push_back(red);
        } else {
            row.push_back(red);
            row.push_back(green);
            row.push_back(blue);
        }
    }
    while (info.next_scanline < height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    // buffer and size are final only after jpeg_finish_compress. The buffer is malloc memory that
    // jpeg_destroy_compress leaves to the caller.
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}
