// tumbra-follow as a user meets it: with no player it starts a capture of
// the desktop's sound (a PulseAudio of the test's own, one null sink), waits
// for its port and runs the visualiser (on an Xvfb of the test's own); the
// capture lives as long as the visualiser, however either ends, and a player
// that was already running is used and left alone. And the visualiser met
// without any player says how to start one.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/sound_server.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using harness::Child;
using harness::Environment;
using harness::waitUntil;
using Lines = std::vector<std::string>;

// Ended: gone, or a zombie nobody has reaped yet (tumbra-follow's children
// are re-parented once it is killed).
bool ended(pid_t pid) {
    const std::string stat = harness::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

class Follow : public testing::Test {
protected:
    harness::TempDir dir{"follow"};
    fs::path runtime = dir / "runtime";
    fs::path bin = dir / "bin";    // tumbra-follow, with the visualiser beside it
    fs::path path = dir / "path";  // the player, found on PATH
    fs::path trace = dir / "trace";
    harness::Xvfb xvfb;
    harness::SoundServer sound;
    bool haveSound = false;

    void SetUp() override {
        SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
        for (const fs::path& folder : {runtime, bin, path}) {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        // A copy, not a link: its own folder is where its executable is.
        fs::copy_file(TUMBRA_FOLLOW, bin / "tumbra-follow");
        // The test build of the visualiser, for its trace.
        fs::create_symlink(TUMBRA_TESTBUILD, bin / "tumbra");
        fs::create_symlink(TUMBRA_PLAYER, path / "tumbra-player");
        ASSERT_TRUE(xvfb.start(dir.path, "800x600x24"));
        haveSound = harness::haveProgram("pulseaudio") && sound.start(dir / "pulse");
    }

    Environment env() const {
        Environment e = xvfb.environment();
        e["XDG_RUNTIME_DIR"] = runtime.string();
        e["TUMBRA_TRACE"] = trace.string();
        e["TUMBRA_FAULTS"] = std::nullopt;
        e["TUMBRA_DELAYS"] = std::nullopt;
        e["PATH"] = path.string() + ":/usr/bin:/bin";
        for (const auto& [name, value] : sound.clients) e[name] = value;
        return e;
    }

    Child startFollow(const Environment& more = {}, const Lines& args = {"-w", "320", "-h", "240"}) {
        harness::Launch launch;
        launch.args = {(bin / "tumbra-follow").string()};
        launch.args.insert(launch.args.end(), args.begin(), args.end());
        launch.environment = env();
        for (const auto& [name, value] : more) launch.environment[name] = value;
        launch.output = dir / "follow";
        launch.ownGroup = true;
        return harness::start(launch);
    }

    // The visualiser draws: it found the port and was accepted.
    bool drawing() const { return harness::readFile(trace).find("\nBltBitMapRastPort\n") != std::string::npos; }

    bool portOwned() const { return fs::exists(harness::portSocket(runtime)); }
};

#define NEED_SOUND() \
    if (!haveSound) GTEST_SKIP() << "no PulseAudio of our own: " << sound.process.errors()

pid_t onlyChild(const Child& parent, const char* name) {
    const auto found = harness::childProcesses(parent.pid, name);
    return found.size() == 1 ? found[0] : -1;
}

std::string commandLine(pid_t pid) { return harness::readFile("/proc/" + std::to_string(pid) + "/cmdline"); }

// `seconds` of a quiet stereo tone at 44.1 kHz.
void writeTone(const fs::path& file, int seconds) {
    std::vector<int16_t> samples(size_t(44100) * 2 * size_t(seconds));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(((i / 2) % 100) * 40 - 2000);
    harness::writeWav(file, 44100, 2, samples);
}

TEST_F(Follow, StartsACaptureAndEndsItWithTheVisualiser) {
    NEED_SOUND();
    Child follow = startFollow();
    ASSERT_TRUE(waitUntil([&] { return drawing() || !follow.running(); }, 60)) << follow.errors();
    ASSERT_TRUE(follow.running()) << follow.describe() << "\n" << follow.errors();
    const pid_t player = onlyChild(follow, "tumbra-player");
    const pid_t visualiser = onlyChild(follow, "tumbra");
    ASSERT_GT(player, 0);
    ASSERT_GT(visualiser, 0);
    EXPECT_NE(harness::readFile("/proc/" + std::to_string(player) + "/cmdline").find(std::string("--capture\0", 10)),
              std::string::npos);
    // It hears what the desktop plays: the default output's monitor.
    EXPECT_EQ(sound.recordedSource(), "desktop.monitor");

    // The window's own way out: Escape in it.
    ASSERT_EQ(xvfb.xdotool({"mousemove", "100", "100", "key", "Escape"}), 0);
    ASSERT_TRUE(follow.wait(30)) << follow.errors();
    EXPECT_TRUE(follow.exitedWith(0)) << follow.describe() << "\n" << follow.errors();
    EXPECT_TRUE(ended(player));
    EXPECT_FALSE(portOwned()) << "the player it started still owns the port";
    EXPECT_FALSE(follow.leftBehind());
}

// Started as its desktop entry starts it, the visualiser reads its tool types
// from that entry.
TEST_F(Follow, UsesARunningPlayerAndLeavesItRunning) {
    harness::Player player;
    ASSERT_TRUE(player.start(TUMBRA_PLAYER_TESTBUILD, runtime, dir / "player")) << player.process.errors();
    // It cannot be handed files: given some, nothing starts.
    Child withFiles = startFollow({}, {"-w", "320", "song.flac", "more.flac"});
    ASSERT_TRUE(withFiles.wait(30)) << withFiles.errors();
    EXPECT_TRUE(withFiles.exitedWith(1)) << withFiles.describe();
    EXPECT_EQ(withFiles.errors(),
              "tumbra-follow: a player is already running, and it cannot be given 'song.flac' and the rest; end it "
              "first, or play them with it\n");
    EXPECT_FALSE(fs::exists(trace)) << "the visualiser was started";
    const fs::path entry = dir / "tumbra-follow.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Follow\nExec=tumbra-follow --desktop-entry %k\n"
                            "X-Tumbra-ToolTypes=WIDTH=200;HEIGHT=150;\n";
    Child follow = startFollow({}, {"--desktop-entry", entry.string()});
    ASSERT_TRUE(waitUntil([&] { return player.verdicts() == Lines{"accepted"} || !follow.running(); }, 60))
        << follow.errors();
    EXPECT_TRUE(harness::childProcesses(follow.pid, "tumbra-player").empty()) << "it started a second player";
    EXPECT_EQ(harness::countLines(trace, "tglAttachBitMap 200 150"), 1u) << harness::readFile(trace);
    const pid_t visualiser = onlyChild(follow, "tumbra");
    ASSERT_GT(visualiser, 0);

    ::kill(visualiser, SIGTERM);
    ASSERT_TRUE(follow.wait(30)) << follow.errors();
    EXPECT_TRUE(follow.exitedWith(0)) << follow.describe() << "\n" << follow.errors();
    EXPECT_TRUE(player.process.running()) << player.process.errors();
    EXPECT_EQ(player.verdicts(), (Lines{"accepted", "unregistered"}));
    // Asking whether it runs is nothing the player minds.
    EXPECT_EQ(player.process.errors().find("tumbra: "), std::string::npos) << player.process.errors();
    EXPECT_TRUE(player.stop());
    EXPECT_TRUE(player.process.exitedWith(0));
}

// "Open with" on music: the desktop entry's form, with files after the
// entry, starts a player of those files (not a capture) and the visualiser
// with the entry's tool types; both end with the visualiser's window. From a
// shell the visualiser's options and the files mix, "--" ending the options.
TEST_F(Follow, GivenFilesItPlaysThemAndEndsThePlayerWithTheVisualiser) {
    NEED_SOUND();
    const fs::path song = dir / "-song.wav", entry = dir / "tumbra-follow.desktop";
    writeTone(song, 120);
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Follow\nExec=tumbra-follow --desktop-entry %k %F\n"
                            "X-Tumbra-ToolTypes=WIDTH=200;HEIGHT=150;\n";
    const struct {
        const char* form;
        Lines args;
        const char* size;
    } cases[] = {
        {"desktop entry", {"--desktop-entry", entry.string(), song.string()}, "tglAttachBitMap 200 150"},
        {"shell", {"-w", "320", "-fs", "-h", "240", "--", song.string()}, "tglAttachBitMap 320 240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        fs::remove(trace);
        Child follow = startFollow({}, c.args);
        ASSERT_TRUE(waitUntil([&] { return drawing() || !follow.running(); }, 60)) << follow.errors();
        ASSERT_TRUE(follow.running()) << follow.describe() << "\n" << follow.errors();
        const pid_t player = onlyChild(follow, "tumbra-player");
        ASSERT_GT(player, 0);
        EXPECT_EQ(commandLine(player).find("--capture"), std::string::npos) << "it captures instead";
        EXPECT_NE(commandLine(player).find("--" + std::string(1, '\0') + song.string()), std::string::npos);
        EXPECT_EQ(harness::countLines(trace, c.size), 1u) << harness::readFile(trace);
        // The song, not the desktop's sound, is what plays.
        EXPECT_TRUE(waitUntil([&] { return !sound.streamProperty("application.name").empty(); }, 30));
        EXPECT_EQ(sound.recordedSource(), "");

        ASSERT_EQ(xvfb.xdotool({"mousemove", "100", "100", "key", "Escape"}), 0);
        ASSERT_TRUE(follow.wait(30)) << follow.errors();
        EXPECT_TRUE(follow.exitedWith(0)) << follow.describe() << "\n" << follow.errors();
        EXPECT_TRUE(ended(player));
        EXPECT_FALSE(portOwned());
        EXPECT_FALSE(follow.leftBehind());
    }
}

// Music that plays out ends the visualiser with it, as a finished capture
// would but without a word; music that cannot play ends both, saying why.
TEST_F(Follow, FilesThatPlayOutOrCannotPlayEndTheVisualiser) {
    NEED_SOUND();
    const fs::path song = dir / "short.wav", broken = dir / "broken.flac";
    writeTone(song, 6);
    std::ofstream(broken) << "not music";
    Child follow = startFollow({}, {"-w", "320", song.string(), "-h", "240"});
    ASSERT_TRUE(waitUntil([&] { return drawing() || !follow.running(); }, 60)) << follow.errors();
    ASSERT_TRUE(follow.wait(60)) << follow.errors();
    EXPECT_TRUE(follow.exitedWith(0)) << follow.describe() << "\n" << follow.errors();
    EXPECT_EQ(follow.errors().find("tumbra-follow:"), std::string::npos) << follow.errors();
    EXPECT_EQ(harness::countLines(trace, "tglAttachBitMap 320 240"), 1u) << harness::readFile(trace);
    EXPECT_FALSE(follow.leftBehind());

    // The player offers its port before it finds that it has nothing to
    // play, so the visualiser may be on its way: it is ended with the player.
    Child failing = startFollow({}, {broken.string()});
    ASSERT_TRUE(failing.wait(60)) << failing.errors();
    EXPECT_TRUE(failing.exitedWith(1)) << failing.describe() << "\n" << failing.errors();
    EXPECT_NE(failing.errors().find("tumbra-player: nothing could be played\n"), std::string::npos) << failing.errors();
    EXPECT_NE(failing.errors().find("tumbra-follow: tumbra-player "), std::string::npos) << failing.errors();
    EXPECT_FALSE(failing.leftBehind());
    EXPECT_TRUE(waitUntil([&] { return !portOwned(); }, 20));
}

// A stop request to tumbra-follow alone ends the visualiser and the player it
// started; killed outright, it still takes both along.
TEST_F(Follow, EndingItEndsTheVisualiserAndTheCapture) {
    NEED_SOUND();
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        fs::remove(trace);
        Child follow = startFollow();
        ASSERT_TRUE(waitUntil([&] { return drawing() || !follow.running(); }, 60)) << follow.errors();
        const pid_t player = onlyChild(follow, "tumbra-player");
        const pid_t visualiser = onlyChild(follow, "tumbra");
        ASSERT_GT(player, 0) << follow.errors();
        ASSERT_GT(visualiser, 0) << follow.errors();

        follow.signal(sig);
        ASSERT_TRUE(follow.wait(30)) << follow.errors();
        if (sig == SIGKILL) EXPECT_EQ(follow.exitCode(), 128 + SIGKILL);
        else EXPECT_TRUE(follow.exitedWith(0)) << follow.describe() << "\n" << follow.errors();
        EXPECT_TRUE(waitUntil([&] { return ended(player) && ended(visualiser); }, 20));
        EXPECT_TRUE(waitUntil([&] { return !portOwned(); }, 20));
    }
}

// With no sound server the capture cannot start: tumbra-follow passes on the
// player's reason, says so itself, and leaves nothing behind, whether the
// player failed before or after the visualiser started.
TEST_F(Follow, WithoutASoundServerSaysWhyAndLeavesNothingRunning) {
    Child follow = startFollow({{"SDL_AUDIODRIVER", "pulseaudio"},
                                {"PULSE_SERVER", "unix:" + (dir / "no-server").string()},
                                {"HOME", dir.path.string()}});
    ASSERT_TRUE(follow.wait(60)) << follow.errors();
    const std::string err = follow.errors();
    EXPECT_TRUE(follow.exitedWith(1)) << follow.describe() << "\n" << err;
    EXPECT_NE(err.find("tumbra-player: cannot capture from the default output"), std::string::npos) << err;
    EXPECT_NE(err.find("tumbra-follow: tumbra-player --capture "), std::string::npos) << err;
    EXPECT_FALSE(follow.leftBehind());
    EXPECT_FALSE(portOwned());
}

// What tumbra-follow waits for means a player that hears something: a
// capture that cannot open ends the player before its port is ever offered.
TEST_F(Follow, ACaptureThatCannotOpenNeverOffersItsPort) {
    const fs::path playerTrace = dir / "player-trace";
    Child player = harness::start({TUMBRA_PLAYER_TESTBUILD, "--capture"},
                                  {{"XDG_RUNTIME_DIR", runtime.string()},
                                   {"TUMBRA_TRACE", playerTrace.string()},
                                   {"TUMBRA_FAULTS", std::nullopt},
                                   {"SDL_AUDIODRIVER", "pulseaudio"},
                                   {"PULSE_SERVER", "unix:" + (dir / "no-server").string()},
                                   {"HOME", dir.path.string()}},
                                  dir / "player");
    ASSERT_TRUE(player.wait(30));
    EXPECT_TRUE(player.exitedWith(1)) << player.describe() << "\n" << player.errors();
    EXPECT_NE(player.errors().find("tumbra-player: cannot capture from the default output"), std::string::npos)
        << player.errors();
    EXPECT_EQ(harness::countLines(playerTrace, "AddPort"), 0u) << harness::readFile(playerTrace);
}

TEST_F(Follow, NamesAProgramItCannotFindAndStartsNothing) {
    struct Case {
        fs::path removed;
        std::string named;
    };
    for (const Case& c : {Case{bin / "tumbra", "the visualiser, tumbra,"},
                          Case{path / "tumbra-player", "the player, tumbra-player,"}}) {
        SCOPED_TRACE(c.named);
        fs::remove(bin / "tumbra");
        fs::remove(path / "tumbra-player");
        fs::create_symlink(TUMBRA_TESTBUILD, bin / "tumbra");
        fs::create_symlink(TUMBRA_PLAYER, path / "tumbra-player");
        fs::remove(c.removed);
        Child follow = startFollow();
        ASSERT_TRUE(follow.wait(30));
        EXPECT_TRUE(follow.exitedWith(1)) << follow.describe();
        EXPECT_NE(follow.errors().find("tumbra-follow: cannot find " + c.named + " beside " +
                                       (bin / "tumbra-follow").string() + " or on PATH\n"),
                  std::string::npos)
            << follow.errors();
        EXPECT_FALSE(follow.leftBehind());
        EXPECT_FALSE(fs::exists(trace)) << "the visualiser was started";
    }
    for (const char* word : {"--help", "--version"}) {
        harness::RunResult info = harness::runProgram((bin / "tumbra-follow").string(), {"-fs", word});
        EXPECT_EQ(info.status, 0) << word;
        EXPECT_NE(info.out.find(std::string(word) == "--help" ? "Usage: tumbra-follow" : "tumbra-follow "),
                  std::string::npos)
            << info.out;
    }
}

// The visualiser with no player at all: the error stream says how to start
// one, and so does the requester's body, below its own first line. Once with
// a box on the X server (ended by a stop request while it waits), once on
// SDL's offscreen driver, where the requester is written out as text.
TEST_F(Follow, VisualiserWithoutAPlayerSaysHowToStartOne) {
    const std::string hints =
        "Start a player first:\ntumbra-player FILE... plays music files,\n"
        "tumbra-player --capture follows the desktop's sound,\n"
        "or tumbra-follow starts that capture and this visualiser together.";
    const std::string line = "tumbra: no player is running. " + hints + "\n";
    for (bool onX : {true, false}) {
        SCOPED_TRACE(onX ? "on X" : "offscreen");
        Environment e = env();
        if (!onX) e["SDL_VIDEODRIVER"] = "offscreen", e["DISPLAY"] = std::nullopt;
        Child visualiser = harness::start({TUMBRA_VISUALISER, "-w", "320", "-h", "240"}, e,
                                          dir / (onX ? "on-x" : "offscreen"));
        ASSERT_TRUE(waitUntil(
            [&] { return visualiser.errors().find(line) != std::string::npos || !visualiser.running(); }, 30));
        EXPECT_NE(visualiser.errors().find(line), std::string::npos) << visualiser.errors();
        if (onX) visualiser.signal(SIGTERM);
        ASSERT_TRUE(visualiser.wait(30));
        EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe();
        if (!onX) {
            EXPECT_NE(visualiser.errors().find("AmigaAMP Plugin: Could not find message port!\n"
                                               "AmigaAMP probably not running.\n\n" +
                                               hints + " [Abort]\n"),
                      std::string::npos)
                << visualiser.errors();
        }
    }
}

}  // namespace
