// The event pump: the main task's Wait() blocks in SDL_WaitEvent, and SDL's
// events become IntuiMessages at the windows' UserPorts.
//
// Characters arrive as IDCMP_VANILLAKEY from SDL's text input (Latin-1
// characters only; case kept), plus the keys that give no text: Tab 9,
// Return 13, Backspace 8, Delete 127, Escape 27. Keys arrive as IDCMP_RAWKEY
// with the original keyboard's raw codes (key-up adds 0x80), the wheel as
// raw codes 0x7A (up) and 0x7B (down), one message per notch. The left
// button is IDCMP_MOUSEBUTTONS SELECTDOWN/SELECTUP; the right and middle
// buttons are reported only to windows with WA_RMBTrap. Pointer motion is
// IDCMP_MOUSEMOVE for windows with WA_ReportMouse. A window reports only the
// classes in its WA_IDCMP. A close request from the window manager raises
// SIGBREAKF_CTRL_C on the main task, as a break from a shell would.
//
// On X11 the pump blocks in poll() on the X connection and an eventfd that
// wake() writes, so a signal from another thread wakes the main task without
// a trip through the X server; elsewhere it blocks in SDL_WaitEvent and
// wake() pushes an SDL event.
//
// Messages come back through ReplyMsg to intuition's own reply port and are
// freed at the next pump.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/exec/event_pump.h"
#include "platform/intuition/intuition_private.h"

static Uint32 wakeEventType = 0;
static std::atomic<bool> wakePending{false};
static std::atomic<bool> waitingInSdl{true};
static int wakeFd = -1;
static MsgPort* intuitionReplyPort = nullptr;

static void freeRepliedMessages() {
    if (!intuitionReplyPort) return;
    while (Message* m = GetMsg(intuitionReplyPort)) delete reinterpret_cast<IntuiMessage*>(m);
}

static bool translatePending() {
    SDL_Event event;
    bool any = false;
    while (SDL_PollEvent(&event)) {
        translateEvent(event);
        any = true;
    }
    return any;
}

static void clearWake() {
    uint64_t count;
    while (read(wakeFd, &count, sizeof count) == ssize_t(sizeof count)) {}
    wakePending = false;
}

// Turns the events that have arrived into messages; with a timeout other
// than 0 it first blocks until one comes, a wake() or the timeout. A POSIX
// signal cutting the block short just returns: Wait() comes back.
static void pumpWaitForEvents(int timeoutMs) {
    if (displayLost) {
        // Only signals can come now; the window system is not asked again.
        if (timeoutMs != 0) {
            pollfd wake = {wakeFd, POLLIN, 0};
            poll(&wake, 1, timeoutMs);
        }
        clearWake();
        freeRepliedMessages();
        return;
    }
    const int xfd = openWindows ? x11ConnectionFd(openWindows->sdlWindow) : -1;
    waitingInSdl = xfd < 0;
    if (xfd >= 0) {
        // Xlib's queue is empty once SDL has pumped it, so poll() sees every
        // event that arrives afterwards.
        if (!translatePending() && timeoutMs != 0) {
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(fds, 2, timeoutMs) > 0) translatePending();
        }
        clearWake();
    } else {
        if (!translatePending() && timeoutMs != 0 && !wakePending) {
            SDL_Event event;
            if (timeoutMs < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeoutMs)) translateEvent(event);
            translatePending();
        }
        clearWake();
    }
    freeRepliedMessages();
}

static void pumpWake() {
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

static const EventPump intuitionPump = {pumpWaitForEvents, pumpWake};

bool startEventPump() {
    wakeEventType = SDL_RegisterEvents(1);
    if (wakeEventType == Uint32(-1)) return false;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) return false;
    intuitionReplyPort = CreateMsgPort();
    if (!intuitionReplyPort) {
        close(wakeFd);
        wakeFd = -1;
        return false;
    }
    execSetEventPump(&intuitionPump);
    return true;
}

void stopEventPump() {
    execSetEventPump(nullptr);
    freeRepliedMessages();
    DeleteMsgPort(intuitionReplyPort);
    intuitionReplyPort = nullptr;
    close(wakeFd);
    wakeFd = -1;
}

// Messages someone else put at the port go back to their sender.
void dropWindowMessages(Window* window) {
    while (Message* m = GetMsg(window->UserPort)) {
        if (m->mn_ReplyPort == intuitionReplyPort) delete reinterpret_cast<IntuiMessage*>(m);
        else ReplyMsg(m);
    }
    freeRepliedMessages();
}

static UWORD qualifiers() {
    const SDL_Keymod mod = SDL_GetModState();
    UWORD q = 0;
    if (mod & KMOD_LSHIFT) q |= IEQUALIFIER_LSHIFT;
    if (mod & KMOD_RSHIFT) q |= IEQUALIFIER_RSHIFT;
    if (mod & KMOD_CAPS) q |= IEQUALIFIER_CAPSLOCK;
    if (mod & KMOD_CTRL) q |= IEQUALIFIER_CONTROL;
    if (mod & KMOD_LALT) q |= IEQUALIFIER_LALT;
    if (mod & KMOD_RALT) q |= IEQUALIFIER_RALT;
    if (mod & KMOD_LGUI) q |= IEQUALIFIER_LCOMMAND;
    if (mod & KMOD_RGUI) q |= IEQUALIFIER_RCOMMAND;
    if (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) q |= IEQUALIFIER_LEFTBUTTON;
    return q;
}

