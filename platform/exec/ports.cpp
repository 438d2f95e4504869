// exec: message ports and messages inside this process.
//
// A port is a queue guarded by execLock; queuing raises the port's signal on
// its task. A message is either a native Message (timer requests, window
// messages) or lies in this process's public arena with the 20-byte
// big-endian header of public_message.h; the address tells which. Messages
// from other processes and proxy ports are handled in public_ports.cpp.
#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "platform/exec/exec_internal.h"
#include "platform/exec/public_message.h"
#include "platform/fault/fault.h"

namespace {
// The map is allocated on first use and never freed, so a call made while static objects are being
// destroyed still finds it.
std::unordered_map<ULONG, MsgPort*>& ports() {  // every live port by id, under execLock
    static auto* all = new std::unordered_map<ULONG, MsgPort*>;
    return *all;
}
// Ids count up and are not handed out again when a port is deleted, so a late reply to a deleted
// port finds nothing rather than a newer port.
ULONG nextPortId = 0x100;

void setType(Message* message, UBYTE type) {
    if (inOwnArena(message)) reinterpret_cast<UBYTE*>(message)[public_message::offType] = type;
    else message->mn_Node.ln_Type = type;
}
}

// The caller holds execLock. Null stands for an id that names no live port.
MsgPort* portById(ULONG id) {
    auto found = ports().find(id);
    return found == ports().end() ? nullptr : found->second;
}

ULONG PublicPortId(MsgPort* port) { return port && port->mp_Private ? port->mp_Private->id : 0; }

// Callers gather the signal under execLock and raise it after letting the lock go.
void raise(const PendingSignal& pending) {
    if (pending.task && pending.mask) raiseSignals(pending.task, pending.mask);
}

// The caller holds execLock. Only the pointer is queued, so the message must stay valid until it
// is taken off. Signal bit 17, for example, gives the mask 0x20000.
PendingSignal queueAtPort(MsgPort* port, Message* message) {
    port->mp_Private->queue.push_back(message);
    return {port->mp_SigTask, 1u << port->mp_SigBit};
}

// The count makes one later wait on the port return null, and the signal wakes a task already
// waiting so that it sees the count.
PendingSignal abandonReply(MsgPort* port) {
    if (!port || port->mp_Private->kind != PortKind::local) return {};
    port->mp_Private->abandoned++;
    return {port->mp_SigTask, 1u << port->mp_SigBit};
}

MsgPort* CreateMsgPort() {
    if (PLATFORM_FAILS("CreateMsgPort")) return nullptr;
    BYTE bit = AllocSignal(-1);
    if (bit < 0) return nullptr;
    auto port = new MsgPort{};
    port->mp_Node.ln_Type = NT_MSGPORT;
    port->mp_SigBit = UBYTE(bit);
    port->mp_SigTask = FindTask(nullptr);
    port->mp_Private = new MsgPortPrivate;
    {
        // The port becomes findable only once all its fields are filled in.
        std::lock_guard guard(execLock);
        port->mp_Private->id = nextPortId++;
        ports()[port->mp_Private->id] = port;
    }
    PLATFORM_TRACE("CreateMsgPort");
    return port;
}

void DeleteMsgPort(MsgPort* port) {
    if (!port || !port->mp_Private || port->mp_Private->kind != PortKind::local) return;
    // RemPort takes execLock itself and still needs mp_Private, so it runs before the block below
    // and before the deletes.
    if (port->mp_Private->isPublic) RemPort(port);
    {
        std::lock_guard guard(execLock);
        ports().erase(port->mp_Private->id);
    }
    freeSignalOf(port->mp_SigTask, port->mp_SigBit);
    PLATFORM_TRACE("DeleteMsgPort");
    delete port->mp_Private;
    delete port;
}

void PutMsg(MsgPort* port, Message* message) {
    if (!port || !message || !port->mp_Private) return;
    if (port->mp_Private->kind == PortKind::proxy) {
        publicPutMsg(port, message);
        return;
    }
    PendingSignal pending;
    {
        std::lock_guard guard(execLock);
        setType(message, NT_MESSAGE);
        pending = queueAtPort(port, message);
    }
    raise(pending);
}

