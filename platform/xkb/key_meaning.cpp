// What one key press or release means under an XKB keymap and state
// (xkb_keys.h): its control character from the keysym at the first level
// (Tab stays Tab with Shift held), its text under the current state passed
// through the locale's compose table (LC_ALL, LC_CTYPE or LANG; "C" when
// none is set), so dead keys and Multi_key sequences type the composed
// characters, and the modifiers from the keys seen down and the state's
// locked caps lock.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/xkb/xkb_keys.h"

namespace xkb_keys {

namespace {
const char* localeName() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "C";
}

bool startsSequence(xkb_keysym_t sym) {
    return sym == XKB_KEY_Multi_key || (sym >= XKB_KEY_dead_grave && sym <= 0xfe6f) ||
           (sym >= 0xfe80 && sym <= 0xfe93);  // the dead keys (0xfe70 up to there are AccessX keys)
}

void loadCompose(Keyboard* k) {
    k->composeTried = true;
    k->composeTable = xkb_compose_table_new_from_locale(k->context, localeName(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (k->composeTable) k->compose = xkb_compose_state_new(k->composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
}

// The text of a press, through the compose state once one is loaded.
std::string typedText(Keyboard* k, xkb_keycode_t code) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(k->state, code);
    if (!k->composeTried && startsSequence(sym)) loadCompose(k);
    if (k->compose && xkb_compose_state_feed(k->compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(k->compose)) {
        case XKB_COMPOSE_COMPOSING: return "";
        case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(k->compose); return "";
        case XKB_COMPOSE_COMPOSED: {
            char composed[64];
            xkb_compose_state_get_utf8(k->compose, composed, sizeof composed);
            xkb_compose_state_reset(k->compose);
            return composed;
        }
        case XKB_COMPOSE_NOTHING: break;
        }
    }
    char utf8[64];
    xkb_state_key_get_utf8(k->state, code, utf8, sizeof utf8);
    return utf8;
}

int controlCharacterOf(const Keyboard& k, xkb_keycode_t code) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(k.keymap, code, xkb_state_key_get_layout(k.state, code), 0,
                                                       &syms);
    if (count < 1) return -1;
    switch (syms[0]) {
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return 9;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return 13;
    case XKB_KEY_BackSpace: return 8;
    case XKB_KEY_Delete: return 127;
    case XKB_KEY_Escape: return 27;
    default: return -1;
    }
}

// The raw code of the standard keyboard's key whose first level is the
// symbol of `code`'s first level (lower case), -1 when none is.
int rawKeyBySymbol(Keyboard* k, xkb_keycode_t code) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(k->keymap, code, xkb_state_key_get_layout(k->state, code), 0, &syms) < 1)
        return -1;
    const xkb_keysym_t wanted = xkb_keysym_to_lower(syms[0]);
    if (!k->reference) k->reference = xkb_keymap_new_from_names(k->context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!k->reference) return -1;
    for (xkb_keycode_t c = xkb_keymap_min_keycode(k->reference); c <= xkb_keymap_max_keycode(k->reference); ++c) {
        const xkb_keysym_t* reference = nullptr;
        if (xkb_keymap_key_get_syms_by_level(k->reference, c, 0, 0, &reference) >= 1 && reference[0] == wanted)
            return rawKeyOfEvdevCode(int(c) - 8);
    }
    return -1;
}

bool isControlText(const std::string& text) {
    return text.size() == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f);
}
}  // namespace

void keymapChanged(Keyboard* k) {
    // Three keys far apart on the keyboard, at their evdev codes + 8.
    k->evdevCodes = !k->keymap || (xkb_keymap_key_by_name(k->keymap, "ESC") == KEY_ESC + 8 &&
                                   xkb_keymap_key_by_name(k->keymap, "AB05") == KEY_B + 8 &&
                                   xkb_keymap_key_by_name(k->keymap, "RTRN") == KEY_ENTER + 8);
}

void releaseKeyboard(Keyboard* k) {
    xkb_keymap_unref(k->reference);
    xkb_compose_state_unref(k->compose);
    xkb_compose_table_unref(k->composeTable);
    xkb_state_unref(k->state);
    xkb_keymap_unref(k->keymap);
    xkb_context_unref(k->context);
    *k = Keyboard{};
}

void describeKey(Keyboard* k, xkb_keycode_t code, bool down, WindowSystemEvent* out, std::string* text) {
    text->clear();
    out->down = down;
    out->repeat = down && code < k->keysDown.size() && k->keysDown.test(code);
    if (code < k->keysDown.size()) k->keysDown.set(code, down);
    out->rawKey = k->evdevCodes ? rawKeyOfEvdevCode(int(code) - 8) : -1;
    if (!k->state) return;
    if (!k->evdevCodes) out->rawKey = rawKeyBySymbol(k, code);
    out->control = controlCharacterOf(*k, code);
    if (!down) return;
    *text = typedText(k, code);
    if (isControlText(*text)) text->clear();
}

unsigned modifiers(const Keyboard& k) {
    constexpr std::pair<int, unsigned> modifierKeys[] = {
        {KEY_LEFTSHIFT, windowSystemLeftShift},  {KEY_RIGHTSHIFT, windowSystemRightShift},
        {KEY_LEFTCTRL, windowSystemControl},     {KEY_RIGHTCTRL, windowSystemControl},
        {KEY_LEFTALT, windowSystemLeftAlt},      {KEY_RIGHTALT, windowSystemRightAlt},
        {KEY_LEFTMETA, windowSystemLeftCommand}, {KEY_RIGHTMETA, windowSystemRightCommand},
    };
    constexpr std::pair<const char*, unsigned> heldModifiers[] = {
        {XKB_MOD_NAME_SHIFT, windowSystemLeftShift},
        {XKB_MOD_NAME_CTRL, windowSystemControl},
        {XKB_MOD_NAME_ALT, windowSystemLeftAlt},
        {XKB_MOD_NAME_LOGO, windowSystemLeftCommand},
    };
    unsigned m = 0;
    if (k.evdevCodes) {
        for (auto [evdev, bit] : modifierKeys)
            if (k.keysDown.test(size_t(evdev + 8))) m |= bit;
    } else if (k.state) {
        for (auto [name, bit] : heldModifiers)
            if (xkb_state_mod_name_is_active(k.state, name, XKB_STATE_MODS_DEPRESSED) > 0) m |= bit;
    }
    if (k.state && xkb_state_mod_name_is_active(k.state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0)
        m |= windowSystemCapsLock;
    return m;
}

void appendTextRecords(const std::string& text, const WindowSystemEvent& like, std::deque<WindowSystemEvent>* out) {
    size_t at = 0;
    while (at < text.size()) {
        size_t length = std::min(text.size() - at, sizeof like.text - 1);
        while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) --length;
        WindowSystemEvent piece;
        piece.kind = WindowSystemEventKind::Text;
        piece.window = like.window;
        piece.focus = like.focus;
        piece.modifiers = like.modifiers;
        std::memcpy(piece.text, text.data() + at, length);
        out->push_back(piece);
        at += length;
    }
}

}  // namespace xkb_keys
