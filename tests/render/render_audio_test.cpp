// tumbra-render reading its music: every format gives the frames of the same
// music decoded to 16-bit WAV, float and 24-bit WAV those of their 16-bit
// twin, more channels those of their stereo downmix, a cut or shrinking file
// is an error that says where it stopped while an Ogg stream with its end
// page is whole, and standard input is read like a file. The compressed
// files are made from a WAV with ffmpeg (and opusenc, oggenc) here; the
// references are decoded by libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "render_test_support.h"

namespace {

const std::string renderer = TUMBRA_RENDER;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// 2 s of stereo music that moves the analysis: tones at changing levels with
// a little noise, the sides apart, below full scale so that no decoder
// overshoots (a clipped reference would be normalised by sndfile-convert).
std::vector<int16_t> testMusic(int rate, double seconds = 2.0) {
    std::vector<int16_t> samples;
    const double levels[] = {0.0, 0.6, 0.15, 0.45, 0.05, 0.3};
    const int frames = int(rate * seconds);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        const double level = levels[(i * 6 / rate) % 6];
        noise = noise * 1664525u + 1013904223u;
        const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.1;
        const double t = double(i) / rate;
        samples.push_back(int16_t(std::lround(32767 * level * (std::sin(2 * M_PI * 440 * t) * 0.8 + n))));
        samples.push_back(int16_t(std::lround(32767 * level * (std::sin(2 * M_PI * 97 * t) * 0.7 + n))));
    }
    return samples;
}

// What libsndfile's own conversion to 16-bit gives (sndfile-convert -pcm16
// less its normalising: it scales MP3 to full scale, as the peak libsndfile
// reports for MP3 is not normalised).
void decodeToWav16(const fs::path& in, const fs::path& out) {
    SF_INFO info{};
    SNDFILE* from = sf_open(in.c_str(), SFM_READ, &info);
    ASSERT_NE(from, nullptr) << in << ": " << sf_strerror(nullptr);
    SF_INFO format{};
    format.samplerate = info.samplerate;
    format.channels = info.channels;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* to = sf_open(out.c_str(), SFM_WRITE, &format);
    ASSERT_NE(to, nullptr) << out;
    std::vector<double> buffer(size_t(4096 * info.channels));
    for (sf_count_t n; (n = sf_readf_double(from, buffer.data(), 4096)) > 0;) sf_writef_double(to, buffer.data(), n);
    sf_close(to);
    sf_close(from);
}

int64_t decodedFrames(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return -1;
    std::vector<float> buffer(size_t(4096 * info.channels));
    int64_t total = 0;
    for (sf_count_t n; (n = sf_readf_float(f, buffer.data(), 4096)) > 0;) total += n;
    sf_close(f);
    return total;
}

struct Encoding {
    const char* extension;
    const char* codec;  // ffmpeg's
};
constexpr Encoding compressed[] = {
    {"flac", "flac"},
    {"ogg", "libvorbis"},
    {"mp3", "libmp3lame"},
    {"opus", "libopus"},
};

fs::path encode(const fs::path& wav, const char* extension, const char* codec) {
    fs::path out = wav;
    out.replace_extension(extension);
    EXPECT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(wav) + " -c:a " + codec + " " +
                    quoted(out)));
    return out;
}

