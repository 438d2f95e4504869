// Public ports and public memory between real processes. This process owns
// the port; port_peer_helper plays the plug-in, a silent owner or a peer
// that breaks the protocol.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "helper_run.h"
#include "platform/exec/exec.h"
#include "platform/exec/public_memory.h"

namespace fs = std::filesystem;

namespace {
constexpr char portName[] = "AmigaAMP plugin port";
constexpr ULONG peerArenaBase = connectingArenaBase;

// A private runtime folder per test, and a watchdog that ends any wait of
// this task with SIGBREAKF_CTRL_C after twenty seconds.
class PublicPorts : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so sockets of one test cannot be found by the next. The
    // variable is set before a helper starts, because the child finds the port through the same
    // environment.
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the string holds the real path afterwards.
        std::string pattern = ::testing::TempDir() + "ports_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        runtimeDir = pattern;
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        // Asked for on the test's own thread; inside the watchdog it would give the watchdog's
        // task.
        Task* self = FindTask(nullptr);
        watchdog = std::thread([this, self] {
            std::unique_lock guard(lock);
            // The predicate covers early wakeups and a test that finishes before the wait begins.
            if (!done.wait_for(guard, std::chrono::seconds(20), [this] { return finished; }))
                Signal(self, SIGBREAKF_CTRL_C);
        });
    }
    void TearDown() override {
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        done.notify_all();
        // Joined before the port and the break signal are dealt with, so no late signal can arrive
        // after it has been cleared below.
        watchdog.join();
        if (port) {
            RemPort(port);
            DeleteMsgPort(port);
        }
        // Clears a break that the watchdog may have sent, or the next test's first wait would end
        // at once.
        SetSignal(0, SIGBREAKF_CTRL_C);
        fs::remove_all(runtimeDir);
    }

    // Must run before the test's first public allocation, since a process that has already
    // allocated as a plain peer cannot become an owner. The name is a constant that outlives the
    // port.
    MsgPort* ownPort() {
        port = CreateMsgPort();
        port->mp_Node.ln_Name = const_cast<char*>(portName);
        EXPECT_TRUE(AddPortChecked(port));
        return port;
    }

    // The next message at the port, or null when the watchdog fired.
    UBYTE* nextMessage() {
        // Looks at the port before waiting, because the signal for a queued message may already
        // have been used up by an earlier wait.
        for (;;) {
            if (Message* m = GetMsg(port)) return reinterpret_cast<UBYTE*>(m);
            if (Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) return nullptr;
        }
    }

    // Answers a plug-in's registration as the player does, then its
    // unregistration; checks what arrives on the way.
    void serveOnePlugin() {
        // Runs one whole life of a plug-in: registration, answer, unregistration, exit. The
        // plug-in reports what it saw on stdout, and that text is compared near the end.
        Child plugin = startChild(PEER_HELPER, {"plugin", portName});
        UBYTE* message = nextMessage();
        ASSERT_NE(message, nullptr) << plugin.seen;
        PeerId peer = MessagePeer(reinterpret_cast<Message*>(message));
        ASSERT_NE(peer, 0u);
        EXPECT_TRUE(PeerConnected(peer));
        EXPECT_EQ(message[8], NT_MESSAGE);
        EXPECT_EQ(readBE16(message + 18), 56);
        EXPECT_NE(readBE32(message + 14), 0u) << "the reply port's id";

        const ULONG slotAddress = readBE32(message + 52);
        // The slot lies in the plug-in's arena, so it is resolved against that peer and not with
        // ResolvePublicAddress.
        auto slot = static_cast<UBYTE*>(ResolvePeerAddress(peer, slotAddress, 4));
        ASSERT_NE(slot, nullptr);
        auto block = static_cast<UBYTE*>(AllocVec(2048, MEMF_PUBLIC | MEMF_CLEAR));
        ASSERT_NE(block, nullptr);
        EXPECT_GE(PublicAddress(block), 0x40000000u) << "an owner's arena";
        // Stored as 0xFFFE; the plug-in reads it through its own mapping and prints first=-2.
        writeBE16(block, UWORD(-2));
        writeBE32(slot, PublicAddress(block));
        // The plug-in prints this answer as accepted=32768.
        writeBE16(message + 36, 0x8000);

        EXPECT_EQ(PeerTask(peer, 0x7777), nullptr) << "an id the peer never used";
        Task* pluginTask = PeerTask(peer, readBE32(message + 24));
        ASSERT_NE(pluginTask, nullptr);
        // If these bits crossed, the plug-in's Wait would see the break bit and report "other"
        // instead of "host".
        Signal(pluginTask, SIGBREAKF_CTRL_C | 0xFFFF);  // the system's bits never cross
        Signal(pluginTask, readBE32(message + 40));
        // The reply goes last: the plug-in reads the answer and the slot as soon as it arrives.
        // The signal sent before it stays pending until the plug-in waits for it.
        ReplyMsg(reinterpret_cast<Message*>(message));

        UBYTE* again = nextMessage();
        // The same address again, so the peer's arena has stayed mapped at one place between the
        // two messages.
        ASSERT_EQ(again, message) << plugin.seen;
        // Skips bytes 36 to 39, which hold the owner's answer and are not cleared by the plug-in.
        for (int i = 20; i < 56; ++i)
            if (i < 36 || i >= 40) { EXPECT_EQ(again[i], 0) << "byte " << i; }
        EXPECT_EQ(readBE16(again + 36), 0x8000);
        ReplyMsg(reinterpret_cast<Message*>(again));

        EXPECT_TRUE(readUntil(plugin, "unregistered reply=yes\n")) << plugin.seen;
        EXPECT_NE(plugin.seen.find("accepted=32768 reply=yes type=7\nsignals=host\nsamples=resolved first=-2\n"
                                   "owner memory can be made writable: no\n"),
                  std::string::npos)
            << plugin.seen;
        EXPECT_TRUE(endedWithZero(finishChild(plugin)));

        // The owner hears of the peer that left, and its memory is no longer
        // offered (nor mapped: the message is not read again).
        while (PeerConnected(peer))
            if (Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C) break;
        // The loop above also ends on the watchdog's break, so this check tells a real departure
        // from a timeout.
        EXPECT_FALSE(PeerConnected(peer));
        EXPECT_EQ(ResolvePeerAddress(peer, slotAddress, 4), nullptr);
        EXPECT_EQ(PeerTask(peer, 1), nullptr);
        // Freed after the peer has gone, since until then it could still read the block.
        FreeVec(block);
    }

    std::string runtimeDir;
    MsgPort* port = nullptr;
    std::thread watchdog;
    // Guards `finished`, which the test thread sets and the watchdog reads.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

