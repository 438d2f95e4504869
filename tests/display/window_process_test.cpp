// The visualiser as a user runs it: beside tumbra-player --no-audio, on an
// Xvfb server started by each test, driven with xdotool and watched through
// the X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/wait.h"
#include "x11_support.h"

using namespace harness;
using namespace x11_support;

namespace {

// Whether ctest asked for SDL's X11 driver (the .sdl runs); else the XCB backend.
bool onSdl() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::string(driver) == "x11";
}

unsigned long firstWindow = 0;
bool reopened(const XWindow& w) { return w.id != firstWindow; }
bool keptBelow(const XWindow& w) { return w.below; }

class Visualiser : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool"); }
    void start(const std::string& screenGeometry, std::vector<std::string> options) {
        folder = dir.path.string();
        // Without auto-repeat: a server kept from running for longer than its
        // repeat delay between xdotool's press and release would repeat the
        // key, and a repeated Tab or b toggles twice.
        server = startXvfb(screenGeometry, {"-r"});
        ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
        environment = {{"DISPLAY", server.display},
                       {"XDG_RUNTIME_DIR", folder},
                       {"LP_NUM_THREADS", "1"},
                       {"SDL_VIDEODRIVER", onSdl() ? std::optional<std::string>("x11") : std::nullopt}};
        player = harness::start({TUMBRA_PLAYER, "--no-audio"}, environment, dir / "player");
        ASSERT_TRUE(playerListens(folder, 5)) << readFile(player.err);
        options.insert(options.begin(), TUMBRA);
        visualiser = harness::start(options, environment, dir / "visualiser");
    }

    void TearDown() override {
        visualiser.kill();
        if (player.pid > 0) {
            kill(player.pid, SIGINT);
            player.wait(3);
        }
        stopXvfb(&server);
    }

    // The one window of the visualiser once it is there and, when asked,
    // once it has the wanted geometry.
    XWindow windowWhen(bool (*wanted)(const XWindow&)) {
        XWindow found;
        waitUntil(
            [&] {
                std::vector<XWindow> all = windowsNamed(server.display, "Tumbra");
                if (all.size() == 1 && wanted(all[0])) found = all[0];
                return found.id != 0;
            },
            15);
        return found;
    }

    void xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + server.display + " xdotool " + arguments;
        ASSERT_EQ(system(command.c_str()), 0);
    }
    // A key goes to the window with the input focus. A window the
    // visualiser has just opened (a switch to or from full screen opens a
    // new one) is viewable a moment before it has the focus, and a key sent
    // then is lost: so wait for the focus first.
    void keys(const std::string& pointer, const std::string& keyName) {
        waitUntil(
            [&] {
                const std::vector<XWindow> all = windowsNamed(server.display, "Tumbra");
                return all.size() == 1 && focusedWindow(server.display) == all[0].id;
            },
            3);
        xdotool("mousemove " + pointer + " key " + keyName);
    }

    // The exit status, or -1 when it did not exit within 15 s (it is then killed).
    int exitStatus() {
        return visualiser.wait(15) && WIFEXITED(visualiser.status) ? WEXITSTATUS(visualiser.status) : -1;
    }

    TempDir dir{"window"};
    std::string folder;
    XServer server;
    Environment environment;
    Child player, visualiser;
};

bool any(const XWindow&) { return true; }

TEST_F(Visualiser, WithoutOptionsABorderless640x480WindowAtTheTopLeftThatEscapeCloses) {
    start("1280x1024x24", {});
    XWindow w = windowWhen(any);
    ASSERT_NE(w.id, 0u) << readFile(visualiser.out) << readFile(visualiser.err);
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 480);
    EXPECT_FALSE(w.below);
    keys("10 10", "Escape");
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_TRUE(windowsNamed(server.display, "Tumbra").empty());
    EXPECT_EQ(readFile(visualiser.out), "");
}

