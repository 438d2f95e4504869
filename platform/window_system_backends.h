// The window-system backends as platform/window_system.cpp sees them: the
// list of backends, in the order they are tried, and each backend's calls
// declared inside its namespace from the one list of
// platform/window_system_calls.inc. Included by the dispatcher and by each
// backend's own header, never by the program.
//
// A backend is one line of WINDOW_SYSTEM_BACKENDS: X(namespace). The last
// one also takes the calls made before any start (SDL: it starts without a
// display, for the message box).
#pragma once

#include "platform/window_system.h"
#include "platform/window_system_common.h"

// clang-format off
#define WINDOW_SYSTEM_BACKENDS(X, ...) \
    X(wayland_backend __VA_OPT__(,) __VA_ARGS__) \
    X(x11_backend __VA_OPT__(,) __VA_ARGS__) \
    X(sdl_backend __VA_OPT__(,) __VA_ARGS__)
#define WINDOW_SYSTEM_LAST_BACKEND sdl_backend
// clang-format on

// Besides the calls, each backend defines its start and the two calls
// that choose it:
//   windowSystemWanted: whether the environment lets it be tried (DISPLAY,
//     SDL_VIDEODRIVER, ...);
//   windowSystemServerUnusable: after a failed start, that its server
//     answered but cannot be used; the backends after it would meet the same
//     server, so its reason stands and none of them is tried.
#define WINDOW_SYSTEM_DECLARE(result, name, parameters, arguments) result name parameters;
#define WINDOW_SYSTEM_DECLARE_BACKEND(backend, ...)                   \
    namespace backend {                                               \
    WINDOW_SYSTEM_CALLS(WINDOW_SYSTEM_DECLARE)                        \
    bool windowSystemStart(WindowSystemUse use, std::string* reason); \
    bool windowSystemWanted();                                        \
    bool windowSystemServerUnusable();                                \
    }
WINDOW_SYSTEM_BACKENDS(WINDOW_SYSTEM_DECLARE_BACKEND)
#undef WINDOW_SYSTEM_DECLARE_BACKEND
#undef WINDOW_SYSTEM_DECLARE

// The message box is SDL's where there is no X display, whichever backend
// has the windows.
namespace sdl_backend {
bool windowSystemCanShowMessageBox();
bool windowSystemShowMessageBox(const MessageBoxRequest& box, int* pressed, std::string* error);
void windowSystemEndMessageBoxes();
std::string windowSystemWhyNoMessageBox(const std::string& error);
}  // namespace sdl_backend
