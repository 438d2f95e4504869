// The host link end to end: a real tumbra-player (test build, no sound
// device) and plug-ins that are real processes on the real socket.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"

using namespace harness;

namespace {

// "key=value" from a client's output; -1 when missing.
long field(const std::string& out, const std::string& key) {
    // The key must follow the start of the output, a space or a newline, so asking for "peak"
    // passes over "leftpeak=". The first match wins.
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(^|[ \\n])" + key + "=(0x[0-9a-f]+|-?[0-9]+)"))) return -1;
    // Base 0 lets stol take both printed forms: "0x8000" gives 32768 and "1" gives 1.
    return std::stol(m[2].str(), nullptr, 0);
}

// One line of the player's message log: 56 bytes in hex and the verdict.
struct LoggedMessage {
    // One entry per byte, 0 to 255; empty when the log shows "-" in place of the hex.
    std::vector<unsigned> bytes;
    std::string verdict;
};

// Returns the messages in the order the player logged them, so tests can index by position.
std::vector<LoggedMessage> readLog(const std::string& path) {
    std::vector<LoggedMessage> out;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        LoggedMessage m;
        size_t space = line.find(' ');
        std::string hex = line.substr(0, space);
        // Everything after the first space is the verdict, further spaces included, as in
        // "rejected: length". A line without a space gives an empty verdict.
        m.verdict = space == std::string::npos ? "" : line.substr(space + 1);
        // Two digits make one byte, so "0005" becomes 0 and 5. A lone last digit is dropped.
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            m.bytes.push_back(unsigned(std::stoul(hex.substr(i, 2), nullptr, 16)));
        out.push_back(m);
    }
    return out;
}

// Each test has its own runtime directory, and with it its own port. The player is not started in
// SetUp because tests differ in its options and one begins without any player.
class HostLink : public ::testing::Test {
protected:
    TempDir folder{"host"};  // removed after the children below are gone
    std::string dir, portPath, logPath;
    // Shared by the player and its clients: the same XDG_RUNTIME_DIR is what makes them meet at
    // the same socket.
    Environment env;
    Child player;
    // Numbers the clients of a test, so that each gets a path of its own: client1, client2 and so
    // on.
    int runs = 0;

    void SetUp() override {
        dir = folder.path.string();
        ASSERT_FALSE(dir.empty());
        env = {{"XDG_RUNTIME_DIR", dir}, {"SDL_AUDIODRIVER", "dummy"}};
        portPath = dir + "/tumbra/AmigaAMP plugin port";
        logPath = dir + "/messages.log";
    }
    void TearDown() override {
        // Tests that kill the player themselves set pid to -1, so that a process already gone is
        // not stopped again.
        if (player.pid > 0) player.stop();
    }

    // Returns once the socket path exists, so a client started next can find the port. Always
    // passes --no-audio; a test that needs capture has to start its player directly.
    void startPlayer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{TUMBRA_PLAYER_TESTBUILD, "--no-audio", "--log-messages", logPath};
        args.insert(args.end(), extra.begin(), extra.end());
        player = start(args, env, dir + "/player");
        ASSERT_TRUE(waitForPath(portPath)) << player.errors();
    }

    Child startClient(const std::vector<std::string>& args, const std::string& faults = "") {
        std::vector<std::string> full{HOST_LINK_CLIENT};
        full.insert(full.end(), args.begin(), args.end());
        // A copy, so that the faults reach this one client and neither the player nor later
        // clients.
        auto clientEnv = env;
        if (!faults.empty()) clientEnv["TUMBRA_FAULTS"] = faults;
        return start(full, clientEnv, dir + "/client" + std::to_string(++runs));
    }

    // Runs a client to its end and returns what it printed. The checks are EXPECTs because gtest's
    // ASSERTs need a void function. Exit code 0 does not mean accepted: the client also returns 0
    // when it finds no port or is rejected, so tests must look at the printed fields.
    std::string runClient(const std::vector<std::string>& args, const std::string& faults = "") {
        Child c = startClient(args, faults);
        EXPECT_TRUE(c.wait(20)) << "client did not end: " << c.output();
        EXPECT_EQ(c.exitCode(), 0) << c.errors();
        return c.output();
    }

    // Waits until a running client has printed `text`.
    bool waitForOutput(Child& c, const std::string& text) { return harness::waitForOutput(c, text, 10); }
};