RunResult renderState(const fs::path& input, const fs::path& folder, const Launch& settings = {},
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {input.string(), "-o", folder.string(), "--size", "16x16", "--state", "-",
                                     "-j",           "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runProgram(renderer, args, settings);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        out.push_back(text.substr(from, at - from));
    return out;
}

// The music must move the analysis, or equal lines would prove nothing.
void expectLively(const std::string& state) {
    std::set<std::string> peaks;
    for (const std::string& line : lines(state)) {
        std::map<std::string, std::vector<std::string>> fields;
        ASSERT_TRUE(parseStateLine(line, fields)) << line;
        peaks.insert(fields["levelPeak"].at(0));
    }
    EXPECT_GT(peaks.size(), 5u) << "the analysis hardly moved";
}

class RenderAudio : public ::testing::Test {
protected:
    TempFolder dir;
    fs::path wav;
    void SetUp() override {
        if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        wav = dir.path / "music.wav";
        writeWav(wav, 44100, 2, testMusic(44100));
    }
    // `input` renders to the states of `reference`, its decoding as a WAV,
    // line for line, and says nothing on the way.
    void expectTheStatesOf(const fs::path& input, const fs::path& reference, const std::string& name) {
        RunResult file = renderState(input, dir.path / ("frames-" + name));
        RunResult decoded = renderState(reference, dir.path / ("frames-decoded-" + name));
        ASSERT_EQ(file.status, 0) << file.err;
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(withoutProgress(file.err), "") << "decoder chatter reached the terminal";
        expectLively(file.out);
        std::vector<std::string> a = lines(file.out), b = lines(decoded.out);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GE(a.size(), 50u);
        for (size_t k = 0; k < a.size(); ++k) ASSERT_EQ(a[k], b[k]) << "first difference at frame " << k;
    }
};

TEST_F(RenderAudio, EveryFormatGivesTheStateOfItsDecodedWav) {
    if (!haveProgram("sndfile-convert")) GTEST_SKIP() << "sndfile-convert is not installed";
    std::vector<std::pair<std::string, fs::path>> inputs = {{"wav", wav}};
    for (const Encoding& e : compressed) inputs.push_back({e.extension, encode(wav, e.extension, e.codec)});
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        const fs::path reference = dir.path / ("decoded-" + name + ".wav");
        if (name == "mp3") decodeToWav16(input, reference);
        else ASSERT_TRUE(run("sndfile-convert -pcm16 " + quoted(input) + " " + quoted(reference) + " >/dev/null"));
        expectTheStatesOf(input, reference, name);
        if (HasFatalFailure()) return;
        // --start is reached by decoding, so a part gives the same lines too.
        RunResult part = renderState(input, dir.path / ("part-" + name), {}, {"--start", "0.83", "--duration", "0.6"});
        RunResult partDecoded = renderState(reference, dir.path / ("part-decoded-" + name), {},
                                            {"--start", "0.83", "--duration", "0.6"});
        ASSERT_EQ(part.status, 0) << part.err;
        EXPECT_EQ(part.out, partDecoded.out);
        EXPECT_EQ(lines(part.out).size(), 15u);
    }
}

// What libsndfile cannot read comes through libavformat, decoded as ffmpeg
// decodes it: the states are those of the WAV `ffmpeg -i` makes of the file.
TEST_F(RenderAudio, FormatsBeyondLibsndfileGiveTheStateOfTheWavFfmpegMakes) {
    // clang-format off
    const struct { const char* name; const char* codec; const char* extension; } encodings[] = {
        {"aac", "aac", "m4a"}, {"alac", "alac", "m4a"}, {"wavpack", "wavpack", "wv"}, {"wma", "wmav2", "wma"},
        {"ape", "ape", "ape"},  // only where this ffmpeg has an encoder for Monkey's Audio (Debian's has none)
    };
    // clang-format on
    RunResult encoders = runProgram("/usr/bin/env", {"ffmpeg", "-hide_banner", "-encoders"});
    int tested = 0;
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        if (encoders.out.find(std::string(" ") + e.codec + " ") == std::string::npos) continue;
        const fs::path input = dir.path / (std::string(e.name) + "." + e.extension);
        const fs::path reference = dir.path / (std::string(e.name) + "-decoded.wav");
        ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(wav) + " -c:a " + e.codec + " " +
                        quoted(input)));
        ASSERT_TRUE(
            run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(input) + " " + quoted(reference)));
        expectTheStatesOf(input, reference, e.name);
        if (HasFatalFailure()) return;
        ++tested;
    }
    EXPECT_GE(tested, 4);
}

