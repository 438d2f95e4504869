// The player's own libpulse playback stream. A thread of its own drives a
// pa_mainloop: it blocks until the server asks for more (every few tens of
// milliseconds with the buffer below), hands frames from the ring over,
// and anchors the listening clock at the frame the stream's timing says is
// leaving the sink now: frames handed over less the stream's latency,
// which the server reports (buffer, sink and device) and libpulse
// interpolates between its automatic timing updates. Nothing is asked
// through introspection.
//
// The buffer: 200 ms in all, of which PulseAudio keeps some 80 ms in the
// sink, as it splits a total latency it may adjust. A smaller one makes the
// server's sink thread and the player wake far more often (SDL's 512-frame
// buffer had the sink at 3 ms); the picture does not need it, since the
// clock follows the stream's timing whatever the buffer. Pause (a cork) and a
// seek (a flush) reach the server at once; a volume step is heard after
// the buffer, since the gain is applied to the frames handed over.
// PULSE_LATENCY_MSEC, as libpulse reads it, sets another total.
//
// Other threads only set a wish and wake the loop; the loop alone calls
// into libpulse while the stream plays. No callbacks: the loop reads the
// context's, the stream's and the operations' states after every wake-up.
// A server that goes away while playing leaves the player on its clock,
// silently, with a message.
#include "player/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "player/controls.h"
#include "player/playback.h"
#include "player/status_line.h"
#include "text/shown_text.h"

namespace {

constexpr pa_usec_t totalLatencyUs = 200000;
constexpr int64_t setUpNs = 5000000000;  // connecting, a stream's start, a last drain
constexpr int64_t hungryWaitUs = 10000;  // the ring had nothing for the server: look again

struct PulseOutput {
    pa_mainloop* loop = nullptr;
    std::atomic<pa_mainloop*> wakeable{nullptr};  // the loop, for other threads' wishes
    std::atomic<bool> playing{false};             // open, and the server not lost
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    int rate = 44100;
    std::thread thread;
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> corkWanted{false};
    std::atomic<bool> renameAsked{false};
    std::mutex nameLock;
    std::string name;         // asked for last (nameLock)
    std::mutex feedLock;      // the hand-over against a drop by the producer
    bool flushAsked = false;  // feedLock
    // The loop's own.
    bool corked = false;
    bool lost = false;
    pa_operation* drain = nullptr;
    bool drained = false;
    std::string sinkName;
};

PulseOutput out;

// One pass of the loop, waiting at most `timeoutUs` (-1: until something
// happens or the loop is woken). False when the loop cannot go on.
bool step(int64_t timeoutUs) {
    if (pa_mainloop_prepare(out.loop, int(std::min<int64_t>(timeoutUs, INT32_MAX))) < 0) return false;
    if (pa_mainloop_poll(out.loop) < 0) return false;
    return pa_mainloop_dispatch(out.loop) >= 0;
}

bool contextGood() { return out.context && PA_CONTEXT_IS_GOOD(pa_context_get_state(out.context)); }
bool streamGood() { return out.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(out.stream)); }

std::string reason(const char* what) {
    std::string r = what;
    if (out.context && pa_context_errno(out.context) != PA_OK)
        r += std::string(": ") + pa_strerror(pa_context_errno(out.context));
    return r;
}

void forget(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

bool connectContext(std::string& error) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tumbra");
    out.context = pa_context_new_with_proplist(pa_mainloop_get_api(out.loop), "Tumbra", props);
    pa_proplist_free(props);
    if (!out.context) {
        error = "libpulse made no context";
        return false;
    }
    if (pa_context_connect(out.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        error = reason("no sound server");
        return false;
    }
    const int64_t until = monotonicNs() + setUpNs;
    for (;;) {
        pa_context_state_t s = pa_context_get_state(out.context);
        if (s == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(s)) {
            error = reason("no sound server");
            return false;
        }
        const int64_t left = until - monotonicNs();
        if (left <= 0 || !step(left / 1000)) {
            error = "the sound server did not answer";
            return false;
        }
    }
}

bool connectStream(std::string& error) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(out.rate), 2};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    std::string name;
    {
        std::lock_guard<std::mutex> lock(out.nameLock);
        name = out.name;
        out.renameAsked = false;
    }
    out.stream = pa_stream_new_with_proplist(out.context, name.c_str(), &format, nullptr, props);
    pa_proplist_free(props);
    if (!out.stream) {
        error = reason("the sound server refused a stream");
        return false;
    }
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's choice where not set
    attr.tlength = uint32_t(pa_usec_to_bytes(totalLatencyUs, &format));
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(out.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        error = reason("the sound server refused a stream");
        return false;
    }
    const int64_t until = monotonicNs() + setUpNs;
    for (;;) {
        pa_stream_state_t s = pa_stream_get_state(out.stream);
        if (s == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(s) || !contextGood()) {
            error = reason("the sound server refused a stream");
            return false;
        }
        const int64_t left = until - monotonicNs();
        if (left <= 0 || !step(left / 1000)) {
            error = "the sound server did not start the stream";
            return false;
        }
    }
    const char* sink = pa_stream_get_device_name(out.stream);
    out.sinkName = sink ? sink : "";
    out.corked = false;
    out.drained = false;
    {
        std::lock_guard<std::mutex> lock(playback.clockLock);
        playback.rate = out.rate;
    }
    const uint64_t c = playback.consumed.load();
    anchorClock(monotonicNs(), c, c);
    return true;
}

