// cybergraphics: display modes by id, their depth, the best mode for a size.
//
// Platform: the window system's display modes (platform/window_system.h;
// SDL2 video by default). A display mode id names one of the modes the window
// system lists for a display (or that display's desktop mode); its depth is
// the bits per pixel of the mode's pixel format. BestCModeIDTagList picks,
// among the modes listed, the closest one to the nominal size: the smallest
// that is at least as large, or else the largest, preferring modes of the
// asked depth. Ids stay valid while the list of modes for the display does
// not change.
#pragma once

#include "platform/exec/types.h"

constexpr ULONG INVALID_ID = 0xFFFFFFFFu;

// GetCyberIDAttr attributes.
constexpr ULONG CYBRIDATTR_PIXFMT = 0x80000001u;  // the window system's pixel format code of the mode
constexpr ULONG CYBRIDATTR_WIDTH = 0x80000002u;
constexpr ULONG CYBRIDATTR_HEIGHT = 0x80000003u;
constexpr ULONG CYBRIDATTR_DEPTH = 0x80000004u;  // bits per pixel
constexpr ULONG CYBRIDATTR_BPPIX = 0x80000005u;  // bytes per pixel

// BestCModeIDTagList tags.
constexpr Tag CYBRBIDTG_Dummy = TAG_USER + 0x50000;
constexpr Tag CYBRBIDTG_Depth = CYBRBIDTG_Dummy + 0;
constexpr Tag CYBRBIDTG_NominalWidth = CYBRBIDTG_Dummy + 1;
constexpr Tag CYBRBIDTG_NominalHeight = CYBRBIDTG_Dummy + 2;

// The attribute's value for that mode; 0xFFFFFFFF for an unknown mode or attribute.
ULONG GetCyberIDAttr(ULONG attribute, ULONG displayModeID);
// The id of the best mode, or INVALID_ID when the window system lists none.
ULONG BestCModeIDTagList(const TagItem* tagList);