// A cut file of libavformat's is named as cut: an MP4 whose index comes last
// (what ffmpeg writes) cannot be read at all, one with the index first
// (+faststart) and a WavPack file end where the cut is, with the place.
TEST_F(RenderAudio, ACutFileOfFfmpegsFormatsIsNamedAsCut) {
    const fs::path longer = dir.path / "long.wav";
    writeWav(longer, 44100, 2, testMusic(44100, 4.0));
    // clang-format off
    const struct { const char* name; const char* options; bool decodesSome; } cases[] = {
        {"index-last.m4a", "-c:a aac", false},
        {"index-first.m4a", "-c:a aac -movflags +faststart", true},
        {"alac-first.m4a", "-c:a alac -movflags +faststart", true},
        {"cut.wv", "-c:a wavpack", true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path whole = dir.path / (std::string("whole-") + c.name);
        ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(longer) + " " + c.options + " " +
                        quoted(whole)));
        const std::string bytes = readFile(whole);
        const fs::path cut = dir.path / c.name;
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        for (const char* output : {"frames", "song.mp4"}) {
            const fs::path out = dir.path / output;
            RunResult r = runProgram(renderer, {cut.string(), "-o", out.string(), "--size", "32x32"});
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("'" + cut.string() + "'"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line, no decoder chatter: " << r.err;
            // Where decoding stopped: about halfway through the 4 s.
            const size_t past = r.err.find(" past ");
            EXPECT_EQ(past != std::string::npos, c.decodesSome) << r.err;
            if (past != std::string::npos) {
                const double at = std::atof(r.err.c_str() + past + 6);
                EXPECT_GT(at, 1.0) << r.err;
                EXPECT_LT(at, 3.0) << r.err;
            }
            EXPECT_FALSE(fs::exists(out)) << output << " was left";
        }
    }
}

// A "song" whose content is a list of other media (an HLS playlist, an
// ffconcat script: libavformat finds both by their content) is not followed
// to the file it names, which the renderer would otherwise read and show.
TEST_F(RenderAudio, AFileThatListsOtherMediaIsNotFollowed) {
    const fs::path other = dir.path / "other.mp3";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(wav) + " -c:a libmp3lame " + quoted(other)));
    RunResult itself = runProgram(renderer, {other.string(), "-o", (dir.path / "itself").string(), "--size", "32x32"});
    ASSERT_EQ(itself.status, 0) << itself.err;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"hls.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\nfile:" + other.string() + "\n#EXT-X-ENDLIST\n"},
        {"hls-plain.mp3", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n" + other.string() + "\n#EXT-X-ENDLIST\n"},
        {"ffconcat.mp3", "ffconcat version 1.0\nfile '" + other.string() + "'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path song = dir.path / c.name;
        std::ofstream(song) << c.text;
        RunResult r = runProgram(renderer, {song.string(), "-o", (dir.path / "frames").string(), "--size", "32x32"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("it holds no audio that can be decoded"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path / "frames" / "frame-000000.png")) << "the file it names was rendered";
    }
}

// The same music at 8, 22.05, 44.1, 48 and 96 kHz (ffmpeg's copies of one
// 44.1 kHz file) is analysed at 44.1 kHz, so it gives the same picture: the
// 44.1 kHz copy (the same samples) the same states exactly, the others the
// band sums of each frame within 2 of the original's (a sum is |sample| /
// 1000 over 200 frames, / 100: the resampler's filter and the lost highs move
// a sum by a step now and then) in 95 % of the frames, and the level peak
// within 2 in 90 %. Analysed at their own rates (512 frames of the file's
// rate a block) the copies came this close in 49 to 80 frames of 100.
TEST_F(RenderAudio, TheSameMusicAtAnyRateGivesNearlyTheSameStates) {
    const fs::path source = dir.path / "source.wav";
    writeWav(source, 44100, 2, testMusic(44100, 4.0));
    RunResult original = renderState(source, dir.path / "frames-source");
    ASSERT_EQ(original.status, 0) << original.err;
    expectLively(original.out);
    const std::vector<std::string> want = lines(original.out);
    auto fieldsOf = [](const std::string& line) {
        std::map<std::string, std::vector<std::string>> f;
        EXPECT_TRUE(parseStateLine(line, f)) << line;
        return f;
    };
    for (int rate : {8000, 22050, 44100, 48000, 96000}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const fs::path copy = dir.path / ("at-" + std::to_string(rate) + ".wav");
        ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(source) + " -ar " +
                        std::to_string(rate) + " " + quoted(copy)));
        RunResult r = renderState(copy, dir.path / ("frames-" + std::to_string(rate)));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> got = lines(r.out);
        ASSERT_EQ(got.size(), want.size());
        if (rate == 44100) {
            EXPECT_EQ(got, want) << "a file at 44.1 kHz passes unchanged";
            continue;
        }
        size_t bandsClose = 0, peakClose = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            auto a = fieldsOf(got[k]), b = fieldsOf(want[k]);
            bool close = true;
            for (const char* side : {"leftBands", "rightBands"})
                for (size_t i = 0; i < 3; ++i)
                    close = close && std::abs(std::stol(a[side].at(i)) - std::stol(b[side].at(i))) <= 2;
            bandsClose += close;
            peakClose += std::abs(std::stol(a["levelPeak"].at(0)) - std::stol(b["levelPeak"].at(0))) <= 2;
        }
        EXPECT_GE(bandsClose * 100, got.size() * 95) << bandsClose << " of " << got.size();
        EXPECT_GE(peakClose * 100, got.size() * 90) << peakClose << " of " << got.size();
    }
}

