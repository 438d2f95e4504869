// What every window-system backend needs alike, kept once beside the seam
// (platform/window_system.h): the list of open windows and of display
// memory held, the clamp of a window's position, the wake, and (from
// platform/window_system_gadgets.h) the gadget strip.
//
// THE WAKE
//   An eventfd and a pending flag: a binary semaphore. windowWakeGive sets
//   it from any thread (or a signal handler): the first give since the last
//   clear writes the eventfd, later ones only find the flag set. A backend's
//   wait polls windowWakeFd() beside its connection, so a give ends the wait
//   without a trip through the display server, and returns at once while
//   the wake is given. windowWakeClear takes the wake back: the flag first,
//   then the eventfd is read empty; a give that falls between the two has
//   had its write read away and finds the flag set, so the clear writes the
//   eventfd again: a wake given while clearing is kept, never lost.
//
// LIMITATIONS
//   - One wake for the process (one window system connection at a time).
//   - The lists are the main task's: add, remove and look up from its thread.
#pragma once

#include <cstdint>

#include "platform/window_system.h"
#include "platform/window_system_gadgets.h"

// ---------------------------------------------------------------------------
// Open windows, newest first

extern WindowSystemWindow* systemWindows;
void addSystemWindow(WindowSystemWindow* window);
// Nothing happens when the window is not on the list.
void removeSystemWindow(WindowSystemWindow* window);
// The open window with the backend's id `nativeId`; null when none has it.
WindowSystemWindow* systemWindowWithId(uint64_t nativeId);

// ---------------------------------------------------------------------------
// Display memory held, newest first

extern WindowSystemMemory* heldDisplayMemory;
// A new record of display memory, on the list of what is held.
WindowSystemMemory* addHeldMemory(UBYTE* pixels, size_t stride, size_t rows, uint64_t nativeId,
                                  void* internal = nullptr);
// Takes the record off the list; the caller frees it.
void removeHeldMemory(WindowSystemMemory* memory);

// ---------------------------------------------------------------------------
// The choice of a backend by name

// The window system TUMBRA_WINDOW_SYSTEM names ("wayland", "x11", "sdl"),
// null when it is unset or empty: then the environment chooses (DISPLAY,
// WAYLAND_DISPLAY, SDL_VIDEODRIVER).
const char* windowSystemNamed();
// Whether `name` is the one named, or none is named and `otherwise` holds.
bool windowSystemWantedAs(const char* name, bool otherwise);

// ---------------------------------------------------------------------------
// Where a window is asked to open

// A requested position clamped to what every system holds: X11 keeps
// positions in 16 bits, so a farther one is clamped, not wrapped (and never
// reaches SDL's special "undefined" and "centred" values).
int windowPositionOnDesktop(long position);

// ---------------------------------------------------------------------------
// The wake (the rule is above)

// Makes the eventfd, the wake not given; false when none can be had.
bool windowWakeStart();
void windowWakeStop();
// For poll(); -1 before the start and after the stop.
int windowWakeFd();
// Gives the wake; true when this give set it (it was not given already).
bool windowWakeGive();
void windowWakeClear();
bool windowWakeGiven();
// Waits only for the wake, at most timeoutMs (-1: no limit): the wait of a
// backend whose connection is lost.
void windowWakeWaitAlone(int timeoutMs);
