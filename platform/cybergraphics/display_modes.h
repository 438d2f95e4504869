// Display mode ids <-> the window system's display modes, shared by
// cybergraphics and intuition's screens. Not for the program.
#pragma once

#include "platform/exec/types.h"
#include "platform/window_system.h"

// Bits 31-28: 0x5 marks a mode id; bits 27-16: the window system's display
// number; bits 15-0: the index in its mode list, or desktopModeIndex.
constexpr ULONG modeIdTag = 0x50000000u;
constexpr ULONG desktopModeIndex = 0xFFFFu;

constexpr ULONG makeModeId(int display, ULONG index) {
    return modeIdTag | (ULONG(display & 0xFFF) << 16) | (index & 0xFFFFu);
}

// The mode that an id names; false for ids that name none.
bool displayModeForId(ULONG id, int* display, DisplayMode* mode);
// The id of the desktop mode of a display: the listed mode equal to it, or
// the desktop id when the window system does not list it.
ULONG desktopModeId(int display);
