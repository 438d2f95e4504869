// How much later the sound server plays a frame than SDL's callback model
// says. SDL 2 does not report the server's own latency, so when it plays
// through PulseAudio (or PipeWire's pulse layer) a thread of ours asks the
// server directly: our stream's sink input (found by our process id) tells
// how long its buffer and the sink's take to play. The frame being heard is
// then the frames handed over less that much; the difference from the
// model's frame at the same moment, as time, is the server delay the clock
// applies (the median of the last few answers, so that an answer caught
// between SDL's hand-over and the server's receipt does not move it).
//
// The thread asks every 50 ms at first, then every 250 ms (the latency
// moves when other streams come and go). Answers taken while the device
// is running dry are left out: SDL plays silence then, and the server's
// queue says nothing about our frames. With no pulse server, or none that
// lists our stream, the delay stays 0 and the model stands.
//
// libpulse's introspection answers only through a callback; the one here
// copies the answer and nothing else.
#include "player/server_latency.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "player/playback.h"

namespace {

constexpr int windowSize = 9;
constexpr int quickAnswers = 20;
constexpr auto quickPeriod = std::chrono::milliseconds(50);
constexpr auto steadyPeriod = std::chrono::milliseconds(250);
// Beyond what the clock's anchors reach back.
constexpr int64_t implausibleNs = 600000000;

struct Answer {
    bool found;
    uint32_t index;
    pa_usec_t latencyUs;
    uint64_t consumed;
    uint64_t written;
    int64_t atNs;
};

std::thread watcher;
std::mutex stopLock;
std::condition_variable stopped;
bool stopAsked = false;
pa_mainloop* loop = nullptr;  // set before the thread starts, freed after it ends

void takeSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    auto* a = static_cast<Answer*>(data);
    if (eol || !info || info->corked) return;
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid || std::atol(pid) != long(getpid())) return;
    // The newest stream is the one SDL plays to now.
    if (a->found && info->index < a->index) return;
    a->found = true;
    a->index = info->index;
    a->latencyUs = info->buffer_usec + info->sink_usec;
    a->consumed = playback.consumed.load();
    a->written = playback.written.load();
    a->atNs = monotonicNs();
}

bool stopRequested() {
    std::lock_guard<std::mutex> lock(stopLock);
    return stopAsked;
}

// Runs the loop until the operation is done; false when the context failed
// or we are stopping.
bool await(pa_context* context, pa_operation* op) {
    bool ok = true;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (stopRequested() || pa_mainloop_iterate(loop, 1, nullptr) < 0 ||
            !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            ok = false;
            break;
        }
    }
    pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

bool connect(pa_context* context) {
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
        pa_context_state_t s = pa_context_get_state(context);
        if (s == PA_CONTEXT_READY) return true;
        if (!PA_CONTEXT_IS_GOOD(s) || stopRequested() || pa_mainloop_iterate(loop, 1, nullptr) < 0) return false;
    }
}

void watch() {
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tumbra-player latency");
    if (!context) return;
    if (connect(context)) {
        int64_t window[windowSize];
        int filled = 0, next = 0, answers = 0;
        uint32_t stream = PA_INVALID_INDEX;
        for (;;) {
            Answer a{};
            pa_operation* op = pa_context_get_sink_input_info_list(context, takeSinkInput, &a);
            if (!op || !await(context, op)) break;
            int rate = currentRate();
            if (a.found && a.written >= a.consumed + 2 * blockFrames && rate > 0) {
                if (a.index != stream) filled = next = 0;  // a new stream: older answers are of another
                stream = a.index;
                int64_t heard = int64_t(a.consumed) - int64_t(a.latencyUs) * rate / 1000000;
                int64_t delayNs = (deviceModelFrame(a.atNs) - heard) * 1000000000 / rate;
                if (delayNs > -implausibleNs && delayNs < implausibleNs) {
                    window[next] = delayNs;
                    next = (next + 1) % windowSize;
                    filled = std::min(filled + 1, windowSize);
                    int64_t sorted[windowSize];
                    std::copy(window, window + filled, sorted);
                    std::nth_element(sorted, sorted + filled / 2, sorted + filled);
                    setServerDelay(sorted[filled / 2]);
                    ++answers;
                }
            }
            std::unique_lock<std::mutex> lock(stopLock);
            if (stopped.wait_for(lock, answers < quickAnswers ? quickPeriod : steadyPeriod, [] { return stopAsked; }))
                break;
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
}

}  // namespace

void startServerLatency() {
    if (watcher.joinable()) return;
    loop = pa_mainloop_new();
    if (!loop) return;
    stopAsked = false;
    watcher = std::thread(watch);
}

void stopServerLatency() {
    if (!watcher.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(stopLock);
        stopAsked = true;
    }
    stopped.notify_all();
    pa_mainloop_wakeup(loop);
    watcher.join();
    pa_mainloop_free(loop);
    loop = nullptr;
}
