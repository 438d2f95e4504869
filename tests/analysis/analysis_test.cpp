// The sound analysis on crafted blocks: bands, level peak, spin and the
// colour cycle, frame by frame from the state the program starts with.
#include "loop/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "host/host_link.h"
#include "state/scene_state.h"

SceneState sceneState;

// analyseSoundBlock() takes its block from the host link; the tests hand it
// one directly.
static const UBYTE* testBlock = nullptr;
const UBYTE* currentSampleBlock() { return testBlock; }

namespace {

using Block = std::array<UBYTE, sampleBlockBytes>;

void setSample(Block& b, int frame, int channel, int value) {
    writeBE16(b.data() + frame * 4 + channel * 2, UWORD(WORD(value)));
}

Block constantBlock(int left, int right) {
    Block b{};
    for (int i = 0; i < int(sampleBlockFrames); ++i) {
        setSample(b, i, 0, left);
        setSample(b, i, 1, right);
    }
    return b;
}

class Analysis : public ::testing::Test {
protected:
    void SetUp() override { sceneState = initialSceneState; }
};

struct BandCase {
    const char* name;
    int left, right;
    std::array<ULONG, 3> leftBands, rightBands;
    LONG peak;
    float speed;
};

TEST_F(Analysis, BandsAndFirstPeakOfConstantBlocks) {
    const BandCase cases[] = {
        {"quiet", 999, -999, {0, 0, 0}, {0, 0, 0}, 0 - 2, 1.0f},
        {"full scale", 32000, -32000, {64, 64, 35}, {64, 64, 35}, 160, 33.0f},
        {"most negative", -32768, 32767, {64, 64, 35}, {64, 64, 35}, 160, 33.0f},
        // 1999 truncates to 1 a sample: 200 / 100 per segment, 512 / 51 = 10.
        // 0x03E8 read little-endian would be -6141, six times too loud.
        {"big-endian", 1000, 0, {2, 2, 1}, {0, 0, 0}, 2, 1.0f},
        {"truncating", 1999, 0, {2, 2, 1}, {0, 0, 0}, 2, 1.0f},
        {"one channel", 0, 32767, {0, 0, 0}, {64, 64, 35}, 80, 17.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sceneState = initialSceneState;
        Block b = constantBlock(c.left, c.right);
        analyseSamples(sceneState, b.data());
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(sceneState.leftBands[s], c.leftBands[s]) << "segment " << s;
            EXPECT_EQ(sceneState.rightBands[s], c.rightBands[s]) << "segment " << s;
        }
        EXPECT_EQ(sceneState.levelPeak, c.peak);
        EXPECT_EQ(sceneState.spinSpeed, c.speed);
    }
}

TEST_F(Analysis, SegmentsSplitAtFrames200And400PerChannel) {
    // Exactly 64 needs all 200 frames of a segment: a boundary one frame off
    // gives 63.
    Block b{};
    for (int frame = 200; frame < 400; ++frame) setSample(b, frame, 0, 32767);
    for (int frame = 0; frame < 200; ++frame) setSample(b, frame, 1, -32768);
    for (int frame = 400; frame < 512; ++frame) setSample(b, frame, 1, 32767);
    analyseSamples(sceneState, b.data());
    const std::array<ULONG, 3> left{0, 64, 0}, right{64, 0, 35};
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(sceneState.leftBands[s], left[s]) << "segment " << s;
        EXPECT_EQ(sceneState.rightBands[s], right[s]) << "segment " << s;
    }
}

TEST_F(Analysis, SilencePeakAlternatesAndSpinTurnsOneDegree) {
    // No block at all reads as silence, the same as a block of zeros.
    Block zeros = constantBlock(0, 0);
    for (const UBYTE* block : {static_cast<const UBYTE*>(nullptr), static_cast<const UBYTE*>(zeros.data())}) {
        sceneState = initialSceneState;
        testBlock = block;
        const LONG peaks[] = {-2, 0, -2, 0, -2};
        for (int f = 0; f < 5; ++f) {
            analyseSoundBlock();
            EXPECT_EQ(sceneState.levelPeak, peaks[f]) << "frame " << f;
            EXPECT_EQ(sceneState.spinSpeed, 1.0f);
            EXPECT_EQ(sceneState.spinAngle, float(f + 1));
        }
    }
    testBlock = nullptr;
}

TEST_F(Analysis, SteadyFullScaleAlternatesSpeedAndDecaysAfterTheDrop) {
    Block loud = constantBlock(32767, -32768);
    const LONG peaks[] = {160, 158, 160, 158};
    const float speeds[] = {33.0f, 8.0f, 33.0f, 8.0f};
    for (int f = 0; f < 4; ++f) {
        analyseSamples(sceneState, loud.data());
        EXPECT_EQ(sceneState.levelPeak, peaks[f]) << "frame " << f;
        EXPECT_EQ(sceneState.spinSpeed, speeds[f]) << "frame " << f;
    }
    // Silence from a peak of 158: the peak falls by 2 and the speed follows it.
    for (LONG peak = 156; peak >= 100; peak -= 2) {
        analyseSamples(sceneState, nullptr);
        EXPECT_EQ(sceneState.levelPeak, peak);
        EXPECT_EQ(sceneState.spinSpeed, float(peak / 20) + 1.0f);
    }
}

