// datatypes: picture objects from files, their attributes and pixel copies.
//
// Platform: POSIX files. The whole file is read into memory (at most
// 256 MiB, regular files only) and handed to the decoder its first bytes
// name; see picture_decoder.h. Only the picture group exists.
#include "platform/datatypes/datatypes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/datatypes/picture_decoder.h"
#include "platform/dos/dos.h"
#include "platform/fault/fault.h"
#include "text/shown_text.h"

// Loads a picture file into an object, answers questions about it and copies its pixels out.
// NewDTObjectA reads the file into a temporary buffer, has decodePicture fill the object's
// picture, then derives the header and bitmap from it. GetDTAttrsA hands out pointers into that
// same object, and DoMethodA passes pixel requests to readPixelArray, which fetches one colour at
// a time through bitMapWord. The picture owns the pixel and colour memory, and the bitmap merely
// points at it, so everything handed out dies with DisposeDTObject.
struct Object {
    DecodedPicture picture;
    BitMapHeader header;
    BitMap bitMap;
};

namespace {

constexpr size_t maximumFileBytes = size_t(256) << 20;

// Reads a whole regular file; false with errno-style reason otherwise.
bool readWholeFile(const std::string& path, UBYTE** data, size_t* size, std::string* reason) {
    // Non-blocking, so that a FIFO under a picture's name cannot hang the open.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat status;
    // The check is made on the open descriptor, not on the path, so it describes the very file
    // that is read below.
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        close(file);
        return false;
    }
    if (size_t(status.st_size) > maximumFileBytes) {
        *reason = "file too large for a picture";
        close(file);
        return false;
    }
    size_t capacity = size_t(status.st_size);
    // malloc(0) may return null, which would look like a lack of memory. One byte lets an empty
    // file through with size 0, and decodePicture then reports it as empty.
    auto bytes = static_cast<UBYTE*>(std::malloc(capacity ? capacity : 1));
    size_t filled = 0;
    // The size may change while the file is read; what is read is what counts.
    while (bytes && filled < capacity) {
        const ssize_t got = read(file, bytes + filled, capacity - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *reason = std::strerror(errno);
            std::free(bytes);
            close(file);
            return false;
        }
        // The file became shorter after fstat; the bytes read so far are kept and *size tells
        // their number. Growth is ignored, since the loop ends at capacity.
        if (got == 0) break;
        filled += size_t(got);
    }
    close(file);
    if (!bytes) {
        *reason = "out of memory";
        return false;
    }
    *data = bytes;
    *size = filled;
    return true;
}

// Gives one pixel as 0xAARRGGBB whatever the storage. x and y must lie inside the picture;
// readPixelArray clips before it calls.
ULONG bitMapWord(const Object* object, ULONG x, ULONG y) {
    const DecodedPicture& picture = object->picture;
    const UBYTE* row = picture.pixels + size_t(y) * picture.stride;
    if (picture.bytesPerPixel == 4) {
        ULONG word;
        std::memcpy(&word, row + size_t(x) * 4, 4);
        return word;
    }
    // A colour number beyond the table has no colour: it shows as opaque black.
    const UBYTE number = row[x];
    if (number >= picture.colourCount) return 0xff000000u;
    const ULONG* reg = picture.colourRegisters + 3 * number;
    // Each register repeats its component in all four bytes, so the top byte is the 8-bit value:
    // 0x80808080 gives 0x80.
    return (ULONG(picture.colourAlpha[number]) << 24) | ((reg[0] >> 24) << 16) | ((reg[1] >> 24) << 8) | (reg[2] >> 24);
}

IPTR readPixelArray(Object* object, const pdtBlitPixelArray* message) {
    if (!message->pbpa_PixelData) return 0;
    const ULONG size = message->pbpa_PixelFormat == PBPAFMT_RGBA ? 4 : message->pbpa_PixelFormat == PBPAFMT_RGB ? 3 : 0;
    if (size == 0) return 0;
    const DecodedPicture& picture = object->picture;
    // This must come before the subtractions below, which are unsigned and would wrap to huge
    // sizes for a start beyond the edge. With a picture 100 wide, Left 90 and Width 20 copy 10
    // columns.
    if (message->pbpa_Left >= picture.width || message->pbpa_Top >= picture.height) return 0;
    const ULONG width = std::min(message->pbpa_Width, picture.width - message->pbpa_Left);
    const ULONG height = std::min(message->pbpa_Height, picture.height - message->pbpa_Top);
    auto out = static_cast<UBYTE*>(message->pbpa_PixelData);
    for (ULONG y = 0; y < height; ++y) {
        // Rows are placed by the caller's pbpa_PixelArrayMod, not by the clipped width, so the
        // buffer must have room for that spacing.
        UBYTE* p = out + size_t(y) * message->pbpa_PixelArrayMod;
        for (ULONG x = 0; x < width; ++x, p += size) {
            const ULONG word = bitMapWord(object, message->pbpa_Left + x, message->pbpa_Top + y);
            p[0] = UBYTE(word >> 16);
            p[1] = UBYTE(word >> 8);
            p[2] = UBYTE(word);
            if (size == 4) p[3] = UBYTE(word >> 24);
        }
    }
    return 1;
}

}  // namespace

