// libFuzzer target: the player's side of the plug-in port against a peer
// that says anything. The player's own message handling (player/plugin_host)
// runs on the platform's real public port; the fuzzer is the peer: it
// connects with a raw socket, hands over an arena of its own, writes the
// input's bytes into that arena and sends the input's notices. Between
// inputs the player serves its port and publishes a sample block, as its
// main loop does. A crash, a sanitizer report, a reply to something that
// was never sent, or a message taken and never answered fails.
//
// Input: [arena bytes: 512][notices: 13 bytes each: selector, a, b, c]
// A selector below 0xC0 sends a well-formed putMsg for the message at
// arena offset (a % 512) & ~3 with task id b; anything else sends the raw
// kind (selector & 7) with the words as they are.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exec/exec_internal.h"
#include "platform/exec/notices.h"
#include "platform/exec/public_memory.h"
#include "player/audio_device.h"
#include "player/playback.h"
#include "player/player_options.h"
#include "player/plugin_host.h"
#include "wire/plugin_port.h"

// No sound device here (playback.usesDevice stays false): the player's pause
// has nothing to stop.
void pauseAudioDevice(bool) {}

namespace {

constexpr uint32_t peerBase = connectingArenaBase;
constexpr uint32_t peerArenaBytes = 4096;
constexpr size_t arenaInput = 512;
constexpr uint8_t rawNoticeSelector = 0xC0;  // and up: the raw kind (selector & 7)
constexpr size_t noticeInput = 13;

struct Peer {
    int socket = -1;
    int memfd = -1;
    uint8_t* arena = nullptr;
};

Peer peer;
std::string socketPath;
uint64_t heard = 0;

uint32_t getBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool sendNotice(const Notice& n, int fd = -1) {
    uint8_t bytes[noticeBytes];
    encodeNotice(n, bytes);
    iovec iov{bytes, sizeof bytes};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* h = CMSG_FIRSTHDR(&m);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(h), &fd, sizeof fd);
    }
    return sendmsg(peer.socket, &m, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(sizeof bytes);
}

void disconnect() {
    if (peer.socket >= 0) close(peer.socket);
    if (peer.arena) munmap(peer.arena, peerArenaBytes);
    if (peer.memfd >= 0) close(peer.memfd);
    peer = Peer{};
}

// Serves the port while waiting for the other side.
void serve() {
    servePluginPort();
    publishBlock(heard += blockFrames);
}

// Reads what the player sent; false when the connection has gone.
// `replies` counts reply notices, each of which must name a message
// that was sent and not yet answered.
bool drain(int* replies, uint32_t* inFlight, int waitMs) {
    pollfd p{peer.socket, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    for (;;) {
        uint8_t bytes[64];
        iovec iov{bytes, sizeof bytes};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t got = recvmsg(peer.socket, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) return false;
        for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h))
            if (h->cmsg_type == SCM_RIGHTS)
                for (size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                    close(fd);
                }
        if (got != ssize_t(noticeBytes)) std::abort();  // the player speaks only notices
        const Notice n = decodeNotice(bytes);
        const uint32_t a = n.a;
        if (n.kind == noticeReply) {
            uint32_t slot = (a - peerBase) / 4;
            if (a < peerBase || a >= peerBase + arenaInput || !inFlight[slot]) std::abort();  // a reply to nothing
            --inFlight[slot];
            ++*replies;
        } else if (n.kind != noticeSignal && n.kind != noticeHello) {
            std::abort();  // nothing else travels from the owner
        }
    }
}

bool connectPeer() {
    disconnect();
    peer.socket = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(peer.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    peer.memfd = memfd_create("fuzz-peer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (ftruncate(peer.memfd, peerArenaBytes) != 0 || fcntl(peer.memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)
        return false;
    void* mapped = mmap(nullptr, peerArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, peer.memfd, 0);
    if (mapped == MAP_FAILED) return false;
    peer.arena = static_cast<uint8_t*>(mapped);
    if (!sendNotice(helloNotice(peerBase, peerArenaBytes), peer.memfd)) return false;
    // The owner's hello comes back with its arena.
    for (int i = 0; i < 500; ++i) {
        serve();
        pollfd p{peer.socket, POLLIN, 0};
        if (poll(&p, 1, 2) == 1) {
            int replies = 0;
            uint32_t none[arenaInput / 4] = {};
            return drain(&replies, none, 0);
        }
    }
    return false;
}

void setUp() {
    // Under TMPDIR, which run-fuzzers.sh points at its work folder.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tumbra-fuzz-port-XXXXXX";
    const char* dir = mkdtemp(pattern.data());
    if (!dir) std::abort();
    setenv("XDG_RUNTIME_DIR", dir, 1);
    execAdoptMainThread();
    // TUMBRA_FUZZ_LOG=FILE: the player's record of every message, to see
    // what an input did.
    if (const char* log = std::getenv("TUMBRA_FUZZ_LOG")) playerOptions.logMessages = log;
    if (!openPluginPort()) std::abort();
    socketPath = publicPortDirectory() + "/" + hostPortName;
    std::atexit([] {
        disconnect();
        closePluginPort();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (setUp(), true);
    (void)ready;
    if (peer.socket < 0 && !connectPeer()) std::abort();

    size_t arenaBytes = size < arenaInput ? size : arenaInput;
    std::memset(peer.arena, 0, arenaInput);
    std::memcpy(peer.arena, data, arenaBytes);

    uint32_t inFlight[arenaInput / 4] = {};
    int sent = 0, replies = 0;
    bool open = true;
    for (size_t at = arenaInput; open && at + noticeInput <= size; at += noticeInput) {
        const uint8_t* n = data + at;
        uint32_t a = getBE32(n + 1), b = getBE32(n + 5), c = getBE32(n + 9);
        if (n[0] < rawNoticeSelector) {
            uint32_t offset = (a % arenaInput) & ~3u;
            open = sendNotice({noticePutMsg, peerBase + offset, b, 0});
            ++inFlight[offset / 4];
            ++sent;
        } else {
            open = sendNotice({ULONG(n[0] & 7), a, b, c});
        }
    }
    // Every message the player took is answered, or the connection ends.
    for (int i = 0; open && replies < sent && i < 2000; ++i) {
        serve();
        open = drain(&replies, inFlight, 1);
    }
    serve();
    if (open) open = drain(&replies, inFlight, 0);
    if (open && replies < sent) std::abort();  // a message neither answered nor refused

    if (!open) disconnect();
    return 0;
}
