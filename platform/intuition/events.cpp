// The event pump: the main task's Wait() blocks in the window system, and
// its events become IntuiMessages at the windows' UserPorts.
//
// Characters arrive as IDCMP_VANILLAKEY from the window system's text input
// (Latin-1 characters only; case kept), plus the keys that give no text: Tab 9,
// Return 13, Backspace 8, Delete 127, Escape 27. Keys arrive as IDCMP_RAWKEY
// with the original keyboard's raw codes (key-up adds 0x80), the wheel as
// raw codes 0x7A (up) and 0x7B (down), one message per notch. The left
// button is IDCMP_MOUSEBUTTONS SELECTDOWN/SELECTUP; the right and middle
// buttons are reported only to windows with WA_RMBTrap. Pointer motion is
// IDCMP_MOUSEMOVE for windows with WA_ReportMouse. A window reports only the
// classes in its WA_IDCMP. A left-button press on the window's gadget strip
// (the drag bar, the depth gadget) is the gadget's: neither it, its release
// nor the pointer's motion in between reaches the program. A close request
// from the window manager raises SIGBREAKF_CTRL_C on the main task, as a
// break from a shell would.
//
// The pump blocks in the window system's wait (windowSystemWaitForEvent),
// which a signal from any thread ends through windowSystemWake.
//
// Messages come back through ReplyMsg to intuition's own reply port and are
// freed at the next pump. The test build traces each button message posted
// ("IDCMP_MOUSEBUTTONS 0x68"), so that a test of the whole program sees
// which presses reached it.
#include <cstdint>
#include <utility>

#include "platform/exec/event_pump.h"
#include "platform/fault/fault.h"
#include "platform/intuition/intuition_private.h"

static MsgPort* intuitionReplyPort = nullptr;

static void freeRepliedMessages() {
    if (!intuitionReplyPort) return;
    while (Message* m = GetMsg(intuitionReplyPort)) delete reinterpret_cast<IntuiMessage*>(m);
}

static bool translatePending() {
    WindowSystemEvent event;
    bool any = false;
    while (windowSystemPollEvent(&event)) {
        translateEvent(event);
        any = true;
    }
    return any;
}

// Turns the events that have arrived into messages; with a timeout other
// than 0 it first blocks until one comes, a wake or the timeout. A POSIX
// signal cutting the block short just returns: Wait() comes back.
static void pumpWaitForEvents(int timeoutMs) {
    if (!translatePending() && timeoutMs != 0 && windowSystemWaitForEvent(timeoutMs)) translatePending();
    windowSystemClearWake();
    freeRepliedMessages();
}

static void pumpWake() { windowSystemWake(); }

static const EventPump intuitionPump = {pumpWaitForEvents, pumpWake};

bool startEventPump() {
    if (!windowSystemStartEvents()) return false;
    intuitionReplyPort = CreateMsgPort();
    if (!intuitionReplyPort) {
        windowSystemStopEvents();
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
    windowSystemStopEvents();
}

// Messages someone else put at the port go back to their sender.
void dropWindowMessages(Window* window) {
    while (Message* m = GetMsg(window->UserPort)) {
        if (m->mn_ReplyPort == intuitionReplyPort) delete reinterpret_cast<IntuiMessage*>(m);
        else ReplyMsg(m);
    }
    freeRepliedMessages();
}

static constexpr std::pair<unsigned, UWORD> qualifierOfModifier[] = {
    {windowSystemLeftShift, IEQUALIFIER_LSHIFT},      {windowSystemRightShift, IEQUALIFIER_RSHIFT},
    {windowSystemCapsLock, IEQUALIFIER_CAPSLOCK},     {windowSystemControl, IEQUALIFIER_CONTROL},
    {windowSystemLeftAlt, IEQUALIFIER_LALT},          {windowSystemRightAlt, IEQUALIFIER_RALT},
    {windowSystemLeftCommand, IEQUALIFIER_LCOMMAND},  {windowSystemRightCommand, IEQUALIFIER_RCOMMAND},
    {windowSystemLeftButton, IEQUALIFIER_LEFTBUTTON},
};

static UWORD qualifiers(const WindowSystemEvent& e) {
    UWORD q = 0;
    for (auto [modifier, qualifier] : qualifierOfModifier)
        if (e.modifiers & modifier) q |= qualifier;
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
    const uint64_t ms = windowSystemMilliseconds();
    m->Seconds = ULONG(ms / 1000);
    m->Micros = ULONG(ms % 1000 * 1000);
    m->IDCMPWindow = w->window;
    if (cls == IDCMP_MOUSEBUTTONS) PLATFORM_TRACE("IDCMP_MOUSEBUTTONS 0x%X", unsigned(code));
    PutMsg(w->window->UserPort, &m->ExecMessage);
}

// Input goes to the window it names, else to the one with the keyboard
// focus, else to the newest.
static WindowPrivate* windowFor(const WindowSystemEvent& e) {
    if (WindowPrivate* w = findWindow(e.window)) return w;
    if (WindowPrivate* w = findWindow(e.focus)) return w;
    return openWindows;
}

// Decodes UTF-8 text into characters; those above Latin-1 are dropped.
static void postText(WindowPrivate* w, const char* text, UWORD qualifier) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned long cp = *s;
        int extra = cp < 0x80 ? 0 : cp < 0xE0 ? 1 : cp < 0xF0 ? 2 : 3;
        if (extra) cp &= 0x3Fu >> extra;
        ++s;
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) cp = (cp << 6) | (*s & 0x3F);
        if (cp >= 0x20 && cp <= 0xFF && cp != 0x7F) post(w, IDCMP_VANILLAKEY, UWORD(cp), qualifier);
    }
}

