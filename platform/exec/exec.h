// exec: tasks, signals, message ports, memory, libraries and devices.
//
// Platform: Linux, one Task record per thread (created on first use).
// Signals 0-15 are reserved as on the original platform (bit 12 is
// SIGBREAKF_CTRL_C); AllocSignal(-1) hands out 16-31. Wait() on the main task
// blocks in the window system's event wait while intuition is open, so window
// input and signals from other threads (timer, host link, POSIX signals) both
// wake it; on any other task it blocks on a condition variable.
//
// Public memory (MEMF_PUBLIC) comes from one shared-memory arena per process
// (memfd). A place in it has a 32-bit public address: the arena of a process
// that connects to a public port starts at 0x10000000, the arena of a process
// that owns a public port at 0x40000000; 0 is null. Every public address that
// comes from another process is resolved with a bounds check.
//
// Public ports are Unix-domain sockets in a private per-user folder; see
// FindPort/AddPort below. Everything here is thread-safe.
#pragma once

#include "platform/exec/types.h"

struct Task;  // opaque: one per thread
struct MsgPort;

// ---- lists and messages -------------------------------------------------

constexpr UBYTE NT_UNKNOWN = 0;
constexpr UBYTE NT_TASK = 1;
constexpr UBYTE NT_DEVICE = 3;
constexpr UBYTE NT_MSGPORT = 4;
constexpr UBYTE NT_MESSAGE = 5;
constexpr UBYTE NT_REPLYMSG = 7;
constexpr UBYTE NT_LIBRARY = 9;

struct Node {
    Node* ln_Succ;
    Node* ln_Pred;
    UBYTE ln_Type;
    BYTE ln_Pri;
    char* ln_Name;
};

// A message in native layout, for ports inside this process (timer requests,
// window messages). A message in public memory instead keeps the original
// platform's 20-byte big-endian header (mn_ReplyPort there is a public port
// id, see PublicPortId); exec tells the two apart by the address.
struct Message {
    Node mn_Node;
    MsgPort* mn_ReplyPort;
    UWORD mn_Length;
};

struct MsgPortPrivate;
struct MsgPort {
    Node mp_Node;  // ln_Name set before AddPort() makes the port public
    UBYTE mp_Flags;
    UBYTE mp_SigBit;  // the signal raised on mp_SigTask when a message arrives
    Task* mp_SigTask;
    MsgPortPrivate* mp_Private;
};

// ---- tasks and signals ---------------------------------------------------

constexpr ULONG SIGBREAKF_CTRL_C = 1u << 12;
constexpr ULONG SIGBREAKF_CTRL_D = 1u << 13;

Task* FindTask(CONST_STRPTR name);  // only NULL is supported: the calling task
BYTE AllocSignal(LONG signalNum);   // -1: any free one of 16-31; gives -1 when none
void FreeSignal(LONG signalNum);
void Signal(Task* task, ULONG signals);  // any thread; a remote task proxy sends a notice
ULONG Wait(ULONG signalSet);             // gives and clears the received bits of the set
// Wait that gives up after `milliseconds`, with 0 when none of the set came.
ULONG TimedWait(ULONG signalSet, ULONG milliseconds);
ULONG SetSignal(ULONG newSignals, ULONG signalSet);

// ---- message ports -------------------------------------------------------

MsgPort* CreateMsgPort();  // private, signals the calling task; or null
void DeleteMsgPort(MsgPort* port);
void PutMsg(MsgPort* port, Message* message);
Message* GetMsg(MsgPort* port);
void ReplyMsg(Message* message);
Message* WaitPort(MsgPort* port);  // blocks until a message is queued (or the peer is gone)
// WaitPort that can be given up. Gives the first queued message as WaitPort
// does (it stays queued), or null when the message's sender went away, when
// `milliseconds` have passed (WAIT_FOREVER: never) or when one of
// `otherSignals` arrived. Those that arrived go to *received (0 when none),
// taken from the task as Wait takes them; a message queued by then is still
// given.
constexpr ULONG WAIT_FOREVER = ~0u;
Message* WaitPortFor(MsgPort* port, ULONG otherSignals, ULONG milliseconds, ULONG* received);

