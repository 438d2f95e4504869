/*
 * Exercises the allocator for public memory and the translation between pointers and 32-bit public
 * addresses. AllocVec with MEMF_PUBLIC takes blocks from one arena, PublicAddress turns a pointer
 * into it to a number, and ResolvePublicAddress turns a number and a length back into a pointer or
 * null. The tests share that arena within the process, so blocks are freed before a later test
 * asks for nearly all of it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/exec/exec.h"
#include "platform/exec/public_memory.h"

namespace {
TEST(PublicMemory, AllocatesClearedMemoryWithPublicAddresses) {
    auto a = static_cast<UBYTE*>(AllocVec(56, MEMF_PUBLIC | MEMF_CLEAR));
    auto b = static_cast<UBYTE*>(AllocVec(272, MEMF_PUBLIC | MEMF_CLEAR));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ULONG base = publicArenaBase();
    EXPECT_EQ(base, 0x10000000u) << "a process that owns no port";
    ULONG address = PublicAddress(a);
    EXPECT_GE(address, base);
    EXPECT_EQ(ResolvePublicAddress(address, 56), a);
    // An address inside a block resolves as well, as long as the whole range lies in the arena.
    EXPECT_EQ(ResolvePublicAddress(PublicAddress(b) + 4, 4), b + 4);
    EXPECT_TRUE(b >= a + 56 || b + 272 <= a) << "blocks do not overlap";

    // Freed memory is handed out again, cleared.
    std::memset(a, 0xAB, 56);
    FreeVec(a);
    // The request is smaller than the freed block of 56 bytes, so it fits at the same place; the
    // 0xAB fill before makes the check for zeros mean something.
    auto c = static_cast<UBYTE*>(AllocVec(48, MEMF_PUBLIC | MEMF_CLEAR));
    ASSERT_EQ(c, a) << "first fit reuses the freed block";
    for (int i = 0; i < 48; ++i) ASSERT_EQ(c[i], 0);
    FreeVec(c);
    FreeVec(b);

    int local = 0;
    // Zero stands for "no public address" and is given for the stack, for null and for memory
    // allocated without MEMF_PUBLIC.
    EXPECT_EQ(PublicAddress(&local), 0u);
    EXPECT_EQ(PublicAddress(nullptr), 0u);
    auto privateMemory = static_cast<UBYTE*>(AllocVec(64, MEMF_CLEAR));
    ASSERT_NE(privateMemory, nullptr);
    EXPECT_EQ(privateMemory[63], 0);
    EXPECT_EQ(PublicAddress(privateMemory), 0u);
    FreeVec(privateMemory);
    FreeVec(nullptr);
}

TEST(PublicMemory, ExhaustionGivesNullAndFreeingMergesBlocks) {
    ULONG size = publicArenaSize();
    EXPECT_EQ(AllocVec(size + 1, MEMF_PUBLIC), nullptr);
    // A size this close to 2^32 would wrap to a small one if rounding or a header were added in 32
    // bits.
    EXPECT_EQ(AllocVec(0xFFFFFFFFu, MEMF_PUBLIC), nullptr);
    EXPECT_EQ(AllocVec(0, MEMF_PUBLIC), nullptr);
    APTR half1 = AllocVec(size / 2, MEMF_PUBLIC);
    // The 4096 bytes left over make room for the allocator's own overhead beside the two halves.
    APTR half2 = AllocVec(size / 2 - 4096, MEMF_PUBLIC);
    ASSERT_NE(half1, nullptr);
    ASSERT_NE(half2, nullptr);
    EXPECT_EQ(AllocVec(size / 2, MEMF_PUBLIC), nullptr);
    FreeVec(half1);
    FreeVec(half2);
    // Larger than either half, so it can succeed only when the two freed blocks have become one.
    APTR whole = AllocVec(size - 4096, MEMF_PUBLIC);
    EXPECT_NE(whole, nullptr) << "neighbouring free blocks are merged";
    FreeVec(whole);
}

TEST(PublicMemory, ResolverRefusesEveryRangeNotWhollyInside) {
    ULONG base = publicArenaBase();
    ULONG size = publicArenaSize();
    ULONG end = base + size;  // one past the last byte
    struct Case {
        const char* what;
        ULONG address, length;
        bool inside;
    };
    // Some cases pass a careless 32-bit sum. For "length wraps around", base + 16 + 0xFFFFFFF0
    // comes to base again, which is not past the end; 0xFFFFFFF0 + 0x20 comes to 0x10. An empty
    // range is accepted inside the arena but not at its end.
    const Case cases[] = {
        {"first byte", base, 1, true},
        {"whole arena", base, size, true},
        {"last byte", end - 1, 1, true},
        {"last four bytes", end - 4, 4, true},
        {"empty range inside", base + 8, 0, true},
        {"null address", 0, 4, false},
        {"null address, empty", 0, 0, false},
        {"just before", base - 1, 4, false},
        {"straddles the start", base - 2, 4, false},
        {"one past the end", end, 1, false},
        {"empty at the end", end, 0, false},
        {"straddles the end", end - 2, 4, false},
        {"longer than the arena", base, size + 1, false},
        {"length wraps around", base + 16, 0xFFFFFFF0u, false},
        {"address near the top", 0xFFFFFFF0u, 0x20, false},
        {"largest length", base, 0xFFFFFFFFu, false},
        {"owner arena region", 0x40000000u, 4, false},
    };
    for (const auto& c : cases) {
        const void* p = ResolvePublicAddress(c.address, c.length);
        EXPECT_EQ(p != nullptr, c.inside) << c.what;
    }
}

TEST(PublicMemory, ArenaIsNoFileOthersCanOpen) {
    // An allocation first makes sure the arena is mapped before the list of mappings is read.
    ASSERT_NE(AllocVec(16, MEMF_PUBLIC), nullptr);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool found = false;
    while (std::getline(maps, line)) {
        if (line.find("tumbra-public") == std::string::npos) continue;
        found = true;
        // Linux lists a memfd mapping as "/memfd:" and its name; a file in a folder would show its
        // path instead.
        EXPECT_NE(line.find("/memfd:"), std::string::npos) << line;
    }
    EXPECT_TRUE(found);
}
}
