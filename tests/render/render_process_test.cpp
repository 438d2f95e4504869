// tumbra-render as a user runs it: a WAV made here (silence, a full-scale
// tone, a quiet tone), checked against the analysis run here on the same
// blocks, the frames, the video, the errors and an interrupted render.
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <cstdlib>
#include <cstring>

#include "loop/analysis.h"
#include "render_test_support.h"
#include "state/scene_state.h"
#include "wire/plugin_port.h"

namespace {

// The tests here start this program as a separate process and judge it by its exit status, its two
// output streams and the files it leaves; only the expected states are computed inside the test
// process.
const std::string renderer = TUMBRA_RENDER;

// 0.4 s of silence, 0.4 s of a full-scale 440 Hz tone (the right channel at
// half that, so the sides differ), 0.4 s of the tone at an eighth.
std::vector<int16_t> testMusic(int rate, int channels) {
    // Samples are interleaved, left before right. With one channel only the left, full-level value
    // is stored, so the result holds 3 × part × channels values.
    std::vector<int16_t> samples;
    // At 44100 Hz a part is 17640 samples and the whole 52920, which is 1.2 s or 30 frames at 25 a
    // second; at 8000 Hz the parts are 3200 samples and the length in seconds is the same. The
    // frame counts the tests expect rest on this.
    const int part = rate * 4 / 10;
    for (int i = 0; i < 3 * part; ++i) {
        double level = i < part ? 0.0 : i < 2 * part ? 1.0 : 0.125;
        double wave = std::sin(2 * M_PI * 440.0 * i / rate);
        // The scale 32767 keeps the loudest sample inside int16_t on both sides of zero, so the
        // cast never wraps.
        samples.push_back(int16_t(std::lround(32767 * level * wave)));
        if (channels == 2) samples.push_back(int16_t(std::lround(16383 * level * wave)));
    }
    return samples;
}

// What the live loop would have drawn: frame k shows the state before block
// k is analysed; the block starts at frame k × rate / 25 of the part.
std::vector<SceneState> expectedStates(const std::vector<int16_t>& samples, int rate, int channels, int64_t startFrame,
                                       int64_t frames, const SceneState& initial) {
    // Counts sample frames, not single samples: 105840 stereo values are 52920 frames. The
    // positions p below are in the same unit.
    const int64_t total = int64_t(samples.size()) / channels;
    std::vector<SceneState> states;
    // sceneState is shared state from outside this function. It is overwritten here and left at
    // the state after the last block, so a caller must not count on its earlier value.
    sceneState = initial;
    UBYTE block[sampleBlockBytes];
    for (int64_t k = 0; k < frames; ++k) {
        // Saved before the block is analysed, so states[0] is exactly `initial` and the block of
        // the last frame shows in no returned state. Moving this below analyseSamples would shift
        // every expectation by one frame.
        states.push_back(sceneState);
        for (int64_t i = 0; i < 512; ++i) {
            // Multiplying before dividing keeps the positions exact for rates that 25 does not
            // divide. At 44100 Hz blocks start 1764 frames apart: with startFrame 13230, block 12
            // starts at 13230 + 21168 = 34398. Only 512 frames of each step are read.
            int64_t p = startFrame + k * rate / 25 + i;
            // Past the end of the music the block is filled up with zeros instead of reading
            // beyond the vector. The unsigned type makes the shift below work on the plain bit
            // pattern of a negative sample.
            uint16_t left = p < total ? uint16_t(samples[size_t(p * channels)]) : 0;
            // The last channel of the frame: the second of two, or for mono the same sample as the
            // left, since channels - 1 is then 0.
            uint16_t right = p < total ? uint16_t(samples[size_t(p * channels + channels - 1)]) : 0;
            // High byte first, left before right, four bytes to a frame. A sample of -2 is 0xFFFE
            // and goes in as 0xFF, 0xFE.
            block[i * 4] = left >> 8;
            block[i * 4 + 1] = left & 0xFF;
            block[i * 4 + 2] = right >> 8;
            block[i * 4 + 3] = right & 0xFF;
        }
        analyseSamples(sceneState, block);
    }
    return states;
}

// Gives only lines that end in a newline. Text after the last newline is dropped, so an output cut
// off in the middle of a line shows up in the callers as one line too few.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

// Compares the bits of the two floats, not their values: 0 and -0 count as different, which ==
// would let pass. The printed text therefore needs enough digits to read back as the very same
// float.
bool sameFloat(const std::string& text, float value) {
    char* end = nullptr;
    float read = std::strtof(text.c_str(), &end);
    // strtof stops at the first character it cannot use, so text with something after the number,
    // such as "1.5x", fails here.
    return *end == '\0' && std::memcmp(&read, &value, sizeof value) == 0;
}

// Every field of every line, against the expected state.
void expectStateLines(const std::string& text, const std::vector<SceneState>& expected, int64_t startFrame, int rate) {
    std::vector<std::string> lines = splitLines(text);
    // Ends only this function, not the test that called it. It must come first, because the loop
    // uses the line number as an index into `expected`.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        // Looking up an absent name with [] gives an empty list, so a missing field fails its own
        // comparison, and the size checks stand before each indexing with [0] or [b].
        std::map<std::string, std::vector<std::string>> f;
        ASSERT_TRUE(parseStateLine(lines[k], f)) << lines[k];
        const SceneState& s = expected[k];
        SCOPED_TRACE("frame " + std::to_string(k) + ": " + lines[k]);
        EXPECT_EQ(f["frame"], std::vector<std::string>{std::to_string(k)});
        ASSERT_EQ(f["time"].size(), 1u);
        // Compared exactly, with the expectation built as an integer sample position divided once
        // by the rate. Frame 3 of a part starting at 13230 is (13230 + 5292) / 44100 = 0.42 s. A
        // time printed with too few digits fails.
        EXPECT_EQ(std::strtod(f["time"][0].c_str(), nullptr), double(startFrame + int64_t(k) * rate / 25) / rate);
        const std::pair<const char*, long> integers[] = {
            {"quitRequested", s.quitRequested}, {"showLogo", s.showLogo},           {"autoSpin", s.autoSpin},
            {"dragging", s.dragging},           {"lastMouseX", s.lastMouseX},       {"lastMouseY", s.lastMouseY},
            {"levelPeak", s.levelPeak},         {"spinDirection", s.spinDirection}, {"flipCooldown", s.flipCooldown},
            {"phaseCounter", s.phaseCounter},   {"colorPhase", s.colorPhase},
        };
        for (auto [name, value] : integers) EXPECT_EQ(f[name], std::vector<std::string>{std::to_string(value)}) << name;
        const std::pair<const char*, float> floats[] = {
            {"zoom", s.zoom},           {"tiltX", s.tiltX},   {"tiltZ", s.tiltZ},       {"spinSpeed", s.spinSpeed},
            {"spinAngle", s.spinAngle}, {"boxRed", s.boxRed}, {"boxGreen", s.boxGreen}, {"boxBlue", s.boxBlue},
        };
        for (auto [name, value] : floats) {
            ASSERT_EQ(f[name].size(), 1u) << name;
            EXPECT_TRUE(sameFloat(f[name][0], value)) << name << " is " << f[name][0] << ", not " << value;
        }
        for (int b = 0; b < 3; ++b) {
            ASSERT_EQ(f["leftBands"].size(), 3u);
            ASSERT_EQ(f["rightBands"].size(), 3u);
            EXPECT_EQ(f["leftBands"][b], std::to_string(s.leftBands[b]));
            EXPECT_EQ(f["rightBands"][b], std::to_string(s.rightBands[b]));
        }
        // The 21 are 11 integers, 8 floats and 2 band lists. The lookups above add absent names to
        // the map, so what this count detects is a field nobody asked for; a new field in the
        // state lines needs a check above and a new number here.
        EXPECT_EQ(f.size(), 23u) << "a field too many or missing";  // frame, time and 21 fields
    }
}

}  // namespace