void disconnectStream() {
    forget(out.drain);
    out.drain = nullptr;
    if (out.stream) {
        pa_stream_disconnect(out.stream);
        pa_stream_unref(out.stream);
    }
    out.stream = nullptr;
}

// The clock at the frame leaving the sink now: frames handed over less the
// stream's latency. While corked, waiting for the server to start (a sink
// may take its time: an idle null sink sleeps up to 2 s) or after an
// underrun it stands, and at no frame the server has not yet read, since
// libpulse's interpolation runs on from its last timing then. The stream
// is not monotonic for the same reason: a time interpolated past what was
// played must go back once the server's timing says so, or the picture
// would lead the sound by the whole buffer after a slow start.
void anchorAtStream() {
    pa_usec_t latency = 0;
    int negative = 0;
    const uint64_t handed = playback.consumed.load();
    if (pa_stream_get_latency(out.stream, &latency, &negative) != 0) return;  // no timing yet
    const int64_t now = monotonicNs();
    const pa_timing_info* timing = pa_stream_get_timing_info(out.stream);
    const pa_sample_spec* format = pa_stream_get_sample_spec(out.stream);
    const uint64_t behind = negative ? 0 : uint64_t(pa_usec_to_bytes(latency, format) / 4);
    uint64_t frame = handed > behind ? handed - behind : 0;
    const bool moving = timing && timing->playing && !out.corked;
    if (timing && !timing->playing) {
        const int64_t queued = (timing->write_index - timing->read_index) / 4;
        if (queued > 0) frame = std::min(frame, handed > uint64_t(queued) ? handed - uint64_t(queued) : 0);
    }
    anchorClock(now, frame, moving ? handed : frame);
}

