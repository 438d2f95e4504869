// The visualiser itself (tumbra-testbuild, SDL's offscreen video, no
// display, so requesters go to stderr) against a real tumbra-player.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <deque>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"

using namespace harness;

namespace {

// Both texts are searched for whole in stderr, line break included, so a change of wording in the
// visualiser must be made here too.
constexpr const char* rejected = "Plugin rejected by AmigaAMP!\nPerhaps there's another one running.";
constexpr const char* noPort = "Could not find message port!\nAmigaAMP probably not running.";

// The visualiser prints no key=value lines, so these tests follow it through the player's message
// log, its stderr and its exit code.
class VisualiserLink : public ::testing::Test {
protected:
    TempDir folder{"vis"};  // removed after the children below are gone
    std::string dir, portPath, logPath;
    Environment env;
    Child player;
    std::deque<Child> visualisers;  // handed out by reference: they must stay where they are

    void SetUp() override {
        dir = folder.path.string();
        ASSERT_FALSE(dir.empty());
        env = {{"XDG_RUNTIME_DIR", dir},
               {"SDL_VIDEODRIVER", "offscreen"},
               {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt},
               {"SDL_AUDIODRIVER", "dummy"}};
        portPath = dir + "/tumbra/AmigaAMP plugin port";
        logPath = dir + "/messages.log";
    }
    void TearDown() override {
        // Visualisers go first, while the player is still there to answer them. A pid of -1 marks
        // a child the test has already seen end.
        for (auto& v : visualisers)
            if (v.pid > 0) v.stop();
        if (player.pid > 0) player.stop();
    }

    // Always logs messages, since the verdict helpers below read that log, and returns once the
    // port exists.
    void startPlayer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{TUMBRA_PLAYER_TESTBUILD, "--no-audio", "--log-messages", logPath};
        args.insert(args.end(), extra.begin(), extra.end());
        player = start(args, env, dir + "/player");
        ASSERT_TRUE(waitForPath(portPath)) << player.errors();
    }

    Child& startVisualiser() {
        // The name uses the count before the push, so the first one is vis0.
        visualisers.push_back(start({TUMBRA_TESTBUILD}, env, dir + "/vis" + std::to_string(visualisers.size())));
        return visualisers.back();
    }

    // Counts log lines ending in this verdict. The space in front keeps it from matching the tail
    // of a longer word, and the newline leaves out a line still being written.
    int verdicts(const std::string& verdict) {
        std::string log = readFile(logPath);
        int n = 0;
        for (size_t at = log.find(" " + verdict + "\n"); at != std::string::npos;
             at = log.find(" " + verdict + "\n", at + 1))
            ++n;
        return n;
    }

    // Polls for at least 15 seconds (1500 times 10 ms). "At least count" lets further messages
    // arrive between two looks.
    bool waitForVerdicts(const std::string& verdict, int count) {
        for (int i = 0; i < 1500; ++i) {
            if (verdicts(verdict) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // waitpid gives 0 while the child lives. If it has ended, this call also reaps it.
    static bool running(const Child& c) { return waitpid(c.pid, nullptr, WNOHANG) == 0; }
};

TEST_F(VisualiserLink, RegistersRunsAndUnregistersOnStop) {
    startPlayer();
    Child& vis = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1)) << vis.errors();
    // Leaves time for a failure just after registration to show; the check that follows makes sure
    // the 0 comes from the stop and not from an early exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(running(vis)) << vis.errors();
    EXPECT_EQ(vis.stop(), 0);
    EXPECT_EQ(verdicts("unregistered"), 1) << readFile(logPath);
}

TEST_F(VisualiserLink, SecondVisualiserIsRejectedUnregistersAndEndsWithZero) {
    startPlayer();
    Child& first = startVisualiser();
    // The first must hold the port before the second starts, or either could be the one rejected.
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    Child& second = startVisualiser();
    ASSERT_TRUE(second.wait(30));
    EXPECT_EQ(second.exitCode(), 0);
    std::string err = second.errors();
    EXPECT_NE(err.find(rejected), std::string::npos) << err;
    EXPECT_NE(err.find("Abort"), std::string::npos) << err;
    EXPECT_EQ(verdicts("rejected: another plug-in is registered"), 1);
    // The rejected visualiser still sends its unregistration, which must not remove the first.
    EXPECT_EQ(verdicts("unregistration of no registered plug-in"), 1);
    // It has already ended, so TearDown must not stop it.
    second.pid = -1;
    EXPECT_TRUE(running(visualisers[0])) << first.errors();
}

TEST_F(VisualiserLink, NoPlayerShowsTheRequesterAndEndsWithZero) {
    Child& vis = startVisualiser();
    // The visualiser has to end by itself here; nothing asks it to stop.
    ASSERT_TRUE(vis.wait(30));
    EXPECT_EQ(vis.exitCode(), 0);
    std::string err = vis.errors();
    EXPECT_NE(err.find(noPort), std::string::npos) << err;
    EXPECT_NE(err.find("Abort"), std::string::npos) << err;
    vis.pid = -1;
}

TEST_F(VisualiserLink, AcceptedValueOf0x8000Accepts) {
    startPlayer({"--accept-value", "0x8000"});
    Child& vis = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(running(vis));
    // Still running is not enough: a requester would have left this text in stderr.
    EXPECT_EQ(vis.errors().find(rejected), std::string::npos);
    EXPECT_EQ(vis.stop(), 0);
}

TEST_F(VisualiserLink, PlayerKilledLeavesTheVisualiserRunningAndEndingCleanly) {
    startPlayer();
    Child& vis = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    kill(player.pid, SIGKILL);
    player.wait(5);
    player.pid = -1;
    // The visualiser runs on for a while with its player gone before it is asked to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(running(vis)) << vis.errors();
    EXPECT_EQ(vis.stop(), 0) << vis.errors();
}

TEST_F(VisualiserLink, KilledVisualiserLetsANewOneRegister) {
    startPlayer();
    Child& doomed = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    kill(doomed.pid, SIGKILL);
    // Waits for the killed process to be gone, so that the new one does not overlap with it.
    doomed.wait(5);
    doomed.pid = -1;
    Child& next = startVisualiser();
    // The log still holds the first acceptance, so the new one is the second.
    ASSERT_TRUE(waitForVerdicts("accepted", 2)) << readFile(logPath);
    EXPECT_EQ(next.stop(), 0);
    // Only the new visualiser's: the killed one could not send any.
    EXPECT_EQ(verdicts("unregistered"), 1);
}

}  // namespace
