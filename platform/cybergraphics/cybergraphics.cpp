// cybergraphics on the window system's display modes. See cybergraphics.h.
//
// Implements GetCyberIDAttr (pixel format, width, height, depth, bytes per
// pixel) and BestCModeIDTagList (nominal width, height and depth). Not
// implemented: mode requesters, monitor or board selection, the
// CYBRBIDTG_MonitorID and CYBRBIDTG_BoardName tags, and every drawing call
// of the original library.
#include "platform/cybergraphics/cybergraphics.h"

#include <climits>
#include <cstdio>
#include <string>

#include "platform/cybergraphics/display_modes.h"
#include "platform/fault/fault.h"
#include "platform/intuition/tag_list.h"
#include "platform/libraries/standins.h"
#include "text/shown_text.h"

// Turns the window system's display modes into ids and back, and picks a mode for a wanted size.
// Ids are built with makeModeId and taken apart by displayModeForId, which asks the window system
// again on each call, so no mode list is cached here. The only state is this count of successful
// starts: the first cybergraphicsStart starts the window system for its modes, and the stop that
// brings the count back to 0 stops it.
static int cybergraphicsUsers = 0;

bool cybergraphicsStart() {
    if (cybergraphicsUsers > 0) {
        ++cybergraphicsUsers;
        return true;
    }
    std::string reason;
    // The count rises only once this succeeds, so a failed start needs no matching stop and the
    // next call tries again.
    if (!windowSystemStart(WindowSystemUse::Modes, &reason)) {
        fprintf(stderr, "cybergraphics: cannot open the display: %s\n", text::terminalText(reason).c_str());
        return false;
    }
    ++cybergraphicsUsers;
    return true;
}

void cybergraphicsStop() {
    // Without this check a stray stop would take the count to -1; the next start would bring it to
    // 0, and its own stop would then do nothing.
    if (cybergraphicsUsers == 0) return;
    if (--cybergraphicsUsers == 0) windowSystemStop();
}

static bool sameMode(const DisplayMode& a, const DisplayMode& b) {
    return a.width == b.width && a.height == b.height && a.pixelFormat == b.pixelFormat &&
           a.refreshRate == b.refreshRate;
}

bool displayModeForId(ULONG id, int* display, DisplayMode* mode) {
    // INVALID_ID has 0xF in its top four bits and is turned away here. An id such as 0x50010003
    // goes on as display 1, index 3.
    if ((id & 0xF0000000u) != modeIdTag) return false;
    int d = int((id >> 16) & 0xFFF);
    ULONG index = id & 0xFFFFu;
    if (d >= windowSystemDisplayCount()) return false;
    DisplayMode found{};
    // The desktop index is no position in the mode list, so it has to be caught before the range
    // check, which would normally refuse it.
    if (index == desktopModeIndex) {
        if (!windowSystemDesktopMode(d, &found)) return false;
    } else if (int(index) >= windowSystemModeCount(d) || !windowSystemMode(d, int(index), &found)) {
        return false;
    }
    if (display) *display = d;
    if (mode) *mode = found;
    return true;
}

ULONG desktopModeId(int display) {
    DisplayMode desktop{};
    if (!windowSystemDesktopMode(display, &desktop)) return INVALID_ID;
    int count = windowSystemModeCount(display);
    // A mode at position 0xFFFF would get the same id as the desktop mode, so the search stops
    // before it.
    for (int i = 0; i < count && i < int(desktopModeIndex); ++i) {
        DisplayMode m{};
        if (windowSystemMode(display, i, &m) && sameMode(m, desktop)) return makeModeId(display, ULONG(i));
    }
    return makeModeId(display, desktopModeIndex);
}

ULONG GetCyberIDAttr(ULONG attribute, ULONG displayModeID) {
    DisplayMode mode{};
    if (!displayModeForId(displayModeID, nullptr, &mode)) return 0xFFFFFFFFu;
    switch (attribute) {
    case CYBRIDATTR_PIXFMT: return mode.pixelFormat;
    case CYBRIDATTR_WIDTH: return ULONG(mode.width);
    case CYBRIDATTR_HEIGHT: return ULONG(mode.height);
    case CYBRIDATTR_DEPTH: return ULONG(mode.bitsPerPixel);
    case CYBRIDATTR_BPPIX: return ULONG(mode.bytesPerPixel);
    default: return 0xFFFFFFFFu;
    }
}

ULONG BestCModeIDTagList(const TagItem* tagList) {
    if (PLATFORM_FAILS("BestCModeIDTagList")) return INVALID_ID;
    const int display = 0;
    DisplayMode desktop{};
    windowSystemDesktopMode(display, &desktop);
    const long width = long(getTagData(CYBRBIDTG_NominalWidth, IPTR(desktop.width), tagList));
    const long height = long(getTagData(CYBRBIDTG_NominalHeight, IPTR(desktop.height), tagList));
    const ULONG depth = ULONG(getTagData(CYBRBIDTG_Depth, IPTR(desktop.bitsPerPixel), tagList));

    const int count = windowSystemModeCount(display);
    // The depth only filters when some listed mode has it. Asking for 8 bits where all modes are
    // 32-bit ignores the depth instead of ruling out every mode.
    bool anyOfDepth = false;
    for (int i = 0; i < count; ++i) {
        DisplayMode m{};
        if (windowSystemMode(display, i, &m) && ULONG(m.bitsPerPixel) == depth) anyOfDepth = true;
    }

    // The smallest mode that holds the size; failing that, the largest one.
    int bestFit = -1, largest = -1;
    long bestFitArea = LONG_MAX, largestArea = -1;
    int bestFitRefresh = -1;
    for (int i = 0; i < count && i < int(desktopModeIndex); ++i) {
        DisplayMode m{};
        if (!windowSystemMode(display, i, &m)) continue;
        if (anyOfDepth && ULONG(m.bitsPerPixel) != depth) continue;
        long area = long(m.width) * m.height;
        // With 640x480, 800x600 and 1024x768 listed, a wish for 700x500 takes 800x600 (area 480000
        // against 786432); a wish for 2000x1500 fits none and falls back to 1024x768. Between
        // equal areas the higher refresh rate wins.
        if (m.width >= width && m.height >= height &&
            (area < bestFitArea || (area == bestFitArea && m.refreshRate > bestFitRefresh))) {
            bestFit = i;
            bestFitArea = area;
            bestFitRefresh = m.refreshRate;
        }
        if (area > largestArea) {
            largest = i;
            largestArea = area;
        }
    }
    int chosen = bestFit >= 0 ? bestFit : largest;
    // An empty list still gives the desktop id, provided the desktop mode has a width.
    if (chosen < 0) return count == 0 && desktop.width > 0 ? makeModeId(display, desktopModeIndex) : INVALID_ID;
    return makeModeId(display, ULONG(chosen));
}