static void post(WindowPrivate* w, ULONG cls, UWORD code, UWORD qualifier = 0) {
    if (!(w->idcmp & cls) || !intuitionReplyPort) return;
    auto* m = new IntuiMessage{};
    m->ExecMessage.mn_Node.ln_Type = NT_MESSAGE;
    m->ExecMessage.mn_ReplyPort = intuitionReplyPort;
    m->ExecMessage.mn_Length = sizeof(IntuiMessage);
    m->Class = cls;
    m->Code = code;
    m->Qualifier = qualifier;
    m->MouseX = w->window->MouseX;
    m->MouseY = w->window->MouseY;
    const Uint64 ms = SDL_GetTicks64();
    m->Seconds = ULONG(ms / 1000);
    m->Micros = ULONG(ms % 1000 * 1000);
    m->IDCMPWindow = w->window;
    PutMsg(w->window->UserPort, &m->ExecMessage);
}

static WindowPrivate* windowFor(Uint32 id) {
    if (WindowPrivate* w = findWindowBySdlId(id)) return w;
    if (SDL_Window* focus = SDL_GetKeyboardFocus())
        if (WindowPrivate* w = findWindowBySdlId(SDL_GetWindowID(focus))) return w;
    return openWindows;
}

// Decodes UTF-8 text into characters; those above Latin-1 are dropped.
static void postText(WindowPrivate* w, const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned long cp = *s;
        int extra = cp < 0x80 ? 0 : cp < 0xE0 ? 1 : cp < 0xF0 ? 2 : 3;
        if (extra) cp &= 0x3Fu >> extra;
        ++s;
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) cp = (cp << 6) | (*s & 0x3F);
        if (cp >= 0x20 && cp <= 0xFF && cp != 0x7F) post(w, IDCMP_VANILLAKEY, UWORD(cp), qualifiers());
    }
}

static int vanillaCodeOfKey(SDL_Keycode key) {
    switch (key) {
    case SDLK_TAB: return 9;
    case SDLK_RETURN: case SDLK_KP_ENTER: return 13;
    case SDLK_BACKSPACE: return 8;
    case SDLK_DELETE: return 127;
    case SDLK_ESCAPE: return 27;
    default: return -1;
    }
}

static void setPointer(WindowPrivate* w, Sint32 x, Sint32 y) {
    w->window->MouseX = WORD(x);
    w->window->MouseY = WORD(y);
}

static void postButton(WindowPrivate* w, const SDL_MouseButtonEvent& b) {
    setPointer(w, b.x, b.y);
    const bool down = b.type == SDL_MOUSEBUTTONDOWN;
    switch (b.button) {
    case SDL_BUTTON_LEFT: post(w, IDCMP_MOUSEBUTTONS, down ? SELECTDOWN : SELECTUP, qualifiers()); break;
    case SDL_BUTTON_RIGHT:
        if (w->flags & WFLG_RMBTRAP) post(w, IDCMP_MOUSEBUTTONS, down ? MENUDOWN : MENUUP, qualifiers());
        break;
    case SDL_BUTTON_MIDDLE:
        if (w->flags & WFLG_RMBTRAP) post(w, IDCMP_MOUSEBUTTONS, down ? MIDDLEDOWN : MIDDLEUP, qualifiers());
        break;
    default: break;
    }
}

void translateEvent(const SDL_Event& e) {
    if (e.type == wakeEventType) return;
    switch (e.type) {
    case SDL_TEXTINPUT:
        if (WindowPrivate* w = windowFor(e.text.windowID)) postText(w, e.text.text);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (WindowPrivate* w = windowFor(e.key.windowID)) {
            const bool down = e.type == SDL_KEYDOWN;
            UWORD q = qualifiers() | (e.key.repeat ? IEQUALIFIER_REPEAT : 0);
            int raw = rawKeyCode(e.key.keysym.scancode);
            if (raw >= 0) post(w, IDCMP_RAWKEY, UWORD(raw | (down ? 0 : IECODE_UP_PREFIX)), q);
            int vanilla = vanillaCodeOfKey(e.key.keysym.sym);
            if (down && vanilla >= 0) post(w, IDCMP_VANILLAKEY, UWORD(vanilla), q);
        }
        break;
    case SDL_MOUSEWHEEL:
        if (WindowPrivate* w = windowFor(e.wheel.windowID)) {
            int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            UWORD code = notches > 0 ? RAWKEY_NM_WHEEL_UP : RAWKEY_NM_WHEEL_DOWN;
            for (int i = notches < 0 ? -notches : notches; i > 0; --i) post(w, IDCMP_RAWKEY, code, qualifiers());
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (WindowPrivate* w = windowFor(e.button.windowID)) postButton(w, e.button);
        break;
    case SDL_MOUSEMOTION:
        if (WindowPrivate* w = windowFor(e.motion.windowID)) {
            setPointer(w, e.motion.x, e.motion.y);
            if (w->flags & WFLG_REPORTMOUSE) post(w, IDCMP_MOUSEMOVE, 0, qualifiers());
        }
        break;
    case SDL_WINDOWEVENT:
        if (WindowPrivate* w = findWindowBySdlId(e.window.windowID)) {
            if (e.window.event == SDL_WINDOWEVENT_MOVED && w->window->WScreen &&
                static_cast<ScreenPrivate*>(w->window->WScreen->sc_Private)->isPublic) {
                w->window->LeftEdge = WORD(e.window.data1);
                w->window->TopEdge = WORD(e.window.data2);
            } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                Signal(execMainTask(), SIGBREAKF_CTRL_C);
            }
        }
        break;
    default:
        break;
    }
}
