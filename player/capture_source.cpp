// The source a capture reads, from the pulse server: SDL opens the default
// capture device without saying which source that is (the monitor of the
// default output, through PULSE_SOURCE), so the server is asked which
// source our recording stream is on and what it calls it.
//
// Asked once, when the capture starts, on a main loop of its own that runs
// at most `deadline`; libpulse answers only through callbacks, and the ones
// here copy the answer and nothing else.
#include "player/capture_source.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace {

constexpr auto deadline = std::chrono::seconds(1);

struct Answer {
    uint32_t source = PA_INVALID_INDEX;
    uint32_t stream = 0;  // the newest of ours is the one SDL reads
    std::string description;
};

void takeSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data) {
    auto* a = static_cast<Answer*>(data);
    if (eol || !info) return;
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid || std::atol(pid) != long(getpid())) return;
    if (a->source != PA_INVALID_INDEX && info->index < a->stream) return;
    a->source = info->source;
    a->stream = info->index;
}

void takeSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (!eol && info && info->description) static_cast<Answer*>(data)->description = info->description;
}

struct Session {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + deadline;
    ~Session() {
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
    bool step() {
        return std::chrono::steady_clock::now() < end && pa_mainloop_iterate(loop, 0, nullptr) >= 0 &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
    }
    bool await(pa_operation* op) {
        if (!op) return false;
        bool ok = true;
        while (ok && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            ok = step();
            if (ok) usleep(1000);
        }
        pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }
};

}  // namespace

std::string pulseCaptureSource() {
    Session s;
    if (!s.loop) return "";
    s.context = pa_context_new(pa_mainloop_get_api(s.loop), "tumbra-player capture source");
    if (!s.context || pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return "";
    while (pa_context_get_state(s.context) != PA_CONTEXT_READY) {
        if (!s.step()) return "";
        usleep(1000);
    }
    Answer a;
    if (!s.await(pa_context_get_source_output_info_list(s.context, takeSourceOutput, &a)) ||
        a.source == PA_INVALID_INDEX)
        return "";
    if (!s.await(pa_context_get_source_info_by_index(s.context, a.source, takeSource, &a))) return "";
    return a.description;
}
