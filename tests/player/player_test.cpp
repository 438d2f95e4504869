// tumbra-player as a user runs it: its options, its sources and its errors.
// All runs use --no-audio, SDL's disk driver or a sound system that does not
// exist, so no sound device is needed.
#include <gtest/gtest.h>
#include <fstream>
#include <thread>
#include <fcntl.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/player.h"

using namespace harness;

namespace {

// What the player said, less its one line about the session bus, which
// these runs have none of (PlayerMpris tests that line).
std::string saidBesidesTheBus(const Child& c) { return harness::withoutBusNotice(c.errors()); }

class Player : public ::testing::Test {
protected:
    TempDir folder{"player"};  // removed after the children below are gone
    std::string dir;
    Environment env;
    void SetUp() override {
        dir = folder.path.string();
        ASSERT_FALSE(dir.empty());
        env = {{"XDG_RUNTIME_DIR", dir}};
    }

    Child run(const std::vector<std::string>& args, const std::string& name, const std::string& stdinPath = "",
              double seconds = 20) {
        std::vector<std::string> full{TUMBRA_PLAYER};
        full.insert(full.end(), args.begin(), args.end());
        Child c = start(full, env, dir + "/" + name, stdinPath);
        EXPECT_TRUE(c.wait(seconds)) << name << " did not end";
        return c;
    }

    // A sine tone written with libsndfile.
    std::string writeTone(const std::string& name, int format, int channels, int rate, double seconds) {
        std::string path = dir + "/" + name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (!f) return path;
        int frames = int(rate * seconds);
        std::vector<short> pcm(size_t(frames) * channels);
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                pcm[size_t(i) * channels + ch] = short(20000 * std::sin(i * 0.05 * (ch + 1)));
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
            // Float audio is stored in -1 .. 1, as every writer does; libsndfile
            // would store the 16-bit values themselves.
            std::vector<float> floats(pcm.begin(), pcm.end());
            for (float& v : floats) v /= 32768.0f;
            sf_writef_float(f, floats.data(), frames);
        } else {
            sf_writef_short(f, pcm.data(), frames);
        }
        sf_close(f);
        return path;
    }
};

TEST_F(Player, HelpAndUsageErrors) {
    Child help = run({"--help"}, "help");
    EXPECT_EQ(help.exitCode(), 0);
    std::string text = help.output();
    for (const char* option : {"--capture", "--stdin", "--demo", "--no-audio", "--volume N", "--shuffle", ".m3u",
                               "space", "left, right", "up, down", "n, p", "AmigaAMP plugin port"})
        EXPECT_NE(text.find(option), std::string::npos) << option;

    struct {
        std::vector<std::string> args;
        const char* says;
    } wrong[] = {
        {{"--bogus"}, "unknown option: --bogus"},
        {{"--demo", "--stdin"}, "only one source at a time"},
        {{"--capture", "--no-audio"}, "--capture needs a sound device"},
        {{"--measure-lag", "soon"}, "--measure-lag needs a number"},
        {{"--volume", "101"}, "--volume needs a number from 0 to 100: 101"},
        {{"--volume", "loud"}, "--volume needs a number from 0 to 100: loud"},
        {{"--volume"}, "--volume needs a number from 0 to 100"},
    };
    for (const auto& w : wrong) {
        Child c = run(w.args, "wrong");
        EXPECT_EQ(c.exitCode(), 2) << w.says;
        EXPECT_NE(c.errors().find(w.says), std::string::npos) << c.errors();
    }
}

