// exec: public ports across processes.
//
// A public port is a Unix-domain SOCK_SEQPACKET socket named after the port
// in a private per-user folder (publicPortDirectory). FindPort connects and
// gives a proxy port; the owner accepts only peers of its own user. On first
// contact each side passes its arena (memfd) to the other: the connecting
// side maps the owner's arena read-only, the owner maps the peer's arena
// read-write. After that only the 16-byte notices of notices.h travel.
//
// Nothing from the other side is trusted: a notice of the wrong size, kind or
// direction, an address outside the sender's arena or a second hello drops
// that connection, and every descriptor that arrives is closed unless it is
// the arena of an accepted hello (and that one once it is mapped). One I/O
// thread per process receives every notice; sends never block (a peer that
// stops reading loses its connection, or for a signal just that signal).
//
// The owner cannot be worn down by connections: one that has not greeted
// within greetingTimeout is dropped; a few descriptors are held in reserve,
// and when the descriptor table is full the oldest connection that has not
// greeted yet gives up its place (or, when every connection has greeted,
// the newcomer is refused), so accept() never spins and a real peer still
// gets in. A closed connection's record is freed by the I/O thread.
//
// When a peer goes away its arena is let go at once. Its address range goes
// as soon as nobody can be using a pointer into it: no ObtainPeerMemory
// section is open and every message the peer sent has been replied. Until
// then private zero pages take the shared memory's place, so a late store
// cannot fault. The owner's arena mapped by a connecting side stays until
// the end.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/exec/exec_internal.h"
#include "platform/exec/notices.h"
#include "platform/exec/public_memory.h"
#include "platform/exec/public_message.h"
#include "platform/fault/fault.h"
#include "text/shown_text.h"

namespace {
using public_message::headerBytes;
constexpr int helloTimeoutMs = 5000;
constexpr int connectTimeoutMs = 2000;
constexpr int connectRetryMs = 20;
constexpr int stopCheckMs = 50;  // how soon a wait of FindPort sees a stop request
constexpr auto greetingTimeout = std::chrono::seconds(3);
constexpr auto listenPause = std::chrono::milliseconds(100);
constexpr size_t reserveDescriptors = 3;  // what a hello needs: its arena and our answer's
using Clock = std::chrono::steady_clock;
}

struct Connection {
    int fd = -1;
    bool outgoing = false;  // we connected: the other side owns the port
    bool open = true;
    bool greeted = false;
    Clock::time_point greetBy;  // incoming: dropped unless greeted by then
    std::string portName;
    // Outgoing: the proxy, the owner's arena, our messages it holds (address -> reply port id).
    MsgPort* proxy = nullptr;
    MappedArena ownerArena;
    std::unordered_map<ULONG, ULONG> inFlight;
    // Incoming: our public port, the peer and its arena, the task ids it used.
    MsgPort* port = nullptr;
    PeerId peer = 0;
    MappedArena peerArena;
    std::set<ULONG> taskIds;
    std::unordered_map<ULONG, Task*> peerTasks;
};