// Runs the renderer with its state lines going to standard output, then feeds the same music
// through the analysis in this process and compares line by line. Small 32x32 frames keep the
// drawing cheap, as the picture plays no part here.
TEST(RenderProcess, StateLinesAreTheAnalysisOfTheSameBlocks) {
    const struct {
        const char* name;
        int rate, channels;
        std::vector<std::string> args;
        // startFrame is in samples at 44100 Hz, frames in pictures. Starting at 0.3 s is 0.3 ×
        // 44100 = 13230; 0.5 s is 12.5 pictures, and the one begun last counts, which makes 13.
        int64_t startFrame, frames;
        SceneState initial;
    } cases[] = {
        {"whole song", 44100, 2, {}, 0, 30, initialSceneState},
        {"part of it", 44100, 2, {"--start", "0.3", "--duration", "0.5"}, 13230, 13, initialSceneState},
        // At 8000 Hz the blocks are those of the music at 44.1 kHz, as
        // ffmpeg's resampler (the same libswresample) makes it.
        {"mono, low rate, view options",
         8000,
         1,
         {"--zoom", "1.5", "--tilt", "10,-20", "--no-logo"},
         0,
         30,
         [] {
             // The view options are expected to be part of the state from frame 0 on, so they
             // belong in the initial state and not in a correction afterwards. The two numbers of
             // --tilt go to tiltX and tiltZ in that order.
             SceneState s = initialSceneState;
             s.zoom = 1.5f;
             s.tiltX = 10.0f;
             s.tiltZ = -20.0f;
             s.showLogo = 0;
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::vector<int16_t> music = testMusic(c.rate, c.channels);
        writeWav(dir.path / "music.wav", c.rate, c.channels, music);
        std::vector<std::string> args = {
            (dir.path / "music.wav").string(), "-o", (dir.path / "frames").string(), "--size", "32x32", "--state", "-"};
        // The options of the case come after the common ones; the list is passed as it is, without
        // a shell.
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = runProgram(renderer, args);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<int16_t> analysed = music;
        if (c.rate != 44100) {
            // An empty result would make every expected block silence, so it stops the test here
            // instead of giving a misleading comparison.
            analysed = harness::resampledTo44100(dir.path / "music.wav");
            ASSERT_FALSE(analysed.empty()) << "ffmpeg could not resample the music";
        }
        // The rate is 44100 even for the 8000 Hz file, because its blocks are cut from the
        // resampled music. The channel count stays that of the file.
        std::vector<SceneState> expected = expectedStates(analysed, 44100, c.channels, c.startFrame, c.frames,
                                                          c.initial);
        expectStateLines(run.out, expected, c.startFrame, 44100);
        // Counts every entry of the folder, so a leftover partial file fails this as surely as a
        // missing frame.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "frames"), fs::directory_iterator{}), c.frames);
    }
}

// Renders the same music with one worker and with four and compares the frame files byte for byte.
// Frames finished out of order by several workers must still land under their own numbers.
TEST(RenderProcess, FramesAreIdenticalWhateverTheWorkersAndFollowTheMusic) {
    TempFolder dir;
    writeWav(dir.path / "music.wav", 44100, 2, testMusic(44100, 2));
    const std::string one = (dir.path / "one").string(), four = (dir.path / "four").string();
    for (auto [out, jobs] : {std::pair{one, "1"}, std::pair{four, "4"}}) {
        RunResult run = runProgram(renderer,
                                   {(dir.path / "music.wav").string(), "-o", out, "--size", "96x64", "-j", jobs});
        ASSERT_EQ(run.status, 0) << run.err;
        // Without --state nothing belongs on standard output; the progress goes to standard error.
        EXPECT_EQ(run.out, "");
        // Off a terminal: a line for every tenth of the frames, and no more.
        const std::vector<std::string> said = splitLines(run.err);
        // With 30 frames each tenth is exactly 3 frames. The assertion also protects the indexing
        // in the loop below.
        ASSERT_EQ(said.size(), 10u) << run.err;
        for (int tenth = 1; tenth <= 10; ++tenth) {
            const std::string& line = said[size_t(tenth - 1)];
            EXPECT_TRUE(isProgressLine(line)) << line;
            // rfind from position 0 can only match at the very start, so this is a test for a
            // prefix. For tenth 4 the line has to begin "tumbra-render: 40% (12/30 frames, "; the
            // figures after it depend on the machine and are left to isProgressLine.
            EXPECT_EQ(line.rfind("tumbra-render: " + std::to_string(10 * tenth) + "% (" + std::to_string(3 * tenth) +
                                     "/30 frames, ",
                                 0),
                      0u)
                << line;
        }
    }
    std::vector<Picture> frames;
    for (int k = 0; k < 30; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", k);
        std::string a = readFile(fs::path(one) / name);
        // Checked before the comparison, since two empty files would otherwise count as equal.
        ASSERT_FALSE(a.empty()) << name;
        EXPECT_EQ(a, readFile(fs::path(four) / name)) << name << " differs between 1 and 4 workers";
        Picture picture;
        ASSERT_TRUE(readPng(fs::path(one) / name, picture)) << name;
        EXPECT_EQ(picture.width, 96);
        EXPECT_EQ(picture.height, 64);
        frames.push_back(std::move(picture));
    }
    // Numbers run from 0 to 29 for 30 frames, so a file numbered 30 would mean one frame too many.
    EXPECT_FALSE(fs::exists(fs::path(one) / "frame-000030.png"));
    // The grid turns every frame: no frame repeats the one before (as it
    // would if a slot were handed back twice).
    for (size_t k = 1; k < frames.size(); ++k) EXPECT_NE(frames[k].rgb, frames[k - 1].rgb) << "frame " << k;
}

// Every container, like the frames, is the same bytes whatever the run and
// the number of workers: nothing random or timed reaches the file.
TEST(RenderProcess, EveryContainerIsTheSameBytesEveryRun) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    writeWav(dir.path / "music.wav", 44100, 2, testMusic(44100, 2));
    for (const char* ending : {"mp4", "mkv", "webm"}) {
        std::string bytes[2];
        for (int run = 0; run < 2; ++run) {
            // The two files have different names, 0.mp4 and 1.mp4 for example, so the comparison
            // also fails if the output's name gets into the file.
            const fs::path out = dir.path / (std::to_string(run) + "." + ending);
            RunResult render = runProgram(renderer, {(dir.path / "music.wav").string(), "-o", out.string(), "--size",
                                                     "96x64", "-j", run == 0 ? "1" : "8"});
            ASSERT_EQ(render.status, 0) << ending << ": " << render.err;
            bytes[run] = readFile(out);
            ASSERT_FALSE(bytes[run].empty()) << ending;
        }
        // A plain boolean, where EXPECT_EQ would print both binary files into the log on a
        // failure.
        EXPECT_TRUE(bytes[0] == bytes[1]) << "two renders to ." << ending << " differ";
    }
}

// Renders the same five frames with and without the logo and looks at single pixels, so the checks
// need no stored reference picture. Frame 3 is taken from both runs so that the scene behind the
// logo is in the same state.
TEST(RenderProcess, ClearColourAndLogoReachThePicture) {
    TempFolder dir;
    writeWav(dir.path / "music.wav", 44100, 2, testMusic(44100, 2));
    Picture withLogo, withoutLogo;
    for (auto [name, logo] : {std::pair{"logo", true}, std::pair{"plain", false}}) {
        std::vector<std::string> args = {(dir.path / "music.wav").string(),
                                         "-o",
                                         (dir.path / name).string(),
                                         "--size",
                                         "160x120",
                                         "--duration",
                                         "0.2",
                                         "--zoom",
                                         "0.3",
                                         "--clear",
                                         "10,20,30"};
        if (!logo) args.push_back("--no-logo");
        RunResult run = runProgram(renderer, args);
        ASSERT_EQ(run.status, 0) << run.err;
        // The assertion covers a missing file as well as a broken one; without it the pixel reads
        // below would work on an empty picture.
        ASSERT_TRUE(readPng(dir.path / name / "frame-000003.png", logo ? withLogo : withoutLogo));
    }
    // The grid is small: the top-left corner is the clear colour alone.
    const uint8_t* corner = withoutLogo.at(0, 0);
    // The cast to int makes a failure print the number and not the character with that code.
    EXPECT_EQ(int(corner[0]), 10);
    EXPECT_EQ(int(corner[1]), 20);
    EXPECT_EQ(int(corner[2]), 30);
    // The logo spins in the top-right corner.
    int changed = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 120; x < 160; ++x) changed += std::memcmp(withLogo.at(x, y), withoutLogo.at(x, y), 3) != 0;
    // The region is 40 × 40 = 1600 pixels, of which more than 100 have to differ. The bound is low
    // because the logo turns and may be seen at an angle.
    EXPECT_GT(changed, 100);
    // The opposite corner must be untouched by the logo, so a change of the whole picture cannot
    // pass for a logo.
    EXPECT_EQ(std::memcmp(withLogo.at(0, 0), corner, 3), 0);
}

