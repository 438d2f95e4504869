// Nothing outside the visualiser can keep it from ending or from hearing the
// user: a host that never answers the registration or the unregistration,
// one that rewrites the message's reply port and dies, one stopped at the
// moment of exit, one whose queue of connections is full; a frame slower
// than a tick; no display at all. Each runs the test build as a process and
// checks that it ends through the whole shutdown with status 0.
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
using Clock = std::chrono::steady_clock;

const std::string noPort = "Could not find message port!\nAmigaAMP probably not running.";
const std::string rejected = "Plugin rejected by AmigaAMP!\nPerhaps there's another one running.";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A private runtime folder, a trace, and the visualiser's environment for
// SDL's offscreen driver or for an Xvfb.
struct Stage {
    harness::TempDir dir{"liveness"};
    fs::path runtime = dir / "runtime";
    fs::path hostLog = dir / "host.log";
    harness::Xvfb xvfb;
    bool onX = false;
    harness::Child host;

    Stage() {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    bool startX(const char* screen = "1920x1080x24") {
        onX = xvfb.start(dir.path, screen);
        return onX;
    }
    Environment env(const std::string& name) const {
        Environment e{{"XDG_RUNTIME_DIR", runtime.string()},
                      {"TUMBRA_TRACE", trace(name).string()},
                      {"TUMBRA_FAULTS", std::nullopt},
                      {"TUMBRA_DELAYS", std::nullopt},
                      {"SDL_AUDIODRIVER", "dummy"}};
        if (onX) {
            for (auto& [k, v] : xvfb.environment()) e[k] = v;
        } else {
            e["SDL_VIDEODRIVER"] = "offscreen";
            e["DISPLAY"] = std::nullopt;
            e["WAYLAND_DISPLAY"] = std::nullopt;
        }
        return e;
    }
    harness::Child visualiser(const std::string& name, Lines args = {}, const Environment& more = {}) const {
        Environment e = env(name);
        for (const auto& [k, v] : more) e[k] = v;
        Lines all{TUMBRA_TESTBUILD};
        all.insert(all.end(), args.begin(), args.end());
        return harness::start(all, e, dir / name);
    }
    fs::path trace(const std::string& name) const { return dir / (name + ".trace"); }
    bool drawing(const std::string& name, size_t frames = 1) const {
        return harness::countLines(trace(name), "BltBitMapRastPort") >= frames;
    }
    bool hostLogged(const std::string& line) const {
        for (const auto& l : harness::readLines(hostLog))
            if (l == line) return true;
        return false;
    }
    bool startHost(const std::string& mode) {
        host = harness::start({TUMBRA_TEST_HOST, mode, "--log", hostLog.string()},
                              {{"XDG_RUNTIME_DIR", runtime.string()}}, dir / "host");
        return harness::waitUntil([&] { return fs::exists(harness::portSocket(runtime)) || !host.running(); }, 10) &&
               host.running();
    }
    ~Stage() {
        host.signal(SIGCONT);  // a host that stopped itself
        host.kill();
    }
};

// The end every case must reach: status 0, the whole shutdown in its order,
// nothing held.
void expectCleanEnd(harness::Child& visualiser, const fs::path& trace, const Lines& expected, double seconds) {
    ASSERT_TRUE(visualiser.wait(seconds)) << "still running after " << seconds << " s";
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    Lines traced = harness::readLines(trace);
    EXPECT_EQ(harness::traceLines(traced, releasePrefixes), expected);
    EXPECT_EQ(unbalanced(traced), Lines{});
}

enum class Stop { sigint, sigterm, sighup, escape, wmClose };

struct StopKind {
    Stop stop;
    const char* name;
    bool needsWindow;
};
const StopKind stopKinds[] = {{Stop::sigint, "SIGINT", false},
                              {Stop::sigterm, "SIGTERM", false},
                              {Stop::sighup, "SIGHUP", false},
                              {Stop::escape, "Escape", true},
                              {Stop::wmClose, "close", true}};

void requestStop(Stage& s, harness::Child& visualiser, Stop stop) {
    switch (stop) {
    case Stop::sigint: visualiser.signal(SIGINT); break;
    case Stop::sigterm: visualiser.signal(SIGTERM); break;
    case Stop::sighup: visualiser.signal(SIGHUP); break;
    case Stop::escape: EXPECT_EQ(s.xvfb.xdotool({"mousemove", "200", "200", "key", "Escape"}), 0); break;
    case Stop::wmClose:
        EXPECT_EQ(harness::run({TUMBRA_WM_CLOSE, "Tumbra"}, s.xvfb.environment(), s.dir / "wm-close", 10), 0);
        break;
    }
}

// One host that misbehaves, and what a run against it must show.
struct Silence {
    const char* name;
    const char* hostMode;
    // Where the stop lands: in the registration's wait (the host logged
    // it), or in the unregistration's (the loop was stopped first, the
    // host logged the unregistration), or in connecting.
    enum { inRegistration, inUnregistration, inConnecting } when;
    bool windowStops;   // Escape and close apply (a window and a wait that can hear them)
    bool endsByItself;  // the stop may come too late to matter
    Lines released;
    std::string requester;  // on stderr, or empty
};

const Silence silences[] = {
    {"silentOnRegister", "--silent-register", Silence::inRegistration, true, false,
     opened + hostLink + windowDisplay + timer + libraries, rejected},
    {"silentOnUnregister", "--silent-unregister", Silence::inUnregistration, true, false,
     opened + hostLink + windowDisplay + timer + libraries, ""},
    // The host is gone before the unregistration, which must not wait for
    // the port the host wrote in.
    {"rewritesReplyPortAndDies", "--rewrite-and-die", Silence::inRegistration, false, true,
     opened + hostLink + windowDisplay + timer + libraries, rejected},
    {"stoppedAtExit", "--stop-at-exit", Silence::inUnregistration, true, false,
     opened + hostLink + windowDisplay + timer + libraries, ""},
    {"fullBacklog", "--full-backlog", Silence::inConnecting, false, false, opened + windowDisplay + timer + libraries,
     noPort},
};

struct SilenceCase {
    const Silence* silence;
    const StopKind* stop;
};

std::vector<SilenceCase> silenceCases() {
    std::vector<SilenceCase> cases;
    for (const Silence& s : silences)
        for (const StopKind& k : stopKinds)
            if (!k.needsWindow || s.windowStops) cases.push_back({&s, &k});
    return cases;
}

class EveryStopEndsAWaitOnTheHost : public testing::TestWithParam<SilenceCase> {};

TEST_P(EveryStopEndsAWaitOnTheHost, ThroughTheShutdown) {
    const Silence& silence = *GetParam().silence;
    const StopKind& kind = *GetParam().stop;
    Stage s;
    if (kind.needsWindow) {
        SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
        ASSERT_TRUE(s.startX()) << "Xvfb did not start";
    }
    ASSERT_TRUE(s.startHost(silence.hostMode)) << s.host.errors();
    if (silence.when == Silence::inConnecting) {
        ASSERT_TRUE(harness::waitUntil([&] { return s.hostLogged("full"); }, 10));
    }

    harness::Child visualiser = s.visualiser("vis");
    switch (silence.when) {
    case Silence::inRegistration:
        ASSERT_TRUE(harness::waitUntil([&] { return s.hostLogged("registration") || !visualiser.running(); }, 30));
        break;
    case Silence::inConnecting:
        ASSERT_TRUE(harness::waitUntil(
            [&] { return harness::countLines(s.trace("vis"), "OpenDevice timer.device") > 0 || !visualiser.running(); },
            30));
        break;
    case Silence::inUnregistration:
        // The loop runs; a first stop ends it, and the shutdown waits for
        // the unregistration's answer, which never comes.
        ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("vis", 2) || !visualiser.running(); }, 30));
        requestStop(s, visualiser, kind.stop);
        ASSERT_TRUE(harness::waitUntil([&] { return s.hostLogged("unregistration") || !visualiser.running(); }, 30));
        break;
    }
    if (!silence.endsByItself) {
        ASSERT_TRUE(visualiser.running()) << visualiser.describe() << "\n" << visualiser.errors();
    }
    const auto stopped = Clock::now();
    requestStop(s, visualiser, kind.stop);
    // Under two seconds: no time-out of ours ended it, the stop did.
    expectCleanEnd(visualiser, s.trace("vis"), silence.released, 10);
    EXPECT_LT(secondsSince(stopped), 1.9);
    // Under X the requester is a message box, taken down by the stop.
    if (!silence.requester.empty() && !s.onX) {
        EXPECT_NE(visualiser.errors().find(silence.requester), std::string::npos) << visualiser.errors();
    }
}

