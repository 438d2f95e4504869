// Waiting, waking and X events as the window system's neutral records.
#include "platform/x11/x11_window_system.h"

namespace x11_backend {
bool windowSystemStartEvents() { return true; }
void windowSystemStopEvents() {}
bool windowSystemPollEvent(WindowSystemEvent*) { return false; }
bool windowSystemWaitForEvent(int) { return false; }
void windowSystemClearWake() {}
void windowSystemWake() {}
uint64_t windowSystemMilliseconds() { return 0; }
}  // namespace x11_backend
