// The X11 backend of the window system (platform/window_system.h): its own
// records and the calls its files share. Not for the program.
//
// PLATFORM
//   An X server, spoken to through XCB (no Xlib): one X window per window
//   on a TrueColor visual of 15 to 32 bits, presents from MIT-SHM segments
//   the server reads (XPutImage where it cannot), full-screen modes set through RandR, the keyboard through
//   XKB and libxkbcommon (its keymap, its state and the locale's compose
//   table). Chosen by platform/window_system.cpp when DISPLAY is set and
//   SDL_VIDEODRIVER is not.
//
// IMPLEMENTED (one file each)
//   [x] connection.cpp     connecting, the screen, atoms, protocol errors
//                          reported once and ignored, the lost connection,
//                          waits on the server that a stop ends
//   [x] server_wait.cpp    those waits (SDL on X11 waits through them too)
//   [x] display_modes.cpp  RandR outputs as displays, their modes
//   [x] windows.cpp        open (hints, keep-below, full screen in a mode,
//                          focus), close (the desktop's mode back), position,
//                          the gadgets' moves (the window manager's
//                          _NET_WM_MOVERESIZE) and restacking
//   [x] present.cpp        bitmap rectangles to a window: from display
//                          memory, or converted (15, 16, 24, 30 or 32 bits)
//                          and put in pieces the socket has room for
//   [x] display_memory.cpp 32-bit bitmaps in MIT-SHM segments (depth 24)
//   [x] events.cpp         waiting (poll() on the connection and an
//                          eventfd), waking, X events as neutral records,
//                          a window destroyed by another client as a close
//                          request
//   [x] keyboard.cpp       keys: control characters, text (dead keys and
//                          compose sequences), modifiers, repeats told
//                          from presses
//   platform/xkb/          what a key means under the keymap (shared with
//                          the Wayland backend)
//   [x] message_box.cpp    the message box on an X display, for every
//                          backend, on a connection of its own
//   [x] mode_keeper.cpp    starting and ending the mode keeper before a
//                          mode switch, for XCB and SDL on X11
// NOT IMPLEMENTED
//   [ ] moving a window with the drag bar without a window manager that
//       offers _NET_WM_MOVERESIZE: the press then does nothing
//   [ ] input methods of their own (XIM servers, IBus): typed text is what
//       the keymap and the compose table make of the keys
//   [ ] servers without the XKB extension: keys give their raw codes and
//       the modifier keys, but no text, control characters or caps lock
//   [ ] visuals other than TrueColor of 15 to 32 bits (8-bit TrueColor,
//       PseudoColor, GrayScale, DirectColor): no start, and the reason on
//       stderr; presents at depths other than 24 are converted and put from
//       this process (no MIT-SHM)
//   [ ] a server that stops answering between the connection's setup and
//       the first window (the RandR queries of display_modes.cpp, the
//       keyboard's, which xkbcommon waits for on its own): the start waits
//       for it; the setup itself and every later wait end on a stop
//       (server_wait.h)
//
// DEPENDENCIES
//   libxcb, libxcb-shm, libxcb-randr, libxcb-xkb, libxkbcommon and
//   libxkbcommon-x11 (linked).
#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "platform/window_system_backends.h"
#include "platform/x11/mode_keeper.h"