std::string caseName(const testing::TestParamInfo<SilenceCase>& info) {
    return std::string(info.param.silence->name) + "_" + info.param.stop->name;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryStopEndsAWaitOnTheHost, testing::ValuesIn(silenceCases()), caseName);

// Without a second stop request the silent host is given two seconds for the
// unregistration, then taken as gone.
TEST(SilentHost, TheUnregistrationIsAwaitedTwoSecondsAtMost) {
    for (const char* mode : {"--silent-unregister", "--stop-at-exit"}) {
        SCOPED_TRACE(mode);
        Stage s;
        ASSERT_TRUE(s.startHost(mode));
        harness::Child visualiser = s.visualiser("vis");
        ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("vis", 2) || !visualiser.running(); }, 30));
        visualiser.signal(SIGTERM);
        ASSERT_TRUE(harness::waitUntil([&] { return s.hostLogged("unregistration") || !visualiser.running(); }, 30));
        const auto sent = Clock::now();
        expectCleanEnd(visualiser, s.trace("vis"), opened + hostLink + windowDisplay + timer + libraries, 10);
        EXPECT_GE(secondsSince(sent), 1.5) << "the host was not given its time";
    }
}

// A queue that takes no connection: connecting gives up and the program
// tells the user the port cannot be found, and why on stderr.
TEST(SilentHost, AFullBacklogGivesNoPortAndSaysWhy) {
    Stage s;
    ASSERT_TRUE(s.startHost("--full-backlog"));
    ASSERT_TRUE(harness::waitUntil([&] { return s.hostLogged("full"); }, 10));
    harness::Child visualiser = s.visualiser("vis");
    expectCleanEnd(visualiser, s.trace("vis"), opened + windowDisplay + timer + libraries, 20);
    std::string err = visualiser.errors();
    EXPECT_NE(err.find("takes no connections"), std::string::npos) << err;
    EXPECT_NE(err.find(noPort), std::string::npos) << err;
}

