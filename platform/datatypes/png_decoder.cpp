// Inside datatypes: PNG through libpng, from memory.
//
// Every PNG kind is read. Palette pictures and grey pictures of up to 8 bits
// keep one colour number per pixel with a colour table (grey levels make a
// grey table); a 16-bit grey picture is reduced to 8 bits and goes the same
// way, unless it has a tRNS chunk, whose 16-bit key only a full-width
// comparison can honour: then it is read as RGBA like every other kind.
// A damaged chunk (CRC), a broken zlib stream or a file that ends before
// IEND fails the whole picture.
//
// libpng reports errors by longjmp. The function that calls setjmp holds no
// C++ object with a destructor, and everything it allocates lives in the
// DecodedPicture, which the caller releases whatever happens.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/datatypes/picture_decoder.h"

namespace {

struct PngSource {
    const UBYTE* data;
    size_t size;
    size_t position;
    char* reason;
    size_t reasonSize;
};

void readFromMemory(png_structp png, png_bytep out, size_t length) {
    auto source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->position) png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

void onError(png_structp png, png_const_charp message) {
    auto source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->reason, source->reasonSize, "damaged PNG (%s)", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {
    // Warnings are about ancillary chunks that libpng skips; the picture is whole.
}

ULONG leftJustified(UBYTE component) { return ULONG(component) * 0x01010101u; }

bool readPng(png_structp png, png_infop info, DecodedPicture* picture) {
    if (setjmp(png_jmpbuf(png))) return false;

    png_set_user_limits(png, 0xffff, 0xffff);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    const bool greyPalette = colourType == PNG_COLOR_TYPE_GRAY && !(bitDepth == 16 && hasTrns);

    picture->width = width;
    picture->height = height;
    if (palette || greyPalette) {
        picture->depth = bitDepth == 16 ? 8 : ULONG(bitDepth);
        picture->bytesPerPixel = 1;
        picture->alphaChannel = hasTrns;
        if (bitDepth < 8) png_set_packing(png);
        if (bitDepth == 16) png_set_strip_16(png);

        png_colorp entries = nullptr;
        int entryCount = 0;
        if (palette && (!png_get_PLTE(png, info, &entries, &entryCount) || entryCount <= 0))
            png_error(png, "palette picture without a palette");
        picture->colourCount = palette ? ULONG(entryCount) : 1u << picture->depth;
        picture->colourRegisters = static_cast<ULONG*>(std::calloc(picture->colourCount, 3 * sizeof(ULONG)));
        if (!picture->colourRegisters) png_error(png, "out of memory");
        for (ULONG i = 0; i < picture->colourCount; ++i) {
            ULONG* reg = picture->colourRegisters + 3 * i;
            if (palette) {
                reg[0] = leftJustified(entries[i].red);
                reg[1] = leftJustified(entries[i].green);
                reg[2] = leftJustified(entries[i].blue);
            } else {
                const UBYTE level = UBYTE(i * 255 / (picture->colourCount - 1));
                reg[0] = reg[1] = reg[2] = leftJustified(level);
            }
        }
        if (hasTrns) {
            png_bytep transparency = nullptr;
            int transparencyCount = 0;
            png_color_16p key = nullptr;
            png_get_tRNS(png, info, &transparency, &transparencyCount, &key);
            if (palette && transparency) {
                for (int i = 0; i < transparencyCount && i < 256; ++i) picture->colourAlpha[i] = transparency[i];
            } else if (!palette && key && key->gray < picture->colourCount) {
                picture->colourAlpha[key->gray] = 0;
            }
        }
    } else {
        picture->alphaChannel = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
        picture->depth = picture->alphaChannel ? 32 : 24;
        picture->bytesPerPixel = 4;
        if (hasTrns) png_set_tRNS_to_alpha(png);
        if (bitDepth == 16) png_set_strip_16(png);
        if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // 0xAARRGGBB words are the bytes B, G, R, A here.
        png_set_bgr(png);
        if (!picture->alphaChannel) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
#else
        if (!picture->alphaChannel) png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
        else png_set_swap_alpha(png);
#endif
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * picture->bytesPerPixel) png_error(png, "unexpected row layout");
    if (!allocatePicturePixels(picture)) png_error(png, "picture too large");
    png_read_image(png, picture->rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool isPng(const UBYTE* data, size_t size) { return size >= 8 && png_sig_cmp(data, 0, 8) == 0; }

bool decodePng(const UBYTE* data, size_t size, DecodedPicture* picture, char* reason, size_t reasonSize) {
    PngSource source{data, size, 0, reason, reasonSize};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    if (!png) {
        std::snprintf(reason, reasonSize, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    bool decoded = false;
    if (info) {
        png_set_read_fn(png, &source, readFromMemory);
        decoded = readPng(png, info, picture);
    } else {
        std::snprintf(reason, reasonSize, "out of memory");
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return decoded;
}
