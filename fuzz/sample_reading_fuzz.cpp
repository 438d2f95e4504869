// libFuzzer target: the visualiser reading what the player wrote. The
// player's arena is mapped read-only as the platform maps it after the
// greeting; the input chooses the address the player left in samplesSlot
// and the bytes of its arena. Each input is resolved and analysed as one
// tick does (currentSampleBlock through ResolvePublicAddress, then
// analyseSoundBlock), and checked against an independent oracle:
//   - a block resolves exactly when its 2048 bytes lie wholly inside one
//     mapped arena (64-bit arithmetic, so no wrap-around hides a fault);
//   - the scene state keeps its ranges: bands 0-64, 0-64, 0-35; spin speed
//     a whole number 1-33; the level peak never below -2; colours at most
//     1.0 and not below -0.02; the colour counter 0-300.
//
// Input: [selector][address: 4 bytes, big-endian][the player's arena bytes]
// selector % 4: 0 the address as it is; 1 an offset into the player's arena;
// 2 an offset into our own arena; 3 null. Bit 2 switches the automatic spin.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_link.h"
#include "loop/analysis.h"
#include "platform/exec/exec_internal.h"
#include "platform/exec/public_memory.h"
#include "state/scene_state.h"
#include "host/stop_request.h"

// No window and no stop requests here: the host link's waits see the host alone.
ULONG stopRequestSignals() { return 0; }
bool takeStopRequest(ULONG) { return false; }
void returnWindowInput() {}

namespace {

constexpr ULONG playerBase = ownerArenaBase;
constexpr ULONG playerArenaBytes = 16384;

UBYTE* playerView = nullptr;  // our writable view of the player's arena
MappedArena playerArena;      // the read-only mapping the platform resolves in

void setUp() {
    execAdoptMainThread();
    hostSlots = static_cast<HostSlots*>(AllocVec(sizeof(HostSlots), MEMF_PUBLIC | MEMF_CLEAR));
    if (!hostSlots) std::abort();
    int fd = memfd_create("fuzz-player", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ftruncate(fd, playerArenaBytes) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        std::abort();
    void* view = mmap(nullptr, playerArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) std::abort();
    playerView = static_cast<UBYTE*>(view);
    std::string why;
    if (!mapArena(fd, playerBase, playerArenaBytes, false, &playerArena, &why)) std::abort();
    addReadableArena(playerArena);
    close(fd);
}

bool fits(uint64_t base, uint64_t size, uint64_t address) {
    return address != 0 && address >= base && address + sampleBlockBytes <= base + size;
}

bool within(const UBYTE* p, const UBYTE* start, uint64_t size) {
    return p >= start && p + sampleBlockBytes <= start + size;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 5) return 0;
    const uint8_t selector = data[0];
    ULONG address = ULONG(data[1]) << 24 | ULONG(data[2]) << 16 | ULONG(data[3]) << 8 | data[4];
    switch (selector % 4) {
    case 1: address = playerBase + address % playerArenaBytes; break;
    case 2: address = publicArenaBase() + address % publicArenaSize(); break;
    case 3: address = 0; break;
    default: break;
    }
    size_t bytes = size - 5 < playerArenaBytes ? size - 5 : playerArenaBytes;
    std::memset(playerView, 0, playerArenaBytes);
    std::memcpy(playerView, data + 5, bytes);
    writeBE32(hostSlots->hostSamples, address);
    sceneState.autoSpin = (selector & 4) ? 0 : 1;

    const UBYTE* block = currentSampleBlock();
    bool inPlayer = fits(playerBase, playerArenaBytes, address);
    bool inOwn = fits(publicArenaBase(), publicArenaSize(), address);
    check((block != nullptr) == (inPlayer || inOwn));
    if (block)
        check(within(block, playerArena.memory, playerArenaBytes) || within(block, arenaMemory(), publicArenaSize()));

    analyseSoundBlock();
    const SceneState& s = sceneState;
    for (const ULONG* bands : {s.leftBands, s.rightBands}) check(bands[0] <= 64 && bands[1] <= 64 && bands[2] <= 35);
    check(s.spinSpeed >= 1.0f && s.spinSpeed <= 33.0f && s.spinSpeed == std::floor(s.spinSpeed));
    check(s.levelPeak >= -2);
    for (float c : {s.boxRed, s.boxGreen, s.boxBlue}) check(c <= 1.0f && c >= -0.0200001f);
    check(s.phaseCounter >= 0 && s.phaseCounter <= 300);
    check(s.colorPhase >= 0 && s.colorPhase <= 2);
    check(std::isfinite(s.spinAngle));
    return 0;
}