// Hands over what the server has room for; true when it wanted more than
// the ring had.
bool feed() {
    std::lock_guard<std::mutex> lock(out.feedLock);
    if (out.flushAsked) {
        forget(pa_stream_flush(out.stream, nullptr, nullptr));
        out.flushAsked = false;
        // The frames held were dropped: the clock stands until the server's
        // timing says where the new ones are.
        const uint64_t h = heardFrame(monotonicNs());
        anchorClock(monotonicNs(), h, h);
    }
    bool hungry = false;
    for (;;) {
        const size_t room = pa_stream_writable_size(out.stream);
        if (room == size_t(-1) || room < 4) break;
        const uint64_t c = playback.consumed.load(std::memory_order_relaxed);
        const uint64_t w = playback.written.load(std::memory_order_acquire);
        if (w <= c) {
            hungry = !playback.producerDone;  // at the end the drain is what comes next
            break;
        }
        void* data = nullptr;
        size_t bytes = std::min<size_t>(room, size_t(w - c) * 4);
        if (pa_stream_begin_write(out.stream, &data, &bytes) < 0 || !data || bytes < 4) break;
        const uint64_t take = std::min<uint64_t>(bytes / 4, w - c);
        readFrames(c, static_cast<int16_t*>(data), take);
        if (pa_stream_write(out.stream, data, size_t(take) * 4, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        playback.consumed.store(c + take, std::memory_order_release);
    }
    noteConsumed();
    return hungry;
}

// The last frames are played out (the server plays a short stream too);
// once it has, the clock stands at the last frame, so the player ends.
void drainAtTheEnd() {
    if (!out.drain && !out.drained && playback.producerDone && playback.consumed.load() == playback.written.load() &&
        playback.written.load() > 0)
        out.drain = pa_stream_drain(out.stream, nullptr, nullptr);
    if (out.drain && pa_operation_get_state(out.drain) != PA_OPERATION_RUNNING) {
        forget(out.drain);
        out.drain = nullptr;
        out.drained = true;
        const uint64_t c = playback.consumed.load();
        anchorClock(monotonicNs(), c, c);
    }
}

void takeWishes() {
    const bool cork = out.corkWanted.load();
    if (cork != out.corked) {
        forget(pa_stream_cork(out.stream, cork ? 1 : 0, nullptr, nullptr));
        out.corked = cork;
    }
    if (out.renameAsked.exchange(false)) {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(out.nameLock);
            name = out.name;
        }
        forget(pa_stream_set_name(out.stream, name.c_str(), nullptr, nullptr));
    }
}

// From here on the clock paces playback, as with no device.
void fallBackToClock() {
    out.lost = true;
    out.playing = false;
    playerMessage("tumbra-player: %s; playing silently (as with --no-audio)",
                  text::terminalText(reason("lost the sound server")).c_str());
    playback.usesDevice = false;
    restartClock(out.rate);
    reapplyPause();
    noteConsumed();
}

void play() {
    bool hungry = false;
    while (!out.stopAsked) {
        if (!step(hungry ? hungryWaitUs : -1) || !contextGood() || !streamGood()) {
            if (!out.stopAsked) fallBackToClock();
            return;
        }
        takeWishes();
        hungry = feed();
        drainAtTheEnd();
        if (!out.drained) anchorAtStream();
    }
}

void startThread() {
    out.stopAsked = false;
    out.thread = std::thread(play);
}

void stopThread() {
    if (!out.thread.joinable()) return;
    out.stopAsked = true;
    pa_mainloop_wakeup(out.loop);
    out.thread.join();
}

// A wish taken by the loop on its next pass, or by the next thread started.
void wake() {
    if (pa_mainloop* loop = out.wakeable.load()) pa_mainloop_wakeup(loop);
}

}  // namespace

bool openPulsePlayback(int rate, const std::string& name, std::string& error) {
    closePulsePlayback();
    out.rate = rate;
    out.lost = false;
    out.corkWanted = false;
    {
        std::lock_guard<std::mutex> lock(out.nameLock);
        out.name = name;
    }
    out.loop = pa_mainloop_new();
    if (!out.loop) {
        error = "libpulse made no main loop";
        return false;
    }
    out.wakeable = out.loop;
    if (!connectContext(error) || !connectStream(error)) {
        closePulsePlayback();
        return false;
    }
    out.playing = true;
    startThread();
    return true;
}

bool pulsePlaybackOpen() { return out.playing; }

void closePulsePlayback() {
    out.playing = false;
    stopThread();
    disconnectStream();
    if (out.context) {
        pa_context_disconnect(out.context);
        pa_context_unref(out.context);
    }
    out.context = nullptr;
    out.wakeable = nullptr;
    if (out.loop) pa_mainloop_free(out.loop);
    out.loop = nullptr;
}

bool reopenPulsePlayback(int rate, std::string& error) {
    stopThread();
    if (out.lost || !streamGood()) {
        out.playing = false;
        error = reason("lost the sound server");
        return false;
    }
    // What the server holds plays out at the old rate first.
    pa_operation* op = pa_stream_drain(out.stream, nullptr, nullptr);
    const int64_t until = monotonicNs() + setUpNs;
    while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && streamGood() && monotonicNs() < until &&
           !playback.stopping)
        if (!step(50000)) break;
    forget(op);
    disconnectStream();
    out.rate = rate;
    if (!connectStream(error)) {
        out.playing = false;
        return false;
    }
    if (out.corkWanted) {
        forget(pa_stream_cork(out.stream, 1, nullptr, nullptr));
        out.corked = true;
    }
    startThread();
    return true;
}

void pausePulsePlayback(bool paused) {
    out.corkWanted = paused;
    wake();
}

void dropPulseQueue() {
    {
        std::lock_guard<std::mutex> lock(out.feedLock);
        playback.written.store(playback.consumed.load());
        out.flushAsked = true;
    }
    wake();
}

void renamePulseStream(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(out.nameLock);
        if (out.name == name) return;
        out.name = name;
    }
    out.renameAsked = true;
    wake();
}

std::string pulseSinkName() { return out.sinkName; }
