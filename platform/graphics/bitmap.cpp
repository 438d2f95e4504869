// graphics: bitmaps in plain memory, drawing ports, palette pixel reads.
//
// Platform: any; plain heap memory, no display memory. A bitmap of depth 1 to
// 8 is chunky (one colour number per byte); depth 9 to 32 holds one
// native-endian 0xAARRGGBB word per pixel. Rows are padded to 16 bytes so
// that readers may fetch whole 16-byte lines. A 32-bit BMF_DISPLAYABLE
// bitmap gets display memory from the window system where it offers it (a
// segment the display server reads from, so showing it copies nothing),
// else plain memory like every other bitmap; the friend bitmap and the
// BMF_INTERLEAVED/BMF_MINPLANES flags change nothing. Memory is always
// cleared, BMF_CLEAR or not.
#include <cstdlib>
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/graphics/graphics.h"
#include "platform/libraries/standins.h"
#include "platform/window_system.h"

namespace {
// A bitmap larger than this (bytes of pixels) is refused rather than
// attempted: it cannot be meant, and a multi-gigabyte calloc would only
// succeed lazily and fail later.
constexpr size_t maximumPixelBytes = size_t(1) << 30;
int graphicsUsers = 0;
}

bool graphicsStart() {
    ++graphicsUsers;
    return true;
}

void graphicsStop() {
    if (graphicsUsers > 0) --graphicsUsers;
}

BitMap* AllocBitMap(ULONG sizeX, ULONG sizeY, ULONG depth, ULONG flags, const BitMap* friendBitMap) {
    if (PLATFORM_FAILS("AllocBitMap")) return nullptr;
    if (depth == 0 || depth > 32) return nullptr;
    const size_t bytesPerPixel = depth <= 8 ? 1 : 4;
    const size_t stride = (size_t(sizeX) * bytesPerPixel + 15) & ~size_t(15);
    // Rows is 16 bits wide, so is the height.
    if (sizeX > 0x7fffffffu || sizeY > 0xffffu) return nullptr;
    if (sizeY != 0 && stride > maximumPixelBytes / sizeY) return nullptr;
    const size_t pixelBytes = stride * sizeY;

    auto bitMap = static_cast<BitMap*>(std::calloc(1, sizeof(BitMap)));
    if (!bitMap) return nullptr;
    if ((flags & BMF_DISPLAYABLE) && bytesPerPixel == 4 && pixelBytes > 0)
        bitMap->Pixels = windowSystemAllocDisplayMemory(stride, sizeY, &bitMap->DisplayMemory);
    // A zero-sized bitmap still gets a valid (empty) pixel pointer.
    if (!bitMap->Pixels) bitMap->Pixels = static_cast<UBYTE*>(std::calloc(pixelBytes ? pixelBytes : 16, 1));
    if (!bitMap->Pixels) {
        std::free(bitMap);
        return nullptr;
    }
    bitMap->BytesPerRow = stride <= 0xffff ? UWORD(stride) : UWORD(0xfff0);
    bitMap->Rows = UWORD(sizeY);
    bitMap->Flags = UBYTE(flags);
    bitMap->Depth = UBYTE(depth);
    bitMap->Width = sizeX;
    bitMap->BytesPerPixel = ULONG(bytesPerPixel);
    bitMap->Stride = ULONG(stride);
    PLATFORM_TRACE("AllocBitMap %u %u %u", unsigned(sizeX), unsigned(sizeY), unsigned(depth));
    return bitMap;
}

void FreeBitMap(BitMap* bitMap) {
    if (!bitMap) return;
    PLATFORM_TRACE("FreeBitMap");
    if (bitMap->DisplayMemory) windowSystemFreeDisplayMemory(bitMap->DisplayMemory);
    else std::free(bitMap->Pixels);
    std::free(bitMap);
}

void InitRastPort(RastPort* rastPort) {
    if (!rastPort) return;
    std::memset(rastPort, 0, sizeof *rastPort);
}

ULONG GetVPModeID(const ViewPort* viewPort) {
    // INVALID_ID of the display database.
    return viewPort ? viewPort->vp_ModeID : 0xffffffffu;
}

LONG ReadPixelLine8(RastPort* rastPort, UWORD xStart, UWORD yStart, UWORD width, UBYTE* array, RastPort* tempRP) {
    // The temporary port is part of the call's contract (it is the scratch
    // row on planar hardware); chunky memory needs no scratch, so only its
    // presence is checked.
    if (!rastPort || !rastPort->BitMap || !array || !tempRP || !tempRP->BitMap) return 0;
    const BitMap* bitMap = rastPort->BitMap;
    if (bitMap->BytesPerPixel != 1 || yStart >= bitMap->Rows || xStart >= bitMap->Width) return 0;
    ULONG count = width;
    if (count > bitMap->Width - xStart) count = bitMap->Width - xStart;
    std::memcpy(array, bitMap->Pixels + size_t(yStart) * bitMap->Stride + xStart, count);
    return LONG(count);
}
