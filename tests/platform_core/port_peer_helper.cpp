// The other process of the public-port tests. Modes:
//   plugin PORT        registers a 56-byte message the way the visualiser does,
//                      reports the answer, the signals and the samples, unregisters
//   silent-owner PORT  owns PORT, takes messages and never replies
//   late-owner PORT    allocates public memory first, then tries to own PORT
//   raw PORT CASE      speaks to PORT's owner by hand and breaks the protocol
//   raw-owner PORT CASE  owns PORT by hand and answers with a broken notice
//   reopen PORT ADDRESS  greets PORT's owner by hand and tries to write into its
//                      arena through the descriptor it sends (reopened read-write
//                      through /proc too), at the public ADDRESS; then waits to
//                      see the owner's own write there
// Everything it has to say goes to stdout, one line each, flushed.
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exec/exec.h"
#include "platform/exec/public_memory.h"

namespace {
// Stdout is no terminal here and would be buffered in full, so without the flush the parent would
// wait for lines that come out only at exit.
void say(const char* format, auto... args) {
    std::printf(format, args...);
    std::printf("\n");
    std::fflush(stdout);
}

// Sends one message twice, first to register and then, with its fields cleared, to unregister. The
// outcome is told in the printed lines: a rejection or a lost owner still ends with 0, and 2 means
// that the port was not found.
int plugin(const char* portName) {
    MsgPort* host = FindPort(portName);
    if (!host) {
        say("no port");
        return 2;
    }
    BYTE spare = AllocSignal(-1), signal = AllocSignal(-1);
    auto message = static_cast<UBYTE*>(AllocVec(56, MEMF_PUBLIC | MEMF_CLEAR));
    auto slots = static_cast<UBYTE*>(AllocVec(272, MEMF_PUBLIC | MEMF_CLEAR));
    MsgPort* replyPort = CreateMsgPort();
    // The offsets are those of the 32-bit Amiga Message: two links in bytes 0 to 7, type at 8,
    // reply port at 14 and length at 18. The fields of the registration itself start at 20.
    // Numbers are big-endian, and ids or public addresses stand where pointers would be.
    message[8] = NT_MESSAGE;
    writeBE32(message + 14, PublicPortId(replyPort));
    writeBE16(message + 18, 56);
    writeBE32(message + 20, 1u << spare);
    writeBE32(message + 24, PublicTaskId(FindTask(nullptr)));
    writeBE32(message + 28, PublicAddress(slots + 4));
    writeBE32(message + 32, PublicAddress(slots + 8));
    writeBE32(message + 40, 1u << signal);
    writeBE32(message + 44, PublicAddress(slots + 12));
    // The owner answers by writing into this slot, which is why the slots must lie in public
    // memory too.
    writeBE32(message + 52, PublicAddress(slots));
    PutMsg(host, reinterpret_cast<Message*>(message));
    say("sent");
    // The wait also ends when the owner is gone. No message is at the port then, so the next line
    // may give null and the answer counts as 0.
    WaitPort(replyPort);
    Message* reply = GetMsg(replyPort);
    UWORD accepted = reply ? readBE16(message + 36) : 0;
    say("accepted=%u reply=%s type=%u", unsigned(accepted), reply ? "yes" : "no", unsigned(message[8]));
    if (accepted) {
        ULONG got = Wait((1u << signal) | SIGBREAKF_CTRL_C);
        // The comparison is exact: one of the system's bits arriving along with the expected
        // signal gives "other".
        say("signals=%s", got == (1u << signal) ? "host" : "other");
        // The slot now holds an address in the owner's arena, and it resolves here because that
        // arena is mapped in this process as well.
        ULONG samples = readBE32(slots);
        auto block = static_cast<const UBYTE*>(ResolvePublicAddress(samples, 2048));
        // The cast to WORD brings back the sign, so a stored 0xFFFE is printed as -2.
        say("samples=%s first=%d", block ? "resolved" : "none", block ? int(WORD(readBE16(block))) : 0);
        if (block) {
            // mprotect needs the start of a page, so the low twelve bits are cleared: an address
            // ending in 0x1040 becomes one ending in 0x1000.
            auto page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t(4095));
            say("owner memory can be made writable: %s",
                mprotect(page, 4096, PROT_READ | PROT_WRITE) == 0 ? "yes" : "no");
        }
    }
    // Clears bytes 20 to 35 and 40 to 55. The owner's answer at 36 to 39 stays, and so do the
    // reply port and length in the header, which the second reply needs.
    std::memset(message + 20, 0, 16);
    std::memset(message + 40, 0, 16);
    PutMsg(host, reinterpret_cast<Message*>(message));
    WaitPort(replyPort);
    Message* second = GetMsg(replyPort);
    say("unregistered reply=%s", second ? "yes" : "no");
    return 0;
}

