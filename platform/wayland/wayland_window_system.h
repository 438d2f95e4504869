// The Wayland backend of the window system (platform/window_system.h): its
// own records and the calls its files share. Not for the program.
//
// PLATFORM
//   A Wayland compositor, spoken to through libwayland-client with the
//   protocol code wayland-scanner makes at build time (xdg-shell,
//   xdg-decoration, viewporter from wayland-protocols; wlroots' layer shell
//   from platform/wayland/protocols/). Chosen by platform/window_system.cpp
//   when WAYLAND_DISPLAY is set (ahead of DISPLAY), or by name with
//   TUMBRA_WINDOW_SYSTEM=wayland.
//
// IMPLEMENTED (one file each)
//   [x] connection.cpp      connecting, the globals, the lost connection
//                           (a protocol error said once on stderr)
//   [x] compositor_wait.cpp waits on the compositor that a stop ends
//   [x] outputs.cpp         wl_output as displays, their modes (the current
//                           one first)
//   [x] windows.cpp         an xdg_toplevel per window (title, app id
//                           "tumbra", fixed size, server-side decorations
//                           where offered, full screen), a backdrop as a
//                           background layer surface, close requests, the
//                           drag bar's interactive move
//   [x] present.cpp         bitmap rectangles into wl_shm buffers, the frame
//                           callback honoured
//   [x] display_memory.cpp  a 32-bit bitmap's pixels in a memfd the
//                           compositor maps, presented as the buffer itself
//   [x] events.cpp          waiting (poll() on the display and an eventfd),
//                           waking, the queue of records the listeners make
//   [x] seat.cpp            keyboard (the compositor's keymap through
//                           platform/xkb/, repeats made here at the rate
//                           the compositor gives), pointer, focus
// NOT IMPLEMENTED
//   [ ] window positions: Wayland lets no client place its windows. A
//       window's position is the one asked for, as the program keeps it;
//       no Moved records come.
//   [ ] taking the focus (WindowOpening::activate): the compositor gives it
//       (no xdg-activation token is asked for).
//   [ ] restacking (the depth gadget): Wayland has no request for a client
//       to raise or lower its window, nor says whether it is in front; the
//       depth gadget is drawn and its press taken from the program, and
//       nothing more happens. The drag bar's move is xdg_toplevel.move,
//       which the compositor runs.
//
// LIMITATIONS
//   - Decorations: server-side through xdg-decoration where the compositor
//     offers it (not for borderless or full-screen windows); where it does
//     not (GNOME), windows have no title bar or frame at all.
//   - Full screen does not switch modes: the frame is drawn at the mode's
//     size and scaled to the output with wp_viewporter where offered, else
//     centred with black borders (clipped where larger than the output).
//   - A backdrop is a layer surface on the background layer where the
//     compositor offers zwlr_layer_shell_v1 (placed at its position on the
//     output, below every window, focused when clicked); elsewhere a plain
//     toplevel, and stderr says why once.
//   - A present that finds the compositor not ready for a frame (its frame
//     callback not yet done, or every buffer still held: a hidden window)
//     is dropped; a later present of the whole frame shows it. The caller's
//     timer keeps its pace.
//   - A present of part of a window whose last frame came from display
//     memory carries the rest over from that memory: the frame shown where
//     the compositor still holds it, else the bitmap as it is now (a
//     compositor that copied the frame at the commit keeps no other copy,
//     and the bitmap may have been drawn over since).
//   - The output's scale and transform are not applied: buffers have scale 1.
//   - The listeners libwayland calls only record what came (into the
//     records below and the event queue); nothing else runs from them.
//   - A compositor that stops reading fills libwayland's buffer of requests
//     after some seconds of frames; the connection then counts as lost.
//
// DEPENDENCIES
//   libwayland-client, libxkbcommon (linked), the generated protocol code
//   (tumbra_wayland_protocols), platform/xkb.
#pragma once

#include <wayland-client.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/window_system_backends.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace wayland_backend {

// One wl_shm buffer of a window: `pixels` are XRGB8888 rows of the window's
// buffer stride, in the window's pool.
struct Buffer {
    wl_buffer* buffer = nullptr;
    UBYTE* pixels = nullptr;
    bool held = false;  // attached and not yet released by the compositor
};

constexpr int buffersPerWindow = 2;