// The box around the pixels where two pictures of the same size differ.
struct Box {
    // The start values lie beyond any picture, so the first differing pixel sets all four edges.
    // If no pixel differs they stay, and width() is then a large negative number, which a check
    // for a minimum width rejects.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    // Both edges are pixels inside the box, hence the + 1: columns 3 to 5 are a width of 3.
    double width() const { return right - left + 1; }
    double height() const { return bottom - top + 1; }
};

// Walks over the size of `a` and reads `b` at the same places, so `b` must not be smaller.
Box differingBox(const Picture& a, const Picture& b) {
    Box box;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// The logo drawn over a small grid (so that only the clear colour is behind
// it) keeps its shape at every frame shape, and its place in the corner;
// --stretch gives the visualiser's 4:3 picture stretched to the frame.
TEST(RenderProcess, EveryFrameShapeKeepsTheSceneInProportionUnlessStretched) {
    // Each shape is rendered twice, with and without the logo, and the pixels that differ give the
    // logo's box. The boxes are then compared as fractions of the frame, which makes frames of
    // different sizes comparable.
    TempFolder dir;
    writeWav(dir.path / "music.wav", 44100, 2, testMusic(44100, 2));
    struct Shape {
        const char* size;
        bool stretch;
        // Left empty in the table and filled in by the loop below, which is why the table is not
        // const and the loop takes references.
        Box logo;
        int width, height;
    };
    // The checks after the loop address these by index: 0 is the 4:3 reference, 1 the wide frame,
    // 2 the same stretched, 3 the tall one. Keep the order when adding a shape.
    Shape shapes[] = {{"320x240", false, {}, 320, 240},
                      {"640x270", false, {}, 640, 270},
                      {"640x270", true, {}, 640, 270},
                      {"180x320", false, {}, 180, 320}};
    for (Shape& shape : shapes) {
        Picture pictures[2];
        for (int logo = 0; logo < 2; ++logo) {
            // The "s" keeps the two runs at 640x270 apart: their folders with the logo are
            // 640x270s1 and 640x2701. Without it the second run would find frames already there
            // and be refused.
            const fs::path out = dir.path / (std::string(shape.size) + (shape.stretch ? "s" : "") + char('0' + logo));
            std::vector<std::string> args = {(dir.path / "music.wav").string(),
                                             "-o",
                                             out.string(),
                                             "--size",
                                             shape.size,
                                             "--duration",
                                             "0.2",
                                             "--zoom",
                                             "0.3"};
            if (!logo) args.push_back("--no-logo");
            if (shape.stretch) args.push_back("--stretch");
            RunResult run = runProgram(renderer, args);
            ASSERT_EQ(run.status, 0) << shape.size << ": " << run.err;
            ASSERT_TRUE(readPng(out / "frame-000003.png", pictures[logo]));
        }
        shape.logo = differingBox(pictures[0], pictures[1]);
        // Also rejects the empty box of two equal pictures, before any height is used as a
        // divisor.
        ASSERT_GT(shape.logo.width(), 10) << shape.size;
    }
    const Box& square = shapes[0].logo;
    // The ratio is measured at 4:3, not written down, so the test holds for another logo or
    // another moment of its turn. The name does not mean that it is 1.
    const double squareShape = square.width() / square.height();
    // A 21:9 frame: the same shape and height as at 4:3 (the vertical field
    // is kept), the same margins from the top and the right edge.
    EXPECT_NEAR(shapes[1].logo.width() / shapes[1].logo.height(), squareShape, 0.06 * squareShape);
    // A logo 60 pixels high in 240 should be 67.5 in 270, a quarter of the height in both. The
    // tolerance of 0.01 is 2.7 pixels here, which leaves room for edges falling on whole pixels.
    EXPECT_NEAR(shapes[1].logo.height() / 270, square.height() / 240, 0.01);
    // The horizontal margin is divided by the height too, because the height sets the scale while
    // the vertical field is kept. Dividing by the width would make equal margins look different.
    EXPECT_NEAR(double(640 - shapes[1].logo.right) / 270, double(320 - square.right) / 240, 0.01);
    EXPECT_NEAR(double(shapes[1].logo.top) / 270, double(square.top) / 240, 0.01);
    // Stretched, it is as much wider as 21:9 is wider than 4:3.
    EXPECT_NEAR(shapes[2].logo.width() / shapes[2].logo.height(), squareShape * (640.0 / 270) / (4.0 / 3),
                0.06 * squareShape);
    // A 9:16 frame keeps the horizontal field instead.
    EXPECT_NEAR(shapes[3].logo.width() / shapes[3].logo.height(), squareShape, 0.06 * squareShape);
    // Now the width sets the scale: a logo 80 pixels wide in 320 should be 45 in 180.
    EXPECT_NEAR(shapes[3].logo.width() / 180, square.width() / 320, 0.01);
    // The top margin is divided by the width for the same reason: 16 pixels at a width of 320
    // become 9 at 180.
    EXPECT_NEAR(double(shapes[3].logo.top) / 180, double(square.top) / 320, 0.01);
}

// Prepares one folder with every bad input, then runs all cases against it. They share the folder
// `full` and its one frame, so a case that wrote there would disturb the later ones and fail the
// check at the end.
TEST(RenderProcess, ClearErrorsBeforeAnyWork) {
    TempFolder dir;
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, testMusic(44100, 2));
    const std::string text = (dir.path / "notes.txt").string();
    std::ofstream(text) << "not music\n";
    fs::create_directories(dir.path / "full");
    // One earlier frame is enough for a render without --force to be refused. Its content "x" is
    // no PNG, so any replacement is easy to see.
    std::ofstream(dir.path / "full" / "frame-000000.png") << "x";
    const std::string full = (dir.path / "full").string();
    const std::string video = (dir.path / "song.mp4").string();
    // Names that would set the window title and clear the screen, shown raw.
    const std::string evil = (dir.path / "x\033]0;pwned\a\033[2J.wav").string();
    fs::copy_file(wav, evil);
    const std::string evilText = (dir.path / "n\033[2J.txt").string();
    std::ofstream(evilText) << "not a folder\n";
    const std::string oneHertz = (dir.path / "slow.wav").string();
    // Valid samples under a rate of 1 Hz, so that the refusal can only come from the rate.
    writeWav(oneHertz, 1, 1, std::vector<int16_t>(8000, 1000));
    const std::string noise = (dir.path / "noise.mp3").string();
    {
        // The inner block closes the file before the renderer reads it. The fixed start value
        // gives the same bytes on every run, and the unsigned arithmetic wraps by definition.
        std::ofstream out(noise, std::ios::binary);
        uint32_t x = 7;
        for (int i = 0; i < 20000; ++i) out.put(char((x = x * 1103515245u + 12345u) >> 24));
    }

    const struct {
        const char* name;
        std::vector<std::string> args;
        // 2 is for a command line refused as written, 1 for a request that fails on the files, the
        // music or the installed programs. So --start 1e15 gives 2, while --start 5 gives 1, as it
        // is only too late for music of 1.20 s.
        int status;
        std::vector<std::string> said;  // in standard error (in standard output for --help)
        std::string path;               // PATH for the run, when set
    } cases[] = {
        {"help", {"--help"}, 0, {"Usage: tumbra-render", "--state"}, ""},
        {"usage", {wav, "-o", full, "--size", "big"}, 2, {"--size", "--help"}, ""},
        {"missing input", {(dir.path / "nothing.wav").string(), "-o", full}, 1, {"nothing.wav", "no such file"}, ""},
        {"random bytes named .mp3", {noise, "-o", full}, 1, {"noise.mp3", "holds no audio that can be decoded"}, ""},
        {"not audio", {text, "-o", full}, 1, {"notes.txt"}, ""},
        {"input is a folder",
         {dir.path.string(), "-o", full},
         1,
         {"it is a folder, not an audio file; for a video of each of its songs, name a folder with a final slash "
          "(-o FOLDER/)"},
         ""},
        {"output under a file", {wav, "-o", text + "/frames"}, 1, {"notes.txt/frames", "Not a directory"}, ""},
        {"output is a file", {wav, "-o", text}, 1, {"notes.txt", "not a folder"}, ""},
        {"frames already there", {wav, "-o", full}, 1, {"full", "--force"}, ""},
        {"start past the end", {wav, "-o", full, "--force", "--start", "5"}, 1, {"--start", "1.20 s"}, ""},
        {"state file unwritable", {wav, "-o", full, "--force", "--state", text + "/s"}, 1, {"notes.txt/s"}, ""},
        {"no ffmpeg", {wav, "-o", video}, 1, {"ffmpeg is not installed", "song.mp4", "PNG frames"}, "/nonexistent"},
        {"start beyond any music",
         {wav, "-o", full, "--force", "--start", "1e15"},
         2,
         {"--start wants seconds from 0 to 1000000, not '1e15'"},
         ""},
        {"duration beyond any music",
         {wav, "-o", full, "--force", "--duration", "1e15"},
         2,
         {"--duration wants seconds above 0, up to 1000000, not '1e15'"},
         ""},
        {"a rate the player refuses",
         {oneHertz, "-o", full, "--force"},
         1,
         {"slow.wav", "1 Hz is outside 1000 to 384000 Hz"},
         ""},
        {"frames to standard output",
         {wav, "-o", "-", "--format", "png"},
         2,
         {"tumbra-render: standard output takes no frames; name a folder or a video\n"},
         ""},
        {"input named with escapes",
         {evil, "-o", full, "--force", "--start", "5"},
         1,
         {"$'", "x\\033]0;pwned\\a\\033[2J.wav'", "1.20 s"},
         ""},
        {"output named with escapes", {wav, "-o", evilText}, 1, {"$'", "n\\033[2J.txt'", "not a folder"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch settings;
        // Only the case without ffmpeg sets a PATH; an empty string in the table leaves the
        // environment alone.
        if (!c.path.empty()) settings.environment["PATH"] = c.path;
        // Relative outputs land in the temporary folder, which is where the check for a folder
        // named '-' looks afterwards.
        settings.workingFolder = dir.path;
        Child child = startProgram(renderer, c.args, settings);
        RunResult run = finish(child, 60);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string& said = c.status == 0 ? run.out : run.err;
        for (const std::string& s : c.said)
            EXPECT_NE(said.find(s), std::string::npos) << "missing '" << s << "' in: " << said;
        // Looks for the raw ESC and BEL bytes. In the messages ESC has to appear as the four
        // characters \033 and BEL as \a, inside a $'...' quotation.
        EXPECT_EQ(said.find_first_of("\033\a"), std::string::npos) << "a name reached the terminal raw: " << said;
        // Refused command lines, status 2, are left out here: their message may take more than one
        // line.
        if (c.status == 1) { EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "one line: " << said; }
    }
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(dir.path / "-")) << "frames went into a folder named '-'";
    // Several cases pass --force and fail for another reason, so this also shows that a failing
    // render has not yet removed the frames it was allowed to replace.
    EXPECT_EQ(readFile(dir.path / "full" / "frame-000000.png"), "x") << "nothing overwritten without --force";
}

// Reads each finished video back with ffprobe, which is independent of the renderer's own account
// of what it wrote.
TEST(RenderProcess, VideoHoldsEveryFrameAndTheMusic) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, testMusic(44100, 2));
    for (const char* name : {"song.mp4", "song.webm", "song.mkv"}) {
        SCOPED_TRACE(name);
        // A name that ffmpeg would take as an option or a protocol, if it were
        // passed as it is.
        const std::string video = (dir.path / (std::string("-y:") + name)).string();
        RunResult run = runProgram(renderer, {wav, "-o", video, "--size", "64x48"});
        ASSERT_EQ(run.status, 0) << run.err;
        // env finds ffprobe through PATH. The file: prefix names the protocol outright, so the
        // colon in the file name cannot be taken for one.
        RunResult probe = runProgram(
            "/usr/bin/env", {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                             "stream=codec_type,nb_read_frames,width,height", "-of", "compact", "file:" + video});
        ASSERT_EQ(probe.status, 0) << probe.err;
        // -count_frames makes ffprobe decode the stream and count, so the 30 (1.2 s at 25 a
        // second) are frames really present and not a number from the container's header.
        EXPECT_NE(probe.out.find("codec_type=video|width=64|height=48|nb_read_frames=30"), std::string::npos)
            << probe.out;
        EXPECT_NE(probe.out.find("codec_type=audio"), std::string::npos) << probe.out;
    }
}

