// Waiting, waking and X events as the window system's neutral records.
//
// A wait blocks in poll() on the X connection and the common wake's eventfd
// (window_system_common.h), so a wake from another thread (or a signal
// handler) never goes through the server. Events that xcb has already read
// off the socket (while it waited for a reply, say) are not seen by poll():
// a wait takes such an event and holds it for the next poll instead of
// sleeping over it.
//
// Each poll gives one record, in the server's order. A key press that types
// text gives its Key record and then Text records (one per 31 bytes of
// UTF-8), kept in a small queue between polls. The modifiers are read when
// the record is made. Nothing in a poll waits for the server except the
// one round trip that finds where a window went on the desktop when it was
// configured (a window manager's frame makes the event's own coordinates
// relative to the frame), and that one ends on a stop (server_wait.h).
//
// A window destroyed by another client comes out as a close request, with
// one line on stderr; the errors of requests already on their way about it
// are not reported.
//
// LIMITATIONS
//   - Buttons 6 and 7 (sideways scrolling) are ignored; buttons 8 and up
//     are WindowSystemButton::Other.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/x11/x11_window_system.h"
#include "platform/xkb/xkb_keys.h"

namespace x11_backend {

LeftPress lastLeftPress;

namespace {
// An event xcb had queued when a wait began.
xcb_generic_event_t* heldEvent = nullptr;
// Records made from one X event beyond the first (the text of a key).
std::deque<WindowSystemEvent> pending;
// Our window with the keyboard focus, 0 when none has it.
xcb_window_t focusWindow = 0;
bool leftButtonDown = false;
// Where each window was last reported on the desktop.
struct Place {
    xcb_window_t id;
    int x, y;
};
std::vector<Place> places;

using Clock = std::chrono::steady_clock;
Clock::time_point startTime = Clock::now();

void dropQueued() {
    std::free(heldEvent);
    heldEvent = nullptr;
    pending.clear();
}

// Input for a window: the one the event names, or the one with the focus.
void input(WindowSystemEvent* out, WindowSystemEventKind kind, xcb_window_t id) {
    out->kind = kind;
    out->window = windowOf(id);
    if (!out->window) out->focus = windowOf(focusWindow);
    out->modifiers = keyboardModifiers() | (leftButtonDown ? windowSystemLeftButton : 0u);
}

// The pointer's state before the event, as the server gives it with every
// input event; a button's own press or release then changes it.
void notePointerState(uint16_t state) { leftButtonDown = (state & XCB_BUTTON_MASK_1) != 0; }

void describeKey(const xcb_key_press_event_t* key, bool down, WindowSystemEvent* out) {
    notePointerState(key->state);
    std::string text;
    keyboardDescribeKey(key, down, out, &text);
    input(out, WindowSystemEventKind::Key, key->event);
    xkb_keys::appendTextRecords(text, *out, &pending);
}

void describeButton(const xcb_button_press_event_t* b, bool down, WindowSystemEvent* out) {
    notePointerState(b->state);
    if (b->detail == 1) leftButtonDown = down;
    if (b->detail == 1 && down) lastLeftPress = {b->root_x, b->root_y, b->time};
    switch (b->detail) {
    case 4:
    case 5:
        if (!down) return;
        input(out, WindowSystemEventKind::Wheel, b->event);
        out->notches = b->detail == 4 ? 1 : -1;
        return;
    case 6:
    case 7: return;
    default: break;
    }
    input(out, WindowSystemEventKind::Button, b->event);
    out->down = down;
    out->button = b->detail == 1   ? WindowSystemButton::Left
                  : b->detail == 2 ? WindowSystemButton::Middle
                  : b->detail == 3 ? WindowSystemButton::Right
                                   : WindowSystemButton::Other;
    out->x = b->event_x;
    out->y = b->event_y;
}

void describeConfigure(const xcb_configure_notify_event_t* c, WindowSystemEvent* out) {
    WindowSystemWindow* w = windowOf(c->window);
    if (!w || c->event != c->window || w->gone) return;
    xcb_generic_error_t* error = nullptr;
    auto* at = replyTo<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates(connection, idOf(w), screen->root, 0, 0), &error);
    std::free(error);
    if (!at) return;  // the window is gone already (or the server): nothing moved
    const int x = at->dst_x, y = at->dst_y;
    std::free(at);
    std::erase_if(places, [](const Place& p) { return !windowOf(p.id); });
    Place* known = nullptr;
    for (Place& p : places)
        if (p.id == idOf(w)) known = &p;
    if (known && known->x == x && known->y == y) return;
    if (known) *known = {idOf(w), x, y};
    else places.push_back({idOf(w), x, y});
    out->kind = WindowSystemEventKind::Moved;
    out->window = w;
    out->x = x;
    out->y = y;
}

void describeClientMessage(const xcb_client_message_event_t* m, WindowSystemEvent* out) {
    WindowSystemWindow* w = windowOf(m->window);
    if (!w || m->format != 32 || m->type != atom("WM_PROTOCOLS")) return;
    if (m->data.data32[0] != atom("WM_DELETE_WINDOW")) return;
    out->kind = WindowSystemEventKind::CloseRequest;
    out->window = w;
}

void describeFocus(const xcb_focus_in_event_t* f, bool in) {
    // Focus moving inside our window, or following the pointer, is no
    // change of the window that has the keyboard.
    if (f->detail == XCB_NOTIFY_DETAIL_INFERIOR || f->detail == XCB_NOTIFY_DETAIL_POINTER) return;
    if (in) {
        focusWindow = windowOf(f->event) ? f->event : 0;
        return;
    }
    if (focusWindow == f->event) focusWindow = 0;
    keyboardForgetKeysDown();
}

// Our window destroyed by another client (xdotool windowclose, a killed
// parent): the program is asked to stop as by the close button, once, with
// one line on why; nothing more is asked about the window.
void describeDestroy(const xcb_destroy_notify_event_t* d, WindowSystemEvent* out) {
    WindowSystemWindow* w = windowOf(d->window);
    if (!w || w->gone) return;
    w->gone = true;
    forgetResource(idOf(w));
    std::fprintf(stderr, "tumbra: the window was destroyed by another X client; stopping\n");
    out->kind = WindowSystemEventKind::CloseRequest;
    out->window = w;
}

void describe(const xcb_generic_event_t* e, WindowSystemEvent* out) {
    *out = WindowSystemEvent{};
    if (e->response_type == 0) {
        reportProtocolError(reinterpret_cast<const xcb_generic_error_t*>(e));
        return;
    }
    if (keyboardHandleXkbEvent(e)) return;
    switch (e->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        describeKey(reinterpret_cast<const xcb_key_press_event_t*>(e), (e->response_type & 0x7f) == XCB_KEY_PRESS, out);
        break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
        describeButton(reinterpret_cast<const xcb_button_press_event_t*>(e),
                       (e->response_type & 0x7f) == XCB_BUTTON_PRESS, out);
        break;
    case XCB_MOTION_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e);
        notePointerState(m->state);
        input(out, WindowSystemEventKind::Motion, m->event);
        out->x = m->event_x;
        out->y = m->event_y;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: describeConfigure(reinterpret_cast<const xcb_configure_notify_event_t*>(e), out); break;
    case XCB_DESTROY_NOTIFY: describeDestroy(reinterpret_cast<const xcb_destroy_notify_event_t*>(e), out); break;
    case XCB_CLIENT_MESSAGE: describeClientMessage(reinterpret_cast<const xcb_client_message_event_t*>(e), out); break;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT:
        describeFocus(reinterpret_cast<const xcb_focus_in_event_t*>(e), (e->response_type & 0x7f) == XCB_FOCUS_IN);
        break;
    default: break;
    }
}
}  // namespace

