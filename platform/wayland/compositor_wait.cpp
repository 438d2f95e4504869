// Waiting on the compositor without letting it hold the program, as
// platform/x11/server_wait.h does on an X server: poll() on the display's
// socket with a short timeout, looking at the main task's stop request
// between polls. A compositor that is only slow is waited for as long as it
// takes; once a stop is pending it has a short grace to answer, then the
// wait gives up and the connection counts as lost.
//
// The events read meanwhile are dispatched (their listeners fill the
// records and the event queue), so nothing that came is dropped.
//
// LIMITATIONS
//   - The stop is looked at every 50 ms while the compositor is silent.
//   - A stop taken by the program before the compositor went silent is not
//     pending any more; a wait then holds until the next stop.
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/exec/exec_internal.h"
#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto grace = std::chrono::milliseconds(300);
constexpr int stopLookMs = 50;

void syncDone(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener syncListener = {syncDone};

// Reads what the socket holds after waiting up to `timeoutMs` for it;
// false when the connection broke.
bool readSocket(int timeoutMs) {
    while (wl_display_prepare_read(display) != 0)
        if (wl_display_dispatch_pending(display) < 0) return false;
    if (!flushRequests()) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0) {
        if (wl_display_read_events(display) != 0) return false;
        if (fd.revents & (POLLHUP | POLLERR)) {
            compositorHungUp();
            return false;
        }
        return true;
    }
    wl_display_cancel_read(display);
    return true;
}
}  // namespace

bool awaitCompositor(const bool& done) {
    if (!display || connectionGone()) return false;
    Clock::time_point stopSeen{};
    for (;;) {
        if (wl_display_dispatch_pending(display) < 0 || connectionGone()) return false;
        if (done) return true;
        if (stopSeen == Clock::time_point{} && breakPending()) stopSeen = Clock::now();
        if (stopSeen != Clock::time_point{} && Clock::now() - stopSeen >= grace) {
            giveUpConnection();
            return false;
        }
        if (!readSocket(stopLookMs)) {
            connectionGone();
            return false;
        }
    }
}

bool roundTrip() {
    if (!display || connectionGone()) return false;
    bool done = false;
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, &done);
    const bool answered = awaitCompositor(done);
    wl_callback_destroy(sync);
    return answered;
}

bool flushRequests() {
    if (wl_display_flush(display) >= 0 || errno == EAGAIN) return true;
    // libwayland leaves EPIPE, the compositor gone, for a read to find and
    // sets no error for it; a wait that stopped here would never read, so
    // the connection ends here.
    if (errno == EPIPE) compositorHungUp();
    else connectionGone();
    return false;
}

void readArrived() {
    if (!display || connectionGone()) return;
    if (!readSocket(0) || wl_display_dispatch_pending(display) < 0) connectionGone();
}

}  // namespace wayland_backend
