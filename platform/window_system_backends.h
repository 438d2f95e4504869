// The window-system backends as platform/window_system.cpp sees them: each
// backend's calls, declared inside its namespace, and the conversions
// between the program's handles (the global WindowSystemWindow and
// WindowSystemMemory, which are never defined) and the backend's records of
// the same names. Included by the dispatcher and by each backend's own
// header, never by the program.
#pragma once

#include "platform/window_system.h"

namespace sdl_backend {
struct WindowSystemWindow;
struct WindowSystemMemory;
#include "platform/window_system_calls.inc"
// The message box is SDL's, whichever backend has the windows.
bool windowSystemCanShowMessageBox();
bool windowSystemShowMessageBox(const MessageBoxRequest& box, int* pressed, std::string* error);
void windowSystemEndMessageBoxes();
std::string windowSystemWhyNoMessageBox(const std::string& error);
}  // namespace sdl_backend

namespace x11_backend {
struct WindowSystemWindow;
struct WindowSystemMemory;
#include "platform/window_system_calls.inc"
// After a failed start: the X server answered but has no visual the windows
// can use, or a stop came before it answered. SDL would meet the same
// server, so the reason stands.
bool windowSystemServerUnusable();
}  // namespace x11_backend

namespace wayland_backend {
struct WindowSystemWindow;
struct WindowSystemMemory;
#include "platform/window_system_calls.inc"
}  // namespace wayland_backend

// A handle is a backend's record under the program's name for it: the
// record itself, converted, and converted back only by that backend.
template <class Record, class Handle>
Record* backendRecord(Handle* handle) {
    return reinterpret_cast<Record*>(handle);
}
inline ::WindowSystemWindow* windowHandle(sdl_backend::WindowSystemWindow* w) {
    return reinterpret_cast<::WindowSystemWindow*>(w);
}
inline ::WindowSystemWindow* windowHandle(x11_backend::WindowSystemWindow* w) {
    return reinterpret_cast<::WindowSystemWindow*>(w);
}
inline ::WindowSystemWindow* windowHandle(wayland_backend::WindowSystemWindow* w) {
    return reinterpret_cast<::WindowSystemWindow*>(w);
}
inline ::WindowSystemMemory* memoryHandle(sdl_backend::WindowSystemMemory* m) {
    return reinterpret_cast<::WindowSystemMemory*>(m);
}
inline ::WindowSystemMemory* memoryHandle(x11_backend::WindowSystemMemory* m) {
    return reinterpret_cast<::WindowSystemMemory*>(m);
}
inline ::WindowSystemMemory* memoryHandle(wayland_backend::WindowSystemMemory* m) {
    return reinterpret_cast<::WindowSystemMemory*>(m);
}
