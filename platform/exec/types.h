// Tumbra platform layer: the basic types every service shares.
//
// The program is written against a 32-bit big-endian platform's names. These
// are our own declarations of them for Linux (x86-64 and others): integer
// widths are kept, pointers are native. Where a record must keep the
// platform's exact byte layout (a message that crosses processes), the code
// reads and writes bytes with the helpers below instead of using a struct.
#pragma once

#include <cstddef>
#include <cstdint>

using ULONG = uint32_t;
using LONG = int32_t;
using UWORD = uint16_t;
using WORD = int16_t;
using UBYTE = uint8_t;
using BYTE = int8_t;
using BOOL = int16_t;
using APTR = void*;
using STRPTR = char*;
using CONST_STRPTR = const char*;
using IPTR = uintptr_t;  // an integer wide enough for a pointer (tag data)
using BPTR = intptr_t;   // a file handle of dos; 0 is none

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Tag lists (utility.library on the original platform).
using Tag = ULONG;
struct TagItem {
    Tag ti_Tag;
    IPTR ti_Data;
};
constexpr Tag TAG_DONE = 0;
constexpr Tag TAG_END = 0;
constexpr Tag TAG_IGNORE = 1;
constexpr Tag TAG_USER = 0x80000000u;

// Big-endian access to public memory, whose layout is the original
// platform's on every host.
inline ULONG readBE32(const void* p) {
    auto b = static_cast<const UBYTE*>(p);
    return (ULONG(b[0]) << 24) | (ULONG(b[1]) << 16) | (ULONG(b[2]) << 8) | ULONG(b[3]);
}
inline UWORD readBE16(const void* p) {
    auto b = static_cast<const UBYTE*>(p);
    return UWORD((b[0] << 8) | b[1]);
}
inline void writeBE32(void* p, ULONG v) {
    auto b = static_cast<UBYTE*>(p);
    b[0] = UBYTE(v >> 24);
    b[1] = UBYTE(v >> 16);
    b[2] = UBYTE(v >> 8);
    b[3] = UBYTE(v);
}
inline void writeBE16(void* p, UWORD v) {
    auto b = static_cast<UBYTE*>(p);
    b[0] = UBYTE(v >> 8);
    b[1] = UBYTE(v);
}
