// The rate conversion to the analysis rate, through libswresample.
#include "audio/resampler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// Input and output share one layout and sample format, so only the rate changes. After a failure
// `channels` is still 0 and `swr` null, so the other calls find nothing to convert or hand on.
bool startResampler(Resampler& r, int channels, int fromRate, std::string& reason) {
    stopResampler(r);
    // Must come after the stop, or the old context's pointer would be lost unfreed.
    r = Resampler{};
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    int error = swr_alloc_set_opts2(&r.swr, &layout, AV_SAMPLE_FMT_FLT, analysisRate, &layout, AV_SAMPLE_FMT_FLT,
                                    fromRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (error >= 0) error = swr_init(r.swr);
    if (error < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof text);
        reason = std::string("cannot convert its rate: ") + text;
        swr_free(&r.swr);
        return false;
    }
    r.channels = channels;
    r.fromRate = fromRate;
    return true;
}

void stopResampler(Resampler& r) {
    if (r.swr) swr_free(&r.swr);
    r.swr = nullptr;
}

void resample(Resampler& r, const float* in, int64_t frames) {
    if (!r.swr || (frames == 0 && r.flushed)) return;
    if (frames == 0) r.flushed = true;
    // What is handed on already goes, so that the buffer stays small.
    if (r.outputStart > 0) {
        // `outputStart` counts frames and the vector floats: 100 stereo frames erase 200 floats.
        r.output.erase(r.output.begin(), r.output.begin() + r.outputStart * r.channels);
        r.outputStart = 0;
    }
    // An upper bound that includes what the filter holds; the buffer grows by it and is trimmed
    // below to what came.
    const int room = swr_get_out_samples(r.swr, int(frames));
    if (room <= 0) return;
    const size_t have = r.output.size();
    r.output.resize(have + size_t(room) * size_t(r.channels));
    auto* to = reinterpret_cast<uint8_t*>(r.output.data() + have);
    const auto* from = reinterpret_cast<const uint8_t*>(in);
    // Null input makes swr give up its tail. An error returns a negative count, which appends
    // nothing.
    const int got = swr_convert(r.swr, &to, room, frames ? &from : nullptr, int(frames));
    r.output.resize(have + size_t(std::max(got, 0)) * size_t(r.channels));
}

int64_t takeResampled(Resampler& r, float* out, int64_t frames) {
    const int64_t n = std::min(frames, resampledFrames(r));
    if (n <= 0) return 0;
    std::memcpy(out, r.output.data() + r.outputStart * r.channels, size_t(n) * size_t(r.channels) * sizeof(float));
    // The samples stay in place until the next resample() erases them.
    r.outputStart += n;
    return n;
}

int64_t framesAtAnalysisRate(int64_t frames, int rate) {
    if (rate <= 0 || rate == analysisRate) return frames;
    // Rounds to nearest, in 128 bits so the product cannot overflow: 100 frames at 48000 last
    // 91.875, giving 92.
    return int64_t((__int128(frames) * analysisRate + rate / 2) / rate);
}
