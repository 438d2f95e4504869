// The window system: everything intuition, graphics and cybergraphics need
// from the display server, as plain functions that one backend folder fills.
//
// intuition keeps the tags, the screens and windows as the program sees
// them, the IDCMP filtering and the message posting; cybergraphics keeps the
// mode ids and the choice of a mode; graphics keeps the bitmaps. What talks
// to the display server is listed here and lives in one backend, chosen
// when the build is configured (TUMBRA_WINDOW_SYSTEM in
// platform/CMakeLists.txt). No backend is chosen at run time, and there are
// no tables of function pointers: each backend defines these functions.
//
// BACKENDS
//   platform/sdl/   SDL2 video: X11 (with Xlib reached through the library
//                   SDL has loaded, for keep-below, the connection's loss,
//                   protocol errors and the message box's font), Wayland,
//                   and SDL's offscreen driver for the tests. The default.
//
// CALLING RULES
//   - Everything runs on the main task's thread, except windowSystemWake
//     (any thread), windowSystemShowMessageBox (any one thread at a time)
//     and windowSystemEndMessageBoxes.
//   - Start and stop are counted: intuition and cybergraphics each start
//     the window system once, and it stops with the last stop.
//   - Once the connection to the display is lost (the X server ended, say),
//     windowSystemLost() is true for good, the backend calls
//     windowSystemConnectionLost() once, and every other call returns at
//     once without touching the connection: windows still close (their
//     records are freed), presents and events do nothing, waits wait only
//     for windowSystemWake. The process is never ended by the window system.
//   - A protocol error on the connection (a request about a window the
//     server has just destroyed, say) is reported on stderr and ignored
//     where the system allows it.
//
// LIMITATIONS (of the list itself; a backend states its own)
//   - Windows have a fixed size and no title bar content, gadgets, menus,
//     cursor shapes, clipboard or drag and drop; a window's title is set
//     once when it opens.
//   - Pixels reach a window only by windowSystemPresent, from a bitmap in
//     memory. There is no GL surface on a window: the GL library draws off
//     screen through EGL and its frame is presented like any other bitmap.
//     A GPU path drawing straight into a window would add one function here
//     (the native window, for an EGL window surface) and touch gl/, the blit
//     and the backend; intuition would not change.
//
// DEPENDENCIES
//   platform/graphics (BitMap, BlitRect, greyLevel). A backend may use
//   platform/exec; of the layers above it, it calls only
//   windowSystemConnectionLost, which intuition defines.
//
// ADDING A BACKEND (a Wayland-native one, say)
//   1. Make one new folder, platform/wayland/, whose files define every
//      function below and the record `struct WindowSystemWindow`. Start the
//      first file with PLATFORM, IMPLEMENTED, NOT IMPLEMENTED and
//      DEPENDENCIES, as platform/sdl/sdl_window_system.h does.
//   2. In platform/CMakeLists.txt add `wayland` to TUMBRA_WINDOW_SYSTEMS and
//      its libraries where WINDOW_SYSTEM_LIBS is set.
//   3. Configure with -DTUMBRA_WINDOW_SYSTEM=wayland. Nothing in intuition/,
//      graphics/ or cybergraphics/ changes. The tests of tests/display drive
//      the SDL backend with SDL events and read SDL's window surface; a new
//      backend needs the same tests through its own means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/graphics/blit_rect.h"
#include "platform/graphics/graphics.h"

// ---------------------------------------------------------------------------
// The connection

enum class WindowSystemUse {
    Modes,    // display modes only (cybergraphics)
    Windows,  // windows that someone must see (intuition)
};

// Connects to the display. For WindowSystemUse::Windows a backend that can
// only stand in for a display (SDL's offscreen and dummy drivers) is refused
// unless the user asked for it by name. On failure `reason` says why, for
// the caller's one line on stderr.
bool windowSystemStart(WindowSystemUse use, std::string* reason);
// Undoes one successful start; the last one disconnects (unless the
// connection is lost, when nothing is asked of the display any more).
void windowSystemStop();
// True while some start is in effect, or after a lost connection.
bool windowSystemStarted();
// True for good once the connection to the display is gone.
bool windowSystemLost();
// The window system's own text for its latest failure ("" if none).
const char* windowSystemError();

// Provided by intuition, called by the backend once when the connection is
// lost: intuition asks the program to stop, as a break from a shell would.
void windowSystemConnectionLost();

// ---------------------------------------------------------------------------
// Displays, their size and depth, full-screen modes

struct DisplayMode {
    int width = 0, height = 0;
    int bitsPerPixel = 0;  // the depth
    int bytesPerPixel = 0;
    int refreshRate = 0;    // Hz, 0 when unknown
    ULONG pixelFormat = 0;  // the backend's own code for the pixel layout
};

// Displays are numbered from 0; display 0 holds the desktop.
int windowSystemDisplayCount();
// The full-screen modes of a display, numbered from 0 in the backend's order
// (stable while the display's list of modes does not change).
int windowSystemModeCount(int display);
bool windowSystemMode(int display, int index, DisplayMode* mode);
// The desktop's mode of a display: its size and depth. On failure `mode` is
// left as it was.
bool windowSystemDesktopMode(int display, DisplayMode* mode);

// ---------------------------------------------------------------------------
// Windows

struct WindowSystemWindow;  // the backend's record of one window

struct WindowOpening {
    const char* title = "";
    int display = 0;                          // where a full-screen window goes
    long left = 0, top = 0;                   // on the desktop; clamped to what the system holds
    long width = 0, height = 0;               // windowed size
    const DisplayMode* fullScreen = nullptr;  // full screen in this mode of `display`, at its size
    bool borderless = false;
    bool keepBelow = false;  // stays below the other windows where the system allows it
    bool activate = false;   // takes the input focus (and rises, unless kept below)
};

