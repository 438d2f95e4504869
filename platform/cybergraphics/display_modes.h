// Display mode ids <-> SDL display modes, shared by cybergraphics and
// intuition's screens. Not for the program.
#pragma once

#include <SDL.h>

#include "platform/exec/types.h"

// Bits 31-28: 0x5 marks a mode id; bits 27-16: the SDL display index;
// bits 15-0: the index in SDL's mode list, or desktopModeIndex.
constexpr ULONG modeIdTag = 0x50000000u;
constexpr ULONG desktopModeIndex = 0xFFFFu;

constexpr ULONG makeModeId(int display, ULONG index) {
    return modeIdTag | (ULONG(display & 0xFFF) << 16) | (index & 0xFFFFu);
}

// The SDL mode that an id names; false for ids that name none.
bool displayModeForId(ULONG id, int* display, SDL_DisplayMode* mode);
// The id of the desktop mode of a display: the listed mode equal to it, or
// the desktop id when SDL does not list it.
ULONG desktopModeId(int display);