TEST_F(PublicPorts, RegistrationTravelsBetweenProcessesAndIsAnswered) {
    ownPort();
    std::string dir = publicPortDirectory();
    EXPECT_EQ(dir, runtimeDir + "/tumbra");
    struct stat info;
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // lstat does not follow links, so a symbolic link to a socket would fail the next check.
    ASSERT_EQ(lstat((dir + "/" + portName).c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(FindPort(portName), port) << "the owner finds its own port";
    serveOnePlugin();
    serveOnePlugin();  // the next plug-in is served the same way
}

TEST_F(PublicPorts, OwnerResolvesOnlyRangesInsideThePeersArena) {
    ownPort();
    Child plugin = startChild(PEER_HELPER, {"plugin", portName});
    UBYTE* message = nextMessage();
    ASSERT_NE(message, nullptr);
    PeerId peer = MessagePeer(reinterpret_cast<Message*>(message));
    // Assumes that the plug-in's arena is as large as this process's own; both come from the same
    // library.
    ULONG end = peerArenaBase + publicArenaSize();
    struct Case {
        const char* what;
        ULONG address, size;
        bool inside;
    } cases[] = {
        {"first bytes", peerArenaBase, 56, true},
        {"last bytes", end - 4, 4, true},
        {"null", 0, 4, false},
        {"just before", peerArenaBase - 4, 4, false},
        {"straddles the end", end - 2, 4, false},
        {"past the end", end, 1, false},
        {"wraps around", end - 4, 0xFFFFFFF0u, false},
        {"this process's own arena", PublicAddress(AllocVec(8, MEMF_PUBLIC)), 8, false},
    };
    // In "wraps around", end - 4 plus 0xFFFFFFF0 is end - 20 in 32 bits, which a plain sum would
    // take to be inside. An address in this process's own arena is valid here, but not as one of
    // the peer's.
    for (const auto& c : cases) EXPECT_EQ(ResolvePeerAddress(peer, c.address, c.size) != nullptr, c.inside) << c.what;
    EXPECT_EQ(ResolvePeerAddress(peer + 1000, peerArenaBase, 4), nullptr) << "no such peer";
    EXPECT_EQ(MessagePeer(reinterpret_cast<Message*>(AllocVec(56, MEMF_PUBLIC))), 0u) << "a message of our own";
    // A rejection, answered, and the unregistration that follows it.
    ReplyMsg(reinterpret_cast<Message*>(message));
    // The plug-in sends its message a second time even after a rejection, so this one has to be
    // answered too.
    ASSERT_EQ(nextMessage(), message);
    ReplyMsg(reinterpret_cast<Message*>(message));
    EXPECT_TRUE(readUntil(plugin, "unregistered reply=yes\n")) << plugin.seen;
    EXPECT_NE(plugin.seen.find("accepted=0 reply=yes"), std::string::npos) << plugin.seen;
    EXPECT_TRUE(endedWithZero(finishChild(plugin)));
}

TEST_F(PublicPorts, OwnerDyingEndsTheWaitForItsReplyAndItsSocketIsReplaced) {
    Child owner = startChild(PEER_HELPER, {"silent-owner", portName});
    ASSERT_TRUE(readUntil(owner, "ready\n")) << owner.seen;
    port = CreateMsgPort();
    port->mp_Node.ln_Name = const_cast<char*>(portName);
    // The port object stays usable after the refusal and is added with success further down, once
    // the owner is dead.
    EXPECT_FALSE(AddPortChecked(port)) << "a live owner's port is not stolen";

    Child plugin = startChild(PEER_HELPER, {"plugin", portName});
    ASSERT_TRUE(readUntil(plugin, "sent\n")) << plugin.seen;
    // Killing the owner before it holds the message would test a failed delivery instead of a
    // reply that never comes.
    ASSERT_TRUE(readUntil(owner, "holding a message\n")) << owner.seen;
    // SIGKILL leaves no chance to clean up, so the socket file stays behind without a listener.
    kill(owner.process.pid, SIGKILL);
    finishChild(owner);
    EXPECT_TRUE(readUntil(plugin, "accepted=0 reply=no")) << plugin.seen;
    EXPECT_TRUE(readUntil(plugin, "unregistered reply=no\n")) << "PutMsg to a gone owner does nothing: " << plugin.seen;
    EXPECT_TRUE(endedWithZero(finishChild(plugin)));

    EXPECT_TRUE(AddPortChecked(port)) << "the dead owner's socket is replaced";
    serveOnePlugin();
}

TEST_F(PublicPorts, MalformedNoticesDropOnlyThatPeer) {
    ownPort();
    const struct {
        const char* which;
        bool keptAndQueued;
    } cases[] = {
        {"short", false},           {"hello-without-fd", false}, {"unsealed", false},
        {"size-mismatch", false},   {"two-fds", false},          {"message-before-hello", false},
        {"outside", false},         {"null-address", false},     {"length-too-short", false},
        {"length-past-end", false}, {"unknown-kind", false},     {"second-hello", false},
        {"signal-to-owner", false}, {"oversized", false},        {"valid", true},
    };
    // Each round has a peer of its own, while the port stays the same throughout, so a bad notice
    // that harmed the owner would show in the rounds after it.
    for (const auto& c : cases) {
        Child peer = startChild(PEER_HELPER, {"raw", portName, c.which});
        EXPECT_TRUE(readUntil(peer, c.keptAndQueued ? "kept\n" : "dropped\n")) << c.which << ": " << peer.seen;
        EXPECT_TRUE(endedWithZero(finishChild(peer))) << c.which;
        // Checked after the peer has ended. It also empties the port, so a message of this round
        // cannot be counted in the next.
        Message* queued = GetMsg(port);
        EXPECT_EQ(queued != nullptr, c.keptAndQueued) << c.which;
        // The sender has exited by now, so the reply goes to a peer that is gone.
        if (queued) ReplyMsg(queued);
    }
    Child twice = startChild(PEER_HELPER, {"raw", portName, "same-message-twice"});
    EXPECT_TRUE(readUntil(twice, "dropped\n")) << twice.seen;
    finishChild(twice);
    while (Message* m = GetMsg(port)) ReplyMsg(m);  // the first one was fine
    serveOnePlugin();                               // still serving
}

TEST_F(PublicPorts, PeerDropsAnOwnerThatBreaksTheProtocol) {
    // The plug-in must treat a broken answer like a dead owner: its wait ends without a reply, and
    // its second PutMsg gets none either.
    for (const char* which : {"forged-reply", "wrong-size"}) {
        Child owner = startChild(PEER_HELPER, {"raw-owner", portName, which});
        ASSERT_TRUE(readUntil(owner, "ready\n")) << owner.seen;
        Child plugin = startChild(PEER_HELPER, {"plugin", portName});
        EXPECT_TRUE(readUntil(plugin, "accepted=0 reply=no")) << which << ": " << plugin.seen;
        EXPECT_TRUE(readUntil(plugin, "unregistered reply=no\n")) << which << ": " << plugin.seen;
        EXPECT_TRUE(endedWithZero(finishChild(plugin)));
        EXPECT_TRUE(readUntil(owner, "peer closed\n")) << which << ": " << owner.seen;
        finishChild(owner);
    }
}

// The descriptor of the owner's arena that a peer receives gives no way to
// write into it, reopened read-write through /proc or not; the owner's own
// writes still reach the peer.
TEST_F(PublicPorts, APeerCannotWriteIntoTheOwnersArena) {
    // The port comes before the block, so that the block lies in the arena an owner shares with
    // its peers.
    ownPort();
    auto block = static_cast<UBYTE*>(AllocVec(64, MEMF_PUBLIC | MEMF_CLEAR));
    ASSERT_NE(block, nullptr);
    Child peer = startChild(PEER_HELPER, {"reopen", portName, std::to_string(PublicAddress(block))});
    ASSERT_TRUE(readUntil(peer, "mapped\n")) << peer.seen;
    for (const char* line : {"as sent: writable mapping refused, write refused, hole refused\n",
                             "read-only mapping made writable: refused\n"})
        EXPECT_NE(peer.seen.find(line), std::string::npos) << line << peer.seen;
    // Either outcome is accepted: the system refuses to open the descriptor again, or it allows
    // that and the new descriptor still permits no change.
    const bool reopenRefused = peer.seen.find("reopened read-write: open refused\n") != std::string::npos;
    EXPECT_TRUE(reopenRefused ||
                peer.seen.find("reopened read-write: writable mapping refused, write refused, hole refused\n") !=
                    std::string::npos)
        << peer.seen;
    // Bytes 8 and 9 are where the helper tried to write, through a mapping and with pwrite. They
    // are read here as well, so the result does not rest on the helper's word alone.
    EXPECT_EQ(block[8], 0);
    EXPECT_EQ(block[9], 0);
    // Written after "mapped" was seen; the helper looks for this value at the start of the block
    // for five seconds.
    block[0] = 0x5A;  // the owner's own mapping stays writable
    EXPECT_TRUE(readUntil(peer, "owner's write seen\n")) << peer.seen;
    EXPECT_TRUE(endedWithZero(finishChild(peer)));
    FreeVec(block);
}

TEST_F(PublicPorts, PeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The other user must reach the socket's folder, which a private TMPDIR
    // would not let it do: this runtime folder is made in /tmp.
    fs::remove_all(runtimeDir);
    char reachable[] = "/tmp/tumbra-ports-XXXXXX";
    ASSERT_NE(mkdtemp(reachable), nullptr);
    runtimeDir = reachable;
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ownPort();
    std::string dir = publicPortDirectory();
    std::string path = dir + "/" + portName;
    // Open the way for the other user; only the credentials check is left.
    chmod(runtimeDir.c_str(), 0711);
    chmod(dir.c_str(), 0711);
    // Connecting to a Unix socket needs write permission on its file.
    chmod(path.c_str(), 0666);
    const uid_t nobody = 65534;
    // The exit status tells the outcomes apart: 4 means that the socket was not reached, 1 that
    // the owner answered, and 0 that it closed the connection.
    int status = harness::runInChild(
        [&] {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
            char hello[16] = {0, 0, 0, 1};
            // The owner may have closed already, and SIGPIPE would then end the child before it
            // could report that.
            send(fd, hello, sizeof hello, MSG_NOSIGNAL);
            char buffer[64];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            return got <= 0 ? 0 : 1;  // closed without an answer
        },
        nobody);
    EXPECT_TRUE(endedWithZero(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(GetMsg(port), nullptr);
    // Gives the folder back the mode that a port folder must have before TearDown takes the port
    // away.
    chmod(dir.c_str(), 0700);
}

TEST_F(PublicPorts, AnOwnerMustPublishBeforeItsFirstPublicAllocation) {
    // The helper allocates public memory before it adds the port. Its arena is then already set up
    // as a connecting peer's, and the port is refused.
    Child late = startChild(PEER_HELPER, {"late-owner", portName});
    EXPECT_TRUE(readUntil(late, "not added\n")) << late.seen;
    finishChild(late);
}

TEST_F(PublicPorts, APortFolderOthersCanUseIsRefused) {
    std::string dir = runtimeDir + "/tumbra";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The mode given to mkdir is cut down by the umask; chmod makes sure it really is 0755.
    chmod(dir.c_str(), 0755);
    port = CreateMsgPort();
    port->mp_Node.ln_Name = const_cast<char*>(portName);
    EXPECT_FALSE(AddPortChecked(port));
    EXPECT_EQ(FindPort(portName), nullptr);
    EXPECT_EQ(publicPortDirectory(), "");

    // rmdir removes empty folders only, so this also shows that the refused attempts left no
    // socket behind.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // The target has the right mode, so the link itself is the one thing left to object to.
    ASSERT_EQ(mkdir((runtimeDir + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((runtimeDir + "/elsewhere").c_str(), dir.c_str()), 0);
    EXPECT_EQ(publicPortDirectory(), "") << "a symbolic link is not our folder";
    EXPECT_FALSE(AddPortChecked(port));

    ASSERT_EQ(unlink(dir.c_str()), 0);
    // The name becomes the last part of a path: "a/b" would lead into another folder, ".." to the
    // parent, and an empty name to the folder itself.
    for (const char* bad : {"a/b", "..", ""}) {
        EXPECT_EQ(FindPort(bad), nullptr) << bad;
        port->mp_Node.ln_Name = const_cast<char*>(bad);
        EXPECT_FALSE(AddPortChecked(port)) << bad;
    }
    // Puts the proper name back, then checks that the failed attempts have not published it.
    port->mp_Node.ln_Name = const_cast<char*>(portName);
    EXPECT_EQ(FindPort(portName), nullptr) << "nobody owns it";
}
}
