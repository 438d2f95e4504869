// Displays and modes.
#include "platform/x11/x11_window_system.h"

namespace x11_backend {
int windowSystemDisplayCount() { return 0; }
int windowSystemModeCount(int) { return 0; }
bool windowSystemMode(int, int, DisplayMode*) { return false; }
bool windowSystemDesktopMode(int, DisplayMode*) { return false; }
}  // namespace x11_backend
