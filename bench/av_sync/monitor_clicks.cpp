// av_sync_monitor: records a PulseAudio source (the monitor of the sink the
// player plays to) and prints the moment each click left the sink, on the
// steady clock (CLOCK_MONOTONIC), one "click NANOSECONDS" line each.
//
//   av_sync_monitor SOURCE SECONDS
//
// A click is the first sample louder than a quarter of full scale after at
// least 200 ms of quiet. Its moment comes from the stream's own timing: for
// a monitor, PulseAudio's record latency counts from the sink's output (it
// takes the sink's latency off, so it may be negative), and a chunk that was
// peeked but not dropped starts at the read index. So the first frame of a
// chunk left the sink at now - latency. Timing updates are interpolated and
// fetched automatically; the fragment is 2 ms so a chunk is read soon after
// it was captured. Stream: s16le stereo at 44100 Hz, which the bench's null
// sink uses too, so nothing is resampled.
//
// Limits: one channel (left) is looked at; the pulse mainloop is driven
// here, without callbacks, and the program stops after SECONDS.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr int rate = 44100;
constexpr int threshold = 32768 / 4;
constexpr int64_t quietFrames = rate / 5;

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool iterate(pa_mainloop* loop) {
    int ret = 0;
    return pa_mainloop_iterate(loop, 1, &ret) >= 0;
}

int fail(const char* what, pa_context* context) {
    std::fprintf(stderr, "av_sync_monitor: %s: %s\n", what,
                 context ? pa_strerror(pa_context_errno(context)) : "no context");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: av_sync_monitor SOURCE SECONDS\n");
        return 2;
    }
    const char* sourceName = argv[1];
    double seconds = std::atof(argv[2]);

    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "av_sync_monitor");
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail("cannot connect to the sound server", context);
    for (;;) {
        pa_context_state_t s = pa_context_get_state(context);
        if (s == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(s) || !iterate(loop)) return fail("cannot connect to the sound server", context);
    }

    pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
    pa_stream* stream = pa_stream_new(context, "av_sync monitor", &format, nullptr);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(pa_usec_to_bytes(2000, &format));
    auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (!stream || pa_stream_connect_record(stream, sourceName, &attr, flags) < 0)
        return fail("cannot record", context);
    for (;;) {
        pa_stream_state_t s = pa_stream_get_state(stream);
        if (s == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(s) || !iterate(loop)) return fail(sourceName, context);
    }
    std::printf("recording %s\n", sourceName);
    std::fflush(stdout);

    int64_t until = nowNs() + int64_t(seconds * 1e9);
    int64_t quiet = 0;
    double latencySum = 0;
    long latencyCount = 0, clicks = 0;
    while (nowNs() < until) {
        if (!iterate(loop)) return fail("sound server went away", context);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) return fail("cannot read", context);
            if (bytes == 0) break;
            int64_t now = nowNs();
            pa_usec_t latency = 0;
            int negative = 0;
            bool timed = pa_stream_get_latency(stream, &latency, &negative) == 0;
            int64_t startNs = now - (negative ? -int64_t(latency) : int64_t(latency));
            if (timed) {
                latencySum += negative ? -double(latency) : double(latency);
                ++latencyCount;
            }
            if (data && timed) {
                auto* frames = static_cast<const int16_t*>(data);
                size_t count = bytes / 4;
                for (size_t i = 0; i < count; ++i) {
                    int v = std::abs(int(frames[i * 2]));
                    if (v < threshold) {
                        ++quiet;
                        continue;
                    }
                    if (quiet >= quietFrames) {
                        std::printf("click %lld\n", (long long)(startNs + int64_t(i) * 1000000000 / rate));
                        std::fflush(stdout);
                        ++clicks;
                    }
                    quiet = 0;
                }
            } else if (!data) {
                quiet += int64_t(bytes / 4);  // a hole in the stream
            }
            pa_stream_drop(stream);
        }
    }
    std::printf("monitor latency mean %.2f ms over %ld reads, %ld clicks\n",
                latencyCount ? latencySum / double(latencyCount) / 1000.0 : 0.0, latencyCount, clicks);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return 0;
}