namespace {
// All under execLock. Outgoing connections stay for the life of the process
// (their proxies are handed out); incoming ones are freed by the I/O thread
// once closed, their peer tasks and address ranges once nobody can use them.
// Never destroyed, so that the I/O thread never meets a destroyed one while
// the process runs its exit handlers.
struct RemoteMessage {
    PeerId peer;
    ULONG address;
};
struct Registry {
    std::vector<Connection*> connections;
    std::unordered_map<PeerId, Connection*> peers;
    std::vector<MsgPort*> publicPorts;
    std::unordered_map<const void*, RemoteMessage> remoteMessages;
};
Registry& registry = *new Registry;
std::vector<Connection*>& connections = registry.connections;
std::unordered_map<PeerId, Connection*>& peers = registry.peers;
std::vector<MsgPort*>& publicPorts = registry.publicPorts;
std::unordered_map<const void*, RemoteMessage>& remoteMessages = registry.remoteMessages;
PeerId nextPeer = 1;
int wakeFd = -1;
std::vector<int>& reserve = *new std::vector<int>;  // descriptors kept free for the I/O thread
Clock::time_point listenPausedUntil;

void wakeIoThread() {
    if (wakeFd >= 0) {
        uint64_t one = 1;
        ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written;
    }
}

// Sends without blocking; passes `fd` along when it is not -1.
bool sendNotice(Connection* c, const Notice& n, int fd = -1) {
    UBYTE bytes[noticeBytes];
    encodeNotice(n, bytes);
    iovec iov{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fd >= 0) {
        std::memset(control, 0, sizeof control);
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
        ssize_t sent = sendmsg(c->fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == ssize_t(sizeof bytes)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

// One notice, exactly noticeBytes long, with at most one fd. False for
// anything else, or when the other side has gone (*gone then true).
bool receiveNotice(int fd, Notice* n, int* passedFd, bool* gone) {
    *passedFd = -1;
    *gone = false;
    UBYTE bytes[64];
    iovec iov{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    bool good = got == ssize_t(noticeBytes) && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC));
    int fds = 0;
    for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
        if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
        size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
            if (fds++ == 0) *passedFd = passed;
            else close(passed);
        }
    }
    if (fds > 1) good = false;
    if (got <= 0) *gone = true;
    if (!good) {
        if (*passedFd >= 0) close(*passedFd);
        *passedFd = -1;
        if (got > 0) *gone = true;  // malformed: the connection is dropped
        return false;
    }
    *n = decodeNotice(bytes);
    return true;
}

// What a departed peer leaves behind until nobody can be using it: its
// address range and the stand-ins of its tasks. Under execLock.
struct DepartedPeer {
    PeerId peer;
    MappedArena arena;
    std::vector<Task*> tasks;
};
std::vector<DepartedPeer>& departed = *new std::vector<DepartedPeer>;
int peerMemoryUsers = 0;  // open ObtainPeerMemory sections

bool messagesOutstanding(PeerId peer) {
    for (const auto& [memory, remote] : remoteMessages)
        if (remote.peer == peer) return true;
    return false;
}

// Unmaps and frees what no open section and no unreplied message can reach.
void releaseDeparted() {
    if (peerMemoryUsers > 0) return;
    std::erase_if(departed, [](DepartedPeer& d) {
        if (messagesOutstanding(d.peer)) return false;
        if (d.arena.memory) munmap(d.arena.memory, d.arena.size);
        for (Task* task : d.tasks) delete task;
        return true;
    });
}

// The peer's shared memory goes at once; its range is unmapped now when
// nothing can reach it, else backed by private zero pages until then.
void retirePeer(Connection* c) {
    DepartedPeer d{c->peer, c->peerArena, {}};
    c->peerArena = MappedArena{};
    for (auto& [id, task] : c->peerTasks) d.tasks.push_back(task);
    c->peerTasks.clear();
    if (!d.arena.memory && d.tasks.empty()) return;
    if (d.arena.memory && (peerMemoryUsers > 0 || messagesOutstanding(d.peer))) {
        void* replaced = mmap(d.arena.memory, d.arena.size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        (void)replaced;  // on failure the shared mapping stays: safe, only freed later
    }
    departed.push_back(std::move(d));
    releaseDeparted();
}

// Under execLock. Replies that will never come are abandoned, so that a
// WaitPort for them returns; the owner's task hears of a peer that left.
void closeConnection(Connection* c, std::vector<PendingSignal>* toRaise) {
    if (!c->open) return;
    c->open = false;
    close(c->fd);
    c->fd = -1;
    if (c->outgoing) {
        for (auto& [address, replyPortId] : c->inFlight) toRaise->push_back(abandonReply(portById(replyPortId)));
        c->inFlight.clear();
        // Still mapped, so pointers taken earlier stay valid, but no longer
        // resolved: the owner's memory no longer means anything.
        if (c->ownerArena.memory) removeReadableArena(c->ownerArena.memory);
    } else {
        if (c->port && c->greeted) toRaise->push_back({c->port->mp_SigTask, 1u << c->port->mp_SigBit});
        retirePeer(c);
    }
}

// Frees the records of closed incoming connections. Only the I/O thread
// calls it, at the start of a pass, so no pointer it holds goes stale.
void reapClosedConnections() {
    std::erase_if(connections, [](Connection* c) {
        if (c->open || c->outgoing) return false;
        peers.erase(c->peer);
        delete c;
        return true;
    });
}

// ---- descriptors in reserve ---------------------------------------------

bool refillReserve() {
    while (reserve.size() < reserveDescriptors) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        reserve.push_back(fd);
    }
    return true;
}

void releaseReserve() {
    for (int fd : reserve) close(fd);
    reserve.clear();
}

// Says so on stderr, at most every ten seconds, counting what it dropped.
void noteDescriptorShortage() {
    static Clock::time_point lastSaid;
    static unsigned dropped = 0;
    ++dropped;
    const auto now = Clock::now();
    if (lastSaid != Clock::time_point{} && now - lastSaid < std::chrono::seconds(10)) return;
    std::fprintf(stderr, "tumbra: out of descriptors: dropped %u connection%s to public ports\n", dropped,
                 dropped == 1 ? "" : "s");
    lastSaid = now;
    dropped = 0;
}

// Keeps the reserve whole, at the cost of connections that have not
// greeted, oldest first; when none is left, listening pauses a moment.
void keepReserve(std::vector<PendingSignal>* toRaise) {
    while (!refillReserve()) {
        Connection* oldest = nullptr;
        for (Connection* c : connections)
            if (c->open && !c->outgoing && !c->greeted && (!oldest || c->greetBy < oldest->greetBy)) oldest = c;
        if (!oldest) {
            listenPausedUntil = Clock::now() + listenPause;
            return;
        }
        noteDescriptorShortage();
        closeConnection(oldest, toRaise);
    }
}

void raiseAll(const std::vector<PendingSignal>& toRaise) {
    for (const auto& pending : toRaise) raise(pending);
}

bool validPortName(CONST_STRPTR name) {
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    if (std::strchr(name, '/')) return false;
    return std::strlen(name) < 100;
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path) {
        std::fprintf(stderr, "tumbra: the public port path %s is too long\n", text::shownName(path).c_str());
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool sameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == geteuid();
}

// A descriptor of our arena that cannot be mapped writable.
int readOnlyArenaFd() {
    std::string path = "/proc/self/fd/" + std::to_string(arenaFd());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// ---- the owner's side ---------------------------------------------------

// At the descriptor limit the reserve makes room for the newcomer;
// keepReserve then decides who goes.
void acceptPeer(MsgPort* port) {
    const int listenFd = port->mp_Private->listenFd;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        releaseReserve();
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
            listenPausedUntil = Clock::now() + listenPause;
        return;
    }
    if (!sameUser(fd)) {
        std::fprintf(stderr, "tumbra: refused a connection to port \"%s\" from another user\n", port->mp_Node.ln_Name);
        close(fd);
        return;
    }
    auto c = new Connection;
    c->fd = fd;
    c->port = port;
    c->portName = port->mp_Node.ln_Name;
    c->peer = nextPeer++;
    c->greetBy = Clock::now() + greetingTimeout;
    connections.push_back(c);
    peers[c->peer] = c;
    PLATFORM_TRACE("AcceptPeer %s records=%zu", c->portName.c_str(), connections.size());
}

// Takes passedFd: it is closed on every path.
bool peerHello(Connection* c, const Notice& n, int passedFd) {
    if (!isHello(n) || passedFd < 0) {
        if (passedFd >= 0) close(passedFd);
        return false;
    }
    std::string why;
    bool mapped = mapArena(passedFd, n.a, n.b, true, &c->peerArena, &why);
    close(passedFd);
    if (!mapped) {
        std::fprintf(stderr, "tumbra: dropped a peer of port \"%s\": %s\n", c->portName.c_str(), why.c_str());
        return false;
    }
    int ours = readOnlyArenaFd();
    if (ours < 0) return false;
    bool sent = sendNotice(c, helloNotice(arenaPublicBase(), arenaSize()), ours);
    close(ours);
    c->greeted = sent;
    return sent;
}

void* peerRange(Connection* c, ULONG address, ULONG size) {
    const MappedArena& a = c->peerArena;
    if (!a.memory || !publicRangeInside(a.base, a.size, address, size)) return nullptr;
    return a.memory + (address - a.base);
}

bool peerPutMsg(Connection* c, const Notice& n, std::vector<PendingSignal>* toRaise) {
    if (n.kind != noticePutMsg || !c->port) return false;
    auto header = static_cast<UBYTE*>(peerRange(c, n.a, headerBytes));
    if (!header) return false;
    ULONG length = readBE16(header + public_message::offLength);
    if (length < headerBytes || !peerRange(c, n.a, length)) return false;
    if (remoteMessages.count(header)) return false;  // sent again before our reply
    remoteMessages[header] = {c->peer, n.a};
    if (n.b) c->taskIds.insert(n.b);
    toRaise->push_back(queueAtPort(c->port, reinterpret_cast<Message*>(header)));
    return true;
}

// ---- the connecting side ------------------------------------------------

bool ownerNotice(Connection* c, const Notice& n, std::vector<PendingSignal>* toRaise) {
    if (n.kind == noticeSignal) {
        ULONG bits = n.b & 0xFFFF0000u;  // never the system's signals
        Task* task = taskById(n.a);
        if (task && bits) toRaise->push_back({task, bits});
        return true;
    }
    if (n.kind != noticeReply) return false;
    auto found = c->inFlight.find(n.a);
    if (found == c->inFlight.end()) return false;  // not a message of ours that it holds
    ULONG replyPortId = found->second;
    c->inFlight.erase(found);
    auto message = const_cast<UBYTE*>(arenaMemory()) + (n.a - arenaPublicBase());
    message[public_message::offType] = NT_REPLYMSG;
    MsgPort* replyPort = portById(replyPortId);
    if (replyPort && replyPort->mp_Private->kind == PortKind::local)
        toRaise->push_back(queueAtPort(replyPort, reinterpret_cast<Message*>(message)));
    return true;
}

// ---- the I/O thread -----------------------------------------------------

void handleConnection(Connection* c, std::vector<PendingSignal>* toRaise) {
    // A hello brings a descriptor and needs one for the answer.
    if (!c->outgoing && !c->greeted) releaseReserve();
    for (;;) {
        Notice n;
        int passedFd;
        bool gone;
        if (!receiveNotice(c->fd, &n, &passedFd, &gone)) {
            if (gone) closeConnection(c, toRaise);
            return;
        }
        bool fine;
        if (c->outgoing) {
            if (passedFd >= 0) close(passedFd);
            fine = passedFd < 0 && ownerNotice(c, n, toRaise);
        } else if (!c->greeted) {
            fine = peerHello(c, n, passedFd);
        } else {
            if (passedFd >= 0) close(passedFd);
            fine = passedFd < 0 && peerPutMsg(c, n, toRaise);
        }
        if (!fine) {
            std::fprintf(stderr, "tumbra: dropped a connection of port \"%s\" after a malformed notice\n",
                         c->portName.c_str());
            closeConnection(c, toRaise);
            return;
        }
    }
}

// A hello that arrived just in time is still read.
bool somethingToRead(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// Milliseconds from now until `when`, at least 0 and rounded up.
int millisecondsUntil(Clock::time_point now, Clock::time_point when) {
    if (when <= now) return 0;
    return int(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

void ioThread() {
    std::vector<pollfd> fds;
    std::vector<MsgPort*> listening;
    std::vector<Connection*> watched;
    for (;;) {
        fds.assign({{wakeFd, POLLIN, 0}});
        listening.clear();
        watched.clear();
        int timeout = -1;
        std::vector<PendingSignal> dropped;
        {
            std::lock_guard guard(execLock);
            std::vector<PendingSignal>& toRaise = dropped;
            const auto now = Clock::now();
            for (Connection* c : connections)
                if (c->open && !c->outgoing && !c->greeted && c->greetBy <= now && !somethingToRead(c->fd))
                    closeConnection(c, &toRaise);
            reapClosedConnections();
            if (publicPorts.empty()) releaseReserve();  // only an owner accepts
            else keepReserve(&toRaise);
            if (now >= listenPausedUntil) {
                for (MsgPort* port : publicPorts) {
                    fds.push_back({port->mp_Private->listenFd, POLLIN, 0});
                    listening.push_back(port);
                }
            } else {
                timeout = millisecondsUntil(now, listenPausedUntil);
            }
            for (Connection* c : connections)
                if (c->open && (c->outgoing || c->port)) {
                    fds.push_back({c->fd, POLLIN, 0});
                    watched.push_back(c);
                    if (!c->outgoing && !c->greeted) {
                        int left = millisecondsUntil(now, c->greetBy);
                        if (timeout < 0 || left < timeout) timeout = left;
                    }
                }
        }
        raiseAll(dropped);
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t got = read(wakeFd, &count, sizeof count);
            (void)got;
        }
        std::vector<PendingSignal> toRaise;
        {
            std::lock_guard guard(execLock);
            size_t i = 1;
            for (MsgPort* port : listening) {
                const pollfd& p = fds[i++];
                bool stillPublic = std::find(publicPorts.begin(), publicPorts.end(), port) != publicPorts.end() &&
                                   port->mp_Private->listenFd == p.fd;
                if (stillPublic && (p.revents & POLLIN)) acceptPeer(port);
            }
            for (Connection* c : watched) {
                const pollfd& p = fds[i++];
                if (c->open && c->fd == p.fd && p.revents) handleConnection(c, &toRaise);
            }
        }
        raiseAll(toRaise);
    }
}

void startIoThread() {
    static std::once_flag started;
    std::call_once(started, [] {
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread(ioThread).detach();
    });
}

// Waits until fd is readable, at most `milliseconds`. A POSIX signal that
// lands meanwhile does not cut the wait short (poll is never restarted on its
// own); a stop request of the calling task (SIGBREAKF_CTRL_C, left set) does,
// once the owner has kept it waiting.
bool awaitReadable(int fd, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::clamp<long long>(left.count(), 0, stopCheckMs)));
        if (ready == 1) return true;
        if (ready < 0 && errno != EINTR) return false;
        // Tested only once an owner is slow: a prompt one still greets.
        if (ready == 0 && (left.count() <= 0 || breakPending())) return false;
    }
}

