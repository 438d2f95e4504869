// Which backend has the display, and every call of window_system_calls.inc
// handed to it.
//
// The choice is made at the first start and holds for the process:
// TUMBRA_WINDOW_SYSTEM names one (x11, wayland or sdl) and nothing else is
// tried; else SDL when SDL_VIDEODRIVER names a driver; else our own Wayland
// backend when WAYLAND_DISPLAY is set and the compositor answers (a Wayland
// desktop with Xwayland runs natively); else XCB straight on the X server
// when DISPLAY is set and the server answers; SDL otherwise (its offscreen
// and dummy drivers, or none, when SDL says why). Calls made before any
// start go to SDL, as a start would. An X server that answers but has no
// true-colour visual fails the start with the XCB backend's reason, and the
// choice stays open.
// The message box is our own on an X display and SDL's elsewhere, for all
// three: it needs nothing of the windows.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/window_system_backends.h"
#include "platform/x11/message_box.h"
#include "text/shown_text.h"

namespace {
enum class Backend { Undecided, Sdl, X11, Wayland };
// Set once on the main task's thread; windowSystemWake reads it from any.
std::atomic<Backend> backend{Backend::Undecided};

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool x11Wanted() { return !set("SDL_VIDEODRIVER") && set("DISPLAY"); }
bool waylandWanted() { return !set("SDL_VIDEODRIVER") && set("WAYLAND_DISPLAY"); }

// TUMBRA_WINDOW_SYSTEM's choice; false, with the reason, for a name it does not know.
bool namedBackend(Backend* named, std::string* reason) {
    const char* value = std::getenv("TUMBRA_WINDOW_SYSTEM");
    *named = Backend::Undecided;
    if (!value || !*value) return true;
    if (std::strcmp(value, "wayland") == 0) *named = Backend::Wayland;
    else if (std::strcmp(value, "x11") == 0) *named = Backend::X11;
    else if (std::strcmp(value, "sdl") == 0) *named = Backend::Sdl;
    else *reason = "TUMBRA_WINDOW_SYSTEM=" + text::quotedName(value) + " names no window system (x11, wayland or sdl)";
    return *named != Backend::Undecided;
}

#define FORWARD(call)                                    \
    (backend == Backend::Wayland ? wayland_backend::call \
     : backend == Backend::X11   ? x11_backend::call     \
                                 : sdl_backend::call)

using SdlWindow = sdl_backend::WindowSystemWindow;
using X11Window = x11_backend::WindowSystemWindow;
using WaylandWindow = wayland_backend::WindowSystemWindow;
using SdlMemory = sdl_backend::WindowSystemMemory;
using X11Memory = x11_backend::WindowSystemMemory;
using WaylandMemory = wayland_backend::WindowSystemMemory;

// The call with the window (or memory) handle as each backend's own record.
#define FORWARD_WINDOW(call, window, ...)                                                                     \
    (backend == Backend::Wayland ? wayland_backend::call(backendRecord<WaylandWindow>(window), ##__VA_ARGS__) \
     : backend == Backend::X11   ? x11_backend::call(backendRecord<X11Window>(window), ##__VA_ARGS__)         \
                                 : sdl_backend::call(backendRecord<SdlWindow>(window), ##__VA_ARGS__))
}  // namespace

bool windowSystemStart(WindowSystemUse use, std::string* reason) {
    if (backend == Backend::Undecided) {
        Backend named = Backend::Undecided;
        if (!namedBackend(&named, reason)) return false;
        if (named != Backend::Undecided) {
            backend = named;
        } else {
            if (waylandWanted() && wayland_backend::windowSystemStart(use, reason)) {
                backend = Backend::Wayland;
                return true;
            }
            if (x11Wanted() && x11_backend::windowSystemStart(use, reason)) {
                backend = Backend::X11;
                return true;
            }
            // A server that answered and cannot show true colour: SDL would fail
            // on it without a word, so its reason is the one given.
            if (x11Wanted() && x11_backend::windowSystemServerUnusable()) return false;
            backend = Backend::Sdl;
        }
    }
    return FORWARD(windowSystemStart(use, reason));
}

void windowSystemStop() { FORWARD(windowSystemStop()); }
bool windowSystemStarted() { return FORWARD(windowSystemStarted()); }
bool windowSystemLost() { return FORWARD(windowSystemLost()); }
const char* windowSystemError() { return FORWARD(windowSystemError()); }

int windowSystemDisplayCount() { return FORWARD(windowSystemDisplayCount()); }
int windowSystemModeCount(int display) { return FORWARD(windowSystemModeCount(display)); }
bool windowSystemMode(int display, int index, DisplayMode* mode) {
    return FORWARD(windowSystemMode(display, index, mode));
}
bool windowSystemDesktopMode(int display, DisplayMode* mode) { return FORWARD(windowSystemDesktopMode(display, mode)); }

WindowSystemWindow* windowSystemOpenWindow(const WindowOpening& opening) {
    switch (backend.load()) {
    case Backend::Wayland: return windowHandle(wayland_backend::windowSystemOpenWindow(opening));
    case Backend::X11: return windowHandle(x11_backend::windowSystemOpenWindow(opening));
    default: return windowHandle(sdl_backend::windowSystemOpenWindow(opening));
    }
}
void windowSystemCloseWindow(WindowSystemWindow* window) { FORWARD_WINDOW(windowSystemCloseWindow, window); }
void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y) {
    FORWARD_WINDOW(windowSystemWindowPosition, window, x, y);
}
void windowSystemPresent(WindowSystemWindow* window, const BitMap* bitMap, BlitRect rect) {
    FORWARD_WINDOW(windowSystemPresent, window, bitMap, rect);
}

namespace {
template <class Record, typename Alloc>
UBYTE* allocFrom(Alloc alloc, size_t stride, size_t rows, WindowSystemMemory** memory) {
    Record* record = nullptr;
    UBYTE* pixels = alloc(stride, rows, &record);
    *memory = memoryHandle(record);
    return pixels;
}
}  // namespace

UBYTE* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory) {
    switch (backend.load()) {
    case Backend::Wayland:
        return allocFrom<WaylandMemory>(wayland_backend::windowSystemAllocDisplayMemory, stride, rows, memory);
    case Backend::X11: return allocFrom<X11Memory>(x11_backend::windowSystemAllocDisplayMemory, stride, rows, memory);
    default: return allocFrom<SdlMemory>(sdl_backend::windowSystemAllocDisplayMemory, stride, rows, memory);
    }
}
void windowSystemFreeDisplayMemory(WindowSystemMemory* memory) {
    switch (backend.load()) {
    case Backend::Wayland: wayland_backend::windowSystemFreeDisplayMemory(backendRecord<WaylandMemory>(memory)); break;
    case Backend::X11: x11_backend::windowSystemFreeDisplayMemory(backendRecord<X11Memory>(memory)); break;
    default: sdl_backend::windowSystemFreeDisplayMemory(backendRecord<SdlMemory>(memory)); break;
    }
}

bool windowSystemStartEvents() { return FORWARD(windowSystemStartEvents()); }
void windowSystemStopEvents() { FORWARD(windowSystemStopEvents()); }
bool windowSystemPollEvent(WindowSystemEvent* event) { return FORWARD(windowSystemPollEvent(event)); }
bool windowSystemWaitForEvent(int timeoutMs) { return FORWARD(windowSystemWaitForEvent(timeoutMs)); }
void windowSystemClearWake() { FORWARD(windowSystemClearWake()); }
void windowSystemWake() { FORWARD(windowSystemWake()); }
uint64_t windowSystemMilliseconds() { return FORWARD(windowSystemMilliseconds()); }

bool windowSystemCanShowMessageBox() { return sdl_backend::windowSystemCanShowMessageBox(); }
// On an X display the box is our own, whichever backend has the windows
// (platform/x11/message_box.cpp says why); SDL's serves elsewhere.
bool windowSystemShowMessageBox(const MessageBoxRequest& box, int* pressed, std::string* error) {
    if (x11_backend::messageBoxHasDisplay()) return x11_backend::showMessageBox(box, pressed, error);
    // SDL knows only its own windows as a box's parent.
    MessageBoxRequest request = box;
    if (backend != Backend::Sdl) request.parent = nullptr;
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