// Interrupts a render of large frames half a second after its start, while it still has work to
// do, and checks the status, the processes and the file name.
TEST(RenderProcess, InterruptedVideoLeavesNothingBehind) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const std::string video = (dir.path / "demo.mp4").string();
    Launch settings;
    settings.interruptAfter = 0.5;
    // Starts as true so that the check below passes only if the run has reported that no process
    // is left.
    bool leftBehind = true;
    RunResult run = runProgram(renderer, {"--demo", "-o", video, "--size", "1280x720", "-j", "2"}, settings,
                               &leftBehind);
    // 130 is 128 + 2, the usual status for a program ended by SIGINT.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(leftBehind) << "a worker or ffmpeg outlived the renderer";
    EXPECT_FALSE(fs::exists(video)) << "a partial video was left";
}

TEST(RenderProcess, ProgressBarOnATerminalKeepsToOneRow) {
    // A line drawn in place that is wider than the terminal wraps, and every
    // redraw then leaves a row behind: on a narrow terminal the bar gives
    // way, then the end of the figures.
    const struct {
        unsigned short columns;
        bool bar;         // the bar of # and - is drawn
        bool allFigures;  // "50/50 frames ... 0:00 left" whole
    } cases[] = {{120, true, true}, {42, true, true}, {20, false, false}};
    for (const auto& c : cases) {
        TempFolder dir;
        Launch onTerminal;
        onTerminal.args = {renderer, "--demo", "--duration", "2", "--size", "64x48", "-o", (dir.path / "f").string()};
        onTerminal.terminalColumns = c.columns;
        // Runs on a terminal of the given width and collects each state of the line that is
        // redrawn in place.
        const DrawnInPlace drawn = runOnTerminal(onTerminal);
        ASSERT_TRUE(WIFEXITED(drawn.status) && WEXITSTATUS(drawn.status) == 0) << drawn.shown;
        // Without this, taking the last element of an empty list below would be undefined.
        ASSERT_FALSE(drawn.lines.empty()) << drawn.shown;
        // Strictly less: on 120 columns a line may fill 119, so the cursor never reaches the point
        // of wrapping.
        for (const std::string& line : drawn.lines) EXPECT_LT(columnsOf(line), c.columns) << line;
        // The last state drawn: every frame done, a rate and the time left.
        const std::string& last = drawn.lines.back();
        // A position of 0 means that the line begins with the bar; npos means that there is no bar
        // anywhere in it.
        EXPECT_EQ(last.find("[#"), c.bar ? 0u : std::string::npos) << c.columns << ": " << last;
        EXPECT_NE(last.find("50/50 frames"), std::string::npos) << last;
        // Both sides are booleans. On 20 columns it is enough that the rate or the remaining time
        // is gone, while the frame count, 12 characters long, has to stay at every width.
        EXPECT_EQ(last.find(" fps") != std::string::npos && last.find("0:00 left") != std::string::npos, c.allFigures)
            << c.columns << ": " << last;
    }
}