Object* NewDTObjectA(APTR name, const TagItem* attrs) {
    if (PLATFORM_FAILS("NewDTObjectA")) return nullptr;
    if (!name) return nullptr;
    // Only a DTA_GroupID other than GID_PICTURE refuses the file; other tags are passed over.
    for (const TagItem* tag = attrs; tag && tag->ti_Tag != TAG_DONE; ++tag)
        if (tag->ti_Tag == DTA_GroupID && tag->ti_Data != GID_PICTURE) return nullptr;

    const auto dosName = static_cast<CONST_STRPTR>(name);
    const std::string path = dosNativePath(dosName);
    UBYTE* data = nullptr;
    size_t size = 0;
    std::string failure;
    if (!readWholeFile(path, &data, &size, &failure)) {
        std::fprintf(stderr, "datatypes.library: cannot read %s: %s\n", text::shownName(dosName).c_str(),
                     text::terminalText(failure).c_str());
        return nullptr;
    }
    // The empty braces null the picture's pointers, so releasing it after a decode that failed
    // early is harmless.
    auto object = new (std::nothrow) Object{};
    if (!object) {
        std::free(data);
        return nullptr;
    }
    char reason[200] = "";
    const bool decoded = decodePicture(data, size, &object->picture, reason, sizeof reason);
    // The decoders write into memory of their own, so the file's bytes can go whether or not the
    // decode worked.
    std::free(data);
    if (!decoded) {
        std::fprintf(stderr, "datatypes.library: %s: %s\n", text::shownName(dosName).c_str(), reason);
        releaseDecodedPicture(&object->picture);
        delete object;
        return nullptr;
    }
    // The row pointers only served the decoders; later reads use pixels and stride. The pointer is
    // nulled because releaseDecodedPicture frees it again on disposal.
    std::free(object->picture.rows);
    object->picture.rows = nullptr;

    DecodedPicture& picture = object->picture;
    // The cast loses nothing: allocatePicturePixels refuses widths and heights above 0xffff.
    object->header.bmh_Width = UWORD(picture.width);
    object->header.bmh_Height = UWORD(picture.height);
    object->header.bmh_Depth = UBYTE(picture.depth);
    object->header.bmh_XAspect = 1;
    object->header.bmh_YAspect = 1;
    // The page size is signed 16-bit, so a width of 40000 is stored as 32767 instead of turning
    // negative.
    object->header.bmh_PageWidth = WORD(std::min<ULONG>(picture.width, 0x7fff));
    object->header.bmh_PageHeight = WORD(std::min<ULONG>(picture.height, 0x7fff));
    BitMap& bitMap = object->bitMap;
    // A 32-bit picture 20000 pixels wide has a stride of 80000, too much for this 16-bit field. It
    // then holds 0xfff0, the largest multiple of 16 that fits, and only Stride gives the true row
    // distance.
    bitMap.BytesPerRow = picture.stride <= 0xffff ? UWORD(picture.stride) : UWORD(0xfff0);
    bitMap.Rows = UWORD(picture.height);
    bitMap.Depth = UBYTE(picture.depth);
    bitMap.Width = picture.width;
    bitMap.BytesPerPixel = picture.bytesPerPixel;
    bitMap.Stride = ULONG(picture.stride);
    bitMap.Pixels = picture.pixels;
    return object;
}

// The storage must match the tag's type: a pointer for the colour table, header and bitmap, a
// ULONG for the rest. The pointers stay owned by the object.
ULONG GetDTAttrsA(Object* object, const TagItem* attrs) {
    if (!object || PLATFORM_FAILS("GetDTAttrsA")) return 0;
    ULONG filled = 0;
    for (const TagItem* tag = attrs; tag && tag->ti_Tag != TAG_DONE; ++tag) {
        void* storage = reinterpret_cast<void*>(tag->ti_Data);
        if (!storage) continue;
        switch (tag->ti_Tag) {
        case PDTA_CRegs: *static_cast<ULONG**>(storage) = object->picture.colourRegisters; break;
        case PDTA_NumColors: *static_cast<ULONG*>(storage) = object->picture.colourCount; break;
        case PDTA_BitMapHeader: *static_cast<BitMapHeader**>(storage) = &object->header; break;
        case PDTA_BitMap: *static_cast<BitMap**>(storage) = &object->bitMap; break;
        case PDTA_AlphaChannel: *static_cast<ULONG*>(storage) = object->picture.alphaChannel ? 1 : 0; break;
        case DTA_GroupID: *static_cast<ULONG*>(storage) = GID_PICTURE; break;
        // Inside the switch, continue moves on to the next tag of the loop, so an unknown tag is
        // not counted.
        default: continue;
        }
        ++filled;
    }
    return filled;
}

IPTR DoMethodA(Object* object, const void* message) {
    if (!object || !message) return 0;
    ULONG method;
    // The id is read on its own first, because the message's full layout is known only once the
    // method is.
    std::memcpy(&method, message, sizeof method);
    if (method == PDTM_READPIXELARRAY) return readPixelArray(object, static_cast<const pdtBlitPixelArray*>(message));
    return 0;
}

void DisposeDTObject(Object* object) {
    if (!object) return;
    // Deleting the object alone would leak the pixels and colour table, which are malloc'd and
    // have no destructor to free them.
    releaseDecodedPicture(&object->picture);
    delete object;
}
