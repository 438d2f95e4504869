// libFuzzer target for the picture decoder: any bytes, through the file
// path the loader uses (NewDTObjectA on a file), then every attribute, both
// pixel-array formats and the palette rows, the way loadPicture reads them.
// Built with clang when TUMBRA_FUZZ is on; run by fuzz/run-fuzzers.sh (and
// alone by scripts/fuzz-picture.sh).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/datatypes/datatypes.h"
#include "platform/dos/dos.h"
#include "platform/graphics/graphics.h"

// The decoder names its file through dos; here the names are native already.
std::string dosNativePath(CONST_STRPTR name) { return name; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int file = memfd_create("fuzz-picture", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    if (file < 0 || ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != ssize_t(size)) return 0;

    const TagItem creation[] = {{DTA_GroupID, GID_PICTURE}, {PDTA_DestMode, PMODE_V43}, {PDTA_Remap, 0}, {TAG_DONE, 0}};
    Object* object = NewDTObjectA(const_cast<char*>(path.c_str()), creation);
    if (!object) return 0;
    ULONG* colours = nullptr;
    ULONG colourCount = 0, alpha = 0;
    BitMapHeader* header = nullptr;
    BitMap* bitMap = nullptr;
    const TagItem attributes[] = {
        {PDTA_CRegs, IPTR(&colours)}, {PDTA_NumColors, IPTR(&colourCount)}, {PDTA_BitMapHeader, IPTR(&header)},
        {PDTA_BitMap, IPTR(&bitMap)}, {PDTA_AlphaChannel, IPTR(&alpha)},    {TAG_DONE, 0},
    };
    if (GetDTAttrsA(object, attributes) != 5 || !header || !bitMap) std::abort();
    const ULONG width = header->bmh_Width, height = header->bmh_Height;
    std::vector<UBYTE> buffer(size_t(width) * height * 4);
    for (ULONG format : {PBPAFMT_RGB, PBPAFMT_RGBA}) {
        pdtBlitPixelArray message{
            PDTM_READPIXELARRAY, buffer.data(), format, width * (format == PBPAFMT_RGBA ? 4 : 3), 0, 0, width, height};
        DoMethodA(object, &message);
    }
    if (header->bmh_Depth <= 8) {
        // Every colour number a palette picture holds, read as the loader does.
        BitMap* row = AllocBitMap(width, 1, header->bmh_Depth, BMF_CLEAR, nullptr);
        RastPort picturePort{bitMap, nullptr}, rowPort{row, nullptr};
        std::vector<UBYTE> line((width + 15) & ~15u);
        unsigned long sum = 0;
        for (ULONG y = 0; row && y < height; ++y) {
            ReadPixelLine8(&picturePort, 0, UWORD(y), UWORD(width), line.data(), &rowPort);
            for (ULONG x = 0; x < width; ++x) sum += line[x] < colourCount ? colours[3 * line[x]] >> 24 : 0;
        }
        FreeBitMap(row);
        if (sum == 0xdeadbeef) std::puts("");  // keeps the reads
    }
    DisposeDTObject(object);
    return 0;
}
