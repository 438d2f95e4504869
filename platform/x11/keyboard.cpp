// The keyboard through XKB and libxkbcommon: the core keyboard's keymap and
// state, kept current by the XKB events the server sends, and what one key
// press or release means (its raw code, control character, typed text).
//
// Text is the key's UTF-8 under the current state, passed through the
// locale's compose table (LC_ALL, LC_CTYPE or LANG; "C" when none is set),
// so dead keys and Multi_key sequences type the composed characters. The
// table of a UTF-8 locale takes a few hundred kB, so it is loaded only when
// the first key that can start a sequence (a dead key or Multi_key) is
// pressed; a process that never meets one never holds it.
//
// Repeats: the server is asked for detectable auto-repeat, so a held key
// sends presses without releases between them; a press of a key already
// down is a repeat. Which modifier keys are down (left and right apart)
// comes from the presses and releases seen; the caps lock from the XKB
// state's locked modifiers.
//
// LIMITATIONS
//   - Keys held while the focus comes back count from their next press: a
//     modifier held across a focus change is not seen until then.
//   - A server that refuses detectable auto-repeat sends releases between
//     the repeats; they come out as releases and presses.
//   - Characters come only from the keymap and the compose table: no input
//     method (XIM, IBus) is asked.
// xcb/xkb.h names a member `explicit`, a keyword of C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <linux/input-event-codes.h>

#include <bitset>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x11_window_system.h"

namespace x11_backend {

uint8_t xkbEvent = 0;

namespace {
xkb_context* context = nullptr;
xkb_keymap* keymap = nullptr;
xkb_state* state = nullptr;
int32_t deviceId = -1;
// Loaded at the first key that starts a sequence; `composeTried` keeps a
// locale without a table from being searched again at every dead key.
xkb_compose_table* composeTable = nullptr;
xkb_compose_state* compose = nullptr;
bool composeTried = false;
// X keycodes of the keys down now, as the presses and releases told.
std::bitset<256> keysDown;

bool readKeymap() {
    xkb_keymap* newKeymap = xkb_x11_keymap_new_from_device(context, connection, deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!newKeymap) return false;
    xkb_state* newState = xkb_x11_state_new_from_device(newKeymap, connection, deviceId);
    if (!newState) {
        xkb_keymap_unref(newKeymap);
        return false;
    }
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    keymap = newKeymap;
    state = newState;
    return true;
}

bool selectXkbEvents() {
    constexpr uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr uint16_t keyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    constexpr uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    constexpr uint16_t stateParts = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                    XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = keyboardDetails;
    details.newKeyboardDetails = keyboardDetails;
    details.affectState = stateParts;
    details.stateDetails = stateParts;
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_xkb_select_events_aux_checked(connection, xcb_xkb_device_spec_t(deviceId), events, 0, 0,
                                                      mapParts, mapParts, &details));
    if (!error) return true;
    reportProtocolError(error);
    std::free(error);
    return false;
}

void askForDetectableRepeat() {
    constexpr uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_discard_reply(
        connection,
        xcb_xkb_per_client_flags(connection, xcb_xkb_device_spec_t(deviceId), flag, flag, 0, 0, 0).sequence);
}

const char* localeName() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "C";
}

bool startsSequence(xkb_keysym_t sym) {
    return sym == XKB_KEY_Multi_key || (sym >= XKB_KEY_dead_grave && sym <= 0xfe6f) ||
           (sym >= 0xfe80 && sym <= 0xfe93);  // the dead keys (0xfe70 up to there are AccessX keys)
}

void loadCompose() {
    composeTried = true;
    composeTable = xkb_compose_table_new_from_locale(context, localeName(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (composeTable) compose = xkb_compose_state_new(composeTable, XKB_COMPOSE_STATE_NO_FLAGS);
}

// The text of a press, through the compose state once one is loaded.
std::string typedText(xkb_keycode_t code) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, code);
    if (!composeTried && startsSequence(sym)) loadCompose();
    if (compose && xkb_compose_state_feed(compose, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(compose)) {
        case XKB_COMPOSE_COMPOSING: return "";
        case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(compose); return "";
        case XKB_COMPOSE_COMPOSED: {
            char composed[64];
            xkb_compose_state_get_utf8(compose, composed, sizeof composed);
            xkb_compose_state_reset(compose);
            return composed;
        }
        case XKB_COMPOSE_NOTHING: break;
        }
    }
    char utf8[64];
    xkb_state_key_get_utf8(state, code, utf8, sizeof utf8);
    return utf8;
}