static void setPointer(WindowPrivate* w, int x, int y) {
    w->window->MouseX = WORD(x);
    w->window->MouseY = WORD(y);
}

// The left button on the gadget strip: the drag bar hands the window to the
// window system's move at the press; the depth gadget acts at the release
// inside it, as a button does: to the back when the window is in front,
// else to the front. Either way the press and its release are the gadget's.
//
// "In front" is the stacking the user saw while aiming at the gadget (taken
// as the pointer moves over it, and after each of its own restacks), not
// the stacking at the press: a window manager that raises a window on any
// click has raised it by the time the press reaches us.
static bool gadgetTakesButton(WindowPrivate* w, const WindowSystemEvent& e) {
    if (e.down) {
        w->heldGadget = windowGadgetAt(&w->system, e.x, e.y);
        if (w->heldGadget == WindowGadget::DragBar) windowSystemMoveWithPointer(&w->system);
        if (w->heldGadget == WindowGadget::Depth && !w->depthAimed) {
            w->frontWhenAimed = windowSystemWindowInFront(&w->system);
            w->depthAimed = true;
        }
        return w->heldGadget != WindowGadget::None;
    }
    const WindowGadget held = std::exchange(w->heldGadget, WindowGadget::None);
    if (held == WindowGadget::Depth && windowGadgetAt(&w->system, e.x, e.y) == WindowGadget::Depth) {
        const bool toFront = !w->frontWhenAimed;
        windowSystemRestackWindow(&w->system, toFront);
        w->frontWhenAimed = toFront;
    }
    return held != WindowGadget::None;
}

// The pointer coming over the depth gadget with the button up: the stacking
// then is what a press there will change (asked once, not at every motion).
static void noteAim(WindowPrivate* w, const WindowSystemEvent& e) {
    const bool over = windowGadgetAt(&w->system, e.x, e.y) == WindowGadget::Depth;
    if (over && !w->depthAimed && !(e.modifiers & windowSystemLeftButton)) {
        w->frontWhenAimed = windowSystemWindowInFront(&w->system);
        w->depthAimed = true;
    } else if (!over) {
        w->depthAimed = false;
    }
}

static void postButton(WindowPrivate* w, const WindowSystemEvent& e) {
    setPointer(w, e.x, e.y);
    const bool down = e.down;
    if (e.button == WindowSystemButton::Left && gadgetTakesButton(w, e)) return;
    switch (e.button) {
    case WindowSystemButton::Left: post(w, IDCMP_MOUSEBUTTONS, down ? SELECTDOWN : SELECTUP, qualifiers(e)); break;
    case WindowSystemButton::Right:
        if (w->flags & WFLG_RMBTRAP) post(w, IDCMP_MOUSEBUTTONS, down ? MENUDOWN : MENUUP, qualifiers(e));
        break;
    case WindowSystemButton::Middle:
        if (w->flags & WFLG_RMBTRAP) post(w, IDCMP_MOUSEBUTTONS, down ? MIDDLEDOWN : MIDDLEUP, qualifiers(e));
        break;
    default: break;
    }
}

void translateEvent(const WindowSystemEvent& e) {
    switch (e.kind) {
    case WindowSystemEventKind::Text:
        if (WindowPrivate* w = windowFor(e)) postText(w, e.text, qualifiers(e));
        break;
    case WindowSystemEventKind::Key:
        if (WindowPrivate* w = windowFor(e)) {
            UWORD q = qualifiers(e) | (e.repeat ? IEQUALIFIER_REPEAT : 0);
            if (e.rawKey >= 0) post(w, IDCMP_RAWKEY, UWORD(e.rawKey | (e.down ? 0 : IECODE_UP_PREFIX)), q);
            if (e.down && e.control >= 0) post(w, IDCMP_VANILLAKEY, UWORD(e.control), q);
        }
        break;
    case WindowSystemEventKind::Wheel:
        if (WindowPrivate* w = windowFor(e)) {
            UWORD code = e.notches > 0 ? RAWKEY_NM_WHEEL_UP : RAWKEY_NM_WHEEL_DOWN;
            for (int i = e.notches < 0 ? -e.notches : e.notches; i > 0; --i) post(w, IDCMP_RAWKEY, code, qualifiers(e));
        }
        break;
    case WindowSystemEventKind::Button:
        if (WindowPrivate* w = windowFor(e)) postButton(w, e);
        break;
    case WindowSystemEventKind::Motion:
        if (WindowPrivate* w = windowFor(e)) {
            setPointer(w, e.x, e.y);
            // A window manager's move takes the release away from us: the
            // button seen up again ends the gadget's hold.
            if (!(e.modifiers & windowSystemLeftButton)) w->heldGadget = WindowGadget::None;
            noteAim(w, e);
            if ((w->flags & WFLG_REPORTMOUSE) && w->heldGadget == WindowGadget::None)
                post(w, IDCMP_MOUSEMOVE, 0, qualifiers(e));
        }
        break;
    case WindowSystemEventKind::Moved:
        if (WindowPrivate* w = findWindow(e.window);
            w && w->window->WScreen && static_cast<ScreenPrivate*>(w->window->WScreen->sc_Private)->isPublic) {
            w->window->LeftEdge = WORD(e.x);
            w->window->TopEdge = WORD(e.y);
        }
        break;
    case WindowSystemEventKind::CloseRequest:
        if (findWindow(e.window)) Signal(execMainTask(), SIGBREAKF_CTRL_C);
        break;
    default: break;
    }
}