TEST_F(Visualiser, PositionAndSizeOptionsGiveTheWindowsGeometryAndSigintEndsIt) {
    start("1280x1024x24", {"-l", "100", "-t", "50", "-w", "320", "-h", "200"});
    XWindow w = windowWhen(any);
    ASSERT_NE(w.id, 0u) << readFile(visualiser.out) << readFile(visualiser.err);
    EXPECT_EQ(w.x, 100);
    EXPECT_EQ(w.y, 50);
    EXPECT_EQ(w.width, 320);
    EXPECT_EQ(w.height, 200);
    usleep(200000);  // a few frames
    kill(visualiser.pid, SIGINT);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_TRUE(windowsNamed(server.display, "Tumbra").empty());
}

// The player going away (killed, so it says nothing) leaves the visualiser
// drawing silence; Escape still ends it through the shutdown, whose
// unregistration then finds no player to answer.
TEST_F(Visualiser, ThePlayerKilledMidRunLeavesItRunningUntilEscape) {
    start("1280x1024x24", {});
    ASSERT_NE(windowWhen(any).id, 0u) << readFile(visualiser.out) << readFile(visualiser.err);
    usleep(300000);  // registered and drawing
    kill(player.pid, SIGKILL);
    player.wait(3);
    usleep(500000);  // a dozen frames of silence
    ASSERT_EQ(kill(visualiser.pid, 0), 0) << "the visualiser ended with the player";
    keys("10 10", "Escape");
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_TRUE(windowsNamed(server.display, "Tumbra").empty());
    EXPECT_EQ(readFile(visualiser.out), "");
}

TEST_F(Visualiser, TabGoesFullScreenAndBackAndBTogglesTheBackdropOnlyInAWindow) {
    // The server's one mode is the size asked for, so the screen has that size.
    start("640x480x24", {"-l", "30", "-t", "20"});
    ASSERT_NE(windowWhen([](const XWindow& w) { return w.x == 30 && w.y == 20; }).id, 0u)
        << readFile(visualiser.out) << readFile(visualiser.err);

    // SDL has no keep-below: its backdrop is a plain window, opened anew.
    firstWindow = windowWhen(any).id;
    keys("40 40", "b");
    XWindow w = windowWhen(onSdl() ? reopened : keptBelow);
    ASSERT_NE(w.id, 0u) << "b makes a backdrop window";
    EXPECT_EQ(w.x, 30);

    keys("40 40", "Tab");
    w = windowWhen([](const XWindow& w) { return w.x == 0 && w.width == 640 && !w.below; });
    ASSERT_NE(w.id, 0u) << "Tab gives a full-screen window";
    EXPECT_EQ(w.y, 0);
    EXPECT_EQ(w.height, 480);

    keys("40 40", "b");
    usleep(300000);
    std::vector<XWindow> still = windowsNamed(server.display, "Tumbra");
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].id, w.id) << "b does nothing in full screen";

    keys("40 40", "Tab");
    w = windowWhen([](const XWindow& w) { return w.x == 30; });
    ASSERT_NE(w.id, 0u) << "Tab again brings the window back where it stood";
    EXPECT_EQ(w.y, 20);
    EXPECT_EQ(w.below, !onSdl()) << "the backdrop mode survives full screen";

    // Moved by someone else, the window comes back from full screen where it was moved to.
    xdotool("windowmove " + std::to_string(w.id) + " 70 60");
    ASSERT_NE(windowWhen([](const XWindow& w) { return w.x == 70 && w.y == 60; }).id, 0u);
    usleep(100000);
    keys("80 80", "Tab");
    ASSERT_NE(windowWhen([](const XWindow& w) { return w.x == 0 && w.width == 640; }).id, 0u);
    keys("80 80", "Tab");
    w = windowWhen([](const XWindow& w) { return w.x != 0; });
    EXPECT_EQ(w.x, 70);
    EXPECT_EQ(w.y, 60);

    keys("40 40", "Escape");
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_TRUE(windowsNamed(server.display, "Tumbra").empty());
}

}  // namespace