// A port that is there but cannot be reached (here a loop of symbolic
// links where its socket should be): the same requester, and the reason.
TEST(SilentHost, AnUnreachablePortGivesNoPortAndSaysWhy) {
    Stage s;
    fs::create_directories(s.runtime / "tumbra");
    fs::permissions(s.runtime / "tumbra", fs::perms::owner_all);
    fs::create_symlink("AmigaAMP plugin port", harness::portSocket(s.runtime));
    harness::Child visualiser = s.visualiser("vis");
    expectCleanEnd(visualiser, s.trace("vis"), opened + windowDisplay + timer + libraries, 20);
    std::string err = visualiser.errors();
    EXPECT_NE(err.find("cannot reach port \"AmigaAMP plugin port\": Too many levels of symbolic links"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(noPort), std::string::npos) << err;
}

// Frames slower than a tick keep the tick always pending; the window's
// events must still be handled. Once with a frame made slow by the test
// build, once with a window too large for software GL to fill in a tick.
TEST(SlowFrames, StillEndOnEscape) {
    struct Slow {
        const char* name;
        const char* screen;
        Lines args;
        Environment env;
    };
    const Slow slows[] = {
        {"delayedFrame", "1920x1080x24", {}, {{"TUMBRA_DELAYS", "tglFinish=200"}}},
        {"largeWindow", "3000x3000x24", {"-w", "2500", "-h", "2500"}, {{"LP_NUM_THREADS", "1"}}},
    };
    for (const Slow& slow : slows) {
        SCOPED_TRACE(slow.name);
        SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
        Stage s;
        ASSERT_TRUE(s.startX(slow.screen));
        harness::Player player;
        ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
        harness::Child visualiser = s.visualiser("vis", slow.args, slow.env);
        ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("vis", 3) || !visualiser.running(); }, 60));
        ASSERT_TRUE(visualiser.running()) << visualiser.errors();
        // A key that changes nothing first, then Escape: both reach the loop.
        ASSERT_EQ(s.xvfb.xdotool({"mousemove", "200", "200", "key", "z", "key", "Escape"}), 0);
        expectCleanEnd(visualiser, s.trace("vis"), opened + hostLink + windowDisplay + timer + libraries, 30);
        EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
        EXPECT_TRUE(player.stop());
    }
}

