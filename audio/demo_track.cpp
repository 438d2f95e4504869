// The demo track. Every voice is a function of the frame number alone, so
// the loop is seamless and nothing is kept between calls. The voices are
// laid out so that the visualiser's bands all move: the kick fills the start
// of a beat, the hi-hat the off-beats, the bass and the melody the rest, and
// the melody swells over the eight bars.
#include "audio/demo_track.h"

#include <cmath>

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double beatSeconds = 0.5;
constexpr double rate = demoRate;

// A-minor, F, C, G: one chord a bar, as semitones above A.
constexpr int chordRoots[4] = {0, -4, 3, -2};
constexpr int pentatonic[5] = {0, 3, 5, 7, 10};
constexpr int melodyPattern[16] = {0, 2, 4, 2, 1, 3, 4, 3, 0, 4, 2, 1, 3, 2, 4, 0};

double noise(uint64_t n) {
    uint64_t x = n * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return double(x >> 11) / double(1ull << 53) * 2.0 - 1.0;
}

// 2^(steps / 12) for every step the voices use, worked out once: pow is the
// dearest call of a frame otherwise.
constexpr int lowestStep = -12, highestStep = 36;
struct SemitoneTable {
    double ratio[highestStep - lowestStep + 1];
    SemitoneTable() {
        for (int s = lowestStep; s <= highestStep; ++s) ratio[s - lowestStep] = std::pow(2.0, s / 12.0);
    }
};
const SemitoneTable semitones;

double semitone(double base, int steps) { return base * semitones.ratio[steps - lowestStep]; }

// x mod m for x >= 0 and m a power of two: exact, as fmod is, and cheaper
// (x / m is exact, and for x >= 0 truncating is flooring).
double modPowerOfTwo(double x, double m) { return x - double(int64_t(x / m)) * m; }

void voice(uint64_t frame, double& left, double& right) {
    uint64_t f = frame % demoLoopFrames;
    double t = double(f) / rate;
    int beat = int(t / beatSeconds);
    int bar = beat / 4;
    double inBeat = t - beat * beatSeconds;
    double inEighth = modPowerOfTwo(t, beatSeconds / 2);
    double inSixteenth = modPowerOfTwo(t, beatSeconds / 4);
    int root = chordRoots[bar % 4];

    // Kick: a falling sine on every beat.
    double kickPhase = twoPi * (45.0 * inBeat + 120.0 / 30.0 * (1.0 - std::exp(-30.0 * inBeat)));
    double kick = std::sin(kickPhase) * std::exp(-7.0 * inBeat);

    // Snare on beats 2 and 4: noise and a short tone.
    double snare = 0;
    if (beat % 2 == 1) snare = (0.6 * noise(f) + 0.4 * std::sin(twoPi * 185.0 * inBeat)) * std::exp(-16.0 * inBeat);

    // Hi-hat on the off-beats, bright noise, to the right.
    double hat = 0;
    if (int(t / (beatSeconds / 2)) % 2 == 1) hat = (noise(f) - noise(f + 1)) * 0.5 * std::exp(-55.0 * inEighth);

    // Bass: eighth notes on the chord's root, a soft square.
    double bassFreq = semitone(55.0, root) * ((int(t / (beatSeconds / 2)) % 4 == 3) ? 2.0 : 1.0);
    double bassWave = std::tanh(4.0 * std::sin(twoPi * bassFreq * t));
    double bass = bassWave * (0.35 + 0.65 * std::exp(-5.0 * inEighth));

    // Melody: sixteenths through the pentatonic scale, a triangle, panned
    // to the left and growing louder over the loop.
    int step = int(t / (beatSeconds / 4));
    int note = pentatonic[melodyPattern[step % 16]] + root + ((step / 16) % 2 ? 12 : 0);
    double melFreq = semitone(440.0, note);
    double phase = modPowerOfTwo(melFreq * t, 1.0);
    double tri = 4.0 * std::fabs(phase - 0.5) - 1.0;
    double swell = 0.3 + 0.7 * (double(bar % 8) / 7.0);
    double melody = tri * std::exp(-9.0 * inSixteenth) * swell;

    left = 0.55 * kick + 0.25 * snare + 0.05 * hat + 0.30 * bass + 0.35 * melody;
    right = 0.55 * kick + 0.25 * snare + 0.20 * hat + 0.30 * bass + 0.12 * melody;
}

}  // namespace

void synthesizeDemo(uint64_t first, int16_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        double l, r;
        voice(first + uint64_t(i), l, r);
        // Driven into the soft clip a little, so that loud beats reach the
        // top of the visualiser's range.
        out[i * 2] = int16_t(std::lrint(std::tanh(1.8 * l) * 31000.0));
        out[i * 2 + 1] = int16_t(std::lrint(std::tanh(1.8 * r) * 31000.0));
    }
}
