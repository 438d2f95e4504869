// Inside datatypes: the decoded form of a picture and the decoders that make
// it from a file's bytes. Memory-only, so that the fuzz target can drive the
// decoders without files.
#pragma once

#include <cstddef>

#include "platform/exec/types.h"

struct DecodedPicture {
    ULONG width = 0;
    ULONG height = 0;
    ULONG depth = 0;  // 1-8 chunky, 24 RGB, 32 with alpha
    bool alphaChannel = false;
    ULONG bytesPerPixel = 0;  // 1: colour numbers, 4: 0xAARRGGBB words
    size_t stride = 0;
    UBYTE* pixels = nullptr;  // malloc'd, stride * height bytes
    ULONG colourCount = 0;
    ULONG* colourRegisters = nullptr;  // malloc'd, 3 left-justified words per colour
    UBYTE colourAlpha[256];            // opacity of each colour number (chunky pictures)
    UBYTE** rows = nullptr;            // scratch for the decoders, malloc'd
};

// Releases what a decode allocated, successful or not, and empties the record.
void releaseDecodedPicture(DecodedPicture* picture);

// Each gives false with a short reason when the bytes are not a whole,
// undamaged picture of its kind; `picture` must be released either way.
bool isPng(const UBYTE* data, size_t size);
bool decodePng(const UBYTE* data, size_t size, DecodedPicture* picture, char* reason, size_t reasonSize);
bool isJpeg(const UBYTE* data, size_t size);
bool decodeJpeg(const UBYTE* data, size_t size, DecodedPicture* picture, char* reason, size_t reasonSize);

// Any picture: chooses the decoder by the first bytes.
bool decodePicture(const UBYTE* data, size_t size, DecodedPicture* picture, char* reason, size_t reasonSize);

// The largest picture taken, in pixels: 256 MiB of 32-bit pixels.
constexpr size_t maximumPicturePixels = size_t(1) << 26;

// Allocates the pixel memory of a picture whose width, height and pixel
// size are set; false when it is too large or memory runs out.
bool allocatePicturePixels(DecodedPicture* picture);
