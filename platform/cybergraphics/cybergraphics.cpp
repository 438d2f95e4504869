// cybergraphics on SDL2's display modes. See cybergraphics.h.
//
// Implements GetCyberIDAttr (pixel format, width, height, depth, bytes per
// pixel) and BestCModeIDTagList (nominal width, height and depth). Not
// implemented: mode requesters, monitor or board selection, the
// CYBRBIDTG_MonitorID and CYBRBIDTG_BoardName tags, and every drawing call
// of the original library.
#include "platform/cybergraphics/cybergraphics.h"

#include <climits>

#include "platform/cybergraphics/display_modes.h"
#include "platform/fault/fault.h"
#include "platform/intuition/intuition_private.h"
#include "platform/intuition/tag_list.h"
#include "platform/libraries/standins.h"

static int cybergraphicsUsers = 0;

bool cybergraphicsStart() {
    if (cybergraphicsUsers > 0) { ++cybergraphicsUsers; return true; }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "cybergraphics: cannot open the display: %s\n", SDL_GetError());
        return false;
    }
    ++cybergraphicsUsers;
    return true;
}

void cybergraphicsStop() {
    if (cybergraphicsUsers == 0) return;
    if (--cybergraphicsUsers == 0 && !displayLost) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

static bool sameMode(const SDL_DisplayMode& a, const SDL_DisplayMode& b) {
    return a.w == b.w && a.h == b.h && a.format == b.format && a.refresh_rate == b.refresh_rate;
}

bool displayModeForId(ULONG id, int* display, SDL_DisplayMode* mode) {
    if ((id & 0xF0000000u) != modeIdTag) return false;
    int d = int((id >> 16) & 0xFFF);
    ULONG index = id & 0xFFFFu;
    if (d >= SDL_GetNumVideoDisplays()) return false;
    SDL_DisplayMode found{};
    if (index == desktopModeIndex) {
        if (SDL_GetDesktopDisplayMode(d, &found) != 0) return false;
    } else if (int(index) >= SDL_GetNumDisplayModes(d) || SDL_GetDisplayMode(d, int(index), &found) != 0) {
        return false;
    }
    if (display) *display = d;
    if (mode) *mode = found;
    return true;
}

ULONG desktopModeId(int display) {
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(display, &desktop) != 0) return INVALID_ID;
    int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count && i < int(desktopModeIndex); ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) == 0 && sameMode(m, desktop)) return makeModeId(display, ULONG(i));
    }
    return makeModeId(display, desktopModeIndex);
}

ULONG GetCyberIDAttr(ULONG attribute, ULONG displayModeID) {
    SDL_DisplayMode mode{};
    if (!displayModeForId(displayModeID, nullptr, &mode)) return 0xFFFFFFFFu;
    switch (attribute) {
    case CYBRIDATTR_PIXFMT: return mode.format;
    case CYBRIDATTR_WIDTH: return ULONG(mode.w);
    case CYBRIDATTR_HEIGHT: return ULONG(mode.h);
    case CYBRIDATTR_DEPTH: return SDL_BITSPERPIXEL(mode.format);
    case CYBRIDATTR_BPPIX: return SDL_BYTESPERPIXEL(mode.format);
    default: return 0xFFFFFFFFu;
    }
}

ULONG BestCModeIDTagList(const TagItem* tagList) {
    if (PLATFORM_FAILS("BestCModeIDTagList")) return INVALID_ID;
    const int display = 0;
    SDL_DisplayMode desktop{};
    SDL_GetDesktopDisplayMode(display, &desktop);
    const long width = long(getTagData(CYBRBIDTG_NominalWidth, IPTR(desktop.w), tagList));
    const long height = long(getTagData(CYBRBIDTG_NominalHeight, IPTR(desktop.h), tagList));
    const ULONG depth = ULONG(getTagData(CYBRBIDTG_Depth, SDL_BITSPERPIXEL(desktop.format), tagList));

    const int count = SDL_GetNumDisplayModes(display);
    bool anyOfDepth = false;
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) == 0 && SDL_BITSPERPIXEL(m.format) == depth) anyOfDepth = true;
    }

    // The smallest mode that holds the size; failing that, the largest one.
    int bestFit = -1, largest = -1;
    long bestFitArea = LONG_MAX, largestArea = -1;
    int bestFitRefresh = -1;
    for (int i = 0; i < count && i < int(desktopModeIndex); ++i) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
        if (anyOfDepth && SDL_BITSPERPIXEL(m.format) != depth) continue;
        long area = long(m.w) * m.h;
        if (m.w >= width && m.h >= height &&
            (area < bestFitArea || (area == bestFitArea && m.refresh_rate > bestFitRefresh))) {
            bestFit = i; bestFitArea = area; bestFitRefresh = m.refresh_rate;
        }
        if (area > largestArea) { largest = i; largestArea = area; }
    }
    int chosen = bestFit >= 0 ? bestFit : largest;
    if (chosen < 0) return count == 0 && desktop.w > 0 ? makeModeId(display, desktopModeIndex) : INVALID_ID;
    return makeModeId(display, ULONG(chosen));
}
