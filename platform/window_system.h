// The window system: everything intuition, graphics and cybergraphics need
// from the display server, as plain functions that a backend folder fills.
//
// intuition keeps the tags, the screens and windows as the program sees
// them, the IDCMP filtering and the message posting; cybergraphics keeps the
// mode ids and the choice of a mode; graphics keeps the bitmaps. What talks
// to the display server is listed here (the calls in
// platform/window_system_calls.inc) and lives in a backend. Every backend
// is built in; platform/window_system.cpp chooses one at the first start
// and hands it every call through a switch generated from the two lists
// (calls and backends): there are no tables of function pointers.
//
// BACKENDS (in the order they are tried; TUMBRA_WINDOW_SYSTEM=wayland, x11
// or sdl names one, and no other is tried)
//   platform/wayland/ libwayland on a Wayland compositor: xdg_toplevel
//                   windows, wl_shm presents (display memory in a wl_shm
//                   pool), the background layer for backdrops, the
//                   compositor's keymap. Chosen when
//                   WAYLAND_DISPLAY is set and SDL_VIDEODRIVER is not, and
//                   the compositor answers: ahead of X11, so a desktop with
//                   Xwayland runs natively.
//   platform/x11/   XCB on an X server: windows, MIT-SHM presents, RandR
//                   modes, XKB keys. Chosen when DISPLAY is set and
//                   SDL_VIDEODRIVER is not, and the server answers. Neither
//                   native backend runs SDL's code (a visualiser beside an
//                   audio player carries none of SDL's video or its
//                   session-bus connection).
//   platform/sdl/   SDL2 video, presented through SDL's window surface: X11
//                   when SDL_VIDEODRIVER=x11 names it, and SDL's offscreen
//                   driver for the tests (its Wayland driver has no window
//                   surface the frames can reach: refused at the start, with
//                   the reason); the message box where there is no X
//                   display (SDL shows one without its video started).
//   platform/x11/message_box.cpp draws the message box on an X display for
//                   every backend, in the process itself, so that no box
//                   outlives the program.
//   platform/xkb/   what a key means under an XKB keymap, for the XCB and
//                   Wayland backends alike.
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
//   - A wait on the display server ends on a stop request (a pending
//     SIGBREAKF_CTRL_C on the main task) when the server does not answer
//     within a short grace: the connection then counts as lost, without the
//     call of windowSystemConnectionLost (the program is stopping already).
//   - A wake is a binary semaphore: windowSystemWake sets it (from any
//     thread, however often: one is as good as many), a wait returns at once
//     while it is set, and windowSystemClearWake takes it back. A wake given
//     while the clear runs is kept for the next wait, never lost
//     (platform/window_system_common.h holds the one implementation).
//   - A protocol error on the connection is reported on stderr once of each
//     kind and ignored where the system allows it; errors about a window
//     that is gone are not reported.
//   - A window destroyed by another client gives a CloseRequest, with one
//     line on stderr; nothing more is drawn in it.
//
// LIMITATIONS (of the list itself; a backend states its own)
//   - Windows have a fixed size and no title bar content, close or sizing
//     gadgets, menus, cursor shapes, clipboard or drag and drop; a window's
//     title is set once when it opens. The one gadget strip (a drag bar and
//     a depth gadget, platform/window_system_gadgets.h) is drawn by each
//     backend's present over the frame's top rows; intuition tells the
//     presses on it from the program's.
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
// ADDING A BACKEND
//   What a backend provides:
//   1. One new folder, platform/NAME/, whose files define, inside a
//      namespace of their own (NAME_backend), every call of
//      window_system_calls.inc, windowSystemStart, and the two choice calls
//      of window_system_backends.h (windowSystemWanted,
//      windowSystemServerUnusable). Its windowSystemWaitForEvent polls
//      windowWakeFd() beside its connection, returns at once while
//      windowWakeGiven() or while it holds events already read, and after a
//      loss calls windowWakeWaitAlone. Its windowSystemPresent puts the
//      window's gadget strip (below) over the frame's top rows in the same
//      update as the frame; windowSystemMoveWithPointer and
//      windowSystemRestackWindow do what the system allows, or nothing
//      (said in the header's LIMITATIONS). The message box is not a backend's:
//      ours on X, SDL's elsewhere. Its header includes
//      platform/window_system_backends.h and nothing declares the calls
//      again. Start the header with PLATFORM, IMPLEMENTED, NOT IMPLEMENTED
//      and DEPENDENCIES.
//   2. One line in WINDOW_SYSTEM_BACKENDS (window_system_backends.h), where
//      its place in the list is its place in the choice, and its folder and
//      libraries in platform/CMakeLists.txt. A call it lacks fails the link.
//   What it gets, from platform/window_system_common.h:
//   - The window record: intuition owns a WindowSystemWindow (below) for
//     each window and hands it to windowSystemOpenWindow; the backend keeps
//     its own record in `internal` (as SDL's SDL_Window carries its
//     driver's) and fills `nativeId`, `width` and `height`. The list of open
//     windows (addSystemWindow, removeSystemWindow, systemWindowWithId), and
//     `gone` for a window another client destroyed.
//   - Display memory's record (the handle graphics keeps in a BitMap) and
//     the list of what is held (addHeldMemory, removeHeldMemory); a
//     backend without display memory gives null from the allocation.
//   - windowPositionOnDesktop, the clamp of a requested position.
//   - The gadget strip (platform/window_system_gadgets.h): where a window's
//     strip lies (gadgetStripArea) and its pixels (gadgetStripBitMap), set
//     by intuition once the window is open.
//   - The wake: an eventfd to poll beside the connection, the pending flag,
//     and its rule (windowWakeGive, windowWakeClear, windowWakeFd, ...), so
//     windowSystemWake and windowSystemClearWake are one line each.
//   Nothing in intuition/, graphics/ or cybergraphics/ changes. The contract
//   suite (tests/display/window_system_contract_test.cpp) runs on every
//   backend the machine can start: add the new one to its table and to the
//   foreach of tests/display/CMakeLists.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/graphics/blit_rect.h"
#include "platform/graphics/graphics.h"

