// Nobody but the owner's own user reaches the player's port or either
// side's public memory: the port's folder and socket are the user's alone,
// the arenas are memfds that no path leads to, and a process of another
// user can neither connect nor open them. When the test runs as root it
// becomes a second user (a uid of no account, so nothing is left on the
// system) to try; otherwise it checks the modes alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <string>
#include <vector>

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

bool runningAsRoot() { return geteuid() == 0; }

// A uid that no account has; distinct per test process.
uid_t strangerUid() { return uid_t(61000 + getpid() % 4000); }

// Runs `body` in a child process that has become `uid`; its result, or -1.
int asUser(uid_t uid, const std::function<int()>& body) {
    int status = harness::runInChild(body, uid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// connect() to a Unix socket path; 0 on success, else errno.
int connectTo(const fs::path& path, int* fdOut = nullptr) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (fdOut && result == 0) *fdOut = fd;
    else close(fd);
    return result;
}

// The descriptors of a process as "fd target" pairs.
std::vector<std::pair<std::string, std::string>> descriptors(pid_t pid) {
    std::vector<std::pair<std::string, std::string>> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        std::error_code bad;
        auto target = fs::read_symlink(entry.path(), bad);
        if (!bad) found.push_back({entry.path().filename().string(), target.string()});
    }
    return found;
}

std::string arenaDescriptor(pid_t pid) {
    for (const auto& [fd, target] : descriptors(pid))
        if (target.rfind("/memfd:tumbra-public", 0) == 0) return fd;
    return {};
}

struct Linked {
    harness::TempDir dir{"peers"};
    fs::path runtime = dir / "runtime";
    harness::Player player;
    harness::Child visualiser;

    // A player and a visualiser registered with it, on SDL's offscreen driver.
    bool start() {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        if (!player.start(TUMBRA_PLAYER, runtime, dir / "player")) return false;
        Environment env{{"XDG_RUNTIME_DIR", runtime.string()},
                        {"SDL_VIDEODRIVER", "offscreen"},
                        {"DISPLAY", std::nullopt},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"TUMBRA_TRACE", (dir / "trace").string()},
                        {"TUMBRA_FAULTS", std::nullopt}};
        visualiser = harness::start({TUMBRA_TESTBUILD}, env, dir / "visualiser");
        return harness::waitUntil([&] {
                   return harness::countLines(dir / "trace", "BltBitMapRastPort") > 0 || !visualiser.running();
               }) &&
               visualiser.running();
    }
    ~Linked() {
        visualiser.signal(SIGTERM);
        visualiser.wait(20);
        player.stop();
    }
};

TEST(PeerBoundary, PortFolderSocketAndArenasBelongToTheUserAlone) {
    Linked link;
    ASSERT_TRUE(link.start()) << link.visualiser.errors() << link.player.process.errors();

    fs::path folder = link.runtime / "tumbra", socket = harness::portSocket(link.runtime);
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u) << "group or others may use the socket";

    // Public memory is a memfd in both processes: no path names it, and
    // nothing of ours is in /dev/shm.
    const pid_t pids[] = {link.player.process.pid, link.visualiser.pid};
    for (pid_t pid : pids) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(arenaDescriptor(pid).empty());
        for (const auto& [fd, target] : descriptors(pid)) EXPECT_NE(target.rfind("/dev/shm", 0), 0u) << fd;
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ignored))
        EXPECT_EQ(entry.path().filename().string().find("tumbra"), std::string::npos) << entry.path();

    if (!runningAsRoot()) return;  // no second user to try with
    const uid_t stranger = strangerUid();
    const std::string playerArena = "/proc/" + std::to_string(pids[0]) + "/fd/" + arenaDescriptor(pids[0]);
    const std::string visualiserArena = "/proc/" + std::to_string(pids[1]) + "/fd/" + arenaDescriptor(pids[1]);
    EXPECT_EQ(asUser(stranger, [&] { return connectTo(socket) == EACCES ? 0 : 1; }), 0)
        << "another user could reach the port";
    EXPECT_EQ(asUser(stranger, [&] { return access(folder.c_str(), R_OK | X_OK) != 0 ? 0 : 1; }), 0);
    for (const std::string& arena : {playerArena, visualiserArena}) {
        EXPECT_EQ(asUser(stranger,
                         [&] {
                             int fd = open(arena.c_str(), O_RDONLY | O_CLOEXEC);
                             if (fd >= 0) close(fd);
                             return fd < 0 ? 0 : 1;
                         }),
                  0)
            << "another user opened " << arena;
    }
}