TEST_F(Analysis, SpinAngleWrapsToWholeDegrees) {
    struct {
        float start;
        bool loud;
        float expected;
    } cases[] = {
        {359.0f, false, 0.0f},
        {350.0f, true, 23.0f},
        {358.0f, false, 359.0f},
    };
    Block loud = constantBlock(32767, 32767);
    for (const auto& c : cases) {
        sceneState = initialSceneState;
        sceneState.spinAngle = c.start;
        analyseSamples(sceneState, c.loud ? loud.data() : nullptr);
        EXPECT_EQ(sceneState.spinAngle, c.expected) << "from " << c.start;
    }
    // A long run of mixed blocks keeps the angle a whole degree in 0-359.
    sceneState = initialSceneState;
    for (int f = 0; f < 1000; ++f) {
        analyseSamples(sceneState, f % 3 ? loud.data() : nullptr);
        float a = sceneState.spinAngle;
        ASSERT_TRUE(a >= 0.0f && a <= 359.0f && a == float(int(a))) << a;
    }
}

TEST_F(Analysis, AutoSpinOffFreezesOnlyTheAngle) {
    sceneState.autoSpin = 0;
    sceneState.spinAngle = 42.0f;
    Block loud = constantBlock(32767, 32767);
    analyseSamples(sceneState, loud.data());
    EXPECT_EQ(sceneState.spinAngle, 42.0f);
    EXPECT_EQ(sceneState.levelPeak, 160);
    EXPECT_EQ(sceneState.spinSpeed, 33.0f);
    EXPECT_EQ(sceneState.phaseCounter, 1);
    EXPECT_GT(sceneState.boxRed, 0.0f);
    EXPECT_GT(sceneState.boxGreen, 0.6f);
}

TEST_F(Analysis, SpinNeverReversesAndCooldownCountsDownToZero) {
    Block loud = constantBlock(32767, -32768);
    for (int f = 1; f <= 40; ++f) {
        analyseSamples(sceneState, f % 2 ? loud.data() : nullptr);
        EXPECT_EQ(sceneState.flipCooldown, f < 10 ? 10 - f : 0);
        EXPECT_EQ(sceneState.spinDirection, 1);
    }
}

TEST_F(Analysis, ColourCycleFromTheInitialStateInSilence) {
    std::vector<LONG> phases;
    for (int f = 1; f <= 301; ++f) {
        float redBefore = sceneState.boxRed;
        analyseSamples(sceneState, nullptr);
        phases.push_back(sceneState.colorPhase);
        if (f <= 49) { EXPECT_EQ(sceneState.boxRed, float(double(redBefore) + 0.02)) << "frame " << f; }
        if (f < 100) {
            float dip = f % 2 ? float(0.0 - 0.02) : 0.0f;
            EXPECT_EQ(sceneState.boxGreen, dip) << "frame " << f;
            EXPECT_EQ(sceneState.boxBlue, dip) << "frame " << f;
        }
        if (f == 60) { EXPECT_EQ(sceneState.boxRed, 1.0f); }
    }
    // Phase counts 1-300 in the first cycle: red 99 frames, green 100, blue 101.
    auto count = [&](LONG p) { return std::count(phases.begin(), phases.end(), p); };
    EXPECT_EQ(std::find(phases.begin(), phases.end(), 1) - phases.begin(), 99);
    EXPECT_EQ(count(1), 100);
    EXPECT_EQ(phases[300], 0);  // frame 301 wraps the counter to 0
    EXPECT_EQ(count(2), 101);
    EXPECT_EQ(sceneState.phaseCounter, 0);
    // Later red phases last 100 frames.
    for (int f = 0; f < 100; ++f) {
        analyseSamples(sceneState, nullptr);
        EXPECT_EQ(sceneState.colorPhase, f < 99 ? 0 : 1) << "frame " << f;
    }
}

TEST_F(Analysis, ColourThatStopsRisingFallsUntilItsChannelExceedsIt) {
    // leftHalf = (512 * 16 / 51) / 2 = 80, so red settles at 80 / 255.
    Block mid = constantBlock(16000, 0);
    const float t = 80.0f / 255.0f;
    for (int f = 0; f < 99; ++f) analyseSamples(sceneState, nullptr);
    ASSERT_EQ(sceneState.boxRed, 1.0f);
    ASSERT_EQ(sceneState.colorPhase, 0);
    float red = sceneState.boxRed;
    int falls = 0;
    while (true) {
        analyseSamples(sceneState, mid.data());
        ASSERT_EQ(sceneState.colorPhase, 1);
        if (sceneState.boxRed == t) break;
        EXPECT_EQ(sceneState.boxRed, float(double(red) - 0.02));
        red = sceneState.boxRed;
        ASSERT_LT(++falls, 60);
    }
    // It jumps to t on the first frame that t exceeds the fallen value:
    // 1.0 - 35 * 0.02 is the first below 80 / 255.
    EXPECT_GT(t, red);
    EXPECT_EQ(falls, 35);
    analyseSamples(sceneState, mid.data());
    EXPECT_LT(sceneState.boxRed, t);  // t no longer exceeds it: it falls again
}

}  // namespace
