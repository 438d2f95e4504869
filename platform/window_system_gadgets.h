// The gadget strip of a window: the drag bar and the depth gadget that a
// borderless window asks for, as one strip across its top, kept once here
// for every backend (its geometry, what lies under a point, its pixels).
//
// The strip is as tall as a title bar (gadgetStripHeight rows) and lies
// over the window's own top rows, since a borderless window has no border
// to hold it: the drag bar from the left edge, the depth gadget at the
// right-hand end (depthGadgetWidth columns). It is drawn, not left
// invisible: on the system these windows come from, a window's gadgets are
// drawn into the window itself, and a user here has no other way to find
// where the window can be taken. Each backend's present puts the strip's
// pixels over the frame's top rows in the same update as the frame, so it
// never flickers and the frame below it is never changed (the program's
// bitmap stays the program's), except where the bitmap is the window
// system's buffer itself (display memory on Wayland): there the strip is
// written into the bitmap's top rows, which it hides anyway. Intuition decides what a press on it does
// (platform/intuition/events.cpp); the backend carries that out.
//
// LIMITATIONS
//   - A fixed height, not the desktop's title bar height or scale.
//   - The strip is opaque: the frame's top rows are hidden under it.
#pragma once

#include "platform/window_system.h"

constexpr int gadgetStripHeight = 20;
constexpr int depthGadgetWidth = 24;

enum class WindowGadget { None, DragBar, Depth };

// Gives the window its strip (none when neither gadget is asked for) and
// draws its pixels; called on an open window, whose size is known.
void setWindowGadgets(WindowSystemWindow* window, bool dragBar, bool depthGadget);
// The gadget under a point of the window (window coordinates).
WindowGadget windowGadgetAt(const WindowSystemWindow* window, int x, int y);
// The part of the window the strip covers, its columns from `left`;
// false when the window has no strip.
bool gadgetStripArea(const WindowSystemWindow* window, int* left, int* width, int* height);
// The strip's pixels as a 32-bit bitmap descriptor (no display memory), for
// a backend's present; its (0, 0) is the window's (left, 0).
BitMap gadgetStripBitMap(const WindowSystemWindow* window);