TEST(PeerBoundary, APortOfAnotherUserIsNeitherUsedNorAnswered) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to run the player as a second user";
    harness::TempDir dir("stranger", "/tmp");  // the stranger works in it
    const uid_t stranger = strangerUid();
    // The stranger's own runtime folder, and a player of the stranger's in it.
    fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    ASSERT_EQ(chown(dir.path.c_str(), stranger, gid_t(stranger)), 0);
    ASSERT_EQ(chown(runtime.c_str(), stranger, gid_t(stranger)), 0);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::path log = runtime / "messages";
    harness::Launch asStranger;
    asStranger.args = {TUMBRA_PLAYER, "--no-audio", "--log-messages", log.string()};
    asStranger.environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"SDL_AUDIODRIVER", "dummy"}};
    asStranger.output = dir / "player";
    asStranger.user = stranger;
    harness::Child playerProcess = harness::start(asStranger);
    fs::path socket = harness::portSocket(runtime);
    ASSERT_TRUE(harness::waitUntil([&] { return fs::exists(socket) || !playerProcess.running(); }))
        << harness::readFile(dir / "player.err");

    // Our visualiser, pointed at the stranger's folder, refuses it and
    // reports the player missing.
    Environment env{
        {"XDG_RUNTIME_DIR", runtime.string()}, {"SDL_VIDEODRIVER", "offscreen"}, {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},     {"TUMBRA_FAULTS", std::nullopt},  {"TUMBRA_TRACE", std::nullopt}};
    harness::Child visualiser = harness::start({TUMBRA_TESTBUILD}, env, dir / "visualiser");
    ASSERT_TRUE(visualiser.wait(30));
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe();
    EXPECT_NE(visualiser.errors().find("AmigaAMP Plugin: Could not find message port!"), std::string::npos)
        << visualiser.errors();

    // A connection that gets past the file modes (root may) is still not
    // served: the player drops it before a single notice.
    int fd = -1;
    ASSERT_EQ(connectTo(socket, &fd), 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the player kept the connection of another user";
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "expected the connection closed";
    close(fd);
    EXPECT_NE(harness::readFile(dir / "player.err").find("another user"), std::string::npos)
        << harness::readFile(dir / "player.err");
    EXPECT_EQ(harness::readFile(log), "");

    playerProcess.signal(SIGTERM);
    EXPECT_TRUE(playerProcess.wait(20));
    EXPECT_TRUE(playerProcess.exitedWith(0)) << playerProcess.describe();
}

// A player serves visualiser after visualiser: the arena of one that left
// must not stay mapped (4 MiB of address space, its touched pages and one
// mapping each), or the player grows with every session and, at the
// kernel's mapping limit, can take no visualiser at all.
TEST(PeerBoundary, ThePlayerKeepsNothingOfVisualisersThatLeft) {
    harness::TempDir dir("sessions");
    fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, runtime, dir / "player"));
    auto mappedArenas = [&] {
        size_t n = 0;
        for (const auto& line : harness::readLines("/proc/" + std::to_string(player.process.pid) + "/maps"))
            if (line.find("memfd:tumbra-public") != std::string::npos) ++n;
        return n;
    };
    const size_t own = mappedArenas();
    for (int session = 0; session < 6; ++session) {
        std::string name = "session" + std::to_string(session);
        Environment env = harness::offscreenVisualiser(runtime, dir / (name + ".trace"));
        harness::Child visualiser = harness::start({TUMBRA_TESTBUILD}, env, dir / name);
        ASSERT_TRUE(harness::waitUntil([&] {
            return harness::countLines(dir / (name + ".trace"), "BltBitMapRastPort") > 0 || !visualiser.running();
        }));
        visualiser.signal(SIGTERM);
        ASSERT_TRUE(visualiser.wait(30));
        ASSERT_TRUE(visualiser.exitedWith(0)) << visualiser.describe();
    }
    // Give the player's I/O thread a moment to see the last one go.
    harness::waitUntil([&] { return mappedArenas() <= own; }, 2);
    EXPECT_LE(mappedArenas(), own) << "arenas of visualisers that left are still mapped in the player";
    EXPECT_EQ(player.verdicts().size(), 12u);
    EXPECT_TRUE(player.stop());
}

}  // namespace
