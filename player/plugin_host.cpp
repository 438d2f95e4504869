// Serving plug-ins. Everything a message carries comes from another process
// and is checked before use: the message itself and every address in it
// must lie wholly inside the sender's arena, the task must be one of the
// sender's, and the length must be 56. What fails is rejected (accepted 0)
// and replied like everything else. The registered plug-in's slot and task
// are used only inside an ObtainPeerMemory section, after PeerConnected:
// the plug-in may leave at any moment, and its memory goes once no section
// is open.
#include "player/plugin_host.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/exec/public_memory.h"
#include "player/playback.h"
#include "player/player_options.h"
#include "player/status_line.h"
#include "text/shown_text.h"
#include "wire/plugin_port.h"

namespace {

using namespace registration_layout;

struct RegisteredPlugin {
    bool registered = false;
    PeerId peer = 0;
    const UBYTE* message = nullptr;  // its registration, to know its unregistration
    UBYTE* samplesSlot = nullptr;
    Task* task = nullptr;
    ULONG signalMask = 0;
    uint64_t signalledFrame = 0;
};

MsgPort* port = nullptr;
UBYTE* blocks[2] = {nullptr, nullptr};
int currentBlock = 0;
RegisteredPlugin plugin;
std::atomic<uint64_t> publishedStart{0};
std::atomic<int> blockPeak{0};
FILE* messageLog = nullptr;

// The 56 bytes of a message from `peer`, or null unless all of them lie in
// its arena. exec hands over a pointer into the mapping; its public address
// is found from the mapping's start.
UBYTE* peerMessageBytes(PeerId peer, Message* msg) {
    auto* base = static_cast<UBYTE*>(ResolvePeerAddress(peer, connectingArenaBase, 1));
    if (!base) return nullptr;
    auto* at = reinterpret_cast<UBYTE*>(msg);
    if (at < base || uintptr_t(at - base) > 0xFFFFFFFFu - connectingArenaBase) return nullptr;
    ULONG address = connectingArenaBase + ULONG(at - base);
    auto* bytes = static_cast<UBYTE*>(ResolvePeerAddress(peer, address, registrationLength));
    return bytes == at ? bytes : nullptr;
}

void logMessage(const UBYTE* bytes, const char* verdict) {
    if (!messageLog) return;
    if (bytes)
        for (ULONG i = 0; i < registrationLength; ++i) std::fprintf(messageLog, "%02x", bytes[i]);
    else std::fputc('-', messageLog);
    std::fprintf(messageLog, " %s\n", verdict);
    std::fflush(messageLog);
}

void storeSamplesAddress(UBYTE* slot, ULONG address) {
    UBYTE be[4];
    writeBE32(be, address);
    ULONG raw;
    std::memcpy(&raw, be, 4);
    // One 32-bit store, released after the block it names was filled, when
    // the slot allows it; the plug-in reads it with one load.
    if (reinterpret_cast<uintptr_t>(slot) % 4 == 0)
        __atomic_store(reinterpret_cast<ULONG*>(slot), &raw, __ATOMIC_RELEASE);
    else std::memcpy(slot, be, 4);
}

ULONG blockAddressFor(int index) {
#ifdef TUMBRA_PLAYER_TESTING
    // A block that starts inside the arena and runs past its end.
    if (playerOptions.samplesOutsideArena) return publicArenaBase() + publicArenaSize() - 1024;
#endif
    return PublicAddress(blocks[index]);
}

void releasePlugin() { plugin = RegisteredPlugin{}; }

bool isUnregistration(const UBYTE* m) {
    for (ULONG off : clearedFields)
        if (readBE32(m + off) != 0) return false;
    return true;
}

// Returns the verdict for the log.
const char* handleMessage(PeerId peer, UBYTE* m) {
    if (readBE16(m + offLength) != registrationLength) {
        writeBE16(m + offAccepted, 0);
        return "rejected: length";
    }
    if (isUnregistration(m)) {
        if (plugin.registered && plugin.peer == peer && plugin.message == m) {
            releasePlugin();
            return "unregistered";
        }
        return "unregistration of no registered plug-in";
    }
    Task* task = PeerTask(peer, readBE32(m + offTask));
    UBYTE* samplesSlot = static_cast<UBYTE*>(ResolvePeerAddress(peer, readBE32(m + offSamplesSlot), 4));
    bool addressesInside = samplesSlot && ResolvePeerAddress(peer, readBE32(m + offWordSlotA), 4) &&
                           ResolvePeerAddress(peer, readBE32(m + offWordSlotB), 4) &&
                           ResolvePeerAddress(peer, readBE32(m + offBufferSlot), bufferSlotBytes);
    if (!task || !addressesInside) {
        writeBE16(m + offAccepted, 0);
        return task ? "rejected: address outside the sender's memory" : "rejected: unknown task";
    }
    if (plugin.registered && PeerConnected(plugin.peer)) {
        writeBE16(m + offAccepted, 0);
        return "rejected: another plug-in is registered";
    }
    plugin.registered = true;
    plugin.peer = peer;
    plugin.message = m;
    plugin.samplesSlot = samplesSlot;
    plugin.task = task;
    plugin.signalMask = readBE32(m + offHostSignalMask);
    plugin.signalledFrame = publishedStart.load();
    storeSamplesAddress(samplesSlot, blockAddressFor(currentBlock));
    writeBE16(m + offAccepted, playerOptions.acceptValue);
    return "accepted";
}

}  // namespace

