// Inside datatypes: JPEG through libjpeg-turbo, from memory.
//
// Grey, YCbCr/RGB and CMYK/YCCK pictures become 24-bit pictures (32-bit
// 0xAARRGGBB words with opaque alpha). Any warning of the library (data that
// ends early, a corrupt Huffman stream, a marker out of place) fails the
// picture: libjpeg would otherwise fill the gap with grey and call it a
// success.
//
// libjpeg reports errors through error_exit, which longjmps. The function
// that calls setjmp holds no C++ object with a destructor; the output memory
// lives in the DecodedPicture, which the caller releases.
#include <cstdio>
#include <csetjmp>
#include <cstring>

// Our TRUE and FALSE first: jpeglib.h defines them as macros only when absent.
#include "platform/datatypes/picture_decoder.h"

#include <jpeglib.h>

namespace {

// A progressive file may hold any number of scans, each one a pass over the
// whole picture; real encoders write about a dozen.
constexpr int maximumScans = 500;

struct JpegFailure {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char* reason;
    size_t reasonSize;
};

[[noreturn]] void failJpeg(j_common_ptr info) {
    auto failure = reinterpret_cast<JpegFailure*>(info->err);
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    std::snprintf(failure->reason, failure->reasonSize, "damaged JPEG (%s)", message);
    std::longjmp(failure->jump, 1);
}

void onMessage(j_common_ptr info, int level) {
    if (level < 0) failJpeg(info);  // a warning: the data is damaged
}

void onProgress(j_common_ptr info) {
    auto decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > maximumScans) {
        auto failure = reinterpret_cast<JpegFailure*>(info->err);
        std::snprintf(failure->reason, failure->reasonSize, "damaged JPEG (more than %d scans)", maximumScans);
        std::longjmp(failure->jump, 1);
    }
}

bool readJpeg(jpeg_decompress_struct* info, JpegFailure* failure, const UBYTE* data, size_t size,
              DecodedPicture* picture) {
    if (setjmp(failure->jump)) return false;
    jpeg_create_decompress(info);
    info->progress = &failure->progress;
    jpeg_mem_src(info, data, static_cast<unsigned long>(size));
    jpeg_read_header(info, TRUE);

    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const J_COLOR_SPACE wordOrder = JCS_EXT_BGRA;  // 0xAARRGGBB as bytes B, G, R, A
#else
    const J_COLOR_SPACE wordOrder = JCS_EXT_ARGB;
#endif
    info->out_color_space = cmyk ? JCS_CMYK : wordOrder;
    picture->width = info->image_width;
    picture->height = info->image_height;
    picture->depth = 24;
    picture->bytesPerPixel = 4;
    if (!allocatePicturePixels(picture)) {
        std::snprintf(failure->reason, failure->reasonSize, "picture too large");
        return false;
    }
    jpeg_start_decompress(info);
    if (info->output_components != 4 || info->output_width != picture->width ||
        info->output_height != picture->height) {
        std::snprintf(failure->reason, failure->reasonSize, "unexpected JPEG output");
        return false;
    }
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = picture->rows[info->output_scanline];
        if (jpeg_read_scanlines(info, &row, 1) != 1) {
            std::snprintf(failure->reason, failure->reasonSize, "damaged JPEG (no more rows)");
            return false;
        }
    }
    jpeg_finish_decompress(info);

    if (cmyk) {
        // Adobe's writers store CMYK inverted, which every reader expects:
        // each component is then simply the ink's complement.
        const bool inverted = info->saw_Adobe_marker;
        for (ULONG y = 0; y < picture->height; ++y) {
            UBYTE* p = picture->rows[y];
            for (ULONG x = 0; x < picture->width; ++x, p += 4) {
                unsigned c = p[0], m = p[1], yellow = p[2], k = p[3];
                if (!inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yellow = 255 - yellow;
                    k = 255 - k;
                }
                const UBYTE red = UBYTE(c * k / 255), green = UBYTE(m * k / 255), blue = UBYTE(yellow * k / 255);
                const ULONG word = 0xff000000u | (ULONG(red) << 16) | (ULONG(green) << 8) | blue;
                std::memcpy(p, &word, 4);
            }
        }
    }
    return true;
}

}  // namespace

bool isJpeg(const UBYTE* data, size_t size) {
    return size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff;
}

bool decodeJpeg(const UBYTE* data, size_t size, DecodedPicture* picture, char* reason, size_t reasonSize) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegFailure failure;
    std::memset(&failure, 0, sizeof failure);
    failure.reason = reason;
    failure.reasonSize = reasonSize;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = failJpeg;
    failure.manager.emit_message = onMessage;
    failure.progress.progress_monitor = onProgress;
    const bool decoded = readJpeg(&info, &failure, data, size, picture);
    jpeg_destroy_decompress(&info);
    return decoded;
}
