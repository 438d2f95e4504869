// tumbra-render reading its music: every format gives the frames of the same
// music decoded to 16-bit WAV, float and 24-bit WAV those of their 16-bit
// twin, a cut or shrinking file is an error that says where it stopped, and
// standard input is read like a file. The compressed files are made from a
// WAV with ffmpeg here; the references are decoded by libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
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
        // --start is reached by decoding, so a part gives the same lines too.
        RunResult part = renderState(input, dir.path / ("part-" + name), {}, {"--start", "0.83", "--duration", "0.6"});
        RunResult partDecoded = renderState(reference, dir.path / ("part-decoded-" + name), {},
                                            {"--start", "0.83", "--duration", "0.6"});
        ASSERT_EQ(part.status, 0) << part.err;
        EXPECT_EQ(part.out, partDecoded.out);
        EXPECT_EQ(lines(part.out).size(), 15u);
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
