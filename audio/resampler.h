// The one rate conversion of the player and the renderer: every sound is
// analysed (and played) at analysisRate, so that the same music gives the
// same picture whatever rate its file has. A sound already at that rate
// never comes here: its samples pass unchanged.
//
// libswresample with its default filter (a windowed sinc, 32 taps, no
// dither), on 32-bit float in every channel of the file, so that the mix to
// stereo comes after it as it does for a file at the analysis rate.
// Limits: the first and last frames are as the filter's edges make them;
// a seek starts the filter again (the frames there are not those of a
// conversion run through from the start).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SwrContext;

inline constexpr int analysisRate = 44100;

struct Resampler {
    SwrContext* swr = nullptr;
    int channels = 0;
    int fromRate = 0;
    bool flushed = false;       // the filter's tail has been taken
    std::vector<float> output;  // converted frames not yet handed on, interleaved
    int64_t outputStart = 0;    // the first of them still to hand on
};

// Converts `channels` channels at `fromRate` to analysisRate; false when
// libswresample cannot (then the reason is in `reason`).
bool startResampler(Resampler& r, int channels, int fromRate, std::string& reason);
void stopResampler(Resampler& r);
// Converts `frames` interleaved frames, appending to r.output; with
// `frames` 0, takes what the filter still holds (the end of the sound).
void resample(Resampler& r, const float* in, int64_t frames);
// Converted frames waiting to be handed on.
inline int64_t resampledFrames(const Resampler& r) {
    return r.channels ? int64_t(r.output.size()) / r.channels - r.outputStart : 0;
}
// Moves up to `frames` of them into `out`: how many.
int64_t takeResampled(Resampler& r, float* out, int64_t frames);
// The frames at analysisRate that `frames` at `rate` last.
int64_t framesAtAnalysisRate(int64_t frames, int rate);