// A key pressed while the host is slow to answer the registration is not
// lost: once the host accepts, the frame loop acts on it (b: a backdrop
// window, kept below the others).
TEST(SlowHost, AKeyPressedBeforeTheReplyStillActs) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
    Stage s;
    ASSERT_TRUE(s.startX());
    const fs::path answer = s.dir / "answer";
    s.host = harness::start({TUMBRA_TEST_HOST, "--hold", answer.string(), "--log", s.hostLog.string()},
                            {{"XDG_RUNTIME_DIR", s.runtime.string()}}, s.dir / "host");
    ASSERT_TRUE(harness::waitUntil([&] { return fs::exists(harness::portSocket(s.runtime)); }, 10));
    harness::Child visualiser = s.visualiser("vis");
    ASSERT_TRUE(harness::waitUntil([&] { return s.hostLogged("registration") || !visualiser.running(); }, 30));
    ASSERT_EQ(s.xvfb.xdotool({"search", "--sync", "--name", "Tumbra"}), 0);
    ASSERT_EQ(s.xvfb.xdotool({"mousemove", "200", "200", "key", "b"}), 0);
    usleep(300000);  // the key is in before the answer
    std::ofstream(answer.string()).put('\n');
    const std::string below = "DISPLAY=" + s.xvfb.display +
                              " xprop -name Tumbra _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_BELOW";
    EXPECT_TRUE(harness::waitUntil([&] { return std::system(below.c_str()) == 0; }, 20))
        << "b pressed during the registration was lost";
    visualiser.signal(SIGTERM);
    ASSERT_TRUE(visualiser.wait(20));
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    // The switch to the backdrop window released the first display on the way.
    const Lines shutdown = opened + hostLink + windowDisplay + timer + libraries;
    Lines released = harness::traceLines(harness::readLines(s.trace("vis")), releasePrefixes);
    ASSERT_GT(released.size(), shutdown.size());
    EXPECT_EQ(Lines(released.end() - long(shutdown.size()), released.end()), shutdown);
}

// No DISPLAY and no WAYLAND_DISPLAY: the missing library's two console
// lines, and the player's one slot stays free for a visualiser that can be
// seen.
TEST(NoDisplay, IntuitionFailsToOpenAndTheSlotStaysFree) {
    Stage s;
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    Environment none{{"XDG_RUNTIME_DIR", s.runtime.string()},
                     {"DISPLAY", std::nullopt},
                     {"WAYLAND_DISPLAY", std::nullopt},
                     {"SDL_VIDEODRIVER", std::nullopt},
                     {"TUMBRA_TRACE", s.trace("headless").string()},
                     {"TUMBRA_FAULTS", std::nullopt}};
    harness::Child headless = harness::start({TUMBRA_TESTBUILD}, none, s.dir / "headless");
    ASSERT_TRUE(headless.wait(30));
    EXPECT_TRUE(headless.exitedWith(0)) << headless.describe();
    EXPECT_EQ(headless.output(), "Cannot open intuition.library!\nCannot open libs!");
    EXPECT_NE(headless.errors().find("intuition: cannot open the display"), std::string::npos) << headless.errors();
    EXPECT_EQ(player.verdicts(), Lines{});

    harness::Child seen = s.visualiser("seen");
    ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("seen") || !seen.running(); }, 30));
    EXPECT_TRUE(seen.running()) << seen.errors();
    seen.signal(SIGTERM);
    ASSERT_TRUE(seen.wait(30));
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
    EXPECT_TRUE(player.stop());
}