// With `late`, a public allocation comes before the attempt to own the port, which the parent
// expects to fail. Otherwise the loop never ends, and the parent has to kill the process.
int silentOwner(const char* portName, bool late) {
    if (late) AllocVec(16, MEMF_PUBLIC);
    MsgPort* port = CreateMsgPort();
    port->mp_Node.ln_Name = const_cast<char*>(portName);
    if (!AddPortChecked(port)) {
        say("not added");
        return 2;
    }
    say("ready");
    for (;;) {
        // One signal can stand for several messages, so the port is emptied before the next wait.
        Wait(1u << port->mp_SigBit);
        while (GetMsg(port)) say("holding a message");
    }
}

int connectRaw(const char* portName) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = publicPortDirectory() + "/" + portName;
    std::strcpy(address.sun_path, path.c_str());
    // SOCK_SEQPACKET keeps packet boundaries, so one send is one notice and a wrong length can be
    // shown to the other side on purpose.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

// Sends one packet, with up to two descriptors attached as SCM_RIGHTS; the control buffer has room
// for no more.
void sendRaw(int fd, const void* bytes, size_t length, const int* fds = nullptr, int fdCount = 0) {
    iovec iov{const_cast<void*>(bytes), length};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    if (fdCount) {
        message.msg_control = control;
        // CMSG_SPACE includes the padding after the data and CMSG_LEN does not. With one
        // descriptor on 64-bit Linux that is 24 against 20.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        cmsghdr* h = CMSG_FIRSTHDR(&message);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        std::memcpy(CMSG_DATA(h), fds, sizeof(int) * fdCount);
    }
    // The other side may have closed already. MSG_NOSIGNAL keeps SIGPIPE from ending the helper,
    // and dropped() reports the closed connection afterwards.
    sendmsg(fd, &message, MSG_NOSIGNAL);
}

// A notice is four big-endian words, the kind first. As used here, kind 1 is the hello with arena
// base, size and descriptor, 2 announces a message by its address, 3 a reply, and 4 carries
// signals.
void sendNotice(int fd, ULONG kind, ULONG a, ULONG b, ULONG c, const int* fds = nullptr, int fdCount = 0) {
    UBYTE bytes[16];
    writeBE32(bytes, kind);
    writeBE32(bytes + 4, a);
    writeBE32(bytes + 8, b);
    writeBE32(bytes + 12, c);
    sendRaw(fd, bytes, sizeof bytes, fds, fdCount);
}

int sealedArena(ULONG size, bool seal, UBYTE** memory) {
    int fd = memfd_create("raw-peer", MFD_ALLOW_SEALING);
    ftruncate(fd, size);
    // The seals fix the size. Without them a sender could shrink the memory, and touching the lost
    // pages would raise SIGBUS in whoever has mapped it.
    if (seal) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    *memory = static_cast<UBYTE*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    return fd;
}

// True when the other side closes the connection within two seconds.
bool dropped(int fd) {
    // Each packet that arrives starts the two seconds anew; silence for that long counts as a
    // connection that is kept.
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return false;
        char buffer[64];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return true;  // anything else (its hello) is read past
    }
}

