// Inside datatypes: the decoded picture's memory and the choice of decoder.
#include "platform/datatypes/picture_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Picks a decoder from a file's first bytes and manages the memory it fills. decodePicture hands
// over to the PNG or JPEG decoder, which sets the size fields and then calls
// allocatePicturePixels; releaseDecodedPicture frees the result, even a partial one.
void releaseDecodedPicture(DecodedPicture* picture) {
    std::free(picture->pixels);
    std::free(picture->colourRegisters);
    std::free(picture->rows);
    *picture = DecodedPicture{};
}

bool allocatePicturePixels(DecodedPicture* picture) {
    if (picture->width == 0 || picture->height == 0 || picture->width > 0xffff || picture->height > 0xffff)
        return false;
    if (size_t(picture->width) * picture->height > maximumPicturePixels) return false;
    // Rows are padded to a multiple of 16 bytes: 5 pixels of 4 bytes take 20, stored as 32.
    picture->stride = (size_t(picture->width) * picture->bytesPerPixel + 15) & ~size_t(15);
    picture->pixels = static_cast<UBYTE*>(std::calloc(picture->height, picture->stride));
    picture->rows = static_cast<UBYTE**>(std::malloc(picture->height * sizeof(UBYTE*)));
    // Whichever block was obtained stays in the record for the caller's release.
    if (!picture->pixels || !picture->rows) return false;
    for (ULONG y = 0; y < picture->height; ++y) picture->rows[y] = picture->pixels + y * picture->stride;
    return true;
}

bool decodePicture(const UBYTE* data, size_t size, DecodedPicture* picture, char* reason, size_t reasonSize) {
    // Colours start opaque, since decodePng changes only the entries a tRNS chunk covers.
    std::memset(picture->colourAlpha, 0xff, sizeof picture->colourAlpha);
    if (isPng(data, size)) return decodePng(data, size, picture, reason, reasonSize);
    if (isJpeg(data, size)) return decodeJpeg(data, size, picture, reason, reasonSize);
    std::snprintf(reason, reasonSize, "%s", size == 0 ? "the file is empty" : "not a picture this system can read");
    return false;
}
