// What a key means through libxkbcommon, for every backend whose display
// server hands over an XKB keymap (the XCB backend from the X server's XKB
// extension, the Wayland backend from the compositor's keymap): the key's
// raw code, its control character, the text it types (through the locale's
// compose table) and the modifiers held. Where the keymap and its state come
// from, and how they are kept current, is the backend's business.
//
// LIMITATIONS
//   - Which modifier keys are down (left and right apart) comes from the
//     presses and releases seen; keys held when the focus came back count
//     from their next press.
//   - Characters come only from the keymap and the compose table: no input
//     method is asked.
#pragma once

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <bitset>
#include <deque>
#include <string>

#include "platform/window_system.h"

namespace xkb_keys {

// One keyboard: the backend sets `context`, `keymap` and `state` (and
// replaces them when the keymap changes); the compose table is loaded here
// at the first key that can start a sequence, since a UTF-8 locale's takes a
// few hundred kB.
struct Keyboard {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    xkb_compose_table* composeTable = nullptr;
    xkb_compose_state* compose = nullptr;
    bool composeTried = false;
    std::bitset<256> keysDown;  // XKB keycodes down now, as the presses and releases told
    // Whether the keymap's keycodes are evdev codes + 8 (a real keyboard's);
    // a virtual keyboard's (wtype's) number its keys as it likes.
    bool evdevCodes = true;
    // For such a keymap: the standard keyboard's, made at the first need.
    xkb_keymap* reference = nullptr;
};

// After `keymap` was set or replaced: finds whether its keycodes are evdev's.
void keymapChanged(Keyboard* keyboard);

// Frees everything the keyboard holds and clears it.
void releaseKeyboard(Keyboard* keyboard);
// A press or release of XKB keycode `code` as a Key record (`down`,
// `repeat`, `rawKey`, `control`; the caller sets the rest) and, for a press
// that types something, its UTF-8 `text` (empty when none). A press of a key
// already down is a repeat. The raw code is the key's position; on a keymap
// whose keycodes are not evdev's, the position of the standard keyboard's
// key that types the same symbol.
void describeKey(Keyboard* keyboard, xkb_keycode_t code, bool down, WindowSystemEvent* out, std::string* text);
// The modifier bits as they are now (on a keymap of other keycodes, the
// modifiers held come from the state, as the left-hand keys).
unsigned modifiers(const Keyboard& keyboard);
// Text records for `text`, one per 31 bytes of UTF-8 cut between characters,
// each a copy of `like` (window, focus, modifiers) of kind Text.
void appendTextRecords(const std::string& text, const WindowSystemEvent& like, std::deque<WindowSystemEvent>* out);
// The raw code of the key with Linux evdev code `code`, -1 for keys without
// one (raw_keys.cpp).
int rawKeyOfEvdevCode(int code);

}  // namespace xkb_keys