// The key's control character, from its keysym at the first level (Tab
// stays Tab with Shift held).
int controlCharacterOf(xkb_keycode_t code) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, xkb_state_key_get_layout(state, code), 0, &syms);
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

bool isControlText(const std::string& text) {
    return text.size() == 1 && (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f);
}
}  // namespace

bool keyboardStart() {
    keysDown.reset();
    composeTried = false;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr))
        return false;
    deviceId = xkb_x11_get_core_keyboard_device_id(connection);
    if (deviceId < 0) return false;
    context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context || !readKeymap() || !selectXkbEvents()) {
        keyboardStop();
        return false;
    }
    askForDetectableRepeat();
    return true;
}

void keyboardStop() {
    xkb_compose_state_unref(compose);
    xkb_compose_table_unref(composeTable);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    compose = nullptr;
    composeTable = nullptr;
    composeTried = false;
    state = nullptr;
    keymap = nullptr;
    context = nullptr;
    deviceId = -1;
    xkbEvent = 0;
    keysDown.reset();
}

bool keyboardHandleXkbEvent(const xcb_generic_event_t* event) {
    if (!state || xkbEvent == 0 || (event->response_type & 0x7f) != xkbEvent) return false;
    // Every XKB event starts with its own type and the device it is about.
    struct Any {
        uint8_t response_type, xkbType;
        uint16_t sequence;
        xcb_timestamp_t time;
        uint8_t deviceID;
    };
    const auto* any = reinterpret_cast<const Any*>(event);
    if (any->deviceID != deviceId) return true;
    switch (any->xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
        if (reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event)->changed & XCB_XKB_NKN_DETAIL_KEYCODES)
            readKeymap();
        break;
    case XCB_XKB_MAP_NOTIFY: readKeymap(); break;
    case XCB_XKB_STATE_NOTIFY: {
        const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        xkb_state_update_mask(state, s->baseMods, s->latchedMods, s->lockedMods, xkb_layout_index_t(s->baseGroup),
                              xkb_layout_index_t(s->latchedGroup), s->lockedGroup);
        break;
    }
    default: break;
    }
    return true;
}

void keyboardDescribeKey(const xcb_key_press_event_t* key, bool down, WindowSystemEvent* out, std::string* text) {
    text->clear();
    const xkb_keycode_t code = key->detail;
    out->down = down;
    out->repeat = down && keysDown.test(code);
    keysDown.set(code, down);
    out->rawKey = rawKeyOfEvdevCode(int(code) - 8);
    if (!state) return;
    out->control = controlCharacterOf(code);
    if (!down) return;
    *text = typedText(code);
    if (isControlText(*text)) text->clear();
}

void keyboardForgetKeysDown() { keysDown.reset(); }

unsigned keyboardModifiers() {
    constexpr std::pair<int, unsigned> modifierKeys[] = {
        {KEY_LEFTSHIFT, windowSystemLeftShift},  {KEY_RIGHTSHIFT, windowSystemRightShift},
        {KEY_LEFTCTRL, windowSystemControl},     {KEY_RIGHTCTRL, windowSystemControl},
        {KEY_LEFTALT, windowSystemLeftAlt},      {KEY_RIGHTALT, windowSystemRightAlt},
        {KEY_LEFTMETA, windowSystemLeftCommand}, {KEY_RIGHTMETA, windowSystemRightCommand},
    };
    unsigned m = 0;
    for (auto [evdev, bit] : modifierKeys)
        if (keysDown.test(size_t(evdev + 8))) m |= bit;
    if (state && xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0)
        m |= windowSystemCapsLock;
    return m;
}

}  // namespace x11_backend