// A start with no words at all (execve with an empty list; older kernels
// pass argc 0) is a start from a shell: the defaults, a registered visualiser.
TEST(CommandLine, AnEmptyArgumentListIsAShellStart) {
    Stage s;
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    Environment env = s.env("bare");
    // No words at all: not even the program's name.
    harness::Launch bareStart;
    bareStart.environment = env;
    bareStart.output = s.dir / "bare";
    bareStart.program = TUMBRA_TESTBUILD;
    harness::Child bare = harness::start(bareStart);
    ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("bare") || !bare.running(); }, 30));
    ASSERT_TRUE(bare.running()) << bare.describe() << "\n" << bare.errors();
    bare.signal(SIGTERM);
    expectCleanEnd(bare, s.trace("bare"), opened + hostLink + windowDisplay + timer + libraries, 30);
    EXPECT_EQ(harness::countLines(s.trace("bare"), "tglAttachBitMap 640 480"), 1u);
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
}

// --help and --version as the only word answer and open nothing; with any
// other word beside them they are words of the walk like any other.
TEST(CommandLine, HelpAndVersionAloneAnswerAndOpenNothing) {
    Stage s;
    struct Ask {
        Lines args;
        std::string starts;
    };
    const Ask asks[] = {
        {{TUMBRA_TESTBUILD, "--help"}, "Usage: tumbra [-w WIDTH]"},
        {{TUMBRA_TESTBUILD, "--version"}, "tumbra "},
        {{TUMBRA_PLAYER, "--version"}, "tumbra-player "},
        {{TUMBRA_RENDER, "--version"}, "tumbra-render "},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.args[0] + " " + ask.args[1]);
        fs::remove(s.trace("ask"));
        EXPECT_EQ(harness::run(ask.args, s.env("ask"), s.dir / "ask"), 0);
        std::string out = harness::readFile(s.dir / "ask.out");
        EXPECT_EQ(out.rfind(ask.starts, 0), 0u) << out;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_FALSE(fs::exists(s.trace("ask")) && !harness::readLines(s.trace("ask")).empty())
            << harness::readFile(s.trace("ask"));
    }
    // The help's table names every option of the walk.
    EXPECT_EQ(harness::run({TUMBRA_TESTBUILD, "--help"}, s.env("ask"), s.dir / "help"), 0);
    std::string usage = harness::readFile(s.dir / "help.out");
    std::string table = usage.substr(usage.find("\n\n"));
    for (const char* option : {"-w", "-h", "-l", "-t", "-fs", "-back", "-r", "-g", "-b"}) {
        const std::string o = option;
        EXPECT_TRUE(table.find(" " + o + " ") != std::string::npos || table.find(" " + o + ",") != std::string::npos)
            << option;
    }

    // Beside another word --help is ignored: the program starts (and, with
    // no player, says so).
    harness::Child started = s.visualiser("notAlone", {"--help", "-w", "320"});
    expectCleanEnd(started, s.trace("notAlone"), opened + windowDisplay + timer + libraries, 30);
    EXPECT_NE(started.errors().find(noPort), std::string::npos);
    EXPECT_EQ(harness::countLines(s.trace("notAlone"), "tglAttachBitMap 320 480"), 1u);
}

// X11 keeps window positions in 16 bits: one beyond is clamped, not wrapped.
TEST(WindowPosition, BeyondSixteenBitsIsClampedNotWrapped) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
    Stage s;
    ASSERT_TRUE(s.startX());
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER, s.runtime, s.dir / "player"));
    harness::Child visualiser = s.visualiser("far", {"-l", "70000", "-t", "-70000"});
    ASSERT_TRUE(harness::waitUntil([&] { return s.drawing("far") || !visualiser.running(); }, 30));
    ASSERT_TRUE(visualiser.running()) << visualiser.errors();
    harness::run({"/usr/bin/xwininfo", "-name", "Tumbra"}, s.xvfb.environment(), s.dir / "xwininfo");
    std::string info = harness::readFile(s.dir / "xwininfo.out");
    EXPECT_NE(info.find("Absolute upper-left X:  32767"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  -32767"), std::string::npos) << info;
    visualiser.signal(SIGTERM);
    ASSERT_TRUE(visualiser.wait(30));
    EXPECT_TRUE(player.stop());
}

}  // namespace
