// tumbra-player as the desktop's sound server sees it (a PulseAudio of the
// test's own): its stream says who plays and what, and a capture says what
// it listens to and how loud that is.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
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

// The mixer shows "Tumbra" with its icon, and the stream by the first
// track's name (the playlist's title). SDL 2 names a stream only when it
// opens it, and the device stays open across tracks (every file plays at
// 44.1 kHz), so the next track, of another rate, keeps that name.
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
    EXPECT_EQ(sound.streamProperty("media.name"), Values{"Tone Maker \u2013 First Song"});
    EXPECT_EQ(sound.streamProperty("application.name"), Values{"Tumbra"});
    ASSERT_TRUE(player.wait(20)) << player.errors();
    EXPECT_EQ(player.exitCode(), 0) << player.errors();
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
