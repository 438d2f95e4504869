// PNG frames. libpng reports errors by longjmp, so every libpng call stays in
// writeRows and no C++ object with a destructor lives across them.
#include "render/png_frame.h"

#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include <png.h>
#include "text/shown_text.h"

namespace {

// Fast compression: frames are many and large, and a render should be
// limited by drawing, not by deflate.
constexpr int compressionLevel = 1;

bool writeRows(FILE* file, const uint8_t* const* rows, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, compressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    // The words' bytes are B, G, R, A on a little-endian machine and A, R, G, B
    // on a big-endian one: libpng drops the alpha and reorders.
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string pngFramePath(const std::string& folder, int64_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06lld.png", static_cast<long long>(frame));
    return folder + "/" + name;
}

std::string pngPartialPath(const std::string& folder, int64_t frame) { return pngFramePath(folder, frame) + ".part"; }

bool placePngFrame(const std::string& folder, int64_t frame, std::string& error) {
    const std::string path = pngFramePath(folder, frame);
    if (std::rename(pngPartialPath(folder, frame).c_str(), path.c_str()) == 0) return true;
    error = "cannot write " + text::quotedName(path) + ": " + std::strerror(errno);
    return false;
}

bool writePngFrame(const std::string& partial, const std::string& path, const uint8_t* pixels, int width, int height,
                   size_t stride, std::string& error) {
    std::vector<const uint8_t*> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[size_t(y)] = pixels + size_t(y) * stride;

    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) {
        error = "cannot write " + text::quotedName(path) + ": " + std::strerror(errno);
        return false;
    }
    bool written = writeRows(file, rows.data(), width, height);
    int writeErrno = std::ferror(file) ? errno : 0;
    if (std::fclose(file) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written || writeErrno) {
        error = "cannot write " + text::quotedName(path) + ": " + std::strerror(writeErrno ? writeErrno : EIO);
        unlink(partial.c_str());
        return false;
    }
    return true;
}
