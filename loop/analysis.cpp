// Sound analysis: one block of 512 big-endian stereo frames into the bands,
// the level peak, the spin and the box colours of the scene state.
//
// Loudness is integer arithmetic with truncating divisions by fixed divisors;
// the spin and the colours are single precision, stepped by the double
// constants below, so that the values match frame for frame wherever it runs.
#include "loop/analysis.h"

#include "host/host_link.h"
#include "state/scene_state.h"

namespace {

// Frames 0-199, 200-399 and 400-511.
constexpr int segmentStart[4] = {0, 200, 400, int(sampleBlockFrames)};

constexpr double colourStep = 0.02;
constexpr double colourMax = 1.0;

inline int sampleMagnitude(const UBYTE* p) {
    int v = WORD(readBE16(p));
    return (v < 0 ? -v : v) / 1000;  // -32768 gives 32, like 32767
}

// One loop per segment keeps the inner loop free of branches.
inline void sumSegment(const UBYTE* block, int from, int to, LONG& left, LONG& right) {
    LONG l = 0, r = 0;
    for (int i = from; i < to; ++i) {
        l += sampleMagnitude(block + i * 4);
        r += sampleMagnitude(block + i * 4 + 2);
    }
    left = l;
    right = r;
}

inline void riseColour(float& c) {
    c = float(double(c) + colourStep);
    if (c > colourMax) c = float(colourMax);
}

inline void followColour(float& c, LONG half) {
    float t = float(half) / 255.0f;
    if (t > c) c = t;
    else c = float(double(c) - colourStep);
}

}  // namespace

void analyseSamples(SceneState& s, const UBYTE* block) {
    LONG leftSums[3] = {0, 0, 0};
    LONG rightSums[3] = {0, 0, 0};

    if (block) {
        for (int seg = 0; seg < 3; ++seg)
            sumSegment(block, segmentStart[seg], segmentStart[seg + 1], leftSums[seg], rightSums[seg]);
    }
    LONG leftTotal = leftSums[0] + leftSums[1] + leftSums[2];
    LONG rightTotal = rightSums[0] + rightSums[1] + rightSums[2];
    for (int seg = 0; seg < 3; ++seg) {
        s.leftBands[seg] = ULONG(leftSums[seg] / 100);
        s.rightBands[seg] = ULONG(rightSums[seg] / 100);
    }

    LONG leftPart = leftTotal / 51;
    LONG rightPart = rightTotal / 51;
    LONG level = (leftPart + rightPart) / 4;
    LONG leftHalf = leftPart / 2;
    LONG rightHalf = rightPart / 2;

    if (s.flipCooldown > 0) --s.flipCooldown;

    if (level > s.levelPeak) {
        s.levelPeak = level;
        s.spinSpeed = float(level / 5) + 1.0f;
        // The halves never exceed 160, so the rotation never reverses; the
        // rule is kept so that the cool-down keeps its meaning.
        if (s.flipCooldown == 0 && (leftHalf > 199 || rightHalf > 199)) {
            s.spinDirection = s.spinDirection ? 0 : 1;
            s.flipCooldown = 35;
        }
    } else {
        s.levelPeak = s.levelPeak - 2;
        s.spinSpeed = float(s.levelPeak / 20) + 1.0f;
    }

    if (s.autoSpin != 0) {
        if (s.spinDirection != 0) s.spinAngle = s.spinAngle + s.spinSpeed;
        else s.spinAngle = s.spinAngle - s.spinSpeed;
        if (s.spinAngle > 359.0f) s.spinAngle = s.spinAngle - 360.0f;
        if (s.spinAngle < 0.0f) s.spinAngle = s.spinAngle + 360.0f;
    }

    s.phaseCounter = s.phaseCounter + 1;
    if (s.phaseCounter > 300) s.phaseCounter = 0;
    s.colorPhase = s.phaseCounter < 100 ? 0 : s.phaseCounter < 200 ? 1 : 2;

    switch (s.colorPhase) {
    case 0:
        riseColour(s.boxRed);
        followColour(s.boxGreen, leftHalf);
        followColour(s.boxBlue, rightHalf);
        break;
    case 1:
        riseColour(s.boxGreen);
        followColour(s.boxRed, leftHalf);
        followColour(s.boxBlue, rightHalf);
        break;
    default:
        riseColour(s.boxBlue);
        followColour(s.boxRed, leftHalf);
        followColour(s.boxGreen, rightHalf);
        break;
    }
    if (s.boxRed > colourMax) s.boxRed = float(colourMax);
    if (s.boxGreen > colourMax) s.boxGreen = float(colourMax);
    if (s.boxBlue > colourMax) s.boxBlue = float(colourMax);
}

void analyseSoundBlock() { analyseSamples(sceneState, currentSampleBlock()); }
