// The visualiser as a user runs it (beside tumbra-player --no-audio) on X
// servers that misbehave or differ: one that stops answering (SIGSTOP),
// one on which another client destroys the window, and screens of every
// depth Xvfb takes. Run once on the XCB backend and once on SDL's X11
// driver (the ctest suffixes .xcb and .sdl).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/wait.h"
#include "x11_support.h"

using namespace harness;
using namespace x11_support;

namespace {

using Clock = std::chrono::steady_clock;

bool onSdl() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::string(driver) == "x11";
}

class XServerProcess : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool"); }

    // Xvfb with `screen`, the player, then the visualiser (`program`, with
    // `extra` in its environment); false when the server or the player did
    // not start.
    bool start(const std::string& screen, const char* program = TUMBRA, const Environment& extra = {}) {
        server = startXvfb(screen);
        if (server.pid <= 0) return false;
        environment = {{"DISPLAY", server.display},
                       {"XDG_RUNTIME_DIR", dir.path.string()},
                       {"LP_NUM_THREADS", "1"},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"SDL_VIDEODRIVER", onSdl() ? std::optional<std::string>("x11") : std::nullopt}};
        player = harness::start({TUMBRA_PLAYER, "--no-audio"}, environment, dir / "player");
        if (!playerListens(dir.path)) return false;
        Environment visualiserEnvironment = environment;
        for (const auto& [name, value] : extra) visualiserEnvironment[name] = value;
        visualiser = harness::start({program}, visualiserEnvironment, dir / "visualiser");
        return true;
    }

    // The visualiser's window once it shows, 0 when it does not within 20 s.
    unsigned long window() {
        unsigned long id = 0;
        waitUntil(
            [&] {
                std::vector<XWindow> all = windowsNamed(server.display, "Tumbra");
                if (all.size() == 1) id = all[0].id;
                return id != 0 || !visualiser.running();
            },
            20);
        return id;
    }

    // Whether the window shows a frame: most of it is not the black it opens with.
    bool showsFrame(unsigned long id) {
        return waitUntil(
            [&] {
                std::vector<uint32_t> pixels = windowPixels(server.display, id, 640, 480);
                size_t lit = 0;
                for (uint32_t p : pixels) lit += p != 0;
                return !pixels.empty() && lit > pixels.size() / 2;
            },
            20);
    }

    void TearDown() override {
        if (server.pid > 0) kill(server.pid, SIGCONT);
        visualiser.kill();
        if (player.pid > 0) {
            kill(player.pid, SIGINT);
            player.wait(3);
        }
        stopXvfb(&server);
    }

    TempDir dir{"xserver"};
    XServer server;
    Environment environment;
    Child player, visualiser;
};

// A server that stops answering holds every frame's present. Only slow (a
// second stopped, then resumed), it is waited for and the visualiser draws
// on; stopped for good, SIGTERM or SIGINT still ends the visualiser through
// its shutdown, at once. At depth 24 the frame goes from display memory
// (MIT-SHM); at 16 it is converted and put (XCB) or goes through SDL's
// window surface.
TEST_F(XServerProcess, AStoppedServerHoldsNoStop) {
    const std::pair<int, const char*> cases[] = {{SIGTERM, "640x480x24"}, {SIGINT, "640x480x16"}};
    for (const auto& [stop, screen] : cases) {
        SCOPED_TRACE(std::string(strsignal(stop)) + " on " + screen);
        ASSERT_TRUE(start(screen)) << readFile(player.err);
        const unsigned long id = window();
        ASSERT_NE(id, 0u) << readFile(visualiser.err);
        ASSERT_TRUE(showsFrame(id));

        ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
        usleep(1000000);
        ASSERT_EQ(kill(server.pid, SIGCONT), 0);
        usleep(500000);
        ASSERT_TRUE(visualiser.running()) << "a slow server was given up\n" << readFile(visualiser.err);
        ASSERT_EQ(windowsNamed(server.display, "Tumbra").size(), 1u);

        ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
        usleep(500000);  // a present is waiting on the server now
        const Clock::time_point sent = Clock::now();
        visualiser.signal(stop);
        // Within 1 s on a quiet machine; the bound leaves room for the sanitizers.
        const bool ended = visualiser.wait(3);
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        std::printf("ended %.2f s after the signal\n", seconds);
        std::fflush(stdout);  // before the next fork copies the buffer
        kill(server.pid, SIGCONT);
        ASSERT_TRUE(ended) << "still running 3 s after the signal";
        EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << readFile(visualiser.err);
        TearDown();
    }
}

