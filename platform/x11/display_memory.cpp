// Display memory.
#include "platform/x11/x11_window_system.h"

namespace x11_backend {
struct WindowSystemMemory {};
UBYTE* windowSystemAllocDisplayMemory(size_t, size_t, WindowSystemMemory** memory) {
    *memory = nullptr;
    return nullptr;
}
void windowSystemFreeDisplayMemory(WindowSystemMemory*) {}
bool presentDisplayMemory(WindowSystemWindow*, WindowSystemMemory*, int, int, int, int, int, int) { return false; }
void detachDisplayMemory() {}
}  // namespace x11_backend
