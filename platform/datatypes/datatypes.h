// datatypes: picture objects decoded from files.
//
// Platform: Linux; libpng (every PNG kind) and libjpeg-turbo (baseline and
// progressive JPEG, grey, RGB, CMYK). The decoder is chosen by the file's
// first bytes, never by its name. A file that is no picture, or is damaged or
// truncated, gives no object (and one line on stderr saying why).
//
// A picture object holds:
// - its header (width, height, depth: 1-8 for palette and grey pictures,
//   24 for RGB, 32 for pictures with an alpha channel);
// - its bitmap: chunky colour numbers for depth 8 or less (palette pictures
//   keep their numbers; grey pictures use the grey level as the number), else
//   32-bit 0xAARRGGBB pixels;
// - for depth 8 or less, the colour table: three 32-bit left-justified
//   components (red, green, blue) per colour;
// - the alpha flag: set by an alpha channel or a PNG tRNS chunk.
// 16-bit PNG channels are reduced to their top 8 bits. PDTA_Remap is
// accepted and ignored: pictures always keep their own colours.
#pragma once

#include "platform/exec/types.h"
#include "platform/graphics/graphics.h"

struct Object;  // a picture object

constexpr ULONG makeDataTypeId(char a, char b, char c, char d) {
    return (ULONG(UBYTE(a)) << 24) | (ULONG(UBYTE(b)) << 16) | (ULONG(UBYTE(c)) << 8) | ULONG(UBYTE(d));
}

// Attributes (tags).
constexpr Tag DTA_GroupID = TAG_USER + 0x1000;        // ULONG; creation: only this group may take the file
constexpr Tag PDTA_DestMode = TAG_USER + 0x1100;      // ULONG, PMODE_V42 or PMODE_V43
constexpr Tag PDTA_Remap = TAG_USER + 0x1101;         // BOOL
constexpr Tag PDTA_CRegs = TAG_USER + 0x1102;         // storage ULONG*: the colour table (null above depth 8)
constexpr Tag PDTA_NumColors = TAG_USER + 0x1103;     // storage ULONG: colours in the table
constexpr Tag PDTA_BitMapHeader = TAG_USER + 0x1104;  // storage BitMapHeader*
constexpr Tag PDTA_BitMap = TAG_USER + 0x1105;        // storage BitMap*
constexpr Tag PDTA_AlphaChannel = TAG_USER + 0x1106;  // storage ULONG: non-zero with an alpha channel

constexpr ULONG GID_PICTURE = makeDataTypeId('p', 'i', 'c', 't');
constexpr ULONG PMODE_V42 = 0;
constexpr ULONG PMODE_V43 = 1;

// Methods.
constexpr ULONG PDTM_READPIXELARRAY = 0x661;

// Pixel formats of PDTM_READPIXELARRAY.
constexpr ULONG PBPAFMT_RGB = 0;   // 3 bytes: red, green, blue
constexpr ULONG PBPAFMT_RGBA = 1;  // 4 bytes: red, green, blue, alpha

struct BitMapHeader {
    UWORD bmh_Width;
    UWORD bmh_Height;
    WORD bmh_Left;
    WORD bmh_Top;
    UBYTE bmh_Depth;
    UBYTE bmh_Masking;
    UBYTE bmh_Compression;
    UBYTE bmh_Pad;
    UWORD bmh_Transparent;
    UBYTE bmh_XAspect;
    UBYTE bmh_YAspect;
    WORD bmh_PageWidth;
    WORD bmh_PageHeight;
};

// Copies the rectangle (pbpa_Left, pbpa_Top, pbpa_Width, pbpa_Height) of the
// picture into pbpa_PixelData, rows pbpa_PixelArrayMod bytes apart. The part
// of the rectangle outside the picture is left untouched.
struct pdtBlitPixelArray {
    ULONG MethodID;  // PDTM_READPIXELARRAY
    APTR pbpa_PixelData;
    ULONG pbpa_PixelFormat;
    ULONG pbpa_PixelArrayMod;
    ULONG pbpa_Left;
    ULONG pbpa_Top;
    ULONG pbpa_Width;
    ULONG pbpa_Height;
};

// The file is a dos name ("PROGDIR:" resolved). Null when no decoder takes it.
Object* NewDTObjectA(APTR name, const TagItem* attrs);
// Fills the storage that each known tag's ti_Data points at; gives the count filled.
ULONG GetDTAttrsA(Object* object, const TagItem* attrs);
// `message` starts with its method id; gives the method's result (0 for unknown ones).
IPTR DoMethodA(Object* object, const void* message);
void DisposeDTObject(Object* object);  // null is ignored