// Connects without blocking: a full listening queue gives EAGAIN at once on
// a Unix socket, so the connection is tried again until it is taken, the
// time is up or a stop request comes. 0, or the errno that ended it
// (ETIMEDOUT for the time, EINTR for a stop request).
int connectWithin(int fd, const sockaddr_un& address, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno != EAGAIN && errno != EINTR) return errno;
        if (breakPending()) return EINTR;
        if (std::chrono::steady_clock::now() >= end) return ETIMEDOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(connectRetryMs));
    }
}

// Connects to a port's owner and exchanges arenas; the descriptor does not
// block. A port that is absent gives null quietly; one that cannot be
// reached for another reason gives null with the reason on stderr.
Connection* connectToOwner(CONST_STRPTR name) {
    std::string dir = publicPortDirectory();
    if (dir.empty()) return nullptr;
    sockaddr_un address;
    if (!socketAddress(dir + "/" + name, &address)) return nullptr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::fprintf(stderr, "tumbra: cannot reach port \"%s\": %s\n", name, std::strerror(errno));
        return nullptr;
    }
    if (int failed = connectWithin(fd, address, connectTimeoutMs); failed != 0) {
        close(fd);
        if (failed == ENOENT || failed == ECONNREFUSED || failed == EINTR) return nullptr;  // absent, or stopped
        if (failed == ETIMEDOUT)
            std::fprintf(stderr, "tumbra: cannot reach port \"%s\": its owner takes no connections\n", name);
        else std::fprintf(stderr, "tumbra: cannot reach port \"%s\": %s\n", name, std::strerror(failed));
        return nullptr;
    }
    auto fail = [&](const char* why) -> Connection* {
        if (why) std::fprintf(stderr, "tumbra: cannot use port \"%s\": %s\n", name, why);
        close(fd);
        return nullptr;
    };
    if (!sameUser(fd)) return fail("its owner is another user");
    if (!ensureArena()) return fail("no public memory");
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->outgoing = true;
    c->portName = name;
    if (!sendNotice(c.get(), helloNotice(arenaPublicBase(), arenaSize()), arenaFd())) return fail("it does not answer");
    if (!awaitReadable(fd, helloTimeoutMs)) return fail(breakPending() ? nullptr : "it does not answer");
    Notice n;
    int passedFd;
    bool gone;
    if (!receiveNotice(fd, &n, &passedFd, &gone) || !isHello(n) || passedFd < 0) {
        if (passedFd >= 0) close(passedFd);
        return fail(gone ? nullptr : "it does not speak this protocol");
    }
    if (arenaRangesOverlap(n.a, n.b)) {
        close(passedFd);
        return fail("its public memory overlaps ours");
    }
    std::string why;
    bool mapped = mapArena(passedFd, n.a, n.b, false, &c->ownerArena, &why);
    close(passedFd);
    if (!mapped) return fail(why.c_str());
    c->greeted = true;
    addReadableArena(c->ownerArena);
    return c.release();
}
}

