// The keyboard through XKB and libxkbcommon: the core keyboard's keymap and
// state, kept current by the XKB events the server sends; what one key press
// or release means is platform/xkb/xkb_keys.h's.
//
// Repeats: the server is asked for detectable auto-repeat, so a held key
// sends presses without releases between them; a press of a key already
// down is a repeat.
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
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>

#include "platform/x11/x11_window_system.h"
#include "platform/xkb/xkb_keys.h"

namespace x11_backend {

uint8_t xkbEvent = 0;

namespace {
xkb_keys::Keyboard keyboard;
int32_t deviceId = -1;

bool readKeymap() {
    xkb_keymap* newKeymap = xkb_x11_keymap_new_from_device(keyboard.context, connection, deviceId,
                                                           XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!newKeymap) return false;
    xkb_state* newState = xkb_x11_state_new_from_device(newKeymap, connection, deviceId);
    if (!newState) {
        xkb_keymap_unref(newKeymap);
        return false;
    }
    xkb_state_unref(keyboard.state);
    xkb_keymap_unref(keyboard.keymap);
    keyboard.keymap = newKeymap;
    keyboard.state = newState;
    xkb_keys::keymapChanged(&keyboard);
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

}  // namespace

bool keyboardStart() {
    xkb_keys::releaseKeyboard(&keyboard);
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr))
        return false;
    deviceId = xkb_x11_get_core_keyboard_device_id(connection);
    if (deviceId < 0) return false;
    keyboard.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!keyboard.context || !readKeymap() || !selectXkbEvents()) {
        keyboardStop();
        return false;
    }
    askForDetectableRepeat();
    return true;
}

void keyboardStop() {
    xkb_keys::releaseKeyboard(&keyboard);
    deviceId = -1;
    xkbEvent = 0;
}

bool keyboardHandleXkbEvent(const xcb_generic_event_t* event) {
    if (!keyboard.state || xkbEvent == 0 || (event->response_type & 0x7f) != xkbEvent) return false;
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
        xkb_state_update_mask(keyboard.state, s->baseMods, s->latchedMods, s->lockedMods,
                              xkb_layout_index_t(s->baseGroup), xkb_layout_index_t(s->latchedGroup), s->lockedGroup);
        break;
    }
    default: break;
    }
    return true;
}

void keyboardDescribeKey(const xcb_key_press_event_t* key, bool down, WindowSystemEvent* out, std::string* text) {
    xkb_keys::describeKey(&keyboard, key->detail, down, out, text);
}

void keyboardForgetKeysDown() { keyboard.keysDown.reset(); }

unsigned keyboardModifiers() { return xkb_keys::modifiers(keyboard); }

}  // namespace x11_backend
