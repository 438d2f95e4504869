// Stopping the visualiser from outside: SIGINT, SIGTERM and SIGHUP at the
// moments that matter (start-up, the registration in flight, a mode switch,
// the frame loop, a burst of them) must end it through the shutdown with
// status 0 and the player's slot freed, so that a new visualiser can
// register at once. The X server going away must end it the same way.
#include <gtest/gtest.h>
#include <fstream>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "tests/support/release_lines.h"
#include "tests/support/skip.h"

namespace {

using harness::Environment;
using namespace releases;
namespace fs = std::filesystem;

struct Stop {
    int number;
    const char* name;
};
const Stop stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// A private runtime folder, a trace, and the visualiser's environment for
// SDL's offscreen driver or for an Xvfb.
struct Stage {
    harness::TempDir dir{"signals"};
    fs::path runtime = dir / "runtime";
    Stage() {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    Environment visualiserEnv(const std::string& name, const harness::Xvfb* xvfb = nullptr) const {
        Environment env{{"XDG_RUNTIME_DIR", runtime.string()},
                        {"TUMBRA_TRACE", (dir / (name + ".trace")).string()},
                        {"TUMBRA_FAULTS", std::nullopt},
                        {"SDL_AUDIODRIVER", "dummy"}};
        if (xvfb) {
            for (auto& [k, v] : xvfb->environment()) env[k] = v;
        } else {
            env["SDL_VIDEODRIVER"] = "offscreen";
            env["DISPLAY"] = std::nullopt;
            env["WAYLAND_DISPLAY"] = std::nullopt;
        }
        return env;
    }
    harness::Child visualiser(const std::string& name, const harness::Xvfb* xvfb = nullptr) const {
        return harness::start({TUMBRA_TESTBUILD}, visualiserEnv(name, xvfb), dir / name);
    }
    fs::path trace(const std::string& name) const { return dir / (name + ".trace"); }
    // True once the frame loop has drawn `frames` frames.
    bool drawing(const std::string& name, size_t frames = 1) const {
        return harness::countLines(trace(name), "BltBitMapRastPort") >= frames;
    }
};

// The end every stop must reach: status 0, the whole shutdown in its order
// (unregistration first), nothing held.
void expectCleanEnd(harness::Child& visualiser, const fs::path& trace, const Lines& closedBefore = {}) {
    ASSERT_TRUE(visualiser.wait(30)) << "did not end";
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    Lines traced = harness::readLines(trace);
    EXPECT_EQ(harness::traceLines(traced, releasePrefixes),
              opened + closedBefore + hostLink + windowDisplay + timer + libraries);
    EXPECT_EQ(unbalanced(traced), Lines{});
}

TEST(StopSignals, InTheFrameLoopEndThroughTheShutdownAndFreeTheSlot) {
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        Stage s;
        harness::Player player;
        ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));

        harness::Child first = s.visualiser("first");
        ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("first", 3) || !first.running(); }));
        first.signal(stop.number);
        expectCleanEnd(first, s.trace("first"));
        EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));

        // The slot is free again: the next visualiser is accepted.
        harness::Child second = s.visualiser("second");
        ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("second") || !second.running(); }));
        EXPECT_TRUE(second.running()) << second.describe() << "\n" << second.errors();
        second.signal(stop.number);
        expectCleanEnd(second, s.trace("second"));
        EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered", "accepted", "unregistered"}));
        EXPECT_TRUE(player.stop());
    }
}

TEST(StopSignals, DuringStartUpTakeEffectOnceTheLoopRuns) {
    // Sent while the display opens: start-up goes on, registers, and the
    // first pass of the loop turns the pending break into the end.
    Stage s;
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    harness::Child visualiser = s.visualiser("startup");
    ASSERT_TRUE(harness::waitUntil(
        [&] { return harness::countLines(s.trace("startup"), "tglCreateContext") > 0 || !visualiser.running(); }));
    visualiser.signal(SIGTERM);
    expectCleanEnd(visualiser, s.trace("startup"));
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
}

