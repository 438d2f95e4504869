// The keys every backend's input test types, as evdev codes: what each
// gives as the window system's records (raw code, control character, text,
// modifiers). One table for the XCB backend (XTest on Xvfb) and the Wayland
// backend (a virtual keyboard with the standard keymap on sway).
#pragma once

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <span>
#include <string>
#include <vector>

#include "platform/window_system.h"

struct KeyCase {
    const char* name;
    int modifierKey;  // held around the key, 0 for none
    int key;
    int rawKey;
    int control;
    const char* text;
    unsigned modifiers;  // while the key is down
};

// clang-format off
constexpr KeyCase keyCases[] = {
    {"a",              0,              KEY_A,         0x20, -1,  "a", 0},
    {"shift a",        KEY_LEFTSHIFT,  KEY_A,         0x20, -1,  "A", windowSystemLeftShift},
    {"right shift 1",  KEY_RIGHTSHIFT, KEY_1,         0x01, -1,  "!", windowSystemRightShift},
    {"ctrl a",         KEY_LEFTCTRL,   KEY_A,         0x20, -1,  "",  windowSystemControl},
    {"right alt",      0,              KEY_RIGHTALT,  0x65, -1,  "",  windowSystemRightAlt},
    {"left meta",      0,              KEY_LEFTMETA,  0x66, -1,  "",  windowSystemLeftCommand},
    {"return",         0,              KEY_ENTER,     0x44, 13,  "",  0},
    {"keypad enter",   0,              KEY_KPENTER,   0x43, 13,  "",  0},
    {"tab",            0,              KEY_TAB,       0x42, 9,   "",  0},
    {"shift tab",      KEY_LEFTSHIFT,  KEY_TAB,       0x42, 9,   "",  windowSystemLeftShift},
    {"backspace",      0,              KEY_BACKSPACE, 0x41, 8,   "",  0},
    {"delete",         0,              KEY_DELETE,    0x46, 127, "",  0},
    {"escape",         0,              KEY_ESC,       0x45, 27,  "",  0},
    {"f1",             0,              KEY_F1,        0x50, -1,  "",  0},
    {"cursor up",      0,              KEY_UP,        0x4C, -1,  "",  0},
    {"keypad 7",       0,              KEY_KP7,       0x3D, -1,  "",  0},
    {"space",          0,              KEY_SPACE,     0x40, -1,  " ", 0},
    {"scroll lock",    0,              KEY_SCROLLLOCK, -1,  -1,  "",  0},
};
// clang-format on

// The records, one a bracket, for a failure's message.
inline std::string describe(const std::vector<WindowSystemEvent>& events) {
    std::string s;
    for (const WindowSystemEvent& e : events) {
        s += "[kind " + std::to_string(int(e.kind)) + " down " + std::to_string(e.down) + " repeat " +
             std::to_string(e.repeat) + " raw " + std::to_string(e.rawKey) + " control " + std::to_string(e.control) +
             " text '" + e.text + "' mods " + std::to_string(e.modifiers) + " x " + std::to_string(e.x) + " y " +
             std::to_string(e.y) + "] ";
    }
    return s;
}

// The records typing `k` gave (the held modifier's own press and release
// already taken off): its press, its text when it types one, its release.
template <typename Window>
void expectKeyRecords(const std::vector<WindowSystemEvent>& got, const KeyCase& k, Window window) {
    const bool typed = *k.text != '\0';
    ASSERT_EQ(got.size(), typed ? 3u : 2u) << describe(got);
    const WindowSystemEvent& press = got[0];
    EXPECT_TRUE(press.down);
    EXPECT_FALSE(press.repeat);
    EXPECT_EQ(press.rawKey, k.rawKey);
    EXPECT_EQ(press.control, k.control);
    EXPECT_EQ(press.modifiers, k.modifiers);
    EXPECT_EQ(press.window, window);
    if (typed) {
        EXPECT_EQ(got[1].kind, WindowSystemEventKind::Text);
        EXPECT_STREQ(got[1].text, k.text);
        EXPECT_EQ(got[1].modifiers, k.modifiers);
    }
    EXPECT_FALSE(got.back().down);
    EXPECT_EQ(got.back().rawKey, k.rawKey);
}

// What the pointer gives, in the order every backend's input test makes it:
// a motion to (10, 20), a notch of the wheel each way, a left-button drag to
// (12, 25), then the right and the middle button.
struct PointerCase {
    WindowSystemEventKind kind;
    WindowSystemButton button;
    bool down;
    int notches, x, y;
    unsigned modifiers;
};

// clang-format off
constexpr PointerCase pointerCases[] = {
    {WindowSystemEventKind::Motion, WindowSystemButton::Other,  false,  0, 10, 20, 0},
    {WindowSystemEventKind::Wheel,  WindowSystemButton::Other,  false,  1,  0,  0, 0},
    {WindowSystemEventKind::Wheel,  WindowSystemButton::Other,  false, -1,  0,  0, 0},
    {WindowSystemEventKind::Button, WindowSystemButton::Left,   true,   0, 10, 20, windowSystemLeftButton},
    {WindowSystemEventKind::Motion, WindowSystemButton::Other,  false,  0, 12, 25, windowSystemLeftButton},
    {WindowSystemEventKind::Button, WindowSystemButton::Left,   false,  0, 12, 25, 0},
    {WindowSystemEventKind::Button, WindowSystemButton::Right,  true,   0, 12, 25, 0},
    {WindowSystemEventKind::Button, WindowSystemButton::Right,  false,  0, 12, 25, 0},
    {WindowSystemEventKind::Button, WindowSystemButton::Middle, true,   0, 12, 25, 0},
    {WindowSystemEventKind::Button, WindowSystemButton::Middle, false,  0, 12, 25, 0},
};
// clang-format on

// The records `got` are those `expected` says, each for `window`.
template <typename Window>
void expectPointerRecords(const std::vector<WindowSystemEvent>& got, std::span<const PointerCase> expected,
                          Window window) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const PointerCase& x = expected[i];
        EXPECT_EQ(got[i].kind, x.kind);
        EXPECT_EQ(got[i].window, window);
        EXPECT_EQ(got[i].modifiers, x.modifiers);
        EXPECT_EQ(got[i].notches, x.notches);
        if (x.kind == WindowSystemEventKind::Button) {
            EXPECT_EQ(got[i].button, x.button);
            EXPECT_EQ(got[i].down, x.down);
        }
        if (x.kind != WindowSystemEventKind::Wheel) {
            EXPECT_EQ(got[i].x, x.x);
            EXPECT_EQ(got[i].y, x.y);
        }
    }
}