// Prepares a valid arena, hello and message, then breaks the one thing that `which` names. The
// verdict goes to stdout, and the exit status is 0 for "dropped" and "kept" alike.
int raw(const char* portName, const std::string& which) {
    int fd = connectRaw(portName);
    if (fd < 0) {
        say("no port");
        return 2;
    }
    constexpr ULONG base = connectingArenaBase, size = 1u << 20;
    UBYTE* memory;
    int arena = sealedArena(size, which != "unsealed", &memory);
    auto hello = [&] { sendNotice(fd, 1, base, size, 1, &arena, 1); };
    // A well-formed message at the start of our arena.
    memory[8] = NT_MESSAGE;
    writeBE16(memory + 18, 56);
    if (which == "short") {
        // Four bytes hold the kind of a hello and nothing else of the sixteen.
        sendRaw(fd, "\0\0\0\1", 4);
    } else if (which == "hello-without-fd") {
        sendNotice(fd, 1, base, size, 1);
    } else if (which == "unsealed") {
        hello();
    } else if (which == "size-mismatch") {
        // Claims 2 MiB for a descriptor whose memory is 1 MiB.
        sendNotice(fd, 1, base, size * 2, 1, &arena, 1);
    } else if (which == "two-fds") {
        int fds[2] = {arena, arena};
        sendNotice(fd, 1, base, size, 1, fds, 2);
    } else if (which == "message-before-hello") {
        sendNotice(fd, 2, base, 0, 0);
    } else {
        hello();
        // With 8 bytes left before the end, not even the 20-byte message header fits.
        if (which == "outside") sendNotice(fd, 2, base + size - 8, 0, 0);
        else if (which == "null-address") sendNotice(fd, 2, 0, 0, 0);
        else if (which == "length-too-short") {
            // A length of 4 is less than the header that contains it.
            writeBE16(memory + 18, 4);
            sendNotice(fd, 2, base, 0, 0);
        } else if (which == "length-past-end") {
            // The header fits into the last 32 bytes, but its length of 56 reaches 24 bytes past
            // the end, so the length has to be checked as well as the address.
            UBYTE* last = memory + size - 32;
            writeBE16(last + 18, 56);
            sendNotice(fd, 2, base + size - 32, 0, 0);
        } else if (which == "unknown-kind") sendNotice(fd, 99, base, 0, 0);
        else if (which == "second-hello") hello();
        else if (which == "signal-to-owner") sendNotice(fd, 4, 0x100, 0xFFFF0000u, 0);
        else if (which == "oversized") {
            // The kind is a valid 2; the packet is wrong only in being 40 bytes long instead of
            // 16.
            UBYTE big[40] = {0, 0, 0, 2};
            sendRaw(fd, big, sizeof big);
        } else if (which == "same-message-twice") {
            // The address is announced again while the first message has not been answered.
            sendNotice(fd, 2, base, 0, 0);
            sendNotice(fd, 2, base, 0, 0);
        } else if (which == "valid") sendNotice(fd, 2, base, 0, 0);
    }
    say(dropped(fd) ? "dropped" : "kept");
    return 0;
}

