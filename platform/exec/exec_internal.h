// exec's internal records, shared by the files of platform/exec and by
// platform/main. Not for the program.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/exec/exec.h"

// One per thread (or a stand-in for a task of a connected process, `proxy`).
struct Task {
    std::mutex lock;
    std::condition_variable wakeUp;
    std::condition_variable breakRaised;  // SIGBREAKF_CTRL_C set, for waitForBreakOn
    ULONG sigRecvd = 0;
    ULONG sigAlloc = 0x0000FFFFu;  // 0-15 are the system's, never handed out
    ULONG id = 0;                  // PublicTaskId
    bool gone = false;             // its thread has ended
    bool proxy = false;
    PeerId peer = 0;     // proxy: the process it belongs to
    ULONG remoteId = 0;  // proxy: the task's id in that process
};

enum class PortKind : UBYTE { local, proxy };

struct Connection;

struct MsgPortPrivate {
    PortKind kind = PortKind::local;
    ULONG id = 0;  // PublicPortId
    std::deque<Message*> queue;
    int abandoned = 0;      // replies that will never come (peer gone)
    bool isPublic = false;  // AddPort'ed
    int listenFd = -1;
    std::string socketPath;
    Connection* connection = nullptr;  // proxy: the link to the owner
};

// Guards every port, queue and connection record. Task signal bits have
// their own lock, always taken after this one.
extern std::mutex execLock;

void raiseSignals(Task* task, ULONG signals);  // local tasks; wakes the pump
bool breakPending();                           // SIGBREAKF_CTRL_C set on the calling task (left set)
bool breakPendingOn(Task* task);               // the same, of any task, from any thread
// Blocks until SIGBREAKF_CTRL_C is set on `task` (at once if it is), from any
// thread; other signals do not wake the caller.
void waitForBreakOn(Task* task);
void freeSignalOf(Task* task, LONG signalNum);
Task* taskById(ULONG id);     // under execLock; null when gone
MsgPort* portById(ULONG id);  // under execLock
// Queues at a local port and signals it; called with execLock held, gives
// what to signal after the lock is dropped.
struct PendingSignal {
    Task* task = nullptr;
    ULONG mask = 0;
};
PendingSignal queueAtPort(MsgPort* port, Message* message);
PendingSignal abandonReply(MsgPort* port);  // a WaitPort on it returns null once
void raise(const PendingSignal& pending);
bool removeFromPort(MsgPort* port, Message* message);  // under execLock

// Public memory.
bool inOwnArena(const void* memory);
void execPreferOwnerArena();  // AddPort: this process owns a port
bool ensureArena();
int arenaFd();  // -1 when there is none
ULONG arenaPublicBase();
ULONG arenaSize();
const UBYTE* arenaMemory();
// Another process's arena, mapped here.
struct MappedArena {
    UBYTE* memory = nullptr;
    ULONG base = 0;
    ULONG size = 0;
    bool writable = false;
};
bool mapArena(int fd, ULONG base, ULONG size, bool writable, MappedArena* out, std::string* why);
void addReadableArena(const MappedArena& arena);  // ResolvePublicAddress looks there too
void removeReadableArena(const UBYTE* memory);
bool arenaRangesOverlap(ULONG base, ULONG size);  // against own and mapped arenas

// The whole range [address, address + size) inside [base, base + arenaBytes)?
// Written so that no sum can overflow; address 0 is never inside.
constexpr bool publicRangeInside(ULONG base, ULONG arenaBytes, ULONG address, ULONG size) {
    if (address == 0 || address < base) return false;
    ULONG offset = address - base;
    return offset < arenaBytes && size <= arenaBytes - offset;
}

// Public ports (public_ports.cpp).
bool publicPutMsg(MsgPort* proxy, Message* message);
bool publicReplyMsg(Message* message);  // true when it was a peer's message
void publicSignal(Task* proxyTask, ULONG signals);
void execShutdown();  // removes every public port

// Called by main() before anything else: this thread is the main task.
void execAdoptMainThread();