TEST_F(Player, PlaysReadableFilesAndNamesTheOthersWithTheReason) {
    std::string mono = writeTone("mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, 0.3);
    std::string flac = writeTone("stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 0.3);
    std::string garbage = dir + "/garbage.ogg";
    { std::ofstream(garbage) << "this is not an ogg stream at all"; }
    std::string missing = dir + "/missing.wav";
    std::string noise = dir + "/noise.mp3";
    {
        std::ofstream out(noise, std::ios::binary);
        uint32_t x = 7;
        for (int i = 0; i < 20000; ++i) out.put(char((x = x * 1103515245u + 12345u) >> 24));
    }

    Child c = run({"--no-audio", mono, garbage, missing, noise, flac}, "files");
    EXPECT_EQ(c.exitCode(), 0);
    std::string err = saidBesidesTheBus(c);
    EXPECT_NE(err.find(missing + ": no such file; skipped"), std::string::npos) << err;
    EXPECT_NE(err.find(noise + ": it holds no audio that can be decoded; skipped"), std::string::npos) << err;
    EXPECT_NE(err.find(garbage + ": "), std::string::npos) << err;
    // A line for each file that is skipped and for each that is played.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;
    EXPECT_NE(err.find("Playing 1/5: mono.wav (0.30 s), no visualiser yet\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Playing 5/5: stereo.flac (0.30 s), no visualiser yet\n"), std::string::npos) << err;
    EXPECT_LT(err.find("mono.wav"), err.find(garbage)) << "lines out of order: " << err;
    EXPECT_LT(err.find(noise), err.find("stereo.flac")) << "lines out of order: " << err;

    Child none = run({"--no-audio", garbage, missing}, "none");
    EXPECT_EQ(none.exitCode(), 1);
    EXPECT_NE(none.errors().find("nothing could be played"), std::string::npos);
}

// What reaches the sound device, through SDL's disk driver (it paces itself
// like a sound card and writes what it is given to a file): a file at
// 44.1 kHz sample for sample, one at another rate as ffmpeg's resampler (the
// same libswresample, the same settings) makes it at 44.1 kHz.
TEST_F(Player, SoundDeviceGetsEveryFrameInOrderAtTheAnalysisRate) {
    // A float WAV made from 16-bit samples gives them back exactly.
    struct {
        const char* name;
        int format;
        int channels;
        int rate;
    } cases[] = {
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100},
        {"stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100},
        {"mono-22k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050},
        {"stereo-48k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000},
    };
    const bool haveFfmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rate != 44100 && !haveFfmpeg) continue;
        std::string path = writeTone(c.name, c.format, c.channels, c.rate, 0.25);
        std::string played = dir + "/played.raw";
        env["SDL_AUDIODRIVER"] = "disk";
        env["SDL_DISKAUDIOFILE"] = played;
        Child p = run({path}, "device");
        EXPECT_EQ(p.exitCode(), 0) << p.errors();
        std::string bytes = readFile(played);
        std::vector<short> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        // The tone as stereo: mono duplicated.
        std::vector<short> tone;
        if (c.rate == 44100) {
            for (int i = 0; i < int(c.rate * 0.25); ++i)
                for (int ch = 0; ch < 2; ++ch)
                    tone.push_back(short(20000 * std::sin(i * 0.05 * ((c.channels == 1 ? 0 : ch) + 1))));
        } else {
            const std::vector<int16_t> resampled = resampledTo44100(path);
            ASSERT_FALSE(resampled.empty());
            for (size_t i = 0; i < resampled.size(); i += size_t(c.channels))
                for (int ch = 0; ch < 2; ++ch) tone.push_back(resampled[i + size_t(c.channels == 1 ? 0 : ch)]);
            EXPECT_NEAR(double(tone.size()), 44100 / 4 * 2, 4) << "a quarter of a second at 44.1 kHz";
        }
        // The resampler's first frames are near silence: the search starts a little in.
        const size_t from = c.rate == 44100 ? 0 : 200;
        auto start = std::search(out.begin(), out.end(), tone.begin() + long(from), tone.begin() + long(from) + 64);
        ASSERT_NE(start, out.end()) << "the first frames never reached the device";
        ASSERT_GE(out.end() - start, long(tone.size() - from));
        EXPECT_TRUE(std::equal(tone.begin() + long(from), tone.end(), start)) << "frames lost or changed";
    }
}

// A cut file plays up to the cut, the player says where it ended, and the
// next file follows. The cut files are made with ffmpeg from a WAV.
TEST_F(Player, ACutFilePlaysToTheCutAndTheListGoesOn) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::string source = writeTone("source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2.0);
    std::string next = writeTone("next.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.25);
    const struct {
        const char* extension;
        const char* codec;
    } cases[] = {
        {"ogg", "libvorbis"},
        {"mp3", "libmp3lame"},
        {"flac", "flac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        std::string whole = dir + "/whole." + c.extension, cut = dir + "/cut." + c.extension;
        ASSERT_EQ(
            std::system(("ffmpeg -nostdin -loglevel error -y -i '" + source + "' -c:a " + c.codec + " '" + whole + "'")
                            .c_str()),
            0);
        std::string bytes = readFile(whole);
        { std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 4); }
        // Where libsndfile's decoding of the cut file stops.
        SF_INFO info{};
        SNDFILE* f = sf_open(cut.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        std::vector<short> decoded(size_t(info.channels) * 44100 * 2);
        sf_count_t frames = sf_readf_short(f, decoded.data(), 44100 * 2);
        sf_close(f);
        ASSERT_GT(frames, 4410);

        std::string played = dir + "/played.raw";
        env["SDL_AUDIODRIVER"] = "disk";
        env["SDL_DISKAUDIOFILE"] = played;
        Child p = run({cut, next}, std::string("cut-") + c.extension);
        EXPECT_EQ(p.exitCode(), 0);
        std::string err = saidBesidesTheBus(p);
        char where[64];
        std::snprintf(where, sizeof where, ": ended early, at %.2f s: ", double(frames) / 44100);
        EXPECT_NE(err.find(cut + where), std::string::npos) << "expected '" << where << "' in: " << err;
        // One line of ours beside the disk driver's notices and the tracks'
        // starts, no decoder chatter.
        int lines = 0;
        for (size_t from = 0, at; (at = err.find('\n', from)) != std::string::npos; from = at + 1)
            lines += err.compare(from, 9, "CRITICAL:") != 0 && err.compare(from, 8, "Playing ") != 0;
        EXPECT_EQ(lines, 1) << err;
        // The device got the tone up to the cut, then the next file.
        std::string out = readFile(played);
        std::vector<short> heard(out.size() / 2);
        std::memcpy(heard.data(), out.data(), heard.size() * 2);
        auto near = [&](const short* want, size_t count) {
            for (size_t at = 0; at + count <= heard.size(); at += 2) {
                bool same = true;
                for (size_t i = 0; i < count && same; ++i) same = std::abs(heard[at + i] - want[i]) <= 2;
                if (same) return true;
            }
            return false;
        };
        EXPECT_TRUE(near(decoded.data() + (frames - 64) * 2, 128)) << "the last frames before the cut were not heard";
        std::vector<short> nextTone;
        for (int i = 0; i < 64; ++i)
            for (int ch = 0; ch < 2; ++ch) nextTone.push_back(short(20000 * std::sin(i * 0.05)));
        EXPECT_TRUE(near(nextTone.data(), nextTone.size())) << "the next file was not played";
    }
}

// What the visualiser is given of 5.1 at 96 kHz made by ffmpeg: the levels
// of the downmix, a centre alone at 0.7071 / 2.4142 on both sides, each
// surround at that on its own side; Opus keeps its channels in Vorbis's
// order, the others in WAVE's.
TEST_F(Player, MoreThanTwoChannelsArePublishedAsTheirStereoDownmix) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const double gain = M_SQRT1_2 / (1 + 2 * M_SQRT1_2);
    const double tone = 32767.0 / 8 * 4;  // ffmpeg's sine is at an eighth of full scale
    const struct {
        const char* name;
        const char* pan;
        double left, right;
    } layouts[] = {
        {"centre", "5.1|FC=4*c0", gain * tone, gain * tone},
        {"surround", "5.1|BL=4*c0|BR=2*c0", gain * tone, gain * tone / 2},
    };
    const struct {
        const char* extension;
        const char* codec;
        double tolerance;  // of the level, for a lossy codec's error
    } containers[] = {{"wav", "pcm_s16le", 0.01}, {"flac", "flac", 0.01}, {"opus", "libopus", 0.05}};
    for (const auto& layout : layouts)
        for (const auto& container : containers) {
            const std::string label = std::string(layout.name) + "." + container.extension;
            SCOPED_TRACE(label);
            const std::string file = dir + "/" + label;
            ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                   "sine=frequency=440:sample_rate=96000:duration=3 -af 'pan=" +
                                   std::string(layout.pan) + "' -c:a " + container.codec + " '" + file + "'")
                                      .c_str()),
                      0);
            Child p = start({TUMBRA_PLAYER, "--no-audio", file}, env, dir + "/player-" + label);
            ASSERT_TRUE(waitForPath(dir + "/tumbra/AmigaAMP plugin port")) << p.errors();
            Child client = start({HOST_LINK_CLIENT, "register", "--read-ms", "500"}, env, dir + "/client-" + label);
            ASSERT_TRUE(client.wait(20));
            const std::string seen = client.output();
            auto field = [&](const std::string& key) {
                const size_t at = seen.find(" " + key + "=");
                return at == std::string::npos ? -1.0 : std::atof(seen.c_str() + at + key.size() + 2);
            };
            EXPECT_NEAR(field("leftpeak"), layout.left, layout.left * container.tolerance + 2) << seen;
            EXPECT_NEAR(field("rightpeak"), layout.right, layout.right * container.tolerance + 2) << seen;
            p.signal(SIGTERM);
            ASSERT_TRUE(p.wait(20));
            EXPECT_EQ(p.exitCode(), 0) << p.errors();
        }
}