// The backend's part of a window (its `internal`); the common part
// (window_system.h) has the frame's size and the wl_surface as `nativeId`.
struct WaylandWindow {
    WindowSystemWindow* window = nullptr;  // the common part
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    zxdg_toplevel_decoration_v1* decoration = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wp_viewport* viewport = nullptr;
    int left = 0, top = 0;  // where it was asked to stand
    bool fullScreen = false;
    // The buffers: the frame's size, or a full-screen output's size with
    // the frame at `originX`, `originY` when there is no viewporter.
    int bufferWidth = 0, bufferHeight = 0;
    int originX = 0, originY = 0;
    int outputWidth = 0, outputHeight = 0;  // what a full-screen configure gave
    int pendingWidth = 0, pendingHeight = 0;
    Buffer buffers[buffersPerWindow];
    int pool = -1;  // the memfd behind the buffers
    UBYTE* poolPixels = nullptr;
    size_t poolBytes = 0;
    int shown = -1;  // the buffer last committed
    // The display memory last committed instead (display_memory.cpp), and
    // its slice; null when the last frame came from `buffers`.
    WindowSystemMemory* shownMemory = nullptr;
    int shownSlice = -1;
    wl_callback* frame = nullptr;  // a frame callback not yet done
    bool configured = false;
    bool closed = false;  // the compositor will not show it any more
};
inline WaylandWindow* waylandOf(const WindowSystemWindow* window) {
    return static_cast<WaylandWindow*>(window->internal);
}

// ---------------------------------------------------------------------------
// The connection (connection.cpp)

// Null until the first start and after the last stop.
extern wl_display* display;
extern wl_compositor* compositor;
extern wl_shm* shm;
extern xdg_wm_base* wmBase;
extern zxdg_decoration_manager_v1* decorations;  // null when not offered
extern wp_viewporter* viewporter;                // null when not offered
extern zwlr_layer_shell_v1* layerShell;          // null when not offered
extern wl_seat* seat;                            // null when none
// True, and the loss handled once, when the connection is gone.
bool connectionGone();
// The socket hung up (the compositor ended): libwayland reads the end of a
// stream as no data, not as an error, so this is where the loss is taken.
void compositorHungUp();
// A wait given up on a stop: the connection counts as lost from now on,
// and the program (stopping already) is not told.
void giveUpConnection();

// ---------------------------------------------------------------------------
// Waits (compositor_wait.cpp)

// Dispatches what comes until `done` is true: false when the connection is
// gone or a stop came and the compositor did not answer within a short
// grace (the connection then counts as lost, without telling the program).
bool awaitCompositor(const bool& done);
// Until the compositor has handled everything sent so far.
bool roundTrip();
// Reads and dispatches what has arrived, without blocking.
void readArrived();
// Sends what libwayland holds; false, with the loss taken, when the
// connection is gone (EAGAIN, a full socket, is not that).
bool flushRequests();

// ---------------------------------------------------------------------------
// Displays (outputs.cpp)

void addOutput(wl_registry* registry, uint32_t name, uint32_t version);
void removeOutput(uint32_t name);
// The wl_output of display `display`, null when there is none.
wl_output* outputOf(int display);
void forgetOutputs();

// ---------------------------------------------------------------------------
// Windows (windows.cpp) and presents (present.cpp)

// The open window of `surface`, null when it is none of ours.
WindowSystemWindow* windowOfSurface(const wl_surface* surface);
// Makes (or remakes, at a new size) the window's buffers; false when the
// system refuses the memory.
bool makeBuffers(WaylandWindow* window, int width, int height);
void freeBuffers(WaylandWindow* window);
// Attaches `buffer`, damages the rectangle of it, asks for the frame
// callback and commits.
void commitBuffer(WaylandWindow* window, wl_buffer* buffer, int x, int y, int width, int height);
// Copies the window's gadget strip (window_system_gadgets.h) over the top
// rows of a frame at `pixels` (rows of `stride` bytes, the window's origin
// at the start) and damages it; false, with nothing done, for a window
// without one. Before commitBuffer.
bool drawGadgetStrip(WaylandWindow* window, UBYTE* pixels, size_t stride);

// ---------------------------------------------------------------------------
// Display memory (display_memory.cpp)

// Presents the whole frame from the bitmap's display memory itself; false
// when it cannot be (another rectangle, buffers of another size, no slice
// to move the bitmap to), and the caller copies instead.
bool presentDisplayMemory(WaylandWindow* window, BitMap* bitMap, const BlitRect& r);
// Writes the frame last shown from display memory into `out` (rows of
// `outStride` bytes) at the window's origin.
void carryOverShownFrame(const WaylandWindow* window, UBYTE* out, size_t outStride);
// Before the connection closes: the compositor's objects for the memory
// still held; the pixels stay valid and are copied from then on.
void releaseDisplayMemory();

// ---------------------------------------------------------------------------
// Input (events.cpp, seat.cpp)

// Records made by the listeners, taken by windowSystemPollEvent.
extern std::deque<WindowSystemEvent> queued;
// The serial of the latest press of the left button, which an interactive
// move names.
extern uint32_t leftPressSerial;
void seatBound(uint32_t version);
void seatStop();
// Input for the window of `surface` (null: none of ours), with the
// modifiers now.
WindowSystemEvent inputRecord(WindowSystemEventKind kind, const wl_surface* surface);
// Key repeats: the milliseconds until the next one is due (-1: none held),
// and the repeats due by now put in the queue.
int millisecondsToRepeat();
void queueRepeats();
// A window going away: input no longer names it.
void forgetSurface(const wl_surface* surface);

}  // namespace wayland_backend
