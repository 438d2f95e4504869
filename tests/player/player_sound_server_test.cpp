// tumbra-player as the desktop's sound server sees it (a PulseAudio of the
// test's own): its stream says who plays and what, the position it offers
// a visualiser is what the server plays, a server that goes away leaves it
// playing silently, and a capture says what it listens to and how loud
// that is.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

using namespace harness;

namespace {

using Values = std::vector<std::string>;

class PlayerSoundServer : public ::testing::Test {
protected:
    TempDir folder{"player-sound"};  // removed after the children below are gone
    fs::path dir;
    SoundServer sound;
    Environment env;

    void SetUp() override {
        SKIP_WITHOUT_PROGRAMS("pulseaudio", "pactl", "paplay");
        dir = folder.path;
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        ASSERT_TRUE(sound.start(dir / "pulse")) << sound.process.errors();
        env = sound.clients;
        env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
    }

    // A tone of `seconds` at `rate`, at half of full scale (-9 dB RMS).
    void tone(const std::string& name, int rate, int seconds) {
        std::vector<int16_t> samples(size_t(rate) * size_t(seconds));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int16_t(16384 * std::sin(2 * 3.14159265358979 * 440 * double(i) / rate));
        writeWav(dir / name, rate, 1, samples);
    }
};

// The status line as last drawn in what a terminal showed.
std::string lastStatus(const std::string& shown) {
    std::string line;
    for (size_t from = 0; from < shown.size();) {
        const size_t end = shown.find_first_of("\r\n", from);
        const std::string part = shown.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (part.find(" vol ") != std::string::npos) line = part.substr(0, part.find("\x1b[K"));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return line;
}

// The moments of the "click NANOSECONDS" lines a helper printed.
std::vector<int64_t> clickTimes(const std::string& output) {
    std::vector<int64_t> times;
    std::istringstream in(output);
    std::string word;
    int64_t ns = 0;
    while (in >> word)
        if (word == "click" && in >> ns) times.push_back(ns);
    return times;
}

// The mixer shows "Tumbra" with its icon and the stream by the track that
// plays: the playlist's title, then the next file's name. One stream plays
// both (every file plays at 44.1 kHz).
TEST_F(PlayerSoundServer, TheMixerShowsTumbraAndTheTrack) {
    tone("first.wav", 44100, 3);
    tone("second.wav", 48000, 3);
    std::ofstream(dir / "list.m3u") << "#EXTINF:3,Tone Maker - First Song\nfirst.wav\nsecond.wav\n";
    Child player = start({TUMBRA_PLAYER, (dir / "list.m3u").string()}, env, dir / "player");
    EXPECT_TRUE(
        waitUntil([&] { return sound.streamProperty("media.name") == Values{"Tone Maker \u2013 First Song"}; }, 10))
        << sound.pactl({"list", "sink-inputs"}) << player.errors();
    EXPECT_EQ(sound.streamProperty("application.name"), Values{"Tumbra"});
    EXPECT_EQ(sound.streamProperty("application.icon_name"), Values{"tumbra"});
    ASSERT_TRUE(waitUntil([&] { return player.errors().find("Playing 2/2: second.wav") != std::string::npos; }, 10))
        << player.errors();
    EXPECT_TRUE(waitUntil([&] { return sound.streamProperty("media.name") == Values{"second.wav"}; }, 10))
        << sound.pactl({"list", "sink-inputs"});
    EXPECT_EQ(sound.streamProperty("application.name"), Values{"Tumbra"});
    ASSERT_TRUE(player.wait(20)) << player.errors();
    EXPECT_EQ(player.exitCode(), 0) << player.errors();
}

// The block a visualiser is offered as heard is the one leaving the sink:
// a click track plays, a probe registered as a visualiser notes when each
// click is offered, and a recorder of the sink's monitor when it left the
// sink (by the monitor stream's own timing). The bound leaves room for a
// loaded machine: a picture that leads or trails the sound by a buffer of
// the server's is out.
TEST_F(PlayerSoundServer, TheOfferedBlockIsTheOneTheServerPlays) {
    const int rate = 44100, seconds = 9;
    std::vector<int16_t> samples(size_t(rate) * seconds * 2);
    for (int s = 0; s < seconds; ++s)
        for (int i = 0; i < rate / 200; ++i)
            samples[(size_t(s) * rate + rate / 2 + size_t(i)) * 2] =
                samples[(size_t(s) * rate + rate / 2 + size_t(i)) * 2 + 1] = int16_t(0.6 * 32767);
    writeWav(dir / "clicks.wav", rate, 2, samples);
    Child monitor = start({CLICK_MONITOR, "desktop.monitor", std::to_string(seconds + 6)}, env, dir / "monitor");
    ASSERT_TRUE(waitUntil([&] { return monitor.output().find("recording") != std::string::npos; }, 10))
        << monitor.errors();
    Child player = start({TUMBRA_PLAYER, (dir / "clicks.wav").string()}, env, dir / "player");
    Child probe = start({CLICK_PROBE, std::to_string(seconds + 4)}, env, dir / "probe");
    ASSERT_TRUE(player.wait(seconds + 20)) << player.errors();
    EXPECT_EQ(player.exitCode(), 0) << player.errors();
    ASSERT_TRUE(probe.wait(20)) << probe.errors();
    ASSERT_TRUE(monitor.wait(20)) << monitor.errors();
    const std::vector<int64_t> offered = clickTimes(probe.output()), played = clickTimes(monitor.output());
    std::vector<double> offsetsMs;
    for (int64_t o : offered) {
        auto nearest = std::min_element(played.begin(), played.end(),
                                        [&](int64_t a, int64_t b) { return std::llabs(a - o) < std::llabs(b - o); });
        if (nearest != played.end() && std::llabs(*nearest - o) < 400000000)
            offsetsMs.push_back(double(o - *nearest) / 1e6);
    }
    std::string shown;
    for (double ms : offsetsMs) shown += std::to_string(ms) + " ms ";
    ASSERT_GE(offsetsMs.size(), size_t(seconds - 3)) << offered.size() << " offered, " << played.size() << " played\n"
                                                     << probe.output() << monitor.output() << monitor.errors();
    std::vector<double> sorted = offsetsMs;
    std::sort(sorted.begin(), sorted.end());
    // The median: a helper kept from the processor dates a click tens of
    // milliseconds off now and then.
    EXPECT_LE(std::abs(sorted[sorted.size() / 2]), 8.0) << shown;
}

// A pause reaches the server at once: the player's stream is corked while
// paused (not fed silence), and plays on after.
TEST_F(PlayerSoundServer, APauseCorksTheStream) {
    tone("tone.wav", 44100, 30);
    Launch l;
    l.args = {TUMBRA_PLAYER, (dir / "tone.wav").string()};
    l.environment = env;
    l.terminal = true;
    Child player = start(l);
    std::string shown;
    auto corked = [&](const char* state) {
        return waitUntil(
            [&] {
                shown += player.readTerminal();
                return sound.pactl({"list", "sink-inputs"}).find(std::string("Corked: ") + state) != std::string::npos;
            },
            10);
    };
    ASSERT_TRUE(corked("no")) << sound.pactl({"list", "sink-inputs"}) << shown;
    ASSERT_EQ(write(player.terminal, " ", 1), 1);
    EXPECT_TRUE(corked("yes")) << sound.pactl({"list", "sink-inputs"}) << shown;
    ASSERT_EQ(write(player.terminal, " ", 1), 1);
    EXPECT_TRUE(corked("no")) << sound.pactl({"list", "sink-inputs"}) << shown;
    ASSERT_EQ(write(player.terminal, "q", 1), 1);
    ASSERT_TRUE(player.wait(10)) << shown;
    EXPECT_EQ(player.exitCode(), 0) << shown;
}

// The server goes away while the player plays: the player says so, plays
// the rest silently on its clock, and ends with the track.
TEST_F(PlayerSoundServer, AServerThatGoesAwayLeavesThePlayerPlayingSilently) {
    tone("tone.wav", 44100, 4);
    Child player = start({TUMBRA_PLAYER, (dir / "tone.wav").string()}, env, dir / "player");
    ASSERT_TRUE(waitUntil([&] { return sound.streamProperty("application.name") == Values{"Tumbra"}; }, 10))
        << player.errors();
    const auto lost = std::chrono::steady_clock::now();
    sound.process.kill();
    ASSERT_TRUE(player.wait(15)) << player.errors();
    EXPECT_EQ(player.exitCode(), 0) << player.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - lost, std::chrono::seconds(8)) << player.errors();
    EXPECT_NE(player.errors().find("lost the sound server"), std::string::npos) << player.errors();
    EXPECT_NE(player.errors().find("playing silently"), std::string::npos) << player.errors();
}

// A capture says what it listens to, as the server names it (the monitor
// of the default output), and the level it hears: the tone played into
// that output, then nothing once the tone stops.
TEST_F(PlayerSoundServer, ACaptureSaysItsSourceAndItsLevel) {
    tone("tone.wav", 44100, 60);
    Environment toDesktop = sound.clients;
    Child playing = start({"/usr/bin/env", "paplay", (dir / "tone.wav").string()}, toDesktop, dir / "paplay");
    Launch l;
    l.args = {TUMBRA_PLAYER, "--capture"};
    l.environment = env;
    l.terminal = true;
    Child capture = start(l);
    std::string shown;
    auto statusBecomes = [&](const std::function<bool(const std::string&)>& ok) {
        return waitUntil(
            [&] {
                shown += capture.readTerminal();
                return ok(lastStatus(shown));
            },
            10);
    };
    EXPECT_TRUE(statusBecomes([](const std::string& s) {
        return s.find("Monitor of Desktop  0:0") == 0 && s.find("[==========| ] -9 dB") != std::string::npos;
    })) << lastStatus(shown);
    EXPECT_NE(shown.find("Listening to Monitor of Desktop, no visualiser yet"), std::string::npos) << shown;
    playing.kill();
    EXPECT_TRUE(statusBecomes([](const std::string& s) {
        return s.find("[            ] silent") != std::string::npos;
    })) << lastStatus(shown);
    capture.signal(SIGINT);
    ASSERT_TRUE(capture.wait(10));
    EXPECT_EQ(capture.exitCode(), 0) << shown;
}

}  // namespace
