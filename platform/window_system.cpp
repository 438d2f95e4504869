// Which backend has the display, and every call of window_system_calls.inc
// handed to it.
//
// The choice is made at the first start and holds for the process: the
// backends of WINDOW_SYSTEM_BACKENDS are tried in their order, each one the
// environment lets be tried (windowSystemWanted): the one
// TUMBRA_WINDOW_SYSTEM names (wayland, x11 or sdl) and no other; else our
// Wayland backend when WAYLAND_DISPLAY is set and SDL_VIDEODRIVER is not and
// the compositor answers (a desktop with Xwayland runs natively); XCB
// straight on the X server when DISPLAY is set and SDL_VIDEODRIVER is not
// and the server answers; SDL otherwise (SDL's offscreen and dummy drivers,
// an X server SDL is asked for by name, or none, when SDL says why). Calls made
// before any start go to the last backend, as a start would. A server that
// answers but cannot be used (an X server without a true-colour visual)
// fails the start with that backend's reason, and the choice stays open.
//
// Each call is generated from the two lists: a switch with one case a
// backend, calling the backend's function of the same name, so nothing is
// looked up at run time and a backend that lacks a call fails the link.
// The message box is our own on an X display and SDL's elsewhere, for every
// backend: it needs nothing of the windows.
#include <atomic>
#include <cstring>

#include "platform/window_system_backends.h"
#include "platform/x11/message_box.h"
#include "text/shown_text.h"

namespace {
#define WINDOW_SYSTEM_ENUM(backend, ...) backend,
enum class Backend { WINDOW_SYSTEM_BACKENDS(WINDOW_SYSTEM_ENUM) Undecided };
#undef WINDOW_SYSTEM_ENUM
// Set once on the main task's thread; windowSystemWake reads it from any.
std::atomic<Backend> chosen{Backend::Undecided};

// Tries the backends in their order; the first that starts is chosen.
bool chooseAndStart(WindowSystemUse use, std::string* reason) {
    if (const char* named = windowSystemNamed(); named && std::strcmp(named, "wayland") != 0 &&
                                                 std::strcmp(named, "x11") != 0 && std::strcmp(named, "sdl") != 0) {
        *reason = "TUMBRA_WINDOW_SYSTEM=" + text::quotedName(named) + " names no window system (wayland, x11 or sdl)";
        return false;
    }
#define WINDOW_SYSTEM_TRY(backend, ...)                          \
    if (backend::windowSystemWanted()) {                         \
        if (backend::windowSystemStart(use, reason)) {           \
            chosen = Backend::backend;                           \
            return true;                                         \
        }                                                        \
        if (backend::windowSystemServerUnusable()) return false; \
    }
    WINDOW_SYSTEM_BACKENDS(WINDOW_SYSTEM_TRY)
#undef WINDOW_SYSTEM_TRY
    return false;
}
}  // namespace

bool windowSystemStart(WindowSystemUse use, std::string* reason) {
    switch (chosen.load()) {
#define WINDOW_SYSTEM_START(backend, ...) \
    case Backend::backend: return backend::windowSystemStart(use, reason);
        WINDOW_SYSTEM_BACKENDS(WINDOW_SYSTEM_START)
#undef WINDOW_SYSTEM_START
    case Backend::Undecided: break;
    }
    return chooseAndStart(use, reason);
}

// Every other call: the chosen backend's, or the last one's before a choice.
#define WINDOW_SYSTEM_CASE(backend, name, arguments) \
    case Backend::backend:                           \
        return backend::name arguments;
#define WINDOW_SYSTEM_DISPATCH(result, name, parameters, arguments)     \
    result name parameters {                                            \
        switch (chosen.load()) {                                        \
            WINDOW_SYSTEM_BACKENDS(WINDOW_SYSTEM_CASE, name, arguments) \
        case Backend::Undecided: break;                                 \
        }                                                               \
        return WINDOW_SYSTEM_LAST_BACKEND::name arguments;              \
    }
WINDOW_SYSTEM_CALLS(WINDOW_SYSTEM_DISPATCH)
#undef WINDOW_SYSTEM_DISPATCH
#undef WINDOW_SYSTEM_CASE

bool windowSystemCanShowMessageBox() { return sdl_backend::windowSystemCanShowMessageBox(); }
// On an X display the box is our own, whichever backend has the windows
// (platform/x11/message_box.cpp says why); SDL's serves elsewhere.
bool windowSystemShowMessageBox(const MessageBoxRequest& box, int* pressed, std::string* error) {
    if (x11_backend::messageBoxHasDisplay()) return x11_backend::showMessageBox(box, pressed, error);
    // SDL knows only its own windows as a box's parent.
    MessageBoxRequest request = box;
    if (chosen != Backend::sdl_backend) request.parent = nullptr;
    return sdl_backend::windowSystemShowMessageBox(request, pressed, error);
}
void windowSystemEndMessageBoxes() {
    x11_backend::endMessageBoxes();
    // SDL's way ends every child of the process, the mode keeper too: only
    // where SDL's boxes are shown.
    if (!x11_backend::messageBoxHasDisplay()) sdl_backend::windowSystemEndMessageBoxes();
}
std::string windowSystemWhyNoMessageBox(const std::string& error) {
    if (x11_backend::messageBoxHasDisplay()) return error.empty() ? "the X display refused the box" : error;
    return sdl_backend::windowSystemWhyNoMessageBox(error);
}