bool openPluginPort() {
    if (!playerOptions.logMessages.empty()) {
        messageLog = std::fopen(playerOptions.logMessages.c_str(), "a");
        if (!messageLog) {
            playerMessage("tumbra-player: %s: %s", text::shownName(playerOptions.logMessages).c_str(),
                          std::strerror(errno));
            return false;
        }
    }
    port = CreateMsgPort();
    if (!port) {
        playerMessage("tumbra-player: cannot create a message port");
        return false;
    }
    port->mp_Node.ln_Name = const_cast<char*>(hostPortName);
    // exec has said why on stderr (another player owns the port, or the port
    // folder is not private).
    if (!AddPortChecked(port)) {
        playerMessage("tumbra-player: cannot offer \"%s\"", hostPortName);
        DeleteMsgPort(port);
        port = nullptr;
        closePluginPort();
        return false;
    }
    for (UBYTE*& b : blocks) {
        b = static_cast<UBYTE*>(AllocVec(sampleBlockBytes, MEMF_PUBLIC | MEMF_CLEAR));
        if (!b) {
            playerMessage("tumbra-player: out of public memory for the sample blocks");
            closePluginPort();
            return false;
        }
    }
    return true;
}

void closePluginPort() {
    ObtainPeerMemory();
    if (plugin.registered && PeerConnected(plugin.peer)) {
        // The plug-in outlives us: leave it reading silence, not a frozen block.
        for (UBYTE* b : blocks)
            if (b) std::memset(b, 0, sampleBlockBytes);
        storeSamplesAddress(plugin.samplesSlot, 0);
    }
    ReleasePeerMemory();
    releasePlugin();
    if (port) {
        RemPort(port);
        servePluginPort();
        DeleteMsgPort(port);
        port = nullptr;
    }
    for (UBYTE*& b : blocks) {
        FreeVec(b);
        b = nullptr;
    }
    if (messageLog) std::fclose(messageLog);
    messageLog = nullptr;
}

ULONG pluginPortMask() { return port ? 1u << port->mp_SigBit : 0; }

void servePluginPort() {
    ObtainPeerMemory();
    if (plugin.registered && !PeerConnected(plugin.peer)) releasePlugin();
    while (Message* msg = GetMsg(port)) {
        PeerId peer = MessagePeer(msg);
        UBYTE* m = peer ? peerMessageBytes(peer, msg) : nullptr;
        if (!m) {
            logMessage(nullptr, "rejected: not a whole message in the sender's memory");
        } else {
            UBYTE arrived[registrationLength];
            std::memcpy(arrived, m, registrationLength);
            const char* verdict = handleMessage(peer, m);
            logMessage(arrived, verdict);
        }
        ReplyMsg(msg);
    }
    ReleasePeerMemory();
}

void publishBlock(uint64_t heard, bool silent) {
    int16_t frames[blockFrames * 2];
    if (silent) std::memset(frames, 0, sizeof frames);
    else readFrames(heard, frames, blockFrames);
    int next = 1 - currentBlock;
    UBYTE* b = blocks[next];
    int peak = 0;
    for (int i = 0; i < blockFrames * 2; ++i) {
        writeBE16(b + i * 2, UWORD(frames[i]));
        int v = frames[i] < 0 ? -int(frames[i]) : frames[i];
        if (v > peak) peak = v;
    }
    currentBlock = next;
    publishedStart = heard;
    blockPeak = peak;
    ObtainPeerMemory();
    if (plugin.registered && !PeerConnected(plugin.peer)) releasePlugin();
    if (plugin.registered) {
        storeSamplesAddress(plugin.samplesSlot, blockAddressFor(next));
        if (heard >= plugin.signalledFrame + blockFrames) {
            plugin.signalledFrame = heard;
            Signal(plugin.task, plugin.signalMask);
        }
    }
    ReleasePeerMemory();
}

bool pluginConnected() { return plugin.registered; }
int lastBlockPeak() { return blockPeak; }
uint64_t publishedFrame() { return publishedStart; }
