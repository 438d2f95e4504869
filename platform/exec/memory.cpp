// exec: AllocVec/FreeVec and the public arena.
//
// MEMF_PUBLIC memory comes from one arena per process: a sealed memfd of
// arenaBytes, mapped shared, that a connected process can map too. It is
// never a file others can open by name. A port owner's arena is also sealed
// against writing (F_SEAL_FUTURE_WRITE, Linux 5.1 and later) once the owner
// has mapped it: a peer that reopens its descriptor read-write through /proc
// can neither write(), punch holes nor map it writable, while the owner's
// own mapping stays writable. A connecting process's arena is not, as the
// owner writes into it. The allocator's books live outside the arena, so a
// peer that scribbles over shared memory cannot corrupt them. Other memory
// comes from malloc.
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "platform/exec/exec_internal.h"
#include "platform/exec/public_memory.h"
#include "platform/fault/fault.h"

namespace {
constexpr ULONG arenaBytes = 4u << 20;
constexpr ULONG granule = 16;

struct Arena {
    int fd = -1;
    std::atomic<UBYTE*> memory{nullptr};  // set once
    ULONG base = 0;
    std::map<ULONG, ULONG> freeBlocks;  // offset -> size
    std::map<ULONG, ULONG> usedBlocks;
};

std::mutex arenaLock;
bool preferOwnerBase = false;

// Made on first use and never destroyed: the I/O thread may still use them
// while the process runs its exit handlers.
Arena& arenaState() {
    static auto* state = new Arena;
    return *state;
}
std::vector<MappedArena>& readableArenas() {  // owners' arenas mapped read-only here
    static auto* mapped = new std::vector<MappedArena>;
    return *mapped;
}

bool createArena() {
    int fd = memfd_create("tumbra-public", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        std::fprintf(stderr, "tumbra: cannot create public memory: %s\n", std::strerror(errno));
        return false;
    }
    if (ftruncate(fd, arenaBytes) != 0) {
        std::fprintf(stderr, "tumbra: cannot size public memory: %s\n", std::strerror(errno));
        close(fd);
        return false;
    }
    void* memory = mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "tumbra: cannot map public memory: %s\n", std::strerror(errno));
        close(fd);
        return false;
    }
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | (preferOwnerBase ? F_SEAL_FUTURE_WRITE : 0) | F_SEAL_SEAL;
    if (fcntl(fd, F_ADD_SEALS, seals) != 0) {
        std::fprintf(stderr, "tumbra: cannot seal public memory%s: %s\n",
                     preferOwnerBase ? " against writing by others (needs Linux 5.1)" : "", std::strerror(errno));
        munmap(memory, arenaBytes);
        close(fd);
        return false;
    }
    arenaState().fd = fd;
    arenaState().base = preferOwnerBase ? ownerArenaBase : connectingArenaBase;
    arenaState().freeBlocks[0] = arenaBytes;
    arenaState().memory = static_cast<UBYTE*>(memory);  // last: readers without the lock test it
    return true;
}

bool ensureArenaLocked() { return arenaState().memory || createArena(); }

APTR allocPublic(ULONG byteSize) {
    std::lock_guard guard(arenaLock);
    if (!ensureArenaLocked()) return nullptr;
    ULONG size = (byteSize + granule - 1) / granule * granule;
    if (size < byteSize) return nullptr;
    for (auto it = arenaState().freeBlocks.begin(); it != arenaState().freeBlocks.end(); ++it) {
        if (it->second < size) continue;
        ULONG offset = it->first, left = it->second - size;
        arenaState().freeBlocks.erase(it);
        if (left) arenaState().freeBlocks[offset + size] = left;
        arenaState().usedBlocks[offset] = size;
        return arenaState().memory + offset;
    }
    return nullptr;
}

void freePublic(APTR memory) {
    std::lock_guard guard(arenaLock);
    ULONG offset = ULONG(static_cast<UBYTE*>(memory) - arenaState().memory);
    auto used = arenaState().usedBlocks.find(offset);
    if (used == arenaState().usedBlocks.end()) {
        std::fprintf(stderr, "tumbra: FreeVec of public memory that is not allocated\n");
        return;
    }
    ULONG size = used->second;
    arenaState().usedBlocks.erase(used);
    auto next = arenaState().freeBlocks.lower_bound(offset);
    if (next != arenaState().freeBlocks.end() && next->first == offset + size) {
        size += next->second;
        next = arenaState().freeBlocks.erase(next);
    }
    if (next != arenaState().freeBlocks.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += size;
            return;
        }
    }
    arenaState().freeBlocks[offset] = size;
}
}