TEST_F(RenderAudio, FloatAndWideWavGiveTheStateOfTheir16BitTwin) {
    RunResult twin = renderState(wav, dir.path / "frames-16");
    ASSERT_EQ(twin.status, 0) << twin.err;
    expectLively(twin.out);
    const std::vector<std::string> expected = lines(twin.out);
    for (const char* codec : {"pcm_f32le", "pcm_f64le", "pcm_s24le", "pcm_s32le"}) {
        SCOPED_TRACE(codec);
        const fs::path wide = dir.path / (std::string(codec) + ".wav");
        ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(wav) + " -c:a " + codec + " " +
                        quoted(wide)));
        RunResult r = renderState(wide, dir.path / (std::string("frames-") + codec));
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got = lines(r.out);
        ASSERT_EQ(got.size(), expected.size());
        int differing = 0;
        for (size_t k = 0; k < got.size(); ++k) differing += got[k] != expected[k];
        EXPECT_LE(differing, 1) << "more than a rare rounding step apart";
    }
}

TEST_F(RenderAudio, ACutFileIsAnErrorThatSaysWhereItStopped) {
    const fs::path longer = dir.path / "long.wav";
    writeWav(longer, 44100, 2, testMusic(44100, 6.0));
    for (const Encoding& e : compressed) {
        const fs::path whole = encode(longer, e.extension, e.codec);
        const std::string bytes = readFile(whole);
        // Halfway, and (for Ogg) a cut that leaves only the headers.
        for (size_t keep : {bytes.size() / 2, size_t(200)}) {
            const std::string label = std::string(e.extension) + " cut to " + std::to_string(keep);
            SCOPED_TRACE(label);
            const fs::path cut = dir.path / ("cut-" + std::to_string(keep) + "." + e.extension);
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, keep);
            const int64_t frames = decodedFrames(cut);
            for (const char* output : {"frames", "song.mp4"}) {
                const fs::path out = dir.path / output;
                RunResult r = runProgram(renderer, {cut.string(), "-o", out.string(), "--size", "32x32"});
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_NE(r.err.find(cut.string()), std::string::npos) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line, no decoder chatter: " << r.err;
                if (frames > 0) {
                    char at[32];
                    std::snprintf(at, sizeof at, "past %.2f s: ",
                                  double(frames) / (std::string(e.extension) == "opus" ? 48000 : 44100));
                    EXPECT_NE(r.err.find(at), std::string::npos) << "expected '" << at << "' in " << r.err;
                }
                EXPECT_FALSE(fs::exists(out)) << output << " was left";
            }
        }
    }
}