// ---- exec's calls -------------------------------------------------------

std::string publicPortDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = runtime && runtime[0] == '/' ? std::string(runtime) + "/tumbra"
                                                   : "/tmp/tumbra-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "tumbra: cannot make the folder %s for public ports: %s\n", text::shownName(dir).c_str(),
                     std::strerror(errno));
        return {};
    }
    struct stat info;
    const char* why = nullptr;
    if (lstat(dir.c_str(), &info) != 0) why = std::strerror(errno);
    else if (!S_ISDIR(info.st_mode)) why = "it is not a folder";
    else if (info.st_uid != geteuid()) why = "it belongs to another user";
    else if (info.st_mode & 077) why = "others may use it (its mode is not 0700)";
    if (why) {
        std::fprintf(stderr, "tumbra: refusing the folder %s for public ports: %s\n", text::shownName(dir).c_str(),
                     why);
        return {};
    }
    return dir;
}

MsgPort* FindPort(CONST_STRPTR name) {
    if (!validPortName(name) || PLATFORM_FAILS("FindPort", name)) return nullptr;
    {
        std::lock_guard guard(execLock);
        for (MsgPort* port : publicPorts)
            if (std::strcmp(port->mp_Node.ln_Name, name) == 0) return port;
        for (Connection* c : connections)
            if (c->outgoing && c->open && c->portName == name) return c->proxy;
    }
    Connection* c = connectToOwner(name);
    if (!c) return nullptr;
    auto proxy = new MsgPort{};
    proxy->mp_Node.ln_Type = NT_MSGPORT;
    proxy->mp_Node.ln_Name = strdup(name);
    proxy->mp_Private = new MsgPortPrivate;
    proxy->mp_Private->kind = PortKind::proxy;
    proxy->mp_Private->connection = c;
    c->proxy = proxy;
    startIoThread();
    {
        std::lock_guard guard(execLock);
        connections.push_back(c);
    }
    wakeIoThread();
    PLATFORM_TRACE("FindPort %s", name);
    return proxy;
}