// Opens and shows a window; null when the system refuses it (or the mode).
WindowSystemWindow* windowSystemOpenWindow(const WindowOpening& opening);
void windowSystemCloseWindow(WindowSystemWindow* window);
// Where the window is on the desktop now.
void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y);

// Copies the rectangle of `bitMap` into the window and sends it to the
// screen before returning. 32-bit bitmaps are 0xAARRGGBB; chunky ones
// (depth 8 or less) carry no palette and are shown as grey levels
// (greyLevel in graphics/blit_rect.h). The rectangle is clipped to the
// bitmap and to the window.
void windowSystemPresent(WindowSystemWindow* window, const BitMap* bitMap, BlitRect rect);

// ---------------------------------------------------------------------------
// Display memory

struct WindowSystemMemory;  // the backend's record of one block of display memory

// Memory for the pixels of a 32-bit bitmap, `rows` rows of `stride` bytes,
// that the display server reads straight from when the bitmap is presented
// (nothing is copied into a window buffer of the process's own), cleared.
// Null, with `memory` null, where the system offers none or could not show
// such pixels as windowSystemPresent would; the caller then uses plain
// memory. The pixels stay valid until windowSystemFreeDisplayMemory, also
// after the window system has stopped or lost its connection.
UBYTE* windowSystemAllocDisplayMemory(size_t stride, size_t rows, WindowSystemMemory** memory);
void windowSystemFreeDisplayMemory(WindowSystemMemory* memory);

// ---------------------------------------------------------------------------
// Input: waiting, waking, the next event

// Modifier bits of WindowSystemEvent::modifiers.
constexpr unsigned windowSystemLeftShift = 1u << 0;
constexpr unsigned windowSystemRightShift = 1u << 1;
constexpr unsigned windowSystemCapsLock = 1u << 2;
constexpr unsigned windowSystemControl = 1u << 3;  // either Ctrl key
constexpr unsigned windowSystemLeftAlt = 1u << 4;
constexpr unsigned windowSystemRightAlt = 1u << 5;
constexpr unsigned windowSystemLeftCommand = 1u << 6;  // the "Windows" keys
constexpr unsigned windowSystemRightCommand = 1u << 7;
constexpr unsigned windowSystemLeftButton = 1u << 8;  // the left mouse button is held

enum class WindowSystemEventKind {
    None,          // nothing for intuition (a wake, or an event of no interest)
    Text,          // `text`: characters typed, UTF-8
    Key,           // `down`, `repeat`, `rawKey`, `control`
    Wheel,         // `notches`
    Button,        // `button`, `down`, `x`, `y`
    Motion,        // `x`, `y`
    Moved,         // the window moved to `x`, `y` on the desktop
    CloseRequest,  // the window manager's close button
};

enum class WindowSystemButton { Left, Middle, Right, Other };

struct WindowSystemEvent {
    WindowSystemEventKind kind = WindowSystemEventKind::None;
    WindowSystemWindow* window = nullptr;  // the window it names; null when none of ours
    WindowSystemWindow* focus = nullptr;   // for input with `window` null: the window with the keyboard focus
    unsigned modifiers = 0;                // windowSystem... bits, as they are now
    char text[32] = {};
    bool down = false;
    bool repeat = false;  // a key held down, repeated by the system
    int rawKey = -1;      // the key's position as the original keyboard's raw code; -1 for keys it lacked
    int control = -1;     // the key's control character (Tab 9, Return 13, Backspace 8, Delete 127, Escape 27), or -1
    int notches = 0;      // wheel: positive away from the user
    WindowSystemButton button = WindowSystemButton::Other;
    int x = 0, y = 0;  // the pointer, relative to the window; Moved: the window, on the desktop
};

// Sets up waiting and waking; undone by windowSystemStopEvents.
bool windowSystemStartEvents();
void windowSystemStopEvents();
// The next event that has arrived, without blocking; false when there is
// none (and always once the connection is lost).
bool windowSystemPollEvent(WindowSystemEvent* event);
// Blocks until an event arrives, windowSystemWake() is called or timeoutMs
// passes (-1: no limit), and gives whether events may now be waiting. A
// wake given since the last windowSystemClearWake returns at once.
bool windowSystemWaitForEvent(int timeoutMs);
// Forgets the wakes given so far; called once the events are taken.
void windowSystemClearWake();
// Ends a wait, or the next one; from any thread, cheap, never blocks.
void windowSystemWake();
// Milliseconds since the window system started, for input time stamps.
uint64_t windowSystemMilliseconds();

// ---------------------------------------------------------------------------
// The message box

struct MessageBoxRequest {
    const char* title = "";
    const char* text = "";                 // shown as given
    std::span<const std::string> buttons;  // left to right: the first answers Return, the last Escape
    WindowSystemWindow* parent = nullptr;
};

// Whether a message box can be shown at all (not on a stand-in display).
bool windowSystemCanShowMessageBox();
// Shows the box until a button is pressed; `pressed` is the button's index
// from the left, or -1 when the box was closed without one. False when it
// could not be shown, with the system's `error`. May run on a thread of its
// own while the caller waits for it.
bool windowSystemShowMessageBox(const MessageBoxRequest& box, int* pressed, std::string* error);
// Takes down the boxes still showing from other threads (a stop request
// must not wait for someone to press a button).
void windowSystemEndMessageBoxes();
// Why no box could be shown, for one line on stderr: what the backend can
// find out about the display, else `error`, else a reason of its own.
std::string windowSystemWhyNoMessageBox(const std::string& error);
