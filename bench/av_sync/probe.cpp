// av_sync_probe: a visualiser that only watches. It registers with the
// running player through the real host link, reads the sample slot every
// quarter millisecond, and for each click prints when the player says it is
// heard, on the steady clock: "click NANOSECONDS".
//
//   av_sync_probe SECONDS [RATE]
//
// The published block starts at the frame the player says is heard at the
// moment it is published; a click whose first loud sample is frame k of the
// block is therefore heard k frames later. A click is the first sample
// louder than a quarter of full scale after 200 ms without one, as the
// monitor recorder counts it. The probe sees a block at most a quarter
// millisecond after it is published.
//
// Limits: left channel only; RATE (44100) must be the rate being played.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/host_link.h"
#include "platform/exec/exec.h"
#include "display/display.h"

// No window here: only the break is a stop request.
Window* window = nullptr;
ULONG windowSignalMask = 0;

namespace {

constexpr int threshold = 32768 / 4;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first loud frame of the block, or -1.
int firstLoud(const UBYTE* block) {
    for (ULONG f = 0; f < sampleBlockFrames; ++f) {
        int v = WORD(readBE16(block + f * 4));
        if (v >= threshold || v <= -threshold) return int(f);
    }
    return -1;
}

}  // namespace

int programMain(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: av_sync_probe SECONDS [RATE]\n");
        return 2;
    }
    double seconds = std::atof(argv[1]);
    int rate = argc > 2 ? std::atoi(argv[2]) : 44100;
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

    // The player may still be starting.
    while (!findHostPort()) {
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "av_sync_probe: no player port\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!allocateHostSignals() || !registerWithHost()) {
        std::fprintf(stderr, "av_sync_probe: the player did not accept the registration\n");
        unregisterFromHost();
        return 1;
    }
    std::printf("registered\n");
    std::fflush(stdout);

    ULONG lastAddress = 0;
    int64_t lastLoud = 0, clicks = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(250));
        ULONG address = readBE32(hostSlots->hostSamples);
        if (address == lastAddress) continue;
        int64_t seen = nowNs();
        lastAddress = address;
        const UBYTE* block = currentSampleBlock();
        if (!block) continue;
        int k = firstLoud(block);
        if (k < 0) continue;
        if (seen - lastLoud >= 200000000) {
            std::printf("click %lld\n", (long long)(seen + int64_t(k) * 1000000000 / rate));
            std::fflush(stdout);
            ++clicks;
        }
        lastLoud = seen;
    }
    unregisterFromHost();
    std::printf("probe saw %lld clicks\n", (long long)clicks);
    return 0;
}
