// The connection to the X server.
#include "platform/x11/x11_window_system.h"

namespace x11_backend {
xcb_connection_t* connection = nullptr;
xcb_screen_t* screen = nullptr;
xcb_visualid_t visual = 0;
uint8_t visualDepth = 0;
uint32_t redMask = 0, greenMask = 0, blueMask = 0;
bool windowSystemStart(WindowSystemUse, std::string* reason) {
    *reason = "not yet";
    return false;
}
void windowSystemStop() {}
bool windowSystemStarted() { return false; }
bool windowSystemLost() { return false; }
const char* windowSystemError() { return ""; }
xcb_atom_t atom(const char*) { return 0; }
bool connectionGone() { return false; }
void reportProtocolError(const xcb_generic_error_t*) {}
}  // namespace x11_backend