// 5.1 made by ffmpeg, analysed as the stereo the downmix gains predict: a
// centre alone at 0.7071 / 2.4142 on both sides, the surrounds at the same
// on their own side. At the analysis rate, so that no resampler (which
// rounds each channel before the mix) stands between.
TEST_F(RenderAudio, MoreThanTwoChannelsAreAnalysedAsTheirStereoDownmix) {
    const int rate = 44100;
    const fs::path source = dir.path / "source.wav";
    const std::vector<int16_t> music = testMusic(rate);
    writeWav(source, rate, 2, music);
    const double gain = M_SQRT1_2 / (1 + 2 * M_SQRT1_2);
    const struct {
        const char* name;
        const char* pan;     // ffmpeg's, from the two sides of the source
        double fromLeft[2];  // the gains the source's sides reach the mix's sides with
        double fromRight[2];
    } layouts[] = {
        {"centre", "5.1|FC=c0", {gain, gain}, {0, 0}},
        {"surround", "5.1(side)|SL=c0|SR=c1", {gain, 0}, {0, gain}},
    };
    for (const auto& layout : layouts) {
        std::vector<int16_t> mixed;
        for (size_t i = 0; i < music.size(); i += 2)
            for (int side = 0; side < 2; ++side)
                mixed.push_back(
                    int16_t(std::lrint(layout.fromLeft[side] * music[i] + layout.fromRight[side] * music[i + 1])));
        const fs::path reference = dir.path / (std::string(layout.name) + "-stereo.wav");
        writeWav(reference, rate, 2, mixed);
        RunResult expected = renderState(reference, dir.path / (std::string("frames-stereo-") + layout.name));
        ASSERT_EQ(expected.status, 0) << expected.err;
        expectLively(expected.out);
        for (const char* extension : {"wav", "flac"}) {
            SCOPED_TRACE(std::string(layout.name) + " " + extension);
            const fs::path surround = dir.path / (std::string(layout.name) + "." + extension);
            ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(source) +
                            " -af 'pan=" + layout.pan + "' " + quoted(surround)));
            RunResult r = renderState(surround, dir.path / (std::string("frames-") + layout.name + extension));
            ASSERT_EQ(r.status, 0) << r.err;
            std::vector<std::string> got = lines(r.out), want = lines(expected.out);
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << "first difference at frame " << k;
        }
    }
}

// A video keeps every channel in its place, named with its layout, in each
// container: a channel the source holds alone is the one loud in the video,
// also where the file had it elsewhere (Opus: in Vorbis's order).
TEST_F(RenderAudio, AVideoKeepsEveryChannelInItsPlace) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const struct {
        const char* layout;
        const char* alone;  // the channel that holds the music (at 0.9: ffmpeg 5.1's pan loses a plain c0 in 3.0)
        const char* input;  // its ending (ffmpeg picks the codec)
        const char* video;
    } cases[] = {
        {"5.1", "FC", "flac", "mkv"}, {"5.1", "FC", "opus", "mkv"},  {"5.1", "BL", "opus", "mp4"},
        {"3.0", "FC", "wav", "webm"}, {"quad", "BR", "wav", "webm"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string label = std::string(c.layout) + " " + c.alone + " " + c.input + " in " + c.video;
        SCOPED_TRACE(label);
        const fs::path input = dir.path / ("in-" + std::to_string(n) + "." + c.input),
                       video = dir.path / ("out-" + std::to_string(n) + "." + c.video);
        ++n;
        ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(wav) + " -af 'pan=" + c.layout +
                        "|" + c.alone + "=0.9*c0' " + quoted(input)));
        RunResult r = runProgram(renderer, {input.string(), "-o", video.string(), "--size", "16x16"});
        ASSERT_EQ(r.status, 0) << r.err;
        RunResult probe = runProgram("/usr/bin/env", {"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                                      "stream=channel_layout", "-of", "csv=p=0", video.string()});
        EXPECT_EQ(probe.out, std::string(c.layout) + "\n");
        auto peakOf = [&](const std::string& channel) {
            RunResult pcm = runProgram("/usr/bin/env",
                                       {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video.string(), "-af",
                                        "pan=mono|c0=" + channel, "-f", "s16le", "-"});
            int peak = 0;
            for (size_t i = 0; i + 1 < pcm.out.size(); i += 2)
                peak = std::max(peak, std::abs(int(int16_t(uint8_t(pcm.out[i]) | uint8_t(pcm.out[i + 1]) << 8))));
            return peak;
        };
        EXPECT_GT(peakOf(c.alone), 10000);
        for (const char* other : {"FL", "FR"}) EXPECT_LT(peakOf(other), 300) << other;
    }
}