TEST_F(HostLink, RegisteredPluginReadsTheLiveBlockAndItsUnregistrationArrivesCleared) {
    startPlayer();
    std::string out = runClient({"register", "--read-ms", "700"});
    EXPECT_EQ(field(out, "accepted"), 1) << out;
    EXPECT_EQ(field(out, "value"), 1);
    EXPECT_GT(field(out, "nonnull"), 50) << out;      // about 70 reads
    EXPECT_GT(field(out, "loud"), 10) << out;         // the demo is playing
    EXPECT_GT(field(out, "moves"), 1) << out;         // the player moves its block
    EXPECT_GT(field(out, "hostsignals"), 10) << out;  // and signals each new one
    EXPECT_GT(field(out, "level"), 0) << out;
    EXPECT_EQ(field(out, "unregistered"), 1);

    auto log = readLog(logPath);
    // The run must leave exactly one registration and one unregistration; the indexing below
    // relies on it.
    ASSERT_EQ(log.size(), 2u) << readFile(logPath);
    const auto& reg = log[0].bytes;
    const auto& unreg = log[1].bytes;
    EXPECT_EQ(log[0].verdict, "accepted");
    EXPECT_EQ(log[1].verdict, "unregistered");
    ASSERT_EQ(reg.size(), 56u);
    ASSERT_EQ(unreg.size(), 56u);
    EXPECT_EQ(reg[8], 5u);  // NT_MESSAGE
    // Words in the message are big-endian: bytes 0 and 56 make a length of 56.
    EXPECT_EQ(reg[18] << 8 | reg[19], 56u);
    EXPECT_EQ(reg[36] << 8 | reg[37], 0u);  // accepted starts at 0
    // The longs a plug-in has to fill: signal masks at 20 and 40, the task at 24, addresses at 28,
    // 32, 44 and 52. Offset 36 is left out because it holds the answer, and 48 because it is
    // reserved.
    for (int off : {20, 24, 28, 32, 40, 44, 52}) {
        unsigned word = reg[off] << 24 | reg[off + 1] << 16 | reg[off + 2] << 8 | reg[off + 3];
        EXPECT_NE(word, 0u) << "registration offset " << off;
    }
    for (int i = 48; i < 52; ++i) EXPECT_EQ(reg[i], 0u) << "reserved byte " << i;
    for (int i = 20; i < 36; ++i) EXPECT_EQ(unreg[i], 0u) << "unregistration byte " << i;
    for (int i = 40; i < 56; ++i) EXPECT_EQ(unreg[i], 0u) << "unregistration byte " << i;
    EXPECT_EQ(unreg[36] << 8 | unreg[37], 1u);  // the player's answer is kept
    // The reply port (14 to 17) and the length (18 and 19) must outlive the clearing.
    for (int i = 14; i < 20; ++i) EXPECT_EQ(unreg[i], reg[i]) << "mn_ReplyPort/mn_Length byte " << i;
}

TEST_F(HostLink, PublishedBlockIsTheInputInOrderAndBigEndian) {
    // Three seconds of a ramp: left counts up by one a frame, right is its
    // complement; any torn, reordered or byte-swapped block breaks the
    // pattern. It comes once on standard input (paced by the clock) and once
    // through SDL's capture path (its disk driver reads a file like a
    // microphone).
    std::string ramp = dir + "/ramp.raw";
    {
        // The enclosing braces close the stream, so the whole ramp is in the file before a player
        // opens it.
        std::ofstream out(ramp, std::ios::binary);
        for (int i = 0; i < 44100 * 3; ++i) {
            // The count wraps from 65535 to 0 after 65536 frames. The client's check adds in 16
            // bits too, so the wrap passes as a normal step.
            uint16_t left = uint16_t(i), right = uint16_t(~left);
            // Low byte first, the opposite of what the client reads. Were the bytes left
            // unswapped, frames 1 and 2 would read as 0x0100 and 0x0200: still complements of
            // their right side, but 256 apart instead of 1.
            unsigned char frame[4] = {uint8_t(left), uint8_t(left >> 8), uint8_t(right), uint8_t(right >> 8)};
            out.write(reinterpret_cast<const char*>(frame), 4);
        }
    }
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
    } sources[] = {
        {"stdin", {"--no-audio", "--stdin"}, ramp},
        {"capture", {"--capture"}, ""},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        auto playerEnv = env;
        // Replaces the dummy driver from SetUp, in a copy made for this source.
        playerEnv["SDL_AUDIODRIVER"] = "disk";
        playerEnv["SDL_DISKAUDIOFILEIN"] = ramp;
        std::vector<std::string> args{TUMBRA_PLAYER_TESTBUILD};
        args.insert(args.end(), source.args.begin(), source.args.end());
        player = start(args, playerEnv, dir + "/player-" + source.name, source.stdinPath);
        ASSERT_TRUE(waitForPath(portPath));
        std::string out = runClient({"register", "--read-ms", "1000"});
        EXPECT_EQ(field(out, "accepted"), 1) << out;
        long nonNull = field(out, "nonnull");
        EXPECT_GT(nonNull, 50) << out;
        // A read may race the player's next fill; nearly all must be whole.
        EXPECT_GE(field(out, "ramps"), nonNull - 3) << out;
        // The port has to be free before the next source's player starts, since a second player
        // cannot take it over.
        player.stop();
    }
}