// The same stop when the server freezes after the present's own wait for
// it, while the frame is on its way (each put made 800 ms late, so the
// freeze lands there): under SDL that is inside SDL's put and its XSync, a
// wait of Xlib's own.
TEST_F(XServerProcess, AServerFrozenDuringThePutHoldsNoStop) {
    ASSERT_TRUE(start("640x480x16", TUMBRA_TESTBUILD, {{"TUMBRA_DELAYS", "presentPut=800"}})) << readFile(player.err);
    const unsigned long id = window();
    ASSERT_NE(id, 0u) << readFile(visualiser.err);
    ASSERT_TRUE(showsFrame(id));

    usleep(300000);
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    usleep(1500000);  // past the put's delay: the put is waiting on the server
    const Clock::time_point sent = Clock::now();
    visualiser.signal(SIGTERM);
    const bool ended = visualiser.wait(3);
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    kill(server.pid, SIGCONT);
    ASSERT_TRUE(ended) << "still running 3 s after the signal";
    EXPECT_LT(seconds, 3.0);
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << readFile(visualiser.err);
}

// A server that stops answering before the visualiser connects: the
// connection's setup is waited for, and a stop ends that wait too. (SDL's
// XOpenDisplay waits on its own: the XCB backend only.)
TEST_F(XServerProcess, AServerStoppedBeforeTheStartHoldsNoStop) {
    if (onSdl()) GTEST_SKIP() << "SDL's own connection setup does not end on a stop";
    server = startXvfb("640x480x24");
    ASSERT_GT(server.pid, 0);
    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    Environment stopped = {{"DISPLAY", server.display},
                           {"XDG_RUNTIME_DIR", dir.path.string()},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"SDL_VIDEODRIVER", std::nullopt}};
    visualiser = harness::start({TUMBRA}, stopped, dir / "visualiser");
    usleep(1000000);
    ASSERT_TRUE(visualiser.running()) << readFile(visualiser.err);
    visualiser.signal(SIGTERM);
    ASSERT_TRUE(visualiser.wait(3)) << "still connecting 3 s after the signal";
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe();
    EXPECT_NE(readFile(visualiser.err).find("stopped before the X server of DISPLAY=" + server.display + " answered"),
              std::string::npos)
        << readFile(visualiser.err);
}

// Another client destroys the window (xdotool windowclose): the visualiser
// ends through its shutdown with one line on why, and no flood of errors
// about the window it no longer has.
TEST_F(XServerProcess, AWindowDestroyedByAnotherClientEndsItWithOneLine) {
    ASSERT_TRUE(start("640x480x24")) << readFile(player.err);
    const unsigned long id = window();
    ASSERT_NE(id, 0u) << readFile(visualiser.err);
    ASSERT_TRUE(showsFrame(id));
    const std::string close = "DISPLAY=" + server.display + " xdotool windowclose " + std::to_string(id);
    ASSERT_EQ(std::system(close.c_str()), 0);
    ASSERT_TRUE(visualiser.wait(10)) << "still running with its window gone\n"
                                     << readFile(visualiser.err).substr(0, 2000);
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe();
    EXPECT_EQ(readFile(visualiser.err), "tumbra: the window was destroyed by another X client; stopping\n");
}

// Every depth Xvfb takes: the frame shows where the backend has a
// true-colour visual for it (converted to 5-5-5, 5-6-5 or 10-10-10), and
// elsewhere the reason is on stderr (8 bits: only PseudoColor and 3-3-2
// TrueColor; SDL knows no pixel format of depth 30).
TEST_F(XServerProcess, EveryDepthShowsTheFrameOrSaysWhyNot) {
    struct Depth {
        int bits;
        bool shownOnXcb, shownOnSdl;  // else the reason is on stderr
    };
    const Depth depths[] = {{8, false, false}, {15, true, true}, {16, true, true}, {24, true, true}, {30, true, false}};
    for (const Depth& depth : depths) {
        SCOPED_TRACE("depth " + std::to_string(depth.bits));
        ASSERT_TRUE(start("640x480x" + std::to_string(depth.bits))) << readFile(player.err);
        if (onSdl() ? depth.shownOnSdl : depth.shownOnXcb) {
            const unsigned long id = window();
            ASSERT_NE(id, 0u) << readFile(visualiser.out) << readFile(visualiser.err);
            EXPECT_TRUE(showsFrame(id)) << "the window stays black";
            visualiser.signal(SIGTERM);
            ASSERT_TRUE(visualiser.wait(20));
            EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << readFile(visualiser.err);
            EXPECT_EQ(readFile(visualiser.err), "");
        } else {
            ASSERT_TRUE(visualiser.wait(20)) << "no window and no end";
            const std::string reason = onSdl() ? "knows no true-colour pixel format of this display"
                                               : "offers no TrueColor visual of 15 bits or more";
            EXPECT_NE(readFile(visualiser.err).find(reason), std::string::npos) << readFile(visualiser.err);
        }
        TearDown();
    }
}

}  // namespace
