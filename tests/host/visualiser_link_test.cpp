// The visualiser itself (tumbra-testbuild, SDL's offscreen video, no
// display, so requesters go to stderr) against a real tumbra-player.
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/files.h"

using namespace harness;

namespace {

constexpr const char* rejected = "Plugin rejected by AmigaAMP!\nPerhaps there's another one running.";
constexpr const char* noPort = "Could not find message port!\nAmigaAMP probably not running.";

class VisualiserLink : public ::testing::Test {
protected:
    std::string dir, portPath, logPath;
    std::map<std::string, std::string> env;
    ChildProcess player;
    std::vector<ChildProcess> visualisers;

    void SetUp() override {
        dir = makeTempFolder("vis");
        ASSERT_FALSE(dir.empty());
        env = {{"XDG_RUNTIME_DIR", dir},
               {"SDL_VIDEODRIVER", "offscreen"},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""},
               {"SDL_AUDIODRIVER", "dummy"}};
        portPath = dir + "/tumbra/AmigaAMP plugin port";
        logPath = dir + "/messages.log";
    }
    void TearDown() override {
        for (auto& v : visualisers)
            if (v.pid > 0) stopChild(v);
        if (player.pid > 0) stopChild(player);
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    void startPlayer(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{TUMBRA_PLAYER_TESTBUILD, "--no-audio", "--log-messages", logPath};
        args.insert(args.end(), extra.begin(), extra.end());
        player = startChild(args, env, dir + "/player");
        ASSERT_TRUE(waitForPath(portPath)) << readFile(player.errPath);
    }

    ChildProcess& startVisualiser() {
        visualisers.push_back(startChild({TUMBRA_TESTBUILD}, env, dir + "/vis" + std::to_string(visualisers.size())));
        return visualisers.back();
    }

    int verdicts(const std::string& verdict) {
        std::string log = readFile(logPath);
        int n = 0;
        for (size_t at = log.find(" " + verdict + "\n"); at != std::string::npos;
             at = log.find(" " + verdict + "\n", at + 1))
            ++n;
        return n;
    }

    bool waitForVerdicts(const std::string& verdict, int count) {
        for (int i = 0; i < 1500; ++i) {
            if (verdicts(verdict) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static bool running(const ChildProcess& c) { return waitpid(c.pid, nullptr, WNOHANG) == 0; }
};

TEST_F(VisualiserLink, RegistersRunsAndUnregistersOnStop) {
    startPlayer();
    ChildProcess& vis = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1)) << readFile(vis.errPath);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(running(vis)) << readFile(vis.errPath);
    EXPECT_EQ(stopChild(vis), 0);
    EXPECT_EQ(verdicts("unregistered"), 1) << readFile(logPath);
}

TEST_F(VisualiserLink, SecondVisualiserIsRejectedUnregistersAndEndsWithZero) {
    startPlayer();
    ChildProcess& first = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    ChildProcess& second = startVisualiser();
    ASSERT_TRUE(waitChild(second, 30));
    EXPECT_EQ(exitCode(second), 0);
    std::string err = readFile(second.errPath);
    EXPECT_NE(err.find(rejected), std::string::npos) << err;
    EXPECT_NE(err.find("Abort"), std::string::npos) << err;
    EXPECT_EQ(verdicts("rejected: another plug-in is registered"), 1);
    EXPECT_EQ(verdicts("unregistration of no registered plug-in"), 1);
    second.pid = -1;
    EXPECT_TRUE(running(visualisers[0])) << readFile(first.errPath);
}

TEST_F(VisualiserLink, NoPlayerShowsTheRequesterAndEndsWithZero) {
    ChildProcess& vis = startVisualiser();
    ASSERT_TRUE(waitChild(vis, 30));
    EXPECT_EQ(exitCode(vis), 0);
    std::string err = readFile(vis.errPath);
    EXPECT_NE(err.find(noPort), std::string::npos) << err;
    EXPECT_NE(err.find("Abort"), std::string::npos) << err;
    vis.pid = -1;
}

TEST_F(VisualiserLink, AcceptedValueOf0x8000Accepts) {
    startPlayer({"--accept-value", "0x8000"});
    ChildProcess& vis = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(running(vis));
    EXPECT_EQ(readFile(vis.errPath).find(rejected), std::string::npos);
    EXPECT_EQ(stopChild(vis), 0);
}

TEST_F(VisualiserLink, PlayerKilledLeavesTheVisualiserRunningAndEndingCleanly) {
    startPlayer();
    ChildProcess& vis = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    kill(player.pid, SIGKILL);
    waitChild(player, 5);
    player.pid = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(running(vis)) << readFile(vis.errPath);
    ChildProcess stopped = vis;
    EXPECT_EQ(stopChild(vis), 0) << readFile(stopped.errPath);
}

TEST_F(VisualiserLink, KilledVisualiserLetsANewOneRegister) {
    startPlayer();
    ChildProcess& doomed = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 1));
    kill(doomed.pid, SIGKILL);
    waitChild(doomed, 5);
    doomed.pid = -1;
    ChildProcess& next = startVisualiser();
    ASSERT_TRUE(waitForVerdicts("accepted", 2)) << readFile(logPath);
    EXPECT_EQ(stopChild(next), 0);
    EXPECT_EQ(verdicts("unregistered"), 1);
}

}  // namespace