// Public ports. FindPort connects to the port's owner (another process) and
// gives a proxy port: PutMsg to it sends the message's public address; the
// message must lie in this process's public memory. Gives null when no owner
// is listening.
MsgPort* FindPort(CONST_STRPTR name);
// The owner's side: AddPort publishes a port created with CreateMsgPort under
// its mp_Node.ln_Name; RemPort takes it away. Call AddPort before the first
// MEMF_PUBLIC allocation, so that this process's arena is the owner's.
void AddPort(MsgPort* port);
// AddPort that says whether the port is now public: FALSE (with the reason on
// stderr) when another live process owns a port of that name, when the name
// cannot name a socket ('/' in it), the port folder is not private or
// MEMF_PUBLIC memory was allocated before the first AddPort. A
// socket left behind by an owner that died is replaced.
BOOL AddPortChecked(MsgPort* port);
void RemPort(MsgPort* port);

// ---- memory --------------------------------------------------------------

constexpr ULONG MEMF_ANY = 0;
constexpr ULONG MEMF_PUBLIC = 1u << 0;
constexpr ULONG MEMF_CLEAR = 1u << 16;

APTR AllocVec(ULONG byteSize, ULONG attributes);  // null on failure
void FreeVec(APTR memory);                        // null is ignored

// The public address of a place in this process's arena, 0 when the pointer
// is not in it.
ULONG PublicAddress(const void* memory);
// A pointer to `size` bytes at a public address, when the whole range lies in
// this process's arena or in an arena mapped from a port's owner (read-only);
// null otherwise.
const void* ResolvePublicAddress(ULONG address, ULONG size);
// 32-bit ids under which other processes name this process's tasks and ports.
ULONG PublicTaskId(Task* task);
ULONG PublicPortId(MsgPort* port);

// The owner's view of a message that arrived from another process at one of
// its public ports. A peer is a connected process, 0 means "this process".
using PeerId = ULONG;
PeerId MessagePeer(const Message* message);
BOOL PeerConnected(PeerId peer);
// A writable pointer to `size` bytes at a public address in that peer's
// arena, null unless the whole range lies inside it or once the peer has
// gone. When the peer goes, its memory is let go; a pointer taken before
// stays harmless to use (private zero pages, stores reach nobody) while
// one of that peer's messages is held, not yet replied, or while an
// ObtainPeerMemory section is open, and dangles afterwards. So a pointer
// kept beyond the reply of the message it came with is used only inside a
// section, after PeerConnected said the peer is still there.
void* ResolvePeerAddress(PeerId peer, ULONG address, ULONG size);
// A stand-in for a task of that peer: Signal() on it sends a notice. Null for
// an id the peer never used. Valid, under the same terms as a pointer from
// ResolvePeerAddress; once the peer has gone Signal() on it does nothing.
Task* PeerTask(PeerId peer, ULONG taskId);
// A section in which departed peers' memory and tasks stay valid; sections
// nest and may be open on several tasks at once. Keep them short: the
// address ranges of peers that leave meanwhile are freed at its end.
void ObtainPeerMemory();
void ReleasePeerMemory();

// ---- libraries -----------------------------------------------------------

struct Library {
    Node lib_Node;
    UWORD lib_Version;
    UWORD lib_Revision;
    UWORD lib_OpenCnt;
};

// The six libraries the visualiser opens ("intuition.library",
// "graphics.library", "tinygl.library", "datatypes.library",
// "cybergraphics.library", "icon.library"). Each opens its stand-in and
// gives null when that cannot start or is older than `version`; a one-line
// reason may go to stderr.
Library* OpenLibrary(CONST_STRPTR name, ULONG version);
void CloseLibrary(Library* library);

// ---- devices -------------------------------------------------------------

struct DeviceOps;
struct Device {
    Library dd_Library;
    const DeviceOps* dd_Ops;
};
struct Unit;

struct IORequest {
    Message io_Message;
    Device* io_Device;
    Unit* io_Unit;
    UWORD io_Command;
    UBYTE io_Flags;
    BYTE io_Error;
};

constexpr UBYTE IOF_QUICK = 1;
constexpr UWORD CMD_INVALID = 0;

// `size` is the request's size on the original platform; the allocation is at
// least as large as the largest native request record of any device here.
IORequest* CreateIORequest(MsgPort* replyPort, ULONG size);
void DeleteIORequest(IORequest* request);
BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags);
void CloseDevice(IORequest* request);
void SendIO(IORequest* request);         // returns at once
BYTE WaitIO(IORequest* request);         // blocks until done; at once when none is outstanding
IORequest* CheckIO(IORequest* request);  // the request when done, else null
