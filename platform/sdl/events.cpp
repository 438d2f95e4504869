// Waiting, waking and SDL's events as the window system's neutral records.
//
// The wake is the common one (window_system_common.h). On X11, once a
// window is open, a wait blocks in poll() on the X connection and the
// wake's eventfd, after SDL has pumped what Xlib already read (so nothing
// read is slept over): SDL's own wake would go through the server, which a
// frozen one never delivers. Elsewhere a wait blocks in SDL_WaitEvent, and
// a give that sets the wake also pushes an SDL event of our own, which
// comes out as WindowSystemEventKind::None; an event SDL_WaitEvent takes
// off the queue is held for the next poll. Once the connection is lost a
// wait polls only the wake's eventfd.
//
// Events come out in SDL's order, one record each; the modifiers and the
// keyboard focus are read as SDL has them when the record is made. On X11
// SDL hands over the X events too (SDL_SYSWMEVENT), for one: our window
// destroyed by another client, which comes out as a close request with one
// line on stderr.
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/sdl/sdl_window_system.h"

namespace sdl_backend {

static std::atomic<Uint32> wakeEventType{0};
// Whether a wait may be in SDL_WaitEvent, which only a pushed event ends.
static std::atomic<bool> waitingInSdl{true};
static SDL_Event heldEvent;
static bool holding = false;

bool windowSystemStartEvents() {
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == Uint32(-1)) return false;
    wakeEventType = type;
    return windowWakeStart();
}

void windowSystemStopEvents() {
    holding = false;
    windowWakeStop();
}

void windowSystemClearWake() { windowWakeClear(); }

void windowSystemWake() {
    if (!windowWakeGive() || !waitingInSdl) return;
    SDL_Event event{};
    event.type = wakeEventType;
    SDL_PushEvent(&event);
}

bool windowSystemWaitForEvent(int timeoutMs) {
    if (windowSystemLost()) {
        // Only wakes can come now; the window system is not asked again.
        windowWakeWaitAlone(timeoutMs);
        return false;
    }
    if (holding) return true;
    const int xfd = systemWindows ? x11ConnectionFd() : -1;
    waitingInSdl = xfd < 0;
    if (xfd >= 0) {
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || windowWakeGiven()) return true;
        pollfd fds[2] = {{xfd, POLLIN, 0}, {windowWakeFd(), POLLIN, 0}};
        return poll(fds, 2, timeoutMs) > 0;
    }
    // A give after this look pushes its event, which ends the wait below.
    if (windowWakeGiven()) return true;
    holding = timeoutMs < 0 ? SDL_WaitEvent(&heldEvent) : SDL_WaitEventTimeout(&heldEvent, timeoutMs);
    return holding;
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
    out->window = sdlWindowById(windowId);
    if (!out->window)
        out->focus = SDL_GetKeyboardFocus() ? sdlWindowById(SDL_GetWindowID(SDL_GetKeyboardFocus())) : nullptr;
    out->modifiers = modifiers();
}

// The open window, not yet gone, whose X window is `id`.
static WindowSystemWindow* destroyedWindow(unsigned long id) {
    if (id == 0) return nullptr;
    for (WindowSystemWindow* w = systemWindows; w; w = w->next)
        if (!w->gone && x11WindowOf(sdlOf(w)) == id) return w;
    return nullptr;
}

static void describe(const SDL_Event& e, WindowSystemEvent* out) {
    *out = WindowSystemEvent{};
    if (e.type == wakeEventType.load()) return;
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
        // The buttons as the motion found them, as X11 gives them with each event.
        out->modifiers &= ~windowSystemLeftButton;
        if (e.motion.state & SDL_BUTTON_LMASK) out->modifiers |= windowSystemLeftButton;
        out->x = e.motion.x;
        out->y = e.motion.y;
        break;
    case SDL_SYSWMEVENT:
        // Our window destroyed by another client: a close request, once.
        if (WindowSystemWindow* w = destroyedWindow(x11DestroyedWindow(e.syswm.msg))) {
            w->gone = true;
            std::fprintf(stderr, "tumbra: the window was destroyed by another X client; stopping\n");
            out->kind = WindowSystemEventKind::CloseRequest;
            out->window = w;
        }
        break;
    case SDL_WINDOWEVENT:
        out->window = sdlWindowById(e.window.windowID);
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
