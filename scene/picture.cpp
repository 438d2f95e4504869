// The logo picture: decoded by the datatypes library into RGB or RGBA rows
// and uploaded as a texture of the current GL context.
//
// Palette pictures are converted a row at a time: ReadPixelLine8 fetches the
// colour numbers through a one-row temporary bitmap into a line whose
// length is the width rounded up to 16 bytes, and each number is looked up
// in a table of 8-bit components. A colour number beyond the table shows as
// black.
#include "scene/picture.h"

#include "platform/datatypes/datatypes.h"
#include "platform/dos/dos.h"
#include "platform/exec/exec.h"
#include "platform/gl/tinygl.h"
#include "platform/graphics/graphics.h"

LONG pictureWidth = 0;
LONG pictureHeight = 0;
LONG pictureBytesPerPixel = 0;
unsigned int logoTexture = 0;

namespace {

void readPixels(Object* object, UBYTE* buffer, ULONG format, ULONG bytesPerPixel, UWORD width, UWORD height) {
    pdtBlitPixelArray message{};
    message.MethodID = PDTM_READPIXELARRAY;
    message.pbpa_PixelData = buffer;
    message.pbpa_PixelFormat = format;
    message.pbpa_PixelArrayMod = ULONG(width) * bytesPerPixel;
    message.pbpa_Left = 0;
    message.pbpa_Top = 0;
    message.pbpa_Width = width;
    message.pbpa_Height = height;
    DoMethodA(object, &message);
}

// Gives false only when the temporary bitmap cannot be had; a table or line
// that cannot be had leaves the buffer black.
bool decodeThroughPalette(const BitMapHeader* header, BitMap* pictureBitMap, const ULONG* colourRegisters,
                          ULONG colourCount, UBYTE* buffer) {
    const UWORD width = header->bmh_Width, height = header->bmh_Height;
    BitMap* rowBitMap = AllocBitMap(width, 1, header->bmh_Depth, BMF_CLEAR, nullptr);
    if (!rowBitMap) {
        Printf("Can't allocate temporary bitmap\n");
        return false;
    }
    if (!colourRegisters) colourCount = 0;
    UBYTE* table = colourCount ? static_cast<UBYTE*>(AllocVec(colourCount * 3, MEMF_ANY | MEMF_CLEAR)) : nullptr;
    UBYTE* line = nullptr;
    if (table || colourCount == 0) {
        for (ULONG i = 0; i < colourCount; ++i) {
            table[3 * i] = UBYTE(colourRegisters[3 * i] >> 24);
            table[3 * i + 1] = UBYTE(colourRegisters[3 * i + 1] >> 24);
            table[3 * i + 2] = UBYTE(colourRegisters[3 * i + 2] >> 24);
        }
        RastPort picturePort, rowPort;
        InitRastPort(&picturePort);
        picturePort.BitMap = pictureBitMap;
        InitRastPort(&rowPort);
        rowPort.BitMap = rowBitMap;
        line = static_cast<UBYTE*>(AllocVec((ULONG(width) + 15) & ~ULONG(15), MEMF_ANY | MEMF_CLEAR));
        UBYTE* out = buffer;
        for (ULONG y = 0; line && y < height; ++y) {
            ReadPixelLine8(&picturePort, 0, UWORD(y), width, line, &rowPort);
            for (ULONG x = 0; x < width; ++x, out += 3) {
                const ULONG number = line[x];
                if (number >= colourCount) continue;  // the buffer is already black there
                out[0] = table[3 * number];
                out[1] = table[3 * number + 1];
                out[2] = table[3 * number + 2];
            }
        }
    }
    FreeVec(table);
    FreeVec(line);
    FreeBitMap(rowBitMap);
    return true;
}

}  // namespace

int loadPicture(CONST_STRPTR path, UBYTE** pixels) {
    const TagItem creation[] = {
        {DTA_GroupID, GID_PICTURE},
        {PDTA_DestMode, PMODE_V43},
        {PDTA_Remap, FALSE},
        {TAG_DONE, 0},
    };
    Object* object = NewDTObjectA(const_cast<STRPTR>(path), creation);
    if (!object) {
        Printf("Cannot open picture!\n");
        return 1;
    }
    ULONG* colourRegisters = nullptr;
    ULONG colourCount = 0;
    BitMapHeader* header = nullptr;
    BitMap* pictureBitMap = nullptr;
    ULONG alphaChannel = 0;
    const TagItem attributes[] = {
        {PDTA_CRegs, IPTR(&colourRegisters)},     {PDTA_NumColors, IPTR(&colourCount)},
        {PDTA_BitMapHeader, IPTR(&header)},       {PDTA_BitMap, IPTR(&pictureBitMap)},
        {PDTA_AlphaChannel, IPTR(&alphaChannel)}, {TAG_DONE, 0},
    };
    if (GetDTAttrsA(object, attributes) != 5 || !header) {
        Printf("Error in datatype\n");
        DisposeDTObject(object);
        return 1;
    }
    const UWORD width = header->bmh_Width, height = header->bmh_Height;
    // Up to 65535 x 65535 pixels of 4 bytes does not fit 32 bits: such a
    // buffer is one that cannot be allocated.
    const unsigned long long bufferBytes = 4ull * width * height;
    auto buffer = bufferBytes <= 0xffffffffull
                      ? static_cast<UBYTE*>(AllocVec(ULONG(bufferBytes), MEMF_ANY | MEMF_CLEAR))
                      : nullptr;
    if (!buffer) {
        Printf("Can't allocate buffer\n");
        DisposeDTObject(object);
        return 1;
    }
    if (alphaChannel) {
        readPixels(object, buffer, PBPAFMT_RGBA, 4, width, height);
        pictureBytesPerPixel = 4;
    } else if (header->bmh_Depth <= 8) {
        if (!decodeThroughPalette(header, pictureBitMap, colourRegisters, colourCount, buffer)) {
            DisposeDTObject(object);
            FreeVec(buffer);
            return 1;
        }
        pictureBytesPerPixel = 3;
    } else {
        // Deeper than 24 bits without alpha is still a colour picture: its
        // colours are taken and whatever the extra bits hold is dropped.
        readPixels(object, buffer, PBPAFMT_RGB, 3, width, height);
        pictureBytesPerPixel = 3;
    }
    pictureWidth = width;
    pictureHeight = height;
    *pixels = buffer;
    DisposeDTObject(object);
    return 0;
}

int loadLogoTexture(CONST_STRPTR path, unsigned int* textureName) {
    const BPTR file = Open(path, MODE_OLDFILE);
    if (!file) {
        Printf("Cannot open texture %s!\n", path);
        return 0;
    }
    Close(file);
    UBYTE* pixels = nullptr;
    if (loadPicture(path, &pixels) != 0) {
        Printf("Unknown texture format!\n");
        return 0;
    }
    glDeleteTextures(1, textureName);
    glGenTextures(1, textureName);
    glBindTexture(GL_TEXTURE_2D, *textureName);
    // The rows are packed without gaps; OpenGL's default unpack alignment of
    // 4 would shear RGB pictures whose rows are not a multiple of 4 bytes.
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (pictureBytesPerPixel == 4)
        glTexImage2D(GL_TEXTURE_2D, 0, 4, pictureWidth, pictureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    else glTexImage2D(GL_TEXTURE_2D, 0, 3, pictureWidth, pictureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    FreeVec(pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glEnable(GL_TEXTURE_2D);
    return 1;
}