// One line per way in: "refused" or "ALLOWED".
int reopen(const char* portName, ULONG address) {
    int fd = connectRaw(portName);
    if (fd < 0) {
        say("no port");
        return 2;
    }
    UBYTE* ours;
    int arena = sealedArena(1u << 20, true, &ours);
    // Our own hello goes first; the owner's hello, with the descriptor under test, is read after
    // it.
    sendNotice(fd, 1, connectingArenaBase, 1u << 20, 1, &arena, 1);
    UBYTE bytes[16];
    iovec iov{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* h = recvmsg(fd, &message, 0) == 16 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (!h || h->cmsg_type != SCM_RIGHTS) {
        say("no hello");
        return 2;
    }
    int owner;
    std::memcpy(&owner, CMSG_DATA(h), sizeof owner);
    const ULONG base = readBE32(bytes + 4), size = readBE32(bytes + 8);
    // Subtracting after the first comparison avoids a sum that could wrap. The 16 bytes cover the
    // places used below: 0 for the owner's mark, 8 and 9 for the attempts.
    if (address < base || address - base + 16 > size) {
        say("address outside the owner's arena");
        return 2;
    }
    const off_t offset = off_t(address - base);
    const UBYTE mark = 0xEE;
    auto verdict = [](bool allowed) { return allowed ? "ALLOWED" : "refused"; };
    // Tries three ways to change the arena: a shared writable mapping, a plain write, and punching
    // a hole, which would zero pages without writing a byte. The two writes go to different bytes,
    // so the owner can tell which one got through.
    auto tryWrites = [&](const char* how, int candidate) {
        void* shared = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, candidate, 0);
        if (shared != MAP_FAILED) {
            static_cast<UBYTE*>(shared)[offset + 8] = mark;
            munmap(shared, size);
        }
        bool wrote = pwrite(candidate, &mark, 1, offset + 9) == 1;
        bool punched = fallocate(candidate, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0;
        say("%s: writable mapping %s, write %s, hole %s", how, verdict(shared != MAP_FAILED), verdict(wrote),
            verdict(punched));
    };
    tryWrites("as sent", owner);
    const std::string self = "/proc/self/fd/" + std::to_string(owner);
    // Opening the /proc entry makes a new open file with the access asked for here, so a
    // descriptor that was merely sent read-only would not be enough to refuse this.
    int reopened = open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (reopened >= 0) tryWrites("reopened read-write", reopened);
    else say("reopened read-write: open refused");
    // Volatile, so the loop below reads the shared memory each time round instead of keeping the
    // first value.
    auto view = static_cast<volatile UBYTE*>(mmap(nullptr, size, PROT_READ, MAP_SHARED, owner, 0));
    if (view == MAP_FAILED) {
        say("cannot map the owner's arena");
        return 2;
    }
    say("read-only mapping made writable: %s",
        verdict(mprotect(const_cast<UBYTE*>(view), size, PROT_READ | PROT_WRITE) == 0));
    // Said after the attempts, because the parent takes this line as the sign to check the
    // verdicts and then write its own mark.
    say("mapped");
    // Waits up to 500 times 10 ms, five seconds in all.
    for (int i = 0; i < 500 && view[offset] != 0x5A; ++i) usleep(10000);
    say(view[offset] == 0x5A ? "owner's write seen" : "owner's write not seen");
    return 0;
}

// An owner that greets properly and then answers the first message with a
// reply for an address the peer never sent.
int rawOwner(const char* portName, const std::string& which) {
    std::string path = publicPortDirectory() + "/" + portName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // bind() fails on a path that exists, so a socket file left there is removed first.
    unlink(path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        say("not added");
        return 2;
    }
    say("ready");
    int fd = accept(listener, nullptr, nullptr);
    char buffer[64];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    recvmsg(fd, &message, 0);  // the peer's hello
    UBYTE* memory;
    int arena = sealedArena(1u << 20, true, &memory);
    // The hello is a proper one, so that the peer goes on to send its message and the broken
    // answer is what gets judged.
    sendNotice(fd, 1, ownerArenaBase, 1u << 20, 1, &arena, 1);
    recv(fd, buffer, sizeof buffer, 0);  // its message
    ULONG sent = readBE32(buffer + 4);
    // The plug-in's message is 56 bytes long, so an address 64 bytes after its start lies outside
    // it.
    if (which == "forged-reply") sendNotice(fd, 3, sent + 64, 0, 0);
    else if (which == "wrong-size") sendRaw(fd, buffer, 12);
    dropped(fd);
    say("peer closed");
    unlink(path.c_str());
    return 0;
}
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s plugin|silent-owner|late-owner|raw|raw-owner|reopen PORT [CASE|ADDRESS]\n",
                     argv[0]);
        return 64;
    }
    std::string mode = argv[1];
    if (mode == "plugin") return plugin(argv[2]);
    if (mode == "silent-owner") return silentOwner(argv[2], false);
    if (mode == "late-owner") return silentOwner(argv[2], true);
    if (mode == "raw" && argc > 3) return raw(argv[2], argv[3]);
    if (mode == "raw-owner" && argc > 3) return rawOwner(argv[2], argv[3]);
    // Base 0 accepts decimal, which the parent passes, as well as hexadecimal with 0x.
    if (mode == "reopen" && argc > 3) return reopen(argv[2], ULONG(std::strtoul(argv[3], nullptr, 0)));
    return 64;
}