// The new render has five frames, 0 to 4, and the folder holds leftovers of a longer one. Each
// planted file stands for one case: a number that is written again, one beyond the new end, a
// partial file and a file that is no frame.
TEST(RenderProcess, ForceReplacesAnEarlierRendersFramesOnly) {
    TempFolder dir;
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, testMusic(44100, 2));
    const fs::path folder = dir.path / "frames";
    fs::create_directories(folder);
    for (const char* name : {"frame-000000.png", "frame-000099.png", "frame-000100.png.part", "notes.txt"})
        std::ofstream(folder / name) << "earlier";
    RunResult run = runProgram(renderer, {wav, "-o", folder.string(), "--size", "32x32", "--duration", "0.2", "-f"});
    ASSERT_EQ(run.status, 0) << run.err;
    Picture picture;
    EXPECT_TRUE(readPng(folder / "frame-000000.png", picture));
    // A stale frame 99 would be taken for part of the new sequence by anything that reads the
    // folder by number.
    EXPECT_FALSE(fs::exists(folder / "frame-000099.png")) << "a frame of the earlier render is left";
    EXPECT_FALSE(fs::exists(folder / "frame-000100.png.part"));
    EXPECT_EQ(readFile(folder / "notes.txt"), "earlier") << "only frame files are replaced";
}