// A file of many channels at a high rate goes into a WebM video to its end:
// VP9 holds a second of frames back until the frames end, and ffmpeg reads no
// sound meanwhile, so the end of the frames must not wait for the sound.
TEST_F(RenderAudio, ManyChannelsAtAHighRateReachTheEndOfAWebmVideo) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const fs::path input = dir.path / "surround.wav", video = dir.path / "surround.webm";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=f=440:r=96000:d=3 -af "
            "'pan=5.1|FC=0.9*c0' -ar 96000 " +
            quoted(input)));
    Child render = startProgram(renderer, {input.string(), "-o", video.string(), "--size", "16x16"});
    ASSERT_TRUE(render.wait(60)) << "the render of a 3 s file did not end in 60 s";
    EXPECT_TRUE(render.exitedWith(0)) << render.errors();
    RunResult probe = runProgram("/usr/bin/env", {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                                  "csv=p=0", video.string()});
    EXPECT_NEAR(std::atof(probe.out.c_str()), 3.0, 0.1) << probe.out;
}

// Ogg Vorbis and Opus files of lengths in and out of step with their
// packets, from ffmpeg and from the codecs' own encoders, are read to their
// end; so is one whose end page states a packet more than decodes. A copy
// that lost its end page, or part of it, is cut.
TEST_F(RenderAudio, OggStreamsAreWholeWithTheirEndPageAndCutWithout) {
    for (const char* tool : {"opusenc", "oggenc"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    struct Made {
        std::string label;
        fs::path path;
    };
    std::vector<Made> whole;
    for (double seconds : {0.517, 1.0, 2.013}) {
        const std::string stem = "music-" + std::to_string(int(seconds * 1000));
        const fs::path source = dir.path / (stem + ".wav");
        writeWav(source, 44100, 2, testMusic(44100, seconds));
        const fs::path byFfmpegOpus = dir.path / (stem + "-ffmpeg.opus"),
                       byFfmpegVorbis = dir.path / (stem + "-ffmpeg.ogg");
        const fs::path byOpusenc = dir.path / (stem + "-opusenc.opus"), byOggenc = dir.path / (stem + "-oggenc.ogg");
        const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + quoted(source);
        ASSERT_TRUE(run(ffmpeg + " -c:a libopus " + quoted(byFfmpegOpus)));
        ASSERT_TRUE(run(ffmpeg + " -c:a libvorbis " + quoted(byFfmpegVorbis)));
        ASSERT_TRUE(run("opusenc --quiet " + quoted(source) + " " + quoted(byOpusenc)));
        ASSERT_TRUE(run("oggenc -Q -o " + quoted(byOggenc) + " " + quoted(source)));
        for (const fs::path& p : {byFfmpegOpus, byFfmpegVorbis, byOpusenc, byOggenc})
            whole.push_back({p.filename().string(), p});
    }
    // A packet more on the end page of the longest: 20 ms of Opus, 1024
    // frames of Vorbis (the end page is then not the first of the sound).
    for (const auto& [from, frames] : {std::pair{whole[8].path, 960}, std::pair{whole[9].path, 1024}}) {
        const fs::path raised = dir.path / ("raised-" + from.filename().string());
        fs::copy_file(from, raised);
        ASSERT_TRUE(harness::raiseOggEnd(raised, frames));
        whole.push_back({"raised " + from.filename().string(), raised});
    }
    for (const Made& m : whole) {
        SCOPED_TRACE(m.label);
        RunResult r = renderState(m.path, dir.path / ("frames-" + m.path.filename().string() + "/"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(withoutProgress(r.err), "");
        EXPECT_GE(lines(r.out).size(), 12u);
    }
    for (const Made& m : {whole.end()[-2], whole.end()[-1]}) {
        const std::string bytes = readFile(m.path);
        const size_t lastPage = bytes.rfind("OggS");
        for (size_t keep : {lastPage, bytes.size() - 10}) {
            SCOPED_TRACE(m.label + " cut to " + std::to_string(keep) + " of " + std::to_string(bytes.size()));
            const fs::path cut = dir.path / ("cut-" + std::to_string(keep) + "-" + m.path.filename().string());
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, keep);
            RunResult r = renderState(cut, dir.path / ("frames-" + cut.filename().string() + "/"));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(cut.string() + "' past "), std::string::npos) << r.err;
        }
    }
}

TEST_F(RenderAudio, AFileThatShrinksWhileItIsReadIsAnError) {
    const fs::path song = dir.path / "song.wav";
    writeWav(song, 44100, 2, testMusic(44100, 60.0));
    const fs::path out = dir.path / "frames";
    Launch piped;
    piped.args = {renderer, song.string(), "-o", out.string(), "--size", "16x16", "--state", "-"};
    piped.output = dir.path / "render";
    piped.pipeOutput = true;
    Child render = harness::start(piped);
    const fs::path errors = render.err;
    const int lines = render.outputPipe;
    // The state lines go out as the music is decoded; while nobody reads
    // them the renderer waits a few seconds of music in, and the file is cut.
    char first[256];
    ASSERT_GT(read(lines, first, sizeof first), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::resize_file(song, 44 + 30 * 44100 * 4);
    std::string rest;
    for (ssize_t n; (n = read(lines, first, sizeof first)) > 0;) rest.append(first, size_t(n));
    render.wait(-1);
    int status = render.status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    EXPECT_LT(std::count(rest.begin(), rest.end(), '\n'), 1000) << "the render went on to the end";
    const std::string said = readFile(errors);
    EXPECT_NE(said.find(song.string() + "' past 30.00 s: "), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(RenderAudio, StandardInputIsReadLikeAFile) {
    RunResult file = renderState(wav, dir.path / "frames-file");
    ASSERT_EQ(file.status, 0) << file.err;
    const fs::path ogg = encode(wav, "ogg", "libvorbis");
    RunResult oggFile = renderState(ogg, dir.path / "frames-ogg");
    ASSERT_EQ(oggFile.status, 0) << oggFile.err;
    const std::string raw = [&] {
        std::string bytes = readFile(wav);
        return bytes.substr(44);  // the samples after the 44-byte header
    }();
    const std::string wavBytes = readFile(wav), oggBytes = readFile(ogg);
    const struct {
        const char* name;
        std::vector<std::string> args;
        const std::string* input;
        const std::string* expected;
    } cases[] = {
        {"WAV through a pipe", {"-"}, &wavBytes, &file.out},
        {"Ogg through a pipe", {"-"}, &oggBytes, &oggFile.out},
        {"raw PCM with --stdin", {"--stdin"}, &raw, &file.out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch settings;
        settings.input = c.input;
        std::vector<std::string> args = c.args;
        for (const char* a : {"-o", "", "--size", "16x16", "--state", "-"}) args.push_back(a);
        args[c.args.size() + 1] = (dir.path / (std::string("frames-") + c.args[0])).string();
        fs::remove_all(args[c.args.size() + 1]);
        RunResult r = runProgram(renderer, args, settings);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, *c.expected);
    }
    // Bytes that hold no audio name standard input.
    const std::string junk = "no audio here, only words\n";
    Launch settings;
    settings.input = &junk;
    RunResult r = runProgram(renderer, {"-", "-o", (dir.path / "junk").string()}, settings);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
}

}  // namespace
