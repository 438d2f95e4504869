// The link with the host player: its public port, two signals, the 56-byte
// registration message in public memory and the slots offered to the host.
//
// The message keeps the host's big-endian layout byte for byte, because the
// host reads and writes it in place from another process; the fields are
// therefore written through writeBE32/writeBE16 at their offsets.
//
// Each wait for the host's reply ends shortly after a stop request, and the
// one for the unregistration's reply after two seconds: a host that never
// answers, or is stopped, cannot keep the program from ending.
#include "host/host_link.h"

#include <chrono>
#include <optional>

#include "host/stop_request.h"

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

// How long the shutdown waits for the host to answer the unregistration; a
// host silent for that long is taken as gone.
constexpr ULONG unregistrationReplyMs = 2000;
// How long a wait for the host goes on after a stop request.
constexpr ULONG stopGraceMs = 300;

bool registrationSent = false;
// Sent and not replied to: the host may still read and write the message
// and the slots, so they are neither touched nor freed.
bool messageWithHost = false;

// The message's header as this side made it. The host may have rewritten
// any byte of it in place; what is awaited is always our own reply port.
void writeHeader(UBYTE* m) {
    m[offType] = NT_MESSAGE;
    writeBE32(m + offReplyPort, PublicPortId(replyPort));
    writeBE16(m + offLength, UWORD(registrationLength));
}

// Sends the message and takes the reply. Null when the host went away
// without one, when `limitMs` passed, or soon after a stop request (left
// pending, see stop_request.h): a host that answers at once still gets a
// whole exchange, a silent one keeps the program no more than the grace.
// Window input meanwhile, but for Escape, does not end the wait; it is
// handed back to the window's port for the frame loop.
const UBYTE* sendAndWait(ULONG limitMs) {
    using Clock = std::chrono::steady_clock;
    PutMsg(hostPort, reinterpret_cast<Message*>(registration));
    messageWithHost = true;
    std::optional<Clock::time_point> end;
    if (limitMs != WAIT_FOREVER) end = Clock::now() + std::chrono::milliseconds(limitMs);
    bool stopped = false;
    for (;;) {
        ULONG left = WAIT_FOREVER;
        if (end) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now());
            left = rest.count() > 0 ? ULONG(rest.count()) : 1;
        }
        ULONG received = 0;
        Message* reply = WaitPortFor(replyPort, stopped ? 0 : stopRequestSignals(), left, &received);
        if (received && !stopped && takeStopRequest(received)) {
            stopped = true;
            const auto graceEnd = Clock::now() + std::chrono::milliseconds(stopGraceMs);
            if (!end || graceEnd < *end) end = graceEnd;
        }
        if (reply) {
            messageWithHost = false;
            returnWindowInput();
            return reinterpret_cast<const UBYTE*>(GetMsg(replyPort));
        }
        if (received) continue;
        // Nothing came: the host went away (nobody holds the message now), or the time is up.
        if (!end || Clock::now() < *end) messageWithHost = false;
        returnWindowInput();
        return nullptr;
    }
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
    writeHeader(m);
    writeBE32(m + offSpareSignalMask, spareSignalMask);
    writeBE32(m + offTask, PublicTaskId(ownTask));
    writeBE32(m + offWordSlotA, PublicAddress(hostSlots->hostWordA));
    writeBE32(m + offWordSlotB, PublicAddress(hostSlots->hostWordB));
    writeBE32(m + offHostSignalMask, hostSignalMask);
    writeBE32(m + offBufferSlot, PublicAddress(hostSlots->hostBuffer));
    writeBE32(m + offReserved48, 0);
    writeBE32(m + offSamplesSlot, PublicAddress(hostSlots->hostSamples));

    registrationSent = true;
    const UBYTE* reply = sendAndWait(WAIT_FOREVER);
    hostAccepted = reply ? readBE16(reply + offAccepted) : 0;
    return hostAccepted != 0;
}

void unregisterFromHost() {
    if (registration) {
        if (registrationSent && !messageWithHost) {
            UBYTE* m = registration;
            writeHeader(m);
            for (ULONG off : clearedFields) writeBE32(m + off, 0);
            sendAndWait(unregistrationReplyMs);
            registrationSent = false;
        }
        // One the host still holds goes with the process, which ends next.
        if (!messageWithHost) FreeVec(registration);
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
    if (!messageWithHost) FreeVec(hostSlots);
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