BOOL AddPortChecked(MsgPort* port) {
    if (!port || !port->mp_Private || port->mp_Private->kind != PortKind::local || port->mp_Private->isPublic)
        return FALSE;
    CONST_STRPTR name = port->mp_Node.ln_Name;
    if (!validPortName(name)) {
        std::fprintf(stderr, "tumbra: \"%s\" cannot name a public port\n", name ? name : "");
        return FALSE;
    }
    execPreferOwnerArena();
    if (!ensureArena()) return FALSE;
    if (arenaPublicBase() != ownerArenaBase) {
        std::fprintf(stderr, "tumbra: cannot publish port \"%s\": public memory was allocated before it\n", name);
        return FALSE;
    }
    std::string dir = publicPortDirectory();
    if (dir.empty()) return FALSE;
    std::string path = dir + "/" + name;
    sockaddr_un address;
    if (!socketAddress(path, &address)) return FALSE;

    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            std::fprintf(stderr, "tumbra: %s is in the way of port \"%s\"\n", text::shownName(path).c_str(), name);
            return FALSE;
        }
        int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        bool refused = !live && errno == ECONNREFUSED;
        if (probe >= 0) close(probe);
        if (!refused) {
            std::fprintf(stderr, "tumbra: port \"%s\" is already owned by another process\n", name);
            return FALSE;
        }
        unlink(path.c_str());  // left behind by an owner that died
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        std::fprintf(stderr, "tumbra: cannot publish port \"%s\": %s\n", name, std::strerror(errno));
        if (fd >= 0) close(fd);
        return FALSE;
    }
    chmod(path.c_str(), 0600);
    startIoThread();
    {
        std::lock_guard guard(execLock);
        port->mp_Private->isPublic = true;
        port->mp_Private->listenFd = fd;
        port->mp_Private->socketPath = path;
        publicPorts.push_back(port);
    }
    wakeIoThread();
    PLATFORM_TRACE("AddPort %s", name);
    return TRUE;
}

