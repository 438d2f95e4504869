// A plug-in for the tests: the real host link (host/) on the test platform,
// run as its own process against a real player.
//
//   helper_host_link_client register [--read-ms N] [--hold FILE]
//       registers, reads the sample slot every 10 ms for N ms, waits for
//       FILE to exist (when given), unregisters. Prints key=value lines
//       (peak: the largest sample magnitude read; leftpeak, rightpeak: the
//       same of each side).
//   helper_host_link_client malformed KIND
//       sends one hand-made registration with one defect (length, samples,
//       buffer, task) and prints the answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "display/display.h"
#include "host/host_link.h"
#include "loop/analysis.h"
#include "state/scene_state.h"

SceneState sceneState = initialSceneState;
// No window here: only the break is a stop request.
Window* window = nullptr;
ULONG windowSignalMask = 0;

namespace {

void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A block of the test ramp: left counts up by one a frame, right is its
// complement.
bool isRamp(const UBYTE* block) {
    for (ULONG f = 0; f < sampleBlockFrames; ++f) {
        UWORD left = readBE16(block + f * 4), right = readBE16(block + f * 4 + 2);
        if (right != UWORD(~left)) return false;
        if (f > 0 && left != UWORD(readBE16(block + (f - 1) * 4) + 1)) return false;
    }
    return true;
}

int registerAndRead(int readMs, const std::string& hold) {
    bool found = findHostPort();
    say("found=%d", found ? 1 : 0);
    if (!found) return 0;
    bool signals = allocateHostSignals();
    say("signals=%d", signals ? 1 : 0);
    if (!signals) {
        unregisterFromHost();
        return 0;
    }
    bool accepted = registerWithHost();
    say("accepted=%d value=0x%04x", accepted ? 1 : 0, hostAccepted);

    int reads = 0, nonNull = 0, loud = 0, moves = 0, signalled = 0, lastNull = 0, ramps = 0, peak = 0;
    int sidePeak[2] = {0, 0};
    LONG highestLevel = 0;
    ULONG lastAddress = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(readMs);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++reads;
        if (SetSignal(0, hostSignalMask) & hostSignalMask) ++signalled;
        ULONG address = hostSlots ? readBE32(hostSlots->hostSamples) : 0;
        if (address != lastAddress) ++moves;
        lastAddress = address;
        const UBYTE* block = currentSampleBlock();
        lastNull = block ? 0 : 1;
        if (!block) continue;
        ++nonNull;
        if (isRamp(block)) ++ramps;
        analyseSamples(sceneState, block);
        if (sceneState.levelPeak > highestLevel) highestLevel = sceneState.levelPeak;
        bool isLoud = false;
        for (ULONG i = 0; i < sampleBlockBytes; i += 2) {
            const int v = WORD(readBE16(block + i));
            isLoud = isLoud || v > 999 || v < -999;
            peak = std::max(peak, v < 0 ? -v : v);
            sidePeak[i / 2 % 2] = std::max(sidePeak[i / 2 % 2], v < 0 ? -v : v);
        }
        loud += isLoud;
    }
    say("reads=%d nonnull=%d loud=%d moves=%d hostsignals=%d lastnull=%d level=%d ramps=%d peak=%d leftpeak=%d "
        "rightpeak=%d",
        reads, nonNull, loud, moves, signalled, lastNull, int(highestLevel), ramps, peak, sidePeak[0], sidePeak[1]);
    if (!hold.empty())
        while (!exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    unregisterFromHost();
    say("unregistered=1");
    return 0;
}

int sendMalformed(const std::string& kind) {
    MsgPort* port = FindPort(hostPortName);
    say("found=%d", port ? 1 : 0);
    if (!port) return 0;
    BYTE sig = AllocSignal(-1);
    auto* m = static_cast<UBYTE*>(AllocVec(registrationLength, MEMF_PUBLIC | MEMF_CLEAR));
    auto* slots = static_cast<UBYTE*>(AllocVec(272, MEMF_PUBLIC | MEMF_CLEAR));
    MsgPort* reply = CreateMsgPort();
    m[8] = NT_MESSAGE;
    writeBE32(m + 14, PublicPortId(reply));
    writeBE16(m + 18, kind == "length" ? 48 : 56);
    writeBE32(m + 20, 1u << sig);
    writeBE32(m + 24, kind == "task" ? 0x7777u : PublicTaskId(FindTask(nullptr)));
    writeBE32(m + 28, PublicAddress(slots + 4));
    writeBE32(m + 32, PublicAddress(slots + 8));
    writeBE32(m + 40, 1u << sig);
    writeBE32(m + 44, kind == "buffer" ? 0x0FFFFFF0u : PublicAddress(slots + 12));
    writeBE32(m + 52, kind == "samples" ? 0x7FFFFFF0u : PublicAddress(slots));
    PutMsg(port, reinterpret_cast<Message*>(m));
    WaitPort(reply);
    Message* answer = GetMsg(reply);
    say("reply=%d accepted=0x%04x samples=0x%08x", answer ? 1 : 0, readBE16(m + 36), readBE32(slots));
    return 0;
}

}  // namespace

int programMain(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "malformed" && argc > 2) return sendMalformed(argv[2]);
    if (mode != "register") {
        std::fprintf(stderr, "usage: helper_host_link_client register [--read-ms N] [--hold FILE] | malformed KIND\n");
        return 2;
    }
    int readMs = 0;
    std::string hold;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--read-ms")) readMs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--hold")) hold = argv[i + 1];
    }
    return registerAndRead(readMs, hold);
}