bool inOwnArena(const void* memory) {
    auto p = static_cast<const UBYTE*>(memory);
    const UBYTE* start = arenaState().memory.load();
    return start && p >= start && p < start + arenaBytes;
}

void execPreferOwnerArena() {
    std::lock_guard guard(arenaLock);
    preferOwnerBase = true;
}

bool ensureArena() {
    std::lock_guard guard(arenaLock);
    return ensureArenaLocked();
}

int arenaFd() { return arenaState().fd; }
ULONG arenaPublicBase() { return arenaState().base; }
ULONG arenaSize() { return arenaState().memory ? arenaBytes : 0; }
const UBYTE* arenaMemory() { return arenaState().memory; }

APTR AllocVec(ULONG byteSize, ULONG attributes) {
    if (byteSize == 0 || PLATFORM_FAILS("AllocVec")) return nullptr;
    APTR memory;
    if (attributes & MEMF_PUBLIC) {
        memory = allocPublic(byteSize);
        if (memory && (attributes & MEMF_CLEAR)) std::memset(memory, 0, byteSize);
    } else {
        memory = (attributes & MEMF_CLEAR) ? std::calloc(1, byteSize) : std::malloc(byteSize);
    }
    return memory;
}

void FreeVec(APTR memory) {
    if (!memory) return;
    if (inOwnArena(memory)) freePublic(memory);
    else std::free(memory);
}

ULONG PublicAddress(const void* memory) {
    if (!inOwnArena(memory)) return 0;
    return arenaState().base + ULONG(static_cast<const UBYTE*>(memory) - arenaState().memory);
}

const void* ResolvePublicAddress(ULONG address, ULONG size) {
    std::lock_guard guard(arenaLock);
    if (arenaState().memory && publicRangeInside(arenaState().base, arenaBytes, address, size))
        return arenaState().memory + (address - arenaState().base);
    for (const auto& mapped : readableArenas())
        if (publicRangeInside(mapped.base, mapped.size, address, size)) return mapped.memory + (address - mapped.base);
    return nullptr;
}

bool mapArena(int fd, ULONG base, ULONG size, bool writable, MappedArena* out, std::string* why) {
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "not shared memory";
        return false;
    }
    if (size < 4096 || size > maxPeerArenaBytes || ULONG(info.st_size) != size || info.st_size != off_t(size)) {
        *why = "arena size does not match";
        return false;
    }
    if (base == 0 || ULONG(base + size) < base) {
        *why = "arena address out of range";
        return false;
    }
    // A peer that could shrink its arena would make our reads fault.
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) {
        *why = "arena is not sealed against shrinking";
        return false;
    }
    int protection = PROT_READ | (writable ? PROT_WRITE : 0);
    void* memory = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        *why = std::strerror(errno);
        return false;
    }
    *out = {static_cast<UBYTE*>(memory), base, size, writable};
    return true;
}

void addReadableArena(const MappedArena& mapped) {
    std::lock_guard guard(arenaLock);
    readableArenas().push_back(mapped);
}

void removeReadableArena(const UBYTE* memory) {
    std::lock_guard guard(arenaLock);
    std::erase_if(readableArenas(), [memory](const MappedArena& m) { return m.memory == memory; });
}

bool arenaRangesOverlap(ULONG base, ULONG size) {
    std::lock_guard guard(arenaLock);
    auto overlaps = [&](ULONG otherBase, ULONG otherSize) {
        return uint64_t(base) < uint64_t(otherBase) + otherSize && uint64_t(otherBase) < uint64_t(base) + size;
    };
    if (arenaState().memory && overlaps(arenaState().base, arenaBytes)) return true;
    for (const auto& mapped : readableArenas())
        if (overlaps(mapped.base, mapped.size)) return true;
    return false;
}

ULONG publicArenaBase() {
    std::lock_guard guard(arenaLock);
    return ensureArenaLocked() ? arenaState().base : 0;
}
ULONG publicArenaSize() { return arenaBytes; }