bool windowSystemStartEvents() {
    if (!windowWakeStart()) return false;
    startTime = Clock::now();
    focusWindow = 0;
    leftButtonDown = false;
    places.clear();
    // Without XKB the windows still work; keys then give nothing.
    if (connection && !connectionGone()) keyboardStart();
    return true;
}

void windowSystemStopEvents() {
    dropQueued();
    places.clear();
    keyboardStop();
    windowWakeStop();
}

bool windowSystemPollEvent(WindowSystemEvent* event) {
    if (!connection || connectionGone()) {
        dropQueued();
        return false;
    }
    if (!pending.empty()) {
        *event = pending.front();
        pending.pop_front();
        return true;
    }
    xcb_generic_event_t* e = heldEvent;
    heldEvent = nullptr;
    if (!e) e = xcb_poll_for_event(connection);
    if (!e) {
        connectionGone();
        return false;
    }
    describe(e, event);
    std::free(e);
    return true;
}

bool windowSystemWaitForEvent(int timeoutMs) {
    if (!connection || connectionGone()) {
        // Only wakes can come now; the server is not asked again.
        windowWakeWaitAlone(timeoutMs);
        return false;
    }
    if (!pending.empty() || heldEvent) return true;
    heldEvent = xcb_poll_for_queued_event(connection);
    if (heldEvent) return true;
    // Requests still in xcb's buffer may be what the answer waits for.
    xcb_flush(connection);
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {windowWakeFd(), POLLIN, 0}};
    return poll(fds, 2, timeoutMs) > 0;
}

void windowSystemClearWake() { windowWakeClear(); }

void windowSystemWake() { windowWakeGive(); }

uint64_t windowSystemMilliseconds() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime).count());
}

}  // namespace x11_backend
