// The keyboard through XKB and libxkbcommon.
#include "platform/x11/x11_window_system.h"

namespace x11_backend {
uint8_t xkbEvent = 0;
bool keyboardStart() { return false; }
void keyboardStop() {}
bool keyboardHandleXkbEvent(const xcb_generic_event_t*) { return false; }
void keyboardDescribeKey(const xcb_key_press_event_t*, bool, WindowSystemEvent*, std::string* text) { text->clear(); }
unsigned keyboardModifiers() { return 0; }
}  // namespace x11_backend