TEST_F(HostLink, SecondPluginIsRejectedWhileTheFirstIsRegistered) {
    startPlayer();
    // The first client stays registered until this file exists, however long the second one takes.
    std::string release = dir + "/release-first";
    Child first = startClient({"register", "--read-ms", "1200", "--hold", release});
    // Without this wait the second client could register first and the roles would swap.
    ASSERT_TRUE(waitForOutput(first, "accepted=1")) << first.output();

    // With no --read-ms the client reads nothing: it registers and unregisters at once.
    std::string second = runClient({"register"});
    EXPECT_EQ(field(second, "accepted"), 0) << second;
    EXPECT_EQ(field(second, "unregistered"), 1);  // a rejected plug-in still unregisters

    // The second one's unregistration left the first registered.
    { std::ofstream(release) << ""; }
    ASSERT_TRUE(first.wait(20));
    std::string firstOut = first.output();
    // 1200 ms in steps of at least 10 ms allow at most 120 reads.
    EXPECT_GT(field(firstOut, "nonnull"), 80) << firstOut;
    EXPECT_EQ(field(firstOut, "lastnull"), 0) << firstOut;

    std::string third = runClient({"register"});
    EXPECT_EQ(field(third, "accepted"), 1) << third;
    auto log = readLog(logPath);
    // In order: first accepted, second rejected, second's unregistration, first's unregistration,
    // then the third's pair.
    ASSERT_EQ(log.size(), 6u) << readFile(logPath);
    EXPECT_EQ(log[1].verdict, "rejected: another plug-in is registered");
    EXPECT_EQ(log[2].verdict, "unregistration of no registered plug-in");
    EXPECT_EQ(log[3].verdict, "unregistered");
}

// 0x8000 is the telling value: as a signed 16-bit word it is -32768, so a test for "greater than
// 0" would wrongly reject it.
TEST_F(HostLink, AnyNonZeroAcceptedValueAccepts) {
    struct {
        const char* value;
        int accepted;
        long seen;
    } cases[] = {{"0x8000", 1, 0x8000}, {"0", 0, 0}};
    for (const auto& c : cases) {
        // The answer is a command-line option, so each case needs a fresh player.
        startPlayer({"--accept-value", c.value});
        std::string out = runClient({"register", "--read-ms", "100"});
        EXPECT_EQ(field(out, "accepted"), c.accepted) << c.value << "\n" << out;
        EXPECT_EQ(field(out, "value"), c.seen) << c.value;
        EXPECT_EQ(field(out, "unregistered"), 1) << c.value;
        EXPECT_EQ(player.stop(), 0);
        std::remove(logPath.c_str());
    }
}

TEST_F(HostLink, NoMessageOrNoReplyPortFailsTheRegistrationWithoutSendingAnything) {
    startPlayer();
    for (const char* fault : {"AllocVec@1", "CreateMsgPort@1"}) {
        std::string out = runClient({"register"}, fault);
        // A 0 here, not -1, also shows how far the client got: without a port or signals it ends
        // before printing "accepted".
        EXPECT_EQ(field(out, "accepted"), 0) << fault << "\n" << out;
        EXPECT_EQ(field(out, "unregistered"), 1) << fault;
    }
    // Neither a registration nor an unregistration may have reached the player.
    EXPECT_EQ(readFile(logPath), "");
    // The port is still free for a plug-in that can register.
    EXPECT_EQ(field(runClient({"register"}), "accepted"), 1);
}

