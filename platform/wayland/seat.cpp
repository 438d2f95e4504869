// The seat's keyboard and pointer as the window system's neutral records.
//
// Keyboard: the compositor's keymap (an XKB text map, handed over as a
// file descriptor, and sent again when another keyboard types: a virtual
// one's keymap numbers its keys as it likes) and its modifier state go into
// platform/xkb/, which says what each key means; the raw codes, text, control characters, modifiers
// and caps lock are the XCB backend's. Wayland leaves repeating a held key
// to the client: the last key pressed that the keymap says repeats gives
// repeat presses after the compositor's delay, at its rate (repeat_info),
// until it is released or the focus goes.
//
// Pointer: buttons (left, middle, right, others), motion (entering the
// window too), the wheel (one
// notch per axis_discrete step, or per 10 units of a smooth axis where no
// discrete steps come), in the frame's coordinates: a full-screen window's
// scaling or borders are taken off. The left button held is a modifier bit,
// as on X11, so a drag is motion with that bit set.
//
// Focus: the window the keyboard entered; keys held when it leaves count as
// released (their releases go elsewhere).
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/wayland/wayland_window_system.h"
#include "platform/xkb/xkb_keys.h"

namespace wayland_backend {

uint32_t leftPressSerial = 0;

namespace {
using Clock = std::chrono::steady_clock;

wl_keyboard* keyboardDevice = nullptr;
wl_pointer* pointerDevice = nullptr;
xkb_keys::Keyboard keyboard;
const wl_surface* keyboardFocus = nullptr;
const wl_surface* pointerFocus = nullptr;
bool leftButtonDown = false;
int pointerX = 0, pointerY = 0;
// Repeats: the rate (per second, 0: none) and delay the compositor gives.
int repeatRate = 25, repeatDelay = 600;
xkb_keycode_t repeatingKey = 0;
Clock::time_point nextRepeat;
// The wheel within one pointer frame.
bool discreteInFrame = false;
double smoothScroll = 0;

void stopRepeat() { repeatingKey = 0; }

void queueKey(xkb_keycode_t code, bool down) {
    WindowSystemEvent key = inputRecord(WindowSystemEventKind::Key, keyboardFocus);
    std::string text;
    xkb_keys::describeKey(&keyboard, code, down, &key, &text);
    key.modifiers = xkb_keys::modifiers(keyboard) | (leftButtonDown ? windowSystemLeftButton : 0u);
    queued.push_back(key);
    xkb_keys::appendTextRecords(text, key, &queued);
}

// Keyboard ---------------------------------------------------------------

void keymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) return;
    if (!keyboard.context) keyboard.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // The map ends in a NUL within `size`.
    xkb_keymap* map = keyboard.context
                          ? xkb_keymap_new_from_buffer(keyboard.context, static_cast<const char*>(text),
                                                       strnlen(static_cast<const char*>(text), size),
                                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                          : nullptr;
    munmap(text, size);
    if (!map) return;
    xkb_state* state = xkb_state_new(map);
    if (!state) {
        xkb_keymap_unref(map);
        return;
    }
    xkb_state_unref(keyboard.state);
    xkb_keymap_unref(keyboard.keymap);
    keyboard.keymap = map;
    keyboard.state = state;
    xkb_keys::keymapChanged(&keyboard);
}

void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) {
    keyboardFocus = windowOfSurface(surface) ? surface : nullptr;
}

void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface* surface) {
    if (keyboardFocus == surface) keyboardFocus = nullptr;
    keyboard.keysDown.reset();
    stopRepeat();
}

void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t evdevCode, uint32_t state) {
    const xkb_keycode_t code = evdevCode + 8;
    const bool down = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    queueKey(code, down);
    if (down && repeatRate > 0 && keyboard.keymap && xkb_keymap_key_repeats(keyboard.keymap, code)) {
        repeatingKey = code;
        nextRepeat = Clock::now() + std::chrono::milliseconds(repeatDelay);
    } else if (!down && code == repeatingKey) {
        stopRepeat();
    }
}

void modifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
    if (keyboard.state) xkb_state_update_mask(keyboard.state, depressed, latched, locked, 0, 0, group);
}

void repeatInfo(void*, wl_keyboard*, int32_t rate, int32_t delay) {
    repeatRate = rate > 0 ? rate : 0;
    repeatDelay = delay > 0 ? delay : 0;
    if (repeatRate == 0) stopRepeat();
}
const wl_keyboard_listener keyboardListener = {keymap, keyboardEnter, keyboardLeave, key, modifiers, repeatInfo};

// Pointer ----------------------------------------------------------------

// Surface coordinates as the frame's.
void place(wl_fixed_t sx, wl_fixed_t sy) {
    double x = wl_fixed_to_double(sx), y = wl_fixed_to_double(sy);
    if (const WindowSystemWindow* open = windowOfSurface(pointerFocus)) {
        const WaylandWindow* w = waylandOf(open);
        if (w->viewport && w->outputWidth > 0 && w->outputHeight > 0) {
            x = x * w->window->width / w->outputWidth;
            y = y * w->window->height / w->outputHeight;
        } else {
            x -= w->originX;
            y -= w->originY;
        }
    }
    pointerX = int(std::floor(x));
    pointerY = int(std::floor(y));
}

void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface* surface) {
    if (pointerFocus == surface) pointerFocus = nullptr;
}