// ---------------------------------------------------------------------------
// The connection

enum class WindowSystemUse {
    Modes,    // display modes only (cybergraphics)
    Windows,  // windows that someone must see (intuition)
};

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

// ---------------------------------------------------------------------------
// Windows

// One window: the part every backend has, owned by intuition's window for
// as long as it is open. The backend's own record hangs from `internal`.
// The gadget strip across the top of a window that asks for a drag bar or a
// depth gadget (platform/window_system_gadgets.h keeps its geometry and its
// pixels); empty on every other window.
struct WindowGadgets {
    int height = 0;                // rows of the strip; 0: none
    int depthLeft = 0;             // where the depth gadget begins; the window's width when it has none
    bool dragBar = false;          // the strip left of the depth gadget moves the window
    std::vector<uint32_t> pixels;  // `height` rows of the window's width, 0xAARRGGBB
};

struct WindowSystemWindow {
    void* internal = nullptr;            // the backend's record
    uint64_t nativeId = 0;               // the backend's id of the window, for lookups
    int width = 0, height = 0;           // fixed for the window's life
    bool gone = false;                   // destroyed by another client: nothing more is drawn or asked
    WindowGadgets gadgets;               // set by intuition once the window is open
    WindowSystemWindow* next = nullptr;  // the open windows, newest first
};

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

// ---------------------------------------------------------------------------
// Display memory

// One block of display memory: the part every backend has. The backend's
// own record (if it needs more than an id) hangs from `internal`.
struct WindowSystemMemory {
    UBYTE* pixels = nullptr;
    size_t stride = 0, rows = 0;
    uint64_t nativeId = 0;  // the backend's id of the block; 0 once the server let go of it
    void* internal = nullptr;
    WindowSystemMemory* next = nullptr;  // the blocks held, newest first
};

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
// Takes down the boxes still showing, or being set up, on other threads (a
// stop request must not wait for someone to press a button). On an X
// display no box shows after it: windowSystemShowMessageBox then fails
// with "the program is stopping".
void windowSystemEndMessageBoxes();
// Why no box could be shown, for one line on stderr: what the backend can
// find out about the display, else `error`, else a reason of its own.
std::string windowSystemWhyNoMessageBox(const std::string& error);

// The calls of platform/window_system_calls.inc, which says what each does,
// and the start, which also chooses the backend.
bool windowSystemStart(WindowSystemUse use, std::string* reason);
#include "platform/window_system_calls.inc"
#define WINDOW_SYSTEM_DECLARE(result, name, parameters, arguments) result name parameters;
WINDOW_SYSTEM_CALLS(WINDOW_SYSTEM_DECLARE)
#undef WINDOW_SYSTEM_DECLARE
