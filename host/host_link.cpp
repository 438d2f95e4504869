// The link with the host player: its public port, two signals, the 56-byte
// registration message in public memory and the slots offered to the host.
//
// The message keeps the host's big-endian layout byte for byte, because the
// host reads and writes it in place from another process; the fields are
// therefore written through writeBE32/writeBE16 at their offsets.
#include "host/host_link.h"
#include "host/registration.h"

MsgPort* hostPort = nullptr;
BYTE spareSignal = -1;
BYTE hostSignal = -1;
ULONG spareSignalMask = 0;
ULONG hostSignalMask = 0;
Task* ownTask = nullptr;
UBYTE* registration = nullptr;
MsgPort* replyPort = nullptr;
UWORD hostAccepted = 0;
HostSlots* hostSlots = nullptr;

namespace {

using namespace registration_layout;

bool registrationSent = false;

// Sends the message and takes the reply; null when the host went away
// without one.
const UBYTE* sendAndWait() {
    PutMsg(hostPort, reinterpret_cast<Message*>(registration));
    WaitPort(replyPort);
    return reinterpret_cast<const UBYTE*>(GetMsg(replyPort));
}

}  // namespace

bool findHostPort() {
    hostPort = nullptr;
    hostPort = FindPort(hostPortName);
    return hostPort != nullptr;
}

bool allocateHostSignals() {
    spareSignal = AllocSignal(-1);
    hostSignal = AllocSignal(-1);
    ownTask = FindTask(nullptr);
    return spareSignal != -1 && hostSignal != -1;
}

bool registerWithHost() {
    hostSignalMask = 1u << hostSignal;
    spareSignalMask = 1u << spareSignal;

    registration = static_cast<UBYTE*>(AllocVec(registrationLength, MEMF_PUBLIC | MEMF_CLEAR));
    if (!registration) return false;
    replyPort = CreateMsgPort();
    if (!replyPort) return false;
    // The slots must be public too: the host writes samplesSlot from its side.
    hostSlots = static_cast<HostSlots*>(AllocVec(sizeof(HostSlots), MEMF_PUBLIC | MEMF_CLEAR));
    if (!hostSlots) return false;

    UBYTE* m = registration;
    m[offType] = NT_MESSAGE;
    writeBE32(m + offReplyPort, PublicPortId(replyPort));
    writeBE16(m + offLength, UWORD(registrationLength));
    writeBE32(m + offSpareSignalMask, spareSignalMask);
    writeBE32(m + offTask, PublicTaskId(ownTask));
    writeBE32(m + offWordSlotA, PublicAddress(hostSlots->hostWordA));
    writeBE32(m + offWordSlotB, PublicAddress(hostSlots->hostWordB));
    writeBE32(m + offHostSignalMask, hostSignalMask);
    writeBE32(m + offBufferSlot, PublicAddress(hostSlots->hostBuffer));
    writeBE32(m + offReserved48, 0);
    writeBE32(m + offSamplesSlot, PublicAddress(hostSlots->hostSamples));

    registrationSent = true;
    const UBYTE* reply = sendAndWait();
    hostAccepted = reply ? readBE16(reply + offAccepted) : 0;
    return hostAccepted != 0;
}

void unregisterFromHost() {
    if (registration) {
        if (registrationSent) {
            UBYTE* m = registration;
            for (ULONG off : clearedFields) writeBE32(m + off, 0);
            sendAndWait();
            registrationSent = false;
        }
        FreeVec(registration);
        registration = nullptr;
    }
    if (replyPort) {
        DeleteMsgPort(replyPort);
        replyPort = nullptr;
    }
    if (spareSignal != -1) FreeSignal(spareSignal);
    if (hostSignal != -1) FreeSignal(hostSignal);
    spareSignal = -1;
    hostSignal = -1;
    // The host uses none of the slots once it has replied (or is gone).
    FreeVec(hostSlots);
    hostSlots = nullptr;
}

const UBYTE* currentSampleBlock() {
    if (!hostSlots) return nullptr;
    // One 32-bit load, so a host rewriting the slot never gives a torn address;
    // acquire pairs with the host's release store after it filled the block.
    ULONG raw;
    __atomic_load(reinterpret_cast<ULONG*>(hostSlots->hostSamples), &raw, __ATOMIC_ACQUIRE);
    ULONG address = readBE32(&raw);
    if (address == 0) return nullptr;
    return static_cast<const UBYTE*>(ResolvePublicAddress(address, sampleBlockBytes));
}