void motion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    place(x, y);
    WindowSystemEvent m = inputRecord(WindowSystemEventKind::Motion, pointerFocus);
    m.x = pointerX;
    m.y = pointerY;
    queued.push_back(m);
}

// Entering is a move into the window, as on X11: a Motion record.
void pointerEnter(void*, wl_pointer* pointer, uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
    pointerFocus = windowOfSurface(surface) ? surface : nullptr;
    if (pointerFocus) motion(nullptr, pointer, 0, x, y);
}

void button(void*, wl_pointer*, uint32_t serial, uint32_t, uint32_t code, uint32_t state) {
    const bool down = state == WL_POINTER_BUTTON_STATE_PRESSED;
    if (code == BTN_LEFT) leftButtonDown = down;
    if (code == BTN_LEFT && down) leftPressSerial = serial;
    WindowSystemEvent b = inputRecord(WindowSystemEventKind::Button, pointerFocus);
    b.down = down;
    b.button = code == BTN_LEFT     ? WindowSystemButton::Left
               : code == BTN_MIDDLE ? WindowSystemButton::Middle
               : code == BTN_RIGHT  ? WindowSystemButton::Right
                                    : WindowSystemButton::Other;
    b.x = pointerX;
    b.y = pointerY;
    queued.push_back(b);
}

void queueWheel(int notches) {
    if (notches == 0) return;
    WindowSystemEvent wheel = inputRecord(WindowSystemEventKind::Wheel, pointerFocus);
    wheel.notches = notches;
    queued.push_back(wheel);
}

// Wayland's vertical axis grows downwards; a notch away from the user is up.
void axis(void*, wl_pointer*, uint32_t, uint32_t which, wl_fixed_t value) {
    if (which != WL_POINTER_AXIS_VERTICAL_SCROLL || discreteInFrame) return;
    smoothScroll += wl_fixed_to_double(value);
    const int notches = int(smoothScroll / 10);
    smoothScroll -= notches * 10;
    queueWheel(-notches);
}

void frame(void*, wl_pointer*) { discreteInFrame = false; }
void axisSource(void*, wl_pointer*, uint32_t) {}
void axisStop(void*, wl_pointer*, uint32_t, uint32_t which) {
    if (which == WL_POINTER_AXIS_VERTICAL_SCROLL) smoothScroll = 0;
}

void axisDiscrete(void*, wl_pointer*, uint32_t which, int32_t steps) {
    if (which != WL_POINTER_AXIS_VERTICAL_SCROLL) return;
    discreteInFrame = true;
    smoothScroll = 0;
    queueWheel(-steps);
}
const wl_pointer_listener pointerListener = {pointerEnter, pointerLeave, motion,   button,       axis,
                                             frame,        axisSource,   axisStop, axisDiscrete, nullptr};

// Seat -------------------------------------------------------------------

void capabilities(void*, wl_seat* s, uint32_t caps) {
    const bool hasKeyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD;
    const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
    if (hasKeyboard && !keyboardDevice) {
        keyboardDevice = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(keyboardDevice, &keyboardListener, nullptr);
    } else if (!hasKeyboard && keyboardDevice) {
        wl_keyboard_destroy(keyboardDevice);
        keyboardDevice = nullptr;
        keyboardFocus = nullptr;
        stopRepeat();
    }
    if (hasPointer && !pointerDevice) {
        pointerDevice = wl_seat_get_pointer(s);
        wl_pointer_add_listener(pointerDevice, &pointerListener, nullptr);
    } else if (!hasPointer && pointerDevice) {
        wl_pointer_destroy(pointerDevice);
        pointerDevice = nullptr;
        pointerFocus = nullptr;
    }
}

void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {capabilities, seatName};
}  // namespace

void seatBound(uint32_t) { wl_seat_add_listener(seat, &seatListener, nullptr); }

void seatStop() {
    if (keyboardDevice) wl_keyboard_destroy(keyboardDevice);
    if (pointerDevice) wl_pointer_destroy(pointerDevice);
    keyboardDevice = nullptr;
    pointerDevice = nullptr;
    xkb_keys::releaseKeyboard(&keyboard);
    keyboardFocus = pointerFocus = nullptr;
    leftButtonDown = false;
    stopRepeat();
    repeatRate = 25;
    repeatDelay = 600;
}

void forgetSurface(const wl_surface* surface) {
    if (keyboardFocus == surface) {
        keyboardFocus = nullptr;
        stopRepeat();
    }
    if (pointerFocus == surface) pointerFocus = nullptr;
}

WindowSystemEvent inputRecord(WindowSystemEventKind kind, const wl_surface* surface) {
    WindowSystemEvent e;
    e.kind = kind;
    e.window = windowOfSurface(surface);
    if (!e.window) e.focus = windowOfSurface(keyboardFocus);
    e.modifiers = xkb_keys::modifiers(keyboard) | (leftButtonDown ? windowSystemLeftButton : 0u);
    return e;
}

int millisecondsToRepeat() {
    if (!repeatingKey || !keyboardFocus) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextRepeat - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

void queueRepeats() {
    if (!repeatingKey || !keyboardFocus || repeatRate <= 0) return;
    const auto period = std::chrono::microseconds(1000000 / repeatRate);
    // A wait that overslept gives the repeats it missed, a few at most.
    for (int i = 0; i < 4 && Clock::now() >= nextRepeat; ++i) {
        queueKey(repeatingKey, true);
        nextRepeat += period;
    }
    if (Clock::now() >= nextRepeat) nextRepeat = Clock::now() + period;
}

}  // namespace wayland_backend
