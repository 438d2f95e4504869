// Waiting, waking and the queue of neutral records.
//
// libwayland hands each event to its listener (seat.cpp, windows.cpp),
// which puts what the program needs in `queued`; a poll takes the next
// record, reading what has arrived first when the queue is empty. A wait
// blocks in poll() on the display's socket and the wake's eventfd
// (platform/window_system_common.h), so a wake from another thread (or a signal
// handler) never goes through the compositor, and no longer than until the
// next key repeat is due. Events that libwayland already read (while a
// present or a round trip read the socket) are dispatched before the wait
// sleeps, so none is slept over.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

std::deque<WindowSystemEvent> queued;

namespace {
using Clock = std::chrono::steady_clock;
Clock::time_point startTime = Clock::now();

// The wait's limit: the caller's, or sooner when a key repeat is due.
int limitFor(int timeoutMs) {
    const int repeat = millisecondsToRepeat();
    if (repeat < 0) return timeoutMs;
    return timeoutMs < 0 ? repeat : std::min(timeoutMs, repeat);
}
}  // namespace

bool windowSystemStartEvents() {
    if (!windowWakeStart()) return false;
    startTime = Clock::now();
    return true;
}

void windowSystemStopEvents() {
    queued.clear();
    windowWakeStop();
}

bool windowSystemPollEvent(WindowSystemEvent* event) {
    if (!display || connectionGone()) {
        queued.clear();
        return false;
    }
    if (queued.empty()) {
        readArrived();
        queueRepeats();
    }
    if (queued.empty()) return false;
    *event = queued.front();
    queued.pop_front();
    return true;
}

bool windowSystemWaitForEvent(int timeoutMs) {
    if (!display || connectionGone()) {
        // Only wakes can come now; the compositor is not asked again.
        windowWakeWaitAlone(timeoutMs);
        return false;
    }
    if (!queued.empty() || millisecondsToRepeat() == 0 || windowWakeGiven()) return true;
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            connectionGone();
            return false;
        }
        if (!queued.empty()) return true;
    }
    // Requests still in libwayland's buffer may be what the answer waits for.
    if (!flushRequests()) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {windowWakeFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, limitFor(timeoutMs));
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(display) != 0) {
            connectionGone();
            return false;
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            wl_display_dispatch_pending(display);
            compositorHungUp();
            return false;
        }
    } else {
        wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) connectionGone();
    return ready > 0 || !queued.empty() || millisecondsToRepeat() == 0;
}

void windowSystemClearWake() { windowWakeClear(); }

void windowSystemWake() { windowWakeGive(); }

uint64_t windowSystemMilliseconds() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime).count());
}

}  // namespace wayland_backend