Message* GetMsg(MsgPort* port) {
    if (!port || !port->mp_Private) return nullptr;
    // The port's signal is left alone. Several messages may arrive under one signal, so a receiver
    // calls this until it gives null.
    std::lock_guard guard(execLock);
    auto& queue = port->mp_Private->queue;
    if (queue.empty()) return nullptr;
    Message* message = queue.front();
    queue.pop_front();
    return message;
}

void ReplyMsg(Message* message) {
    if (!message) return;
    // This comes first because the reply port id in a peer's message counts in the peer's process;
    // looked up here, it could match an unrelated port of ours.
    if (publicReplyMsg(message)) return;
    PendingSignal pending;
    {
        std::lock_guard guard(execLock);
        MsgPort* replyPort;
        if (inOwnArena(message)) {
            auto bytes = reinterpret_cast<UBYTE*>(message);
            bytes[public_message::offType] = NT_REPLYMSG;
            replyPort = portById(readBE32(bytes + public_message::offReplyPort));
        } else {
            message->mn_Node.ln_Type = NT_REPLYMSG;
            // A native message holds a plain pointer, so its reply port must still exist; an arena
            // message's id is looked up and may safely find nothing.
            replyPort = message->mn_ReplyPort;
        }
        if (replyPort && replyPort->mp_Private->kind == PortKind::local) pending = queueAtPort(replyPort, message);
    }
    raise(pending);
}

namespace {
enum class PortState { message, senderGone, empty };

// Under execLock: what WaitPort would give now. A reply that will never come
// is counted off once.
PortState portState(MsgPort* port) {
    auto priv = port->mp_Private;
    // Queued messages go before lost replies. With one message queued and abandoned at 1, waits
    // give the message until GetMsg takes it; the next wait gives null and brings abandoned to 0.
    if (!priv->queue.empty()) return PortState::message;
    // Nothing is ever queued at a proxy, so waiting there would not end.
    if (priv->kind == PortKind::proxy) return PortState::senderGone;
    if (priv->abandoned > 0) {
        priv->abandoned--;
        return PortState::senderGone;
    }
    return PortState::empty;
}
}

Message* WaitPort(MsgPort* port) { return WaitPortFor(port, 0, WAIT_FOREVER, nullptr); }

// The message returned stays queued until GetMsg takes it. Null means a lost reply, the time
// running out or another signal; only the last sets *received.
Message* WaitPortFor(MsgPort* port, ULONG otherSignals, ULONG milliseconds, ULONG* received) {
    if (received) *received = 0;
    if (!port || !port->mp_Private) return nullptr;
    const ULONG portSignal = 1u << port->mp_SigBit;
    // The port's own signal must lead back to the queue check, not be reported as another signal.
    otherSignals &= ~portSignal;
    // The deadline is fixed once, so wake-ups that bring no message do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        {
            // The queue is checked before each wait, since the signal may have been used up while
            // messages remain. A leftover signal with an empty queue just goes round again.
            std::lock_guard guard(execLock);
            switch (portState(port)) {
            case PortState::message: return port->mp_Private->queue.front();
            case PortState::senderGone: return nullptr;
            case PortState::empty: break;
            }
        }
        ULONG got;
        if (milliseconds == WAIT_FOREVER) {
            got = Wait(portSignal | otherSignals);
        } else {
            // Rounding up turns 0.4 ms left into 1, not 0, so the wait does not end early. A
            // timeout of 0 checks the queue once and returns.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            got = left.count() > 0 ? TimedWait(portSignal | otherSignals, ULONG(left.count())) : 0;
            if (!got) return nullptr;
        }
        if (got & otherSignals) {
            if (received) *received = got & otherSignals;
            // A message may have come along with the other signal, so both are handed over. A lost
            // reply is not counted off here; the next wait reports it.
            std::lock_guard guard(execLock);
            return port->mp_Private->queue.empty() ? nullptr : port->mp_Private->queue.front();
        }
    }
}

// Takes a replied request off its port when it is still queued there, so
// that WaitIO and DeleteIORequest leave no stale entry behind.
bool removeFromPort(MsgPort* port, Message* message) {
    // No lock is taken here, so the caller must hold execLock. False also covers a message that
    // GetMsg has already taken.
    if (!port || !port->mp_Private) return false;
    auto& queue = port->mp_Private->queue;
    auto found = std::find(queue.begin(), queue.end(), message);
    if (found == queue.end()) return false;
    queue.erase(found);
    return true;
}
