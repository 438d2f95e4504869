// graphics: bitmaps, drawing ports, the copy into a window, palette pixels.
//
// Bitmaps are plain memory: chunky, one byte per pixel (a colour number) for
// depth 8 or less, and 32-bit pixels otherwise, stored as one native-endian
// 0xAARRGGBB word per pixel (bytes B, G, R, A on little-endian machines),
// rows top first, `Stride` bytes apart (a multiple of 16; `BytesPerRow`
// holds the same where it fits 16 bits). Memory is always cleared. Heights
// are limited to 65535 rows (`Rows`). Every bitmap can be shown; a 32-bit
// BMF_DISPLAYABLE one is put in display memory where the window system has
// it (shared with the display server, which then reads the frame from the
// bitmap itself), else in plain memory. The friend bitmap changes nothing. BltBitMapRastPort copies
// into the window through the window system (windowSystemPresent in
// platform/window_system.h), converting when formats differ.
#pragma once

#include "platform/exec/types.h"

struct Window;
struct WindowSystemMemory;

constexpr ULONG BMF_CLEAR = 1u << 0;
constexpr ULONG BMF_DISPLAYABLE = 1u << 1;
constexpr ULONG BMF_INTERLEAVED = 1u << 2;
constexpr ULONG BMF_STANDARD = 1u << 3;
constexpr ULONG BMF_MINPLANES = 1u << 4;

struct BitMap {
    UWORD BytesPerRow;
    UWORD Rows;
    UBYTE Flags;
    UBYTE Depth;
    UWORD pad;
    // This platform's own fields.
    ULONG Width;
    ULONG BytesPerPixel;  // 1 (chunky colour numbers) or 4 (0xAARRGGBB)
    ULONG Stride;         // bytes per row of Pixels (BytesPerRow can't hold wide 32-bit rows)
    // Where the pixels lie now. A bitmap in display memory may find them
    // moved, what they hold kept, after it was copied into a window: read
    // Pixels again after each BltBitMapRastPort.
    UBYTE* Pixels;
    // The display memory Pixels lie in (windowSystemAllocDisplayMemory);
    // null for plain memory.
    struct WindowSystemMemory* DisplayMemory;
};

struct RastPort {
    struct BitMap* BitMap;  // "struct": the member shares the record's name
    Window* rp_Window;      // the window this port draws into, when it is a window's port
};

struct ViewPort {
    ULONG vp_ModeID;  // the display mode id of the screen (see cybergraphics)
};

BitMap* AllocBitMap(ULONG sizeX, ULONG sizeY, ULONG depth, ULONG flags, const BitMap* friendBitMap);
void FreeBitMap(BitMap* bitMap);
void InitRastPort(RastPort* rastPort);
ULONG GetVPModeID(const ViewPort* viewPort);
// Reads the colour numbers of `width` pixels of row y from (x, y) into
// `array`, one byte each; `tempRP` is a port whose bitmap is one row of at
// least that width. Gives the number of pixels read: fewer at the bitmap's
// right edge, none below its last row or from a 32-bit bitmap.
LONG ReadPixelLine8(RastPort* rastPort, UWORD xStart, UWORD yStart, UWORD width, UBYTE* array, RastPort* tempRP);
// Copies a rectangle of `src` into the drawing port; minterm 0xC0 is a plain copy.
void BltBitMapRastPort(const BitMap* src, WORD xSrc, WORD ySrc, RastPort* destRP, WORD xDest, WORD yDest, WORD xSize,
                       WORD ySize, UBYTE minterm);