// The state lines must not depend on where the pictures go, so one render into frames gives the
// reference text and each other kind of output has to repeat it byte for byte.
TEST(RenderProcess, ARenderToNowhereWritesNothingAndGivesTheSameStates) {
    TempFolder dir;
    writeWav(dir.path / "music.wav", 44100, 2, testMusic(44100, 2));
    Launch here;
    here.workingFolder = dir.path.string();
    // The states of a render into PNG frames are the reference.
    RunResult frames = runProgram(renderer, {"music.wav", "-o", "frames", "--size", "32x32", "--state", "-"}, here);
    ASSERT_EQ(frames.status, 0) << frames.err;
    ASSERT_FALSE(frames.out.empty());
    // Cleared away so that the listing of the folder below shows only what the case itself has
    // made.
    fs::remove_all(dir.path / "frames");

    const struct {
        const char* name;
        std::vector<std::string> args;
        bool needsFfmpeg;
    } cases[] = {
        {"to nowhere", {"-o", "/dev/null", "--size", "32x32"}, false},
        {"to nowhere, forced, one worker", {"-o", "/dev/null", "-f", "-j", "1"}, false},
        {"the states alone", {}, false},
        {"a video", {"-o", "song.mp4", "--size", "32x32"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves out this one case and not the test: the others need no ffmpeg.
        if (c.needsFfmpeg && !haveProgram("ffmpeg")) continue;
        for (bool toFile : {false, true}) {
            std::vector<std::string> args = {"music.wav", "--state", toFile ? "state.jsonl" : "-"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunResult run = runProgram(renderer, args, here);
            ASSERT_EQ(run.status, 0) << run.err;
            // The same text is expected from the file and from standard output. The cases differ
            // in frame size and number of workers too, so neither may change the states.
            EXPECT_EQ(toFile ? readFile(dir.path / "state.jsonl") : run.out, frames.out);
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(dir.path)) names.insert(entry.path().filename());
            std::set<std::string> expected = {"music.wav"};
            if (toFile) expected.insert("state.jsonl");
            if (c.needsFfmpeg) expected.insert("song.mp4");
            // Compares the complete listing, so a folder of frames or a temporary file left beside
            // the output fails as well.
            EXPECT_EQ(names, expected);
            // Both files go before the next round, which would otherwise be refused because they
            // exist. Removing a file that is not there is no error.
            fs::remove(dir.path / "state.jsonl");
            fs::remove(dir.path / "song.mp4");
        }
    }
    // Writing to a temporary file and renaming it over the output would turn the device into an
    // ordinary file if the tests had the right to do so.
    EXPECT_TRUE(fs::is_character_file("/dev/null")) << "/dev/null was replaced";
    // A render to nowhere says what went wrong as any other does.
    RunResult missing = runProgram(renderer, {"nothing.wav", "-o", "/dev/null"}, here);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("nothing.wav"), std::string::npos) << missing.err;
}

// Counts the worker processes during a render and compares the number with the rule for each kind
// of output, worked out from the cores this test may use.
TEST(RenderProcess, WorkerCountFollowsTheOutput) {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks for the cores this process is allowed to run on, which may be fewer than the machine
    // has. The renderer inherits the same set, so both sides start from one number.
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const size_t cores = size_t(CPU_COUNT(&set));
    TempFolder dir;
    writeWav(dir.path / "music.wav", 44100, 2, testMusic(44100, 2));  // 30 frames
    const std::string wav = (dir.path / "music.wav").string();
    const std::string video = (dir.path / "song.mp4").string();
    const struct {
        const char* name;
        std::vector<std::string> args;
        // With 8 cores this gives 3 for the 640x480 video and 8 for the frames; with 64 the frames
        // stop at 30, one worker for each picture. The small video has 2 even on a single core,
        // and writing only the states draws nothing and needs none.
        size_t workers;
        bool needsFfmpeg;
    } cases[] = {
        // Five frames are too few to judge whether the encoder waits: a
        // video keeps the two it starts with.
        {"video", {"-o", video, "--size", "64x48", "--duration", "0.2", "-f"}, 2, true},
        {"video, -j 3", {"-o", video, "--size", "64x48", "--duration", "0.2", "-f", "-j", "3"}, 3, true},
        // Beside the encoder, a worker draws frames of the default size and
        // up at half the pace the encoder takes them.
        {"video from 640x480",
         {"-o", video, "--size", "640x480", "--duration", "0.2", "-f"},
         std::min<size_t>(cores, 3),
         true},
        {"frames", {"-o", (dir.path / "frames").string(), "--size", "16x16"}, std::min<size_t>(cores, 30), false},
        {"nowhere", {"-o", "/dev/null", "--size", "16x16"}, cores, false},
        {"nowhere, -j 2", {"-o", "/dev/null", "--size", "16x16", "-j", "2"}, 2, false},
        {"the states alone", {"--state", (dir.path / "state.jsonl").string()}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsFfmpeg && !haveProgram("ffmpeg")) continue;
        std::vector<std::string> args = {wav};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Starts at 0, which is also what the case with the states alone expects to find after its
        // run.
        size_t most = 0;
        RunResult run = runCountingChildren(renderer, args, "tumbra-worker", most, Launch{});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(most, c.workers);
    }
}