namespace x11_backend {

// The backend's part of a window (its `internal`); the common part
// (window_system.h) has the X window's id as `nativeId`, the size and
// whether another client destroyed it.
struct X11Window {
    xcb_gcontext_t gc = 0;        // for presents
    xcb_colormap_t colormap = 0;  // its own, when the visual is not the root's
    // A full-screen window that changed its display's mode gives it back.
    xcb_randr_crtc_t changedCrtc = 0;
    xcb_randr_mode_t desktopMode = 0;
    int16_t crtcX = 0, crtcY = 0;
    uint16_t rotation = 0;
    std::vector<xcb_randr_output_t> crtcOutputs;
};
inline X11Window* x11Of(const WindowSystemWindow* window) { return static_cast<X11Window*>(window->internal); }
inline xcb_window_t idOf(const WindowSystemWindow* window) { return xcb_window_t(window->nativeId); }

// ---------------------------------------------------------------------------
// The connection (connection.cpp)

// Null until the first start and after the last stop.
extern xcb_connection_t* connection;
extern xcb_screen_t* screen;
// The screen's visual for windows: TrueColor of depth 15 to 32, in pixels
// of `pixelBytes` (2 or 4) bytes.
extern xcb_visualid_t visual;
extern uint8_t visualDepth;
extern int pixelBytes;
// The visual's channel masks (0xff0000, 0xff00, 0xff at depth 24 on every
// server seen), and the pixel's bits beyond them (alpha at depth 32), which
// presents set.
extern uint32_t redMask, greenMask, blueMask, alphaMask;

// An atom by name, asked of the server once and kept; 0 after a loss.
xcb_atom_t atom(const char* name);
// After a request whose reply or error matters: true, and the loss handled
// (once), when the connection is gone.
bool connectionGone();
// Every wait for the server (server_wait.h): null, false or true for
// "refused" when the connection is gone or was given up on a stop.
void* awaitReply(unsigned sequence, xcb_generic_error_t** error = nullptr);
template <typename Reply, typename Cookie>
Reply* replyTo(Cookie cookie, xcb_generic_error_t** error = nullptr) {
    return static_cast<Reply*>(awaitReply(cookie.sequence, error));
}
// Until the server has done everything asked so far.
bool roundTrip();
// Until a request of serverRoomBytes() can be sent without blocking.
bool roomToSend();
// Whether a checked request came back with an error (freed here).
bool requestRefused(xcb_void_cookie_t cookie);
// A protocol error that came back (as an event or for a checked request):
// reported on stderr once of each kind, and otherwise ignored.
void reportProtocolError(const xcb_generic_error_t* error);
// The id of a window or graphics context that is gone: errors naming it
// are no news and are not reported.
void forgetResource(uint32_t id);

// ---------------------------------------------------------------------------
// Displays (display_modes.cpp)

// Where a full-screen window in `mode` of `display` goes, and what RandR
// must set for it; false when the display has no such mode.
struct DisplayModeTarget {
    xcb_randr_crtc_t crtc = 0;  // 0 without RandR: the screen is the display
    xcb_randr_output_t output = 0;
    int x = 0, y = 0;           // the display's place on the screen
    xcb_randr_mode_t mode = 0;  // RandR's id of the mode
    bool isDesktop = false;     // the mode the display shows already
};
bool displayModeTarget(int display, const DisplayMode& mode, DisplayModeTarget* target);
// Drops the list read from the server (at the last stop).
void forgetDisplayModes();

// ---------------------------------------------------------------------------
// Windows (windows.cpp)

// The open window of an X window id; null for none of ours.
WindowSystemWindow* windowOf(xcb_window_t id);

// ---------------------------------------------------------------------------
// Input (events.cpp)

// The latest press of the left button, where a window manager's move starts.
struct LeftPress {
    int16_t rootX = 0, rootY = 0;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
};
extern LeftPress lastLeftPress;

// ---------------------------------------------------------------------------
// Display memory (display_memory.cpp)

// Puts the rectangle (already clipped) of display memory to the window and
// gives whether it did; false leaves the present to the plain put. The
// memory's `nativeId` is its MIT-SHM segment.
bool presentDisplayMemory(WindowSystemWindow* window, WindowSystemMemory* memory, int srcX, int srcY, int dstX,
                          int dstY, int width, int height);
// Has the server let go of every segment before the connection closes.
void detachDisplayMemory();

// ---------------------------------------------------------------------------
// The keyboard (keyboard.cpp)

// Reads the keymap of the core keyboard and asks for the XKB events that
// keep it and its state current; false without XKB (then keys do nothing).
bool keyboardStart();
void keyboardStop();
// An XKB event (the extension's first event code is `xkbEvent`); true when
// it was one.
extern uint8_t xkbEvent;
bool keyboardHandleXkbEvent(const xcb_generic_event_t* event);
// A key press or release as a Key record and, for a press that types
// something, the text it gives (Text records follow the Key record).
// `texts` gets the UTF-8 text, empty when none.
void keyboardDescribeKey(const xcb_key_press_event_t* key, bool down, WindowSystemEvent* out, std::string* text);
// The modifier bits as they are now.
unsigned keyboardModifiers();
// The focus went to another client: the releases of the keys down now go
// there, so none of them counts as down (nor as repeating) any more.
void keyboardForgetKeysDown();

}  // namespace x11_backend
