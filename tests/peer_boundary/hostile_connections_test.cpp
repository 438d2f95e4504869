// A real player against connections that try to wear it down: first notices
// it must refuse, each carrying descriptors; connections that never greet;
// connect-and-close by the thousand; a descriptor limit it runs into; and an
// address-space limit that leaves room for one visualiser's arena at a time.
// After each, the player holds no more than before and still serves a real
// visualiser.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/exec/public_memory.h"
#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/visualiser.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

namespace {

using harness::Environment;
namespace fs = std::filesystem;

constexpr uint32_t peerBase = connectingArenaBase;

size_t descriptorCount(pid_t pid) {
    size_t n = 0;
    std::error_code ignored;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

// A field of /proc/PID/status in kB ("VmSize", "VmRSS").
long statusKb(pid_t pid, const std::string& field) {
    for (const auto& line : harness::readLines("/proc/" + std::to_string(pid) + "/status"))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// User and system time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::string stat = harness::readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// A connect that waits at most five seconds for room in the player's backlog.
int connectTo(const fs::path& socketPath) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const timeval patience{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int arenaMemfd(size_t size, bool sealed) {
    int fd = memfd_create("hostile-peer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (ftruncate(fd, off_t(size)) != 0) return -1;
    if (sealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    return fd;
}

void sendNotice(int fd, uint32_t kind, uint32_t a, uint32_t b, uint32_t c, const std::vector<int>& fds = {},
                size_t length = 16) {
    unsigned char bytes[64] = {};
    const uint32_t words[4] = {kind, a, b, c};
    for (int i = 0; i < 16; ++i) bytes[i] = (unsigned char)(words[i / 4] >> (24 - 8 * (i % 4)));
    iovec iov{bytes, length};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    if (!fds.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* h = CMSG_FIRSTHDR(&message);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(h), fds.data(), sizeof(int) * fds.size());
    }
    sendmsg(fd, &message, MSG_NOSIGNAL);
}

// Reads until the other side closes or `seconds` pass; true when it closed.
// `answered` is set when a 16-byte hello came back with one descriptor.
bool closedByPlayer(int fd, double seconds, bool* answered = nullptr) {
    auto until = harness::Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - harness::Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) != 1) return false;
        unsigned char bytes[64];
        iovec iov{bytes, sizeof bytes};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0) return true;
        int passed = 0;
        for (cmsghdr* h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h))
            for (size_t i = 0; i < (h->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i, ++passed) {
                int received;
                std::memcpy(&received, CMSG_DATA(h) + i * sizeof(int), sizeof received);
                close(received);
            }
        if (answered && got == 16 && bytes[3] == 1 && passed == 1) *answered = true;
    }
}

// A well-formed hello with an arena of `size` bytes; true when the player answers it.
bool honestHello(const fs::path& socketPath, size_t size = 1 << 16, int* keep = nullptr) {
    int fd = connectTo(socketPath);
    if (fd < 0) return false;
    int arena = arenaMemfd(size, true);
    sendNotice(fd, 1, peerBase, uint32_t(size), 1, {arena});
    close(arena);
    bool answered = false;
    closedByPlayer(fd, 2, &answered);
    if (keep) *keep = fd;
    else close(fd);
    return answered;
}

// First notices the player must refuse, every one with descriptors riding along.
struct Refused {
    const char* what;
    void (*send)(int fd);
};
const Refused refused[] = {
    {"a message before the hello",
     [](int fd) {
         int arena = arenaMemfd(4096, true);
         sendNotice(fd, 2, peerBase, 1, 0, {arena});
         close(arena);
     }},
    {"a hello of another version",
     [](int fd) {
         int arena = arenaMemfd(4096, true);
         sendNotice(fd, 1, peerBase, 4096, 99, {arena});
         close(arena);
     }},
    {"an unsealed arena",
     [](int fd) {
         int arena = arenaMemfd(4096, false);
         sendNotice(fd, 1, peerBase, 4096, 1, {arena});
         close(arena);
     }},
    {"an unknown kind",
     [](int fd) {
         int arena = arenaMemfd(4096, true);
         sendNotice(fd, 7, 0, 0, 0, {arena});
         close(arena);
     }},
    {"a short notice",
     [](int fd) {
         int arena = arenaMemfd(4096, true);
         sendNotice(fd, 1, peerBase, 4096, 1, {arena}, 12);
         close(arena);
     }},
    {"two arenas",
     [](int fd) {
         int a = arenaMemfd(4096, true), b = arenaMemfd(4096, true);
         sendNotice(fd, 1, peerBase, 4096, 1, {a, b});
         close(a);
         close(b);
     }},
    {"more descriptors than fit",
     [](int fd) {
         std::vector<int> many;
         for (int i = 0; i < 16; ++i) many.push_back(arenaMemfd(4096, true));
         sendNotice(fd, 1, peerBase, 4096, 1, many);
         for (int m : many) close(m);
     }},
};

struct Hostile : ::testing::Test {
    harness::TempDir dir{"hostile"};
    fs::path runtime = dir / "runtime";
    fs::path trace = dir / "player.trace";
    harness::Player player;

    void SetUp() override {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ASSERT_TRUE(player.start(TUMBRA_PLAYER, runtime, dir / "player", {}, {{"TUMBRA_TRACE", trace.string()}}))
            << player.process.errors();
        // Once a first peer has been served the player holds what it keeps.
        ASSERT_TRUE(honestHello(socket()));
    }
    void TearDown() override { EXPECT_TRUE(player.stop()); }