TEST(StopSignals, WhileTheRegistrationWaitsForItsAnswer) {
    // The host holds the registration; the break arrives meanwhile. Once
    // the host answers, the program still unregisters before it ends.
    Stage s;
    fs::path release = s.dir / "answer-now", log = s.dir / "host.log";
    harness::Child host = harness::start({TUMBRA_TEST_HOST, "--hold", release.string(), "--log", log.string()},
                                         {{"XDG_RUNTIME_DIR", s.runtime.string()}}, s.dir / "host");
    ASSERT_TRUE(harness::waitUntil([&] { return fs::exists(harness::portSocket(s.runtime)); }));
    harness::Child visualiser = s.visualiser("held");
    ASSERT_TRUE(harness::waitUntil([&] { return !harness::readLines(log).empty() || !visualiser.running(); }));
    visualiser.signal(SIGINT);
    visualiser.signal(SIGHUP);
    std::ofstream(release).put('\n');
    expectCleanEnd(visualiser, s.trace("held"));
    EXPECT_EQ(harness::readLines(log), (Lines{"registration", "unregistration"}));
    host.signal(SIGTERM);
    EXPECT_TRUE(host.wait(10));
}

TEST(StopSignals, ABurstEndsTheProgramOnce) {
    Stage s;
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    harness::Child visualiser = s.visualiser("burst");
    ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("burst") || !visualiser.running(); }));
    for (int i = 0; i < 50; ++i) visualiser.signal(stops[i % 3].number);
    expectCleanEnd(visualiser, s.trace("burst"));
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
}

TEST(StopSignals, InTheMiddleOfAModeSwitch) {
    // The break lands while Tab rebuilds the display: the switch completes,
    // then the shutdown releases the full-screen display it made.
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
    Stage s;
    harness::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start(s.dir.path));
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    harness::Child visualiser = s.visualiser("switch", &xvfb);
    ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("switch") || !visualiser.running(); }));
    ASSERT_EQ(xvfb.xdotool({"mousemove", "200", "200", "key", "Tab"}), 0);
    ASSERT_TRUE(harness::waitUntil(
        [&] { return harness::countLines(s.trace("switch"), "tglCreateContext") >= 2 || !visualiser.running(); }));
    visualiser.signal(SIGTERM);
    ASSERT_TRUE(visualiser.wait(30));
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    Lines traced = harness::readLines(s.trace("switch"));
    EXPECT_EQ(unbalanced(traced), Lines{});
    EXPECT_EQ(harness::traceLines(traced, releasePrefixes),
              opened + windowDisplay + opened + hostLink + fullscreenDisplay + timer + libraries);
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
    EXPECT_TRUE(player.stop());
}

TEST(StopSignals, WhileARequesterWaitsForItsButton) {
    // No player: under X the requester is a real message box that waits.
    // A stop ends the wait and the program goes through the shutdown.
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
    Stage s;
    harness::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start(s.dir.path));
    harness::Child visualiser = s.visualiser("requester", &xvfb);
    auto requesterShown = [&] {
        harness::run({"/usr/bin/xwininfo", "-root", "-tree"}, xvfb.environment(), s.dir / "windows");
        return harness::readFile(s.dir / "windows.out").find("\"AmigaAMP Plugin\"") != std::string::npos;
    };
    ASSERT_TRUE(harness::waitUntil([&] { return requesterShown() || !visualiser.running(); }));
    ASSERT_TRUE(visualiser.running()) << visualiser.describe() << "\n" << visualiser.errors();
    visualiser.signal(SIGTERM);
    ASSERT_TRUE(visualiser.wait(30)) << "the requester kept the program from ending";
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    Lines traced = harness::readLines(s.trace("requester"));
    EXPECT_EQ(harness::traceLines(traced, releasePrefixes), opened + windowDisplay + timer + libraries);
    EXPECT_EQ(unbalanced(traced), Lines{});
}

TEST(WindowSystem, TheXServerGoingAwayEndsTheProgramCleanly) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
    Stage s;
    harness::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start(s.dir.path));
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    harness::Child visualiser = s.visualiser("xgone", &xvfb);
    ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("xgone", 3) || !visualiser.running(); }));
    xvfb.server.signal(SIGTERM);
    ASSERT_TRUE(visualiser.wait(30)) << "still running without its X server";
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    // The player saw an unregistration, not just a connection that broke.
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
    EXPECT_EQ(harness::countLines(s.trace("xgone"), "CloseLibrary icon.library"), 1u);
    EXPECT_TRUE(player.stop());
}

}  // namespace