TEST_F(HostLink, MalformedMessagesAndGarbageAreRejectedWhileThePlayerKeepsServing) {
    startPlayer();
    // Each kind spoils one field and leaves the others valid. Their order fixes the order of the
    // verdicts checked below.
    for (const char* kind : {"length", "samples", "buffer", "task"}) {
        std::string out = runClient({"malformed", kind});
        EXPECT_EQ(field(out, "reply"), 1) << kind << "\n" << out;  // replied all the same
        EXPECT_EQ(field(out, "accepted"), 0) << kind;
        EXPECT_EQ(field(out, "samples"), 0) << kind;  // nothing written
    }
    // Garbage straight on the socket, from a peer that never says hello
    // and from one that sends a wrong-sized notice.
    for (std::string junk : {std::string("\xff\xff\xff\xff garbage"), std::string(16, '\x02'), std::string(3, 'x')}) {
        // SEQPACKET keeps message boundaries, so each send arrives as one packet of exactly that
        // size.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The structure is zeroed and its last byte is never copied over, so the path stays
        // terminated.
        std::strncpy(a.sun_path, portPath.c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // If the player has already closed the connection, MSG_NOSIGNAL turns the SIGPIPE that
        // would end the test into a failed send.
        EXPECT_GT(send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), 0);
        // Gives the player time to read the junk while the peer is still connected.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(fd);
    }
    std::string good = runClient({"register", "--read-ms", "200"});
    EXPECT_EQ(field(good, "accepted"), 1) << good;
    EXPECT_GT(field(good, "nonnull"), 5) << good;
    auto log = readLog(logPath);
    // At least four, because the good client adds its own messages after them.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].verdict, "rejected: length");
    EXPECT_EQ(log[1].verdict, "rejected: address outside the sender's memory");
    EXPECT_EQ(log[2].verdict, "rejected: address outside the sender's memory");
    EXPECT_EQ(log[3].verdict, "rejected: unknown task");
    // With WNOHANG, 0 means the child is still running.
    EXPECT_EQ(waitpid(player.pid, nullptr, WNOHANG), 0) << "the player died";
}

TEST_F(HostLink, SampleAddressOutsideThePlayersMemoryReadsAsSilence) {
    startPlayer({"--samples-outside"});
    std::string out = runClient({"register", "--read-ms", "300"});
    EXPECT_EQ(field(out, "accepted"), 1) << out;
    EXPECT_GT(field(out, "moves"), 0) << out;    // an address was written...
    EXPECT_EQ(field(out, "nonnull"), 0) << out;  // ...and never resolved
    // The client analyses only blocks it could resolve, so the level stays at its initial 0.
    EXPECT_EQ(field(out, "level"), 0) << out;
}

TEST_F(HostLink, KilledPluginFreesTheSlotForTheNextOne) {
    startPlayer();
    // Long enough that the client is certainly still registered when it is killed.
    Child doomed = startClient({"register", "--read-ms", "60000"});
    ASSERT_TRUE(waitForOutput(doomed, "accepted=1")) << doomed.output();
    // SIGKILL leaves no chance to unregister, so the player has to free the slot without a
    // message.
    kill(doomed.pid, SIGKILL);
    doomed.wait(5);
    std::string next = runClient({"register", "--read-ms", "200"});
    EXPECT_EQ(field(next, "accepted"), 1) << next;
    EXPECT_GT(field(next, "nonnull"), 5) << next;
}

TEST_F(HostLink, PlayerGoneLeavesThePluginReadingSilenceAndUnregisteringWithoutHanging) {
    startPlayer();
    Child plugin = startClient({"register", "--read-ms", "1500"});
    ASSERT_TRUE(waitForOutput(plugin, "accepted=1"));
    // Time for some 30 reads of real blocks; the rest of the 1500 ms runs without a player.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(player.pid, SIGKILL);
    player.wait(5);
    player.pid = -1;
    // Unregistering must not wait forever for a reply that nobody will send.
    ASSERT_TRUE(plugin.wait(20)) << "the plug-in hung";
    std::string out = plugin.output();
    EXPECT_GT(field(out, "nonnull"), 5) << out;
    EXPECT_EQ(field(out, "lastnull"), 1) << out;
    EXPECT_EQ(field(out, "unregistered"), 1) << out;
}

TEST_F(HostLink, NoPlayerMeansNoPortAndAStoppedPlayerRemovesIts) {
    // Without a port the client stops after printing "found=0".
    EXPECT_EQ(field(runClient({"register"}), "found"), 0);
    startPlayer();
    EXPECT_EQ(field(runClient({"register"}), "accepted"), 1);
    // A second player cannot take the port away from the first.
    Child rival = start({TUMBRA_PLAYER_TESTBUILD, "--no-audio"}, env, dir + "/rival");
    ASSERT_TRUE(rival.wait(10));
    EXPECT_EQ(rival.exitCode(), 1);
    EXPECT_NE(rival.errors().find("AmigaAMP plugin port"), std::string::npos) << rival.errors();
    // The failed rival must also have left the first player's socket in place and working.
    EXPECT_EQ(field(runClient({"register"}), "accepted"), 1);
    EXPECT_EQ(player.stop(), 0);
    struct stat st;
    EXPECT_NE(stat(portPath.c_str(), &st), 0) << "the socket was left behind";
    EXPECT_EQ(field(runClient({"register"}), "found"), 0);
}

}  // namespace
