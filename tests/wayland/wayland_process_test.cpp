// The visualiser as a user runs it on a Wayland desktop: beside
// tumbra-player --no-audio, both as the compositor's (unprivileged) user on
// a sway of each test's own, driven with wtype and watched through
// swaymsg and grim. No X server is needed; DISPLAY names one that is not
// there, so the choice of Wayland ahead of X11 shows too. And on a weston
// of its own, a compositor without the layer shell, as GNOME is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <set>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/sway.h"
#include "tests/support/wait.h"
#include "tests/support/weston.h"

using namespace harness;

namespace {

class WaylandVisualiser : public testing::Test {
protected:
    void SetUp() override {
        const std::string why = sway.start();
        if (!why.empty()) GTEST_SKIP() << why;
        for (const char* tool : {"grim", "wtype"})
            if (programInPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
        for (const char* program : {TUMBRA, TUMBRA_PLAYER})
            if (!sway.userCanRun(program)) GTEST_SKIP() << "the compositor's user cannot run " << program;
        player = sway.startAsUser({TUMBRA_PLAYER, "--no-audio"}, {}, sway.dir / "player");
        ASSERT_TRUE(playerListens(sway.runtime)) << readFile(player.err);
    }
    void start(std::vector<std::string> options, Environment changes = {{"DISPLAY", ":9999"}}) {
        options.insert(options.begin(), TUMBRA);
        visualiser = sway.startAsUser(options, changes, sway.dir / "visualiser");
    }
    void TearDown() override {
        visualiser.kill();
        if (player.pid > 0) {
            kill(player.pid, SIGINT);
            player.wait(5);
        }
    }

    // The visualiser's toplevel once sway lists it and `wanted` holds.
    SwayView viewWhen(bool (*wanted)(const SwayView&)) {
        SwayView found;
        waitUntil(
            [&] {
                for (const SwayView& v : sway.views())
                    if (v.appId == "tumbra" && wanted(v)) found = v;
                return found.width > 0;
            },
            20);
        return found;
    }
    bool noView() {
        return waitUntil(
            [&] {
                for (const SwayView& v : sway.views())
                    if (v.appId == "tumbra") return false;
                return true;
            },
            20);
    }
    // A drawn frame: the rectangle shows many colours (a blank or unmapped
    // window shows one or two).
    bool showsFrame(int x, int y, int width, int height) {
        return waitUntil(
            [&] {
                const std::vector<uint32_t> shot = sway.screenshot(x, y, width, height);
                return std::set<uint32_t>(shot.begin(), shot.end()).size() > 100;
            },
            20);
    }
    // A click with sway's own cursor (the seat has no pointer device).
    bool click(int x, int y) {
        return sway.command("seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y)) &&
               sway.command("seat seat0 cursor press button1") && sway.command("seat seat0 cursor release button1");
    }
    // The exit status, or -1 when it did not exit within 15 s (it is then killed).
    int exitStatus() {
        return visualiser.wait(15) && WIFEXITED(visualiser.status) ? WEXITSTATUS(visualiser.status) : -1;
    }

    Sway sway;
    Child player, visualiser;
};

bool any(const SwayView&) { return true; }

TEST_F(WaylandVisualiser, ShowsItsFrameInAFixedSizeToplevelAheadOfX11AndEscapeEndsIt) {
    start({});
    const SwayView view = viewWhen(any);
    ASSERT_GT(view.width, 0) << readFile(visualiser.out) << readFile(visualiser.err);
    EXPECT_EQ(view.name, "Tumbra");
    EXPECT_EQ(view.width, 640);
    EXPECT_EQ(view.height, 480);
    EXPECT_FALSE(view.fullScreen);
    EXPECT_TRUE(showsFrame(view.x, view.y, view.width, view.height)) << readFile(visualiser.err);
    ASSERT_TRUE(sway.type({"-k", "Escape"}));
    EXPECT_EQ(exitStatus(), 0) << readFile(visualiser.err);
    EXPECT_TRUE(noView());
    EXPECT_EQ(readFile(visualiser.out), "");
    EXPECT_EQ(readFile(visualiser.err), "");
}

// b makes the window a live wallpaper: a layer surface on the background
// layer (no toplevel), at the window's place, drawn; a click gives it the
// keyboard, Tab then goes full screen over the whole output and back to
// the backdrop, b makes it a window again.
TEST_F(WaylandVisualiser, BMakesABackdropOnTheBackgroundLayerAndTabGoesFullScreenAndBack) {
    start({"-l", "30", "-t", "20"});
    ASSERT_GT(viewWhen(any).width, 0) << readFile(visualiser.err);
    ASSERT_TRUE(sway.type({"b"}));
    ASSERT_TRUE(noView()) << "the backdrop is no toplevel";
    EXPECT_TRUE(showsFrame(30, 20, 640, 480)) << "the backdrop shows at its place";

    ASSERT_TRUE(click(100, 100));
    ASSERT_TRUE(sway.type({"-k", "Tab"}));
    const SwayView full = viewWhen([](const SwayView& v) { return v.fullScreen; });
    ASSERT_GT(full.width, 0) << "Tab gives a full-screen window";
    EXPECT_EQ(full.x, 0);
    EXPECT_EQ(full.width, sway.outputWidth);
    EXPECT_EQ(full.height, sway.outputHeight);
    EXPECT_TRUE(showsFrame(0, 0, sway.outputWidth, sway.outputHeight));

    ASSERT_TRUE(sway.type({"-k", "Tab"}));
    EXPECT_TRUE(noView()) << "back to the backdrop";
    ASSERT_TRUE(showsFrame(30, 20, 640, 480));
    ASSERT_TRUE(click(120, 110));
    ASSERT_TRUE(sway.type({"b"}));
    const SwayView window = viewWhen([](const SwayView& v) { return !v.fullScreen; });
    EXPECT_EQ(window.width, 640) << "b again gives a window\n" << readFile(visualiser.err);
    visualiser.signal(SIGINT);
    EXPECT_EQ(exitStatus(), 0) << readFile(visualiser.err);
}

// The compositor ending (killed) loses the connection: the visualiser ends
// through its shutdown with status 0, and its slot at the player is free.
TEST_F(WaylandVisualiser, TheCompositorKilledEndsItThroughItsShutdown) {
    start({});
    const SwayView view = viewWhen(any);
    ASSERT_GT(view.width, 0) << readFile(visualiser.err);
    ASSERT_TRUE(showsFrame(view.x, view.y, view.width, view.height));
    kill(-sway.compositor.group, SIGKILL);
    sway.compositor.wait(5);
    EXPECT_EQ(exitStatus(), 0) << readFile(visualiser.err);

    // Another visualiser (SDL's offscreen driver, named) registers.
    Child next = sway.startAsUser({TUMBRA}, {{"SDL_VIDEODRIVER", "offscreen"}, {"WAYLAND_DISPLAY", std::nullopt}},
                                  sway.dir / "next");
    usleep(1500000);
    ASSERT_TRUE(next.running()) << "the player's slot was still taken: " << readFile(sway.dir / "next.out")
                                << readFile(sway.dir / "next.err");
    next.signal(SIGINT);
    EXPECT_TRUE(next.wait(15) && next.exitedWith(0));
}

// A compositor that stops answering (stopped) holds no frame and no stop:
// presents are dropped while it shows nothing, and SIGTERM still ends the
// visualiser through its shutdown, at once.
TEST_F(WaylandVisualiser, AStoppedCompositorHoldsNoStop) {
    start({});
    const SwayView view = viewWhen(any);
    ASSERT_GT(view.width, 0) << readFile(visualiser.err);
    ASSERT_TRUE(showsFrame(view.x, view.y, view.width, view.height));
    ASSERT_EQ(kill(-sway.compositor.group, SIGSTOP), 0);
    usleep(500000);  // a dozen ticks with the compositor silent
    ASSERT_TRUE(visualiser.running()) << readFile(visualiser.err);
    visualiser.signal(SIGTERM);
    // Within 1 s on a quiet machine; the bound leaves room for the sanitizers.
    const bool ended = visualiser.wait(3);
    kill(-sway.compositor.group, SIGCONT);
    ASSERT_TRUE(ended) << "still running 3 s after the signal";
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << readFile(visualiser.err);
}

// TUMBRA_WINDOW_SYSTEM chooses by name, ahead of SDL_VIDEODRIVER; a name it
// does not know ends the start with the reason.
TEST_F(WaylandVisualiser, TumbraWindowSystemChoosesByName) {
    start({}, {{"TUMBRA_WINDOW_SYSTEM", "wayland"}, {"SDL_VIDEODRIVER", "offscreen"}});
    ASSERT_GT(viewWhen(any).width, 0) << readFile(visualiser.err);
    visualiser.signal(SIGINT);
    EXPECT_EQ(exitStatus(), 0) << readFile(visualiser.err);

    start({}, {{"TUMBRA_WINDOW_SYSTEM", "mir"}});
    ASSERT_TRUE(visualiser.wait(20));
    EXPECT_NE(readFile(visualiser.err).find("TUMBRA_WINDOW_SYSTEM='mir' names no window system"), std::string::npos)
        << readFile(visualiser.out) << readFile(visualiser.err);
    EXPECT_TRUE(noView());
}

// SDL's own Wayland driver shows nothing (it has no window surface the
// visualiser can draw into): asked for by name, the start fails and says why,
// and the visualiser ends.
TEST_F(WaylandVisualiser, SdlsWaylandDriverNamedFailsAtTheStartWithTheReason) {
    start({}, {{"SDL_VIDEODRIVER", "wayland"}});
    ASSERT_TRUE(visualiser.wait(20)) << "the visualiser runs on, showing nothing";
    EXPECT_NE(readFile(visualiser.err).find("SDL's Wayland driver"), std::string::npos)
        << readFile(visualiser.out) << readFile(visualiser.err);
    EXPECT_TRUE(noView());
}

// Without the layer shell the backdrop asked for at the start is a plain
// window among the others, drawn, and standard error says why in one line.
TEST(WaylandVisualiserWithoutLayerShell, ABackdropIsAPlainWindowThatShowsItsFramesAndOneLineSaysWhy) {
    Weston weston;
    const std::string why = weston.start();
    if (!why.empty()) GTEST_SKIP() << why;
    Child player = weston.startProgram({TUMBRA_PLAYER, "--no-audio"}, weston.dir / "player");
    ASSERT_TRUE(playerListens(weston.runtime)) << readFile(player.err);
    Child visualiser = weston.startProgram({TUMBRA, "-back"}, weston.dir / "visualiser");
    WestonView view;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const WestonView& v : weston.views())
                if (v.role == "xdg_toplevel" && v.description.find(" of tumbra") != std::string::npos) view = v;
            return view.width > 0;
        },
        20))
        << readFile(visualiser.err);
    EXPECT_EQ(view.layer, westonWindowLayer) << "a toplevel among the windows: " << view.description;
    EXPECT_EQ(view.width, 640);
    EXPECT_EQ(view.height, 480);
    // Drawn (many colours, where a blank window shows one or two), and moving.
    std::vector<uint32_t> first;
    EXPECT_TRUE(waitUntil(
        [&] {
            first = weston.screenshot(view.x, view.y, view.width, view.height);
            return std::set<uint32_t>(first.begin(), first.end()).size() > 100;
        },
        20));
    EXPECT_TRUE(waitUntil([&] { return weston.screenshot(view.x, view.y, view.width, view.height) != first; }, 10))
        << "the frames go on";
    visualiser.signal(SIGINT);
    EXPECT_TRUE(visualiser.wait(15) && visualiser.exitedWith(0)) << readFile(visualiser.err);
    EXPECT_EQ(readFile(visualiser.err),
              "tumbra: the Wayland compositor offers no background layer (zwlr_layer_shell_v1); the backdrop is a "
              "plain window\n");
    kill(player.pid, SIGINT);
    player.wait(5);
}

}  // namespace