// Ogg Vorbis and Opus files from ffmpeg, opusenc and oggenc, of a length out
// of step with their packets, play to their end without a word; so do ones
// whose end page states a packet more than decodes. One that lost its end
// page is said to have ended early.
TEST_F(Player, OggStreamsAreWholeWithTheirEndPageAndCutWithout) {
    for (const char* tool : {"ffmpeg", "opusenc", "oggenc"})
        if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    auto make = [&](const std::string& command) { EXPECT_EQ(std::system(command.c_str()), 0) << command; };
    const std::string shortSource = writeTone("short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.517);
    const std::string longSource = writeTone("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1.3);
    const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y -i ";
    std::vector<std::string> files = {dir + "/ffmpeg.opus", dir + "/ffmpeg.ogg",  dir + "/opusenc.opus",
                                      dir + "/oggenc.ogg",  dir + "/raised.opus", dir + "/raised.ogg"};
    make(ffmpeg + "'" + shortSource + "' -c:a libopus '" + files[0] + "'");
    make(ffmpeg + "'" + shortSource + "' -c:a libvorbis '" + files[1] + "'");
    make("opusenc --quiet '" + shortSource + "' '" + files[2] + "'");
    make("oggenc -Q -o '" + files[3] + "' '" + shortSource + "'");
    // Long enough that the end page is not also the first of the sound.
    make(ffmpeg + "'" + longSource + "' -c:a libopus '" + files[4] + "'");
    make(ffmpeg + "'" + longSource + "' -c:a libvorbis '" + files[5] + "'");
    const std::string cut = dir + "/cut.opus";
    {
        const std::string bytes = readFile(files[4]);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.rfind("OggS"));
    }
    ASSERT_TRUE(raiseOggEnd(files[4], 960));   // 20 ms of Opus
    ASSERT_TRUE(raiseOggEnd(files[5], 1024));  // a long Vorbis block
    files.push_back(cut);
    std::vector<std::string> args = {"--no-audio"};
    args.insert(args.end(), files.begin(), files.end());
    Child p = run(args, "ogg", "", 40);
    EXPECT_EQ(p.exitCode(), 0);
    const std::string err = p.errors();
    const size_t early = err.find(": ended early, at ");
    EXPECT_NE(err.find(cut + ": ended early, at "), std::string::npos) << err;
    EXPECT_EQ(err.find(": ended early, at ", early + 1), std::string::npos) << "more than the cut file: " << err;
    EXPECT_NE(err.find("Playing 7/7: cut.opus"), std::string::npos) << err;
}

TEST_F(Player, StdinPlaysUntilEndOfInput) {
    std::string pcm = dir + "/in.raw";
    {
        std::ofstream out(pcm, std::ios::binary);
        for (int i = 0; i < 44100 / 4; ++i) {
            short s[2] = {short(i * 7), short(-i * 7)};
            out.write(reinterpret_cast<const char*>(s), 4);
        }
        out.write("\x01", 1);  // half a frame at the end is dropped, not misread
    }
    Child c = run({"--no-audio", "--stdin"}, "stdin", pcm);
    EXPECT_EQ(c.exitCode(), 0);
    EXPECT_EQ(saidBesidesTheBus(c), "Playing the standard input, no visualiser yet\n");
}

// With no sound device the player goes on with the silent clock, says so
// once, and the visualiser still gets the music.
TEST_F(Player, NoSoundDeviceFallsBackToTheSilentClockAndSaysSoOnce) {
    env["SDL_AUDIODRIVER"] = "no-such-driver";
    std::string song = writeTone("song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1.5);
    Child p = start({TUMBRA_PLAYER, song}, env, dir + "/nodevice");
    ASSERT_TRUE(waitForPath(dir + "/tumbra/AmigaAMP plugin port")) << p.errors();
    Child client = start({HOST_LINK_CLIENT, "register", "--read-ms", "400"}, env, dir + "/client");
    ASSERT_TRUE(client.wait(20));
    std::string seen = client.output();
    EXPECT_NE(seen.find("accepted=1"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(" loud=0 "), std::string::npos) << "the visualiser got no music: " << seen;
    ASSERT_TRUE(p.wait(20));
    EXPECT_EQ(p.exitCode(), 0);
    std::string err = p.errors();
    const std::string notice = "tumbra-player: no sound device: ";
    ASSERT_NE(err.find(notice), std::string::npos) << err;
    EXPECT_EQ(err.find(notice, err.find(notice) + 1), std::string::npos) << "said more than once: " << err;
    EXPECT_NE(err.find("; playing silently (as with --no-audio)\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Playing 1/1: song.wav (1.50 s)"), std::string::npos) << err;
}

// A track of no known length (the demo) is announced without one, also when
// the sound device fails after ALSA has run and the demo goes on silently.
// What ALSA leaves on the stack differs from run to run, hence three runs.
TEST_F(Player, TheDemoIsAnnouncedWithoutALengthWhenTheDeviceFails) {
    env["SDL_AUDIODRIVER"] = "alsa";
    env["AUDIODEV"] = "tumbra-no-such-pcm";
    for (int run = 0; run < 3; ++run) {
        Child c = start({TUMBRA_PLAYER, "--demo"}, env, dir + "/demo" + std::to_string(run));
        // A signal before the player has started is the default action's, not the player's.
        waitUntil([&] { return readFile(c.err).find("Playing the demo track") != std::string::npos; }, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.signal(SIGTERM);
        ASSERT_TRUE(c.wait(10));
        EXPECT_EQ(c.exitCode(), 0);
        std::string err = saidBesidesTheBus(c);
        EXPECT_NE(err.find("; playing silently (as with --no-audio)\nPlaying the demo track, no visualiser yet\n"),
                  std::string::npos)
            << err;
    }
}

// Folders give their audio files in name order (numbers as numbers, into
// subfolders, hidden and other files left out, a playlist in them too);
// playlists their lines that are not comments, relative to their own
// folder; a missing entry is named, skipped, and the rest plays.
TEST_F(Player, FoldersAndPlaylistsGiveTheirFilesInOrderAndAMissingOneIsSkipped) {
    std::system(("mkdir -p '" + dir + "/album/sub' '" + dir + "/lists'").c_str());
    for (const char* name :
         {"album/10 ten.wav", "album/2 two.wav", "album/sub/one.flac", "album/.hidden.wav", "loose.wav"})
        writeTone(
            name,
            (std::string(name).find(".flac") != std::string::npos ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16,
            1, 44100, 0.1);
    { std::ofstream(dir + "/album/cover.jpg") << "not audio"; }
    { std::ofstream(dir + "/album/album.m3u") << "2 two.wav\n"; }
    {
        std::ofstream list(dir + "/lists/mix.m3u8", std::ios::binary);
        list << "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,Loose\r\n../loose.wav\r\n\r\n"
             << "../gone.wav\r\n  # an indented comment\r\n"
             << dir << "/album/sub\r\n";
    }
    Child c = run({"--no-audio", dir + "/album", dir + "/lists/mix.m3u8"}, "lists");
    EXPECT_EQ(c.exitCode(), 0);
    std::string err = saidBesidesTheBus(c);
    const char* expected[] = {
        "Playing 1/6: 2 two.wav",
        "Playing 2/6: 10 ten.wav",
        "Playing 3/6: one.flac",
        "Playing 4/6: Loose (",  // the #EXTINF title, not the file's name
        "lists/../gone.wav: no such file; skipped",
        "Playing 6/6: one.flac",
    };
    size_t at = 0;
    for (const char* line : expected) {
        size_t found = err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "'" << line << "' missing or out of order in:\n" << err;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6) << err;

    std::system(("mkdir -p '" + dir + "/bare'").c_str());
    Child bare = run({"--no-audio", dir + "/bare"}, "bare");
    EXPECT_EQ(bare.exitCode(), 1);
    EXPECT_NE(bare.errors().find(dir + "/bare: no audio files in this folder"), std::string::npos) << bare.errors();
    EXPECT_NE(bare.errors().find("nothing to play"), std::string::npos) << bare.errors();
}

// What libsndfile cannot read plays through libavformat: a folder gives its
// AAC, ALAC, WavPack and WMA files in name order, each said by name as it
// plays; the sound device gets what `ffmpeg -i` decodes, sample for sample;
// a cut MP4 is said to be cut, by name, whether nothing or a part of it
// could be played.
TEST_F(Player, FormatsBeyondLibsndfilePlayFromAFolderAndAreSaidWhenCut) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    std::system(("mkdir -p '" + dir + "/album' '" + dir + "/cut'").c_str());
    const std::string source = writeTone("source.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 2.0);
    // clang-format off
    const struct { const char* name; const char* options; } files[] = {
        {"album/1 aac.m4a", "-c:a aac"}, {"album/2 alac.m4a", "-c:a alac"},
        {"album/3 wavpack.wv", "-c:a wavpack"}, {"album/4 wma.wma", "-c:a wmav2"},
        {"cut/index-last.m4a", "-c:a aac"}, {"cut/index-first.m4a", "-c:a aac -movflags +faststart"},
    };
    // clang-format on
    for (const auto& f : files)
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + source + "' " + f.options + " '" + dir +
                               "/" + f.name + "'")
                                  .c_str()),
                  0)
            << f.name;
    Child c = run({"--no-audio", dir + "/album"}, "album");
    EXPECT_EQ(c.exitCode(), 0);
    const std::string err = saidBesidesTheBus(c);
    size_t at = 0;
    for (const char* line :
         {"Playing 1/4: 1 aac.m4a", "Playing 2/4: 2 alac.m4a", "Playing 3/4: 3 wavpack.wv", "Playing 4/4: 4 wma.wma"}) {
        const size_t found = err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "'" << line << "' missing or out of order in:\n" << err;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;

    // The device's frames are ffmpeg's decoding of the file.
    const std::string played = dir + "/played.raw", decoded = dir + "/decoded.raw";
    ASSERT_EQ(
        std::system(
            ("ffmpeg -nostdin -loglevel error -y -i '" + dir + "/album/1 aac.m4a' -f s16le '" + decoded + "'").c_str()),
        0);
    Environment disk = env;
    disk["SDL_AUDIODRIVER"] = "disk";
    disk["SDL_DISKAUDIOFILE"] = played;
    std::swap(env, disk);
    Child device = run({dir + "/album/1 aac.m4a"}, "device");
    std::swap(env, disk);
    EXPECT_EQ(device.exitCode(), 0) << device.errors();
    const std::string want = readFile(decoded), got = readFile(played);
    ASSERT_GT(want.size(), 300000u);
    const size_t start = got.find(want.substr(20000, 256));
    ASSERT_NE(start, std::string::npos) << "the file's frames never reached the device";
    ASSERT_GE(start, 20000u);
    EXPECT_EQ(got.substr(start - 20000, want.size()), want) << "frames lost or changed";

    for (const std::string& path : {dir + "/cut/index-last.m4a", dir + "/cut/index-first.m4a"}) {
        const std::string bytes = readFile(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() / 2);
    }
    Child cutRun = run({"--no-audio", dir + "/cut/index-last.m4a", dir + "/cut/index-first.m4a"}, "cut-run");
    const std::string cutSaid = saidBesidesTheBus(cutRun);
    EXPECT_EQ(cutRun.exitCode(), 0) << cutSaid;
    EXPECT_NE(cutSaid.find(dir + "/cut/index-last.m4a: it is cut short"), std::string::npos) << cutSaid;
    EXPECT_NE(cutSaid.find("before the index of its sound; skipped"), std::string::npos) << cutSaid;
    EXPECT_NE(cutSaid.find(dir + "/cut/index-first.m4a: ended early, at "), std::string::npos) << cutSaid;
    EXPECT_NE(cutSaid.find("cut short", cutSaid.find("index-first.m4a: ended early")), std::string::npos) << cutSaid;
}

TEST_F(Player, ShufflePlaysEachFileOnce) {
    std::vector<std::string> args{"--no-audio", "--shuffle"};
    for (int i = 1; i <= 6; ++i)
        args.push_back(writeTone("t" + std::to_string(i) + ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.05));
    Child c = run(args, "shuffle");
    EXPECT_EQ(c.exitCode(), 0);
    std::string err = c.errors();
    for (int i = 1; i <= 6; ++i) {
        std::string name = ": t" + std::to_string(i) + ".wav ";
        size_t first = err.find(name);
        EXPECT_NE(first, std::string::npos) << name << " not played: " << err;
        EXPECT_EQ(err.find(name, first + 1), std::string::npos) << name << " played twice: " << err;
    }
}

TEST_F(Player, DemoRunsUntilStoppedAndEndsCleanly) {
    for (int sig : {SIGINT, SIGTERM}) {
        Child c = start({TUMBRA_PLAYER, "--no-audio"}, env, dir + "/demo");
        waitUntil([&] { return readFile(c.err).find("Playing the demo track") != std::string::npos; }, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0) << "the demo ended by itself";
        kill(c.pid, sig);
        ASSERT_TRUE(c.wait(10));
        EXPECT_EQ(c.exitCode(), 0) << "signal " << sig;
        EXPECT_EQ(saidBesidesTheBus(c), "Playing the demo track, no visualiser yet\n");
    }
}

}  // namespace
