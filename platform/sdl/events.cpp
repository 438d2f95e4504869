// Waiting, waking and SDL's events as the window system's neutral records.
//
// On X11 a wait blocks in poll() on the X connection and an eventfd that
// windowSystemWake writes, so a signal from another thread wakes the main
// task without a trip through the X server; elsewhere (no window open, or
// not X11) it blocks in SDL_WaitEvent and a wake also pushes an SDL event of
// our own, which comes out as WindowSystemEventKind::None. An event
// SDL_WaitEvent takes off the queue is held for the next poll.
//
// Events come out in SDL's order, one record each; the modifiers and the
// keyboard focus are read as SDL has them when the record is made. On X11
// SDL hands over the X events too (SDL_SYSWMEVENT), for one: our window
// destroyed by another client, which comes out as a close request with one
// line on stderr.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"

namespace sdl_backend {

static Uint32 wakeEventType = 0;
static std::atomic<bool> wakePending{false};
static std::atomic<bool> waitingInSdl{true};
static int wakeFd = -1;
static SDL_Event heldEvent;
static bool holding = false;

bool windowSystemStartEvents() {
    wakeEventType = SDL_RegisterEvents(1);
    if (wakeEventType == Uint32(-1)) return false;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return wakeFd >= 0;
}

void windowSystemStopEvents() {
    holding = false;
    if (wakeFd >= 0) close(wakeFd);
    wakeFd = -1;
}

void windowSystemClearWake() {
    wakePending = false;
    uint64_t count;
    while (read(wakeFd, &count, sizeof count) == ssize_t(sizeof count)) {}
    // A wake given between the two lines above has had its write read away:
    // it is given again, so that it is not lost.
    if (wakePending) {
        const uint64_t one = 1;
        ssize_t written = write(wakeFd, &one, sizeof one);
        (void)written;
    }
}

void windowSystemWake() {
    if (wakePending.exchange(true)) return;
    const uint64_t one = 1;
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;
    if (waitingInSdl) {
        SDL_Event event{};
        event.type = wakeEventType;
        SDL_PushEvent(&event);
    }
}

bool windowSystemWaitForEvent(int timeoutMs) {
    if (windowSystemLost()) {
        // Only signals can come now; the window system is not asked again.
        pollfd wake = {wakeFd, POLLIN, 0};
        poll(&wake, 1, timeoutMs);
        return false;
    }
    const int xfd = sdlOpenWindows ? sdlOpenWindows->x11Fd : -1;
    waitingInSdl = xfd < 0;
    if (xfd >= 0) {
        // Xlib's queue is empty once SDL has pumped it, so poll() sees every
        // event that arrives afterwards.
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        return poll(fds, 2, timeoutMs) > 0;
    }
    if (wakePending) return false;
    holding = timeoutMs < 0 ? SDL_WaitEvent(&heldEvent) : SDL_WaitEventTimeout(&heldEvent, timeoutMs);
    return true;
}

uint64_t windowSystemMilliseconds() { return SDL_GetTicks64(); }

static unsigned modifiers() {
    const SDL_Keymod mod = SDL_GetModState();
    unsigned m = 0;
    if (mod & KMOD_LSHIFT) m |= windowSystemLeftShift;
    if (mod & KMOD_RSHIFT) m |= windowSystemRightShift;
    if (mod & KMOD_CAPS) m |= windowSystemCapsLock;
    if (mod & KMOD_CTRL) m |= windowSystemControl;
    if (mod & KMOD_LALT) m |= windowSystemLeftAlt;
    if (mod & KMOD_RALT) m |= windowSystemRightAlt;
    if (mod & KMOD_LGUI) m |= windowSystemLeftCommand;
    if (mod & KMOD_RGUI) m |= windowSystemRightCommand;
    if (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) m |= windowSystemLeftButton;
    return m;
}

static int controlCharacterOf(SDL_Keycode key) {
    switch (key) {
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_BACKSPACE: return 8;
    case SDLK_DELETE: return 127;
    case SDLK_ESCAPE: return 27;
    default: return -1;
    }
}

static WindowSystemButton buttonOf(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return WindowSystemButton::Left;
    case SDL_BUTTON_MIDDLE: return WindowSystemButton::Middle;
    case SDL_BUTTON_RIGHT: return WindowSystemButton::Right;
    default: return WindowSystemButton::Other;
    }
}

// Input for a window: the one it names, or the one with the keyboard focus.
static void input(WindowSystemEvent* out, WindowSystemEventKind kind, Uint32 windowId) {
    out->kind = kind;
    out->window = windowHandle(sdlWindowById(windowId));
    if (!out->window) out->focus = windowHandle(sdlWindowOf(SDL_GetKeyboardFocus()));
    out->modifiers = modifiers();
}

static void describe(const SDL_Event& e, WindowSystemEvent* out) {
    *out = WindowSystemEvent{};
    if (e.type == wakeEventType) return;
    switch (e.type) {
    case SDL_TEXTINPUT:
        input(out, WindowSystemEventKind::Text, e.text.windowID);
        static_assert(sizeof out->text == sizeof e.text.text);
        std::memcpy(out->text, e.text.text, sizeof out->text);
        out->text[sizeof out->text - 1] = '\0';
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        input(out, WindowSystemEventKind::Key, e.key.windowID);
        out->down = e.type == SDL_KEYDOWN;
        out->repeat = e.key.repeat != 0;
        out->rawKey = sdlRawKeyCode(e.key.keysym.scancode);
        out->control = controlCharacterOf(e.key.keysym.sym);
        break;
    case SDL_MOUSEWHEEL:
        input(out, WindowSystemEventKind::Wheel, e.wheel.windowID);
        out->notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        input(out, WindowSystemEventKind::Button, e.button.windowID);
        out->down = e.type == SDL_MOUSEBUTTONDOWN;
        out->button = buttonOf(e.button.button);
        out->x = e.button.x;
        out->y = e.button.y;
        break;
    case SDL_MOUSEMOTION:
        input(out, WindowSystemEventKind::Motion, e.motion.windowID);
        out->x = e.motion.x;
        out->y = e.motion.y;
        break;
    case SDL_SYSWMEVENT:
        // Our window destroyed by another client: a close request, once.
        if (WindowSystemWindow* w = x11DestroyedWindow(e.syswm.msg)) {
            std::fprintf(stderr, "tumbra: the window was destroyed by another X client; stopping\n");
            out->kind = WindowSystemEventKind::CloseRequest;
            out->window = windowHandle(w);
        }
        break;
    case SDL_WINDOWEVENT:
        out->window = windowHandle(sdlWindowById(e.window.windowID));
        if (e.window.event == SDL_WINDOWEVENT_MOVED) {
            out->kind = WindowSystemEventKind::Moved;
            out->x = e.window.data1;
            out->y = e.window.data2;
        } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            out->kind = WindowSystemEventKind::CloseRequest;
        }
        break;
    default: break;
    }
}

bool windowSystemPollEvent(WindowSystemEvent* event) {
    if (holding) {
        holding = false;
        describe(heldEvent, event);
        return true;
    }
    if (windowSystemLost()) return false;
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    describe(e, event);
    return true;
}
}  // namespace sdl_backend