void AddPort(MsgPort* port) { AddPortChecked(port); }

void RemPort(MsgPort* port) {
    if (!port || !port->mp_Private) return;
    std::vector<PendingSignal> toRaise;
    {
        std::lock_guard guard(execLock);
        auto priv = port->mp_Private;
        if (!priv->isPublic) return;
        std::erase(publicPorts, port);
        close(priv->listenFd);
        unlink(priv->socketPath.c_str());
        priv->listenFd = -1;
        priv->isPublic = false;
        for (Connection* c : connections)
            if (!c->outgoing && c->port == port) {
                closeConnection(c, &toRaise);
                c->port = nullptr;
            }
        PLATFORM_TRACE("RemPort %s", port->mp_Node.ln_Name);
    }
    wakeIoThread();
    // The port is going away: do not signal its task about its own peers.
}

void execShutdown() {
    std::vector<MsgPort*> ports;
    {
        std::lock_guard guard(execLock);
        ports = publicPorts;
    }
    for (MsgPort* port : ports) RemPort(port);
}

bool publicPutMsg(MsgPort* proxy, Message* message) {
    std::vector<PendingSignal> toRaise;
    {
        std::lock_guard guard(execLock);
        Connection* c = proxy->mp_Private->connection;
        ULONG address = PublicAddress(message);
        if (!address || !ResolvePublicAddress(address, headerBytes)) {
            std::fprintf(stderr, "tumbra: a message for port \"%s\" must lie in public memory\n", c->portName.c_str());
            toRaise.push_back(abandonReply(message->mn_ReplyPort));
            goto done;
        }
        auto bytes = reinterpret_cast<UBYTE*>(message);
        ULONG replyPortId = readBE32(bytes + public_message::offReplyPort);
        ULONG length = readBE16(bytes + public_message::offLength);
        if (length < headerBytes || !ResolvePublicAddress(address, length)) {
            std::fprintf(stderr, "tumbra: a message for port \"%s\" has a bad length\n", c->portName.c_str());
            toRaise.push_back(abandonReply(portById(replyPortId)));
            goto done;
        }
        if (c->inFlight.count(address)) goto done;  // already there; its reply will come once
        if (!c->open) {
            toRaise.push_back(abandonReply(portById(replyPortId)));
            goto done;
        }
        bytes[public_message::offType] = NT_MESSAGE;
        c->inFlight[address] = replyPortId;
        if (!sendNotice(c, {noticePutMsg, address, PublicTaskId(FindTask(nullptr)), 0})) closeConnection(c, &toRaise);
    }
done:
    raiseAll(toRaise);
    return true;
}