    pid_t pid() const { return player.process.pid; }
    fs::path socket() const { return harness::portSocket(runtime); }
    size_t descriptors() const { return descriptorCount(pid()); }
    // Waits a little for the player's I/O thread to catch up.
    bool settlesAt(size_t count) {
        return harness::waitUntil([&] { return descriptors() <= count; }, 5);
    }

    bool visualiserRegisters(const std::string& name) {
        Environment env = harness::offscreenVisualiser(runtime, dir / (name + ".trace"));
        harness::Child visualiser = harness::start({TUMBRA_TESTBUILD}, env, dir / name);
        bool drawing = harness::waitUntil([&] {
                           return harness::countLines(dir / (name + ".trace"), "BltBitMapRastPort") > 0 ||
                                  !visualiser.running();
                       }) &&
                       visualiser.running();
        visualiser.signal(SIGTERM);
        bool ended = visualiser.wait(30) && visualiser.exitedWith(0);
        if (!drawing) ADD_FAILURE() << name << ": " << visualiser.errors() << player.process.errors();
        return drawing && ended;
    }
};

TEST_F(Hostile, RefusedFirstNoticesLeaveNoDescriptorBehind) {
    const size_t before = descriptors();
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        for (int i = 0; i < 40; ++i) {
            int fd = connectTo(socket());
            ASSERT_GE(fd, 0);
            r.send(fd);
            EXPECT_TRUE(closedByPlayer(fd, 5)) << "the player kept the connection";
            close(fd);
        }
        EXPECT_TRUE(settlesAt(before)) << descriptors() << " descriptors, " << before << " before";
    }
    EXPECT_TRUE(visualiserRegisters("after-refusals"));
}

TEST_F(Hostile, AtALowDescriptorLimitAFloodStillLeavesRoomForAVisualiser) {
    const rlimit low{64, 64};
    ASSERT_EQ(prlimit(pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
    // Refusals that would use up the table if their descriptors stayed.
    for (int i = 0; i < 300; ++i) {
        int fd = connectTo(socket());
        ASSERT_GE(fd, 0);
        refused[i % std::size(refused)].send(fd);
        closedByPlayer(fd, 5);
        close(fd);
    }
    // Then more silent connections than the table holds, kept open.
    std::vector<int> silent;
    for (int i = 0; i < 120; ++i) {
        int fd = connectTo(socket());
        if (fd >= 0) silent.push_back(fd);
    }
    EXPECT_EQ(silent.size(), 120u);
    // At the limit the player waits: it does not spin on accept().
    const long cpuBefore = cpuTicks(pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuTicks(pid()) - cpuBefore, sysconf(_SC_CLK_TCK) / 2) << "the player spins at its descriptor limit";
    EXPECT_TRUE(visualiserRegisters("at-the-limit")) << "while the silent connections are held";
    for (int fd : silent) close(fd);
    EXPECT_NE(player.process.errors().find("out of descriptors"), std::string::npos) << player.process.errors();
    EXPECT_NE(player.verdicts(), std::vector<std::string>{});
}

TEST_F(Hostile, AConnectionThatNeverGreetsIsDropped) {
    int silent = connectTo(socket());
    ASSERT_GE(silent, 0);
    const auto started = harness::Clock::now();
    EXPECT_TRUE(closedByPlayer(silent, 15)) << "a silent connection was kept";
    const double took = std::chrono::duration<double>(harness::Clock::now() - started).count();
    EXPECT_GT(took, 1.0) << "dropped before it had a fair chance to greet";
    close(silent);

    // A peer that greets a second late is still served.
    int slow = connectTo(socket());
    ASSERT_GE(slow, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int arena = arenaMemfd(4096, true);
    sendNotice(slow, 1, peerBase, 4096, 1, {arena});
    close(arena);
    bool answered = false;
    closedByPlayer(slow, 2, &answered);
    EXPECT_TRUE(answered);
    close(slow);
}

TEST_F(Hostile, ClosedConnectionsLeaveNoRecordBehind) {
    const size_t before = descriptors();
    for (int i = 0; i < 3000; ++i) {
        int fd = connectTo(socket());
        ASSERT_GE(fd, 0);
        close(fd);
    }
    ASSERT_TRUE(settlesAt(before));
    ASSERT_TRUE(honestHello(socket()));
    // The record count at the last accept: the honest peer's, and at most
    // one or two of the others still on their way out.
    std::string last;
    for (const auto& line : harness::readLines(trace))
        if (line.rfind("AcceptPeer", 0) == 0) last = line;
    auto at = last.find("records=");
    ASSERT_NE(at, std::string::npos) << last;
    EXPECT_LE(std::stoul(last.substr(at + 8)), 4u) << last;
}

// A player under an address-space limit with room for one visualiser's
// arena but not two: the one that left must not keep its range.
TEST_F(Hostile, AVisualiserThatLeftLeavesItsAddressRangeFree) {
    constexpr size_t arenaBytes = 32u << 20;
    const long vm = statusKb(pid(), "VmSize");
    ASSERT_GT(vm, 0);
    const rlimit room{rlim_t(vm + 48 * 1024) * 1024, RLIM_INFINITY};
    ASSERT_EQ(prlimit(pid(), RLIMIT_AS, &room, nullptr), 0) << std::strerror(errno);
    for (int session = 0; session < 4; ++session) {
        SCOPED_TRACE(session);
        int kept = -1;
        ASSERT_TRUE(honestHello(socket(), arenaBytes, &kept)) << player.process.errors();
        close(kept);
    }
    EXPECT_EQ(player.process.errors().find("dropped a peer"), std::string::npos) << player.process.errors();
    EXPECT_TRUE(visualiserRegisters("first"));
    EXPECT_TRUE(visualiserRegisters("second"));
}

}  // namespace
