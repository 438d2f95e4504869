// Which backend has the display, and every call of window_system_calls.inc
// handed to it.
//
// The choice is made at the first start and holds for the process: Xlib
// straight on the X server when DISPLAY is set, SDL_VIDEODRIVER is not and
// the server answers; SDL otherwise (Wayland, SDL's offscreen and dummy
// drivers, an X server SDL is asked for by name, or none, when SDL says
// why). Calls made before any start go to SDL, as a start would. An X
// server that answers but has no true-colour visual fails the start with
// the XCB backend's reason, and the choice stays open.
// The message box is our own on an X display and SDL's elsewhere, for both:
// it needs nothing of the windows.
#include <atomic>
#include <cstdlib>

#include "platform/window_system_backends.h"
#include "platform/x11/message_box.h"

namespace {
enum class Backend { Undecided, Sdl, X11 };
// Set once on the main task's thread; windowSystemWake reads it from any.
std::atomic<Backend> backend{Backend::Undecided};

bool x11Wanted() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* display = std::getenv("DISPLAY");
    return !(driver && *driver) && display && *display;
}

bool onX11() { return backend == Backend::X11; }

using SdlWindow = sdl_backend::WindowSystemWindow;
using X11Window = x11_backend::WindowSystemWindow;
using SdlMemory = sdl_backend::WindowSystemMemory;
using X11Memory = x11_backend::WindowSystemMemory;
}  // namespace

bool windowSystemStart(WindowSystemUse use, std::string* reason) {
    if (backend == Backend::Undecided) {
        if (x11Wanted() && x11_backend::windowSystemStart(use, reason)) {
            backend = Backend::X11;
            return true;
        }
        // A server that answered and cannot show true colour: SDL would fail
        // on it without a word, so its reason is the one given.
        if (x11Wanted() && x11_backend::windowSystemServerUnusable()) return false;
        backend = Backend::Sdl;
    }
    return onX11() ? x11_backend::windowSystemStart(use, reason) : sdl_backend::windowSystemStart(use, reason);
}

void windowSystemStop() { onX11() ? x11_backend::windowSystemStop() : sdl_backend::windowSystemStop(); }
bool windowSystemStarted() { return onX11() ? x11_backend::windowSystemStarted() : sdl_backend::windowSystemStarted(); }
bool windowSystemLost() { return onX11() ? x11_backend::windowSystemLost() : sdl_backend::windowSystemLost(); }
const char* windowSystemError() {
    return onX11() ? x11_backend::windowSystemError() : sdl_backend::windowSystemError();
}

int windowSystemDisplayCount() {
    return onX11() ? x11_backend::windowSystemDisplayCount() : sdl_backend::windowSystemDisplayCount();
}
int windowSystemModeCount(int display) {
    return onX11() ? x11_backend::windowSystemModeCount(display) : sdl_backend::windowSystemModeCount(display);
}
bool windowSystemMode(int display, int index, DisplayMode* mode) {
    return onX11() ? x11_backend::windowSystemMode(display, index, mode)
                   : sdl_backend::windowSystemMode(display, index, mode);
}
bool windowSystemDesktopMode(int display, DisplayMode* mode) {
    return onX11() ? x11_backend::windowSystemDesktopMode(display, mode)
                   : sdl_backend::windowSystemDesktopMode(display, mode);
}

WindowSystemWindow* windowSystemOpenWindow(const WindowOpening& opening) {
    return onX11() ? windowHandle(x11_backend::windowSystemOpenWindow(opening))
                   : windowHandle(sdl_backend::windowSystemOpenWindow(opening));
}
void windowSystemCloseWindow(WindowSystemWindow* window) {
    onX11() ? x11_backend::windowSystemCloseWindow(backendRecord<X11Window>(window))
            : sdl_backend::windowSystemCloseWindow(backendRecord<SdlWindow>(window));
}
void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y) {
    onX11() ? x11_backend::windowSystemWindowPosition(backendRecord<X11Window>(window), x, y)
            : sdl_backend::windowSystemWindowPosition(backendRecord<SdlWindow>(window), x, y);
}
void windowSystemPresent(WindowSystemWindow* window, const BitMap* bitMap, BlitRect rect) {
    onX11() ? x11_backend::windowSystemPresent(backendRecord<X11Window>(window), bitMap, rect)
            : sdl_backend::windowSystemPresent(backendRecord<SdlWindow>(window), bitMap, rect);
}

UBYTE* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory) {
    if (onX11()) {
        X11Memory* record = nullptr;
        UBYTE* pixels = x11_backend::windowSystemAllocDisplayMemory(stride, rows, &record);
        *memory = memoryHandle(record);
        return pixels;
    }
    SdlMemory* record = nullptr;
    UBYTE* pixels = sdl_backend::windowSystemAllocDisplayMemory(stride, rows, &record);
    *memory = memoryHandle(record);
    return pixels;
}
void windowSystemFreeDisplayMemory(WindowSystemMemory* memory) {
    onX11() ? x11_backend::windowSystemFreeDisplayMemory(backendRecord<X11Memory>(memory))
            : sdl_backend::windowSystemFreeDisplayMemory(backendRecord<SdlMemory>(memory));
}

bool windowSystemStartEvents() {
    return onX11() ? x11_backend::windowSystemStartEvents() : sdl_backend::windowSystemStartEvents();
}
void windowSystemStopEvents() {
    onX11() ? x11_backend::windowSystemStopEvents() : sdl_backend::windowSystemStopEvents();
}
bool windowSystemPollEvent(WindowSystemEvent* event) {
    return onX11() ? x11_backend::windowSystemPollEvent(event) : sdl_backend::windowSystemPollEvent(event);
}
bool windowSystemWaitForEvent(int timeoutMs) {
    return onX11() ? x11_backend::windowSystemWaitForEvent(timeoutMs)
                   : sdl_backend::windowSystemWaitForEvent(timeoutMs);
}
void windowSystemClearWake() { onX11() ? x11_backend::windowSystemClearWake() : sdl_backend::windowSystemClearWake(); }
void windowSystemWake() { onX11() ? x11_backend::windowSystemWake() : sdl_backend::windowSystemWake(); }
uint64_t windowSystemMilliseconds() {
    return onX11() ? x11_backend::windowSystemMilliseconds() : sdl_backend::windowSystemMilliseconds();
}

bool windowSystemCanShowMessageBox() { return sdl_backend::windowSystemCanShowMessageBox(); }
// On an X display the box is our own, whichever backend has the windows
// (platform/x11/message_box.cpp says why); SDL's serves elsewhere.
bool windowSystemShowMessageBox(const MessageBoxRequest& box, int* pressed, std::string* error) {
    if (x11_backend::messageBoxHasDisplay()) return x11_backend::showMessageBox(box, pressed, error);
    // SDL knows only its own windows as a box's parent.
    MessageBoxRequest request = box;
    if (onX11()) request.parent = nullptr;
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