bool publicReplyMsg(Message* message) {
    std::vector<PendingSignal> toRaise;
    {
        std::lock_guard guard(execLock);
        auto found = remoteMessages.find(message);
        if (found == remoteMessages.end()) return false;
        RemoteMessage remote = found->second;
        remoteMessages.erase(found);
        auto peer = peers.find(remote.peer);
        Connection* c = peer == peers.end() ? nullptr : peer->second;
        if (c && c->open && !sendNotice(c, {noticeReply, remote.address, 0, 0})) {
            closeConnection(c, &toRaise);
            wakeIoThread();
        }
        if (!c || !c->open) releaseDeparted();  // the last message of a departed peer may pin its range
    }
    raiseAll(toRaise);
    return true;
}

void publicSignal(Task* proxyTask, ULONG signals) {
    std::lock_guard guard(execLock);
    auto found = peers.find(proxyTask->peer);
    if (found == peers.end() || !found->second->open) return;
    // A peer too busy to read loses this signal, not the connection.
    sendNotice(found->second, {noticeSignal, proxyTask->remoteId, signals, 0});
}

void ObtainPeerMemory() {
    std::lock_guard guard(execLock);
    ++peerMemoryUsers;
}

void ReleasePeerMemory() {
    std::lock_guard guard(execLock);
    if (peerMemoryUsers > 0 && --peerMemoryUsers == 0) releaseDeparted();
}

PeerId MessagePeer(const Message* message) {
    std::lock_guard guard(execLock);
    auto found = remoteMessages.find(message);
    return found == remoteMessages.end() ? 0 : found->second.peer;
}

BOOL PeerConnected(PeerId peer) {
    std::lock_guard guard(execLock);
    auto found = peers.find(peer);
    return found != peers.end() && found->second->open && found->second->greeted;
}

void* ResolvePeerAddress(PeerId peer, ULONG address, ULONG size) {
    std::lock_guard guard(execLock);
    auto found = peers.find(peer);
    if (found == peers.end() || !found->second->open) return nullptr;
    return peerRange(found->second, address, size);
}

Task* PeerTask(PeerId peer, ULONG taskId) {
    std::lock_guard guard(execLock);
    auto found = peers.find(peer);
    if (found == peers.end() || !found->second->open) return nullptr;
    Connection* c = found->second;
    if (!c->taskIds.count(taskId)) return nullptr;
    Task*& task = c->peerTasks[taskId];
    if (!task) {
        task = new Task;
        task->proxy = true;
        task->peer = peer;
        task->remoteId = taskId;
    }
    return task;
}
