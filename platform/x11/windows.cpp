// Windows.
#include "platform/x11/x11_window_system.h"

namespace x11_backend {
WindowSystemWindow* openWindows = nullptr;
WindowSystemWindow* windowOf(xcb_window_t id) {
    for (WindowSystemWindow* w = openWindows; w; w = w->next)
        if (w->id == id) return w;
    return nullptr;
}
WindowSystemWindow* windowSystemOpenWindow(const WindowOpening&) { return nullptr; }
void windowSystemCloseWindow(WindowSystemWindow*) {}
void windowSystemWindowPosition(WindowSystemWindow*, int* x, int* y) { *x = *y = 0; }
void windowSystemPresent(WindowSystemWindow*, const BitMap*, BlitRect) {}
}  // namespace x11_backend
