// The built-in demo track: synthesized on the fly, 44.1 kHz stereo, a loop
// of eight bars at 120 beats a minute (kick, snare, hi-hat, bass, melody).
#pragma once

#include <cstdint>

constexpr int demoRate = 44100;
constexpr uint64_t demoLoopFrames = uint64_t(demoRate) / 2 * 32;  // 32 beats

// Fills `count` interleaved frames starting at frame `first` of the track;
// the same frame always gives the same samples.
void synthesizeDemo(uint64_t first, int16_t* out, int count);
