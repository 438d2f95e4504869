// Screens: the desktop as the default public screen, and custom screens as
// full-screen display modes.
//
// The public screen is the desktop of the window system's first display: its size and
// depth are the desktop mode's, and its bitmap is a descriptor (depth, size,
// no pixels) that serves as friend and depth source for off-screen bitmaps.
// A custom screen records its display mode; the mode is set when a window
// opens on it (full screen) and the desktop's mode comes back when that
// window closes. Public screens other than the default one, screen
// titles, palettes and dragging screens are not implemented.
#include <cstring>

#include "platform/cybergraphics/cybergraphics.h"
#include "platform/cybergraphics/display_modes.h"
#include "platform/fault/fault.h"
#include "platform/intuition/intuition_private.h"
#include "platform/intuition/tag_list.h"

static Screen publicScreen;
static ScreenPrivate publicScreenPrivate;
static int publicScreenLocks = 0;

int publicScreenDisplay() { return 0; }

static void describeBitMap(BitMap* bitMap, int width, int height, int depth) {
    *bitMap = BitMap{};
    bitMap->Depth = UBYTE(depth);
    bitMap->Width = ULONG(width);
    bitMap->Rows = UWORD(height);
    bitMap->BytesPerPixel = depth <= 8 ? 1 : 4;
    bitMap->Stride = bitMap->Width * bitMap->BytesPerPixel;
    bitMap->BytesPerRow = UWORD(bitMap->Stride > 0xFFFF ? 0xFFFF : bitMap->Stride);
}

// Describes the desktop as it is now; the count of windows on it is kept.
static bool describePublicScreen() {
    if (!windowSystemStarted()) return false;
    const int display = publicScreenDisplay();
    DisplayMode desktop{};
    if (!windowSystemDesktopMode(display, &desktop)) return false;
    const int windowCount = publicScreenPrivate.windowCount;
    publicScreen = Screen{};
    publicScreenPrivate = ScreenPrivate{};
    publicScreenPrivate.isPublic = true;
    publicScreenPrivate.display = display;
    publicScreenPrivate.mode = desktop;
    publicScreenPrivate.windowCount = windowCount;
    describeBitMap(&publicScreenPrivate.bitMap, desktop.width, desktop.height, desktop.bitsPerPixel);
    publicScreen.Width = WORD(desktop.width);
    publicScreen.Height = WORD(desktop.height);
    publicScreen.ViewPort.vp_ModeID = desktopModeId(display);
    publicScreen.RastPort.BitMap = &publicScreenPrivate.bitMap;
    publicScreen.sc_Private = &publicScreenPrivate;
    return true;
}

Screen* LockPubScreen(CONST_STRPTR name) {
    if (name && strcmp(name, "Workbench") != 0) return nullptr;
    if (PLATFORM_FAILS("LockPubScreen")) return nullptr;
    if (publicScreenLocks == 0 && !describePublicScreen()) return nullptr;
    ++publicScreenLocks;
    PLATFORM_TRACE("LockPubScreen");
    return &publicScreen;
}

void UnlockPubScreen(CONST_STRPTR name, Screen* screen) {
    if (screen != &publicScreen || publicScreenLocks == 0) return;
    --publicScreenLocks;
    PLATFORM_TRACE("UnlockPubScreen");
}

// Windows without WA_CustomScreen open on the desktop, locked or not.
Screen* defaultPublicScreen() {
    if (publicScreenLocks == 0 && !describePublicScreen()) return nullptr;
    return &publicScreen;
}

Screen* OpenScreenTagList(const NewScreen* newScreen, const TagItem* tagList) {
    if (PLATFORM_FAILS("OpenScreenTagList")) return nullptr;
    if (!windowSystemStarted()) return nullptr;
    int display = 0;
    DisplayMode mode{};
    const ULONG modeId = ULONG(getTagData(SA_DisplayID, desktopModeId(publicScreenDisplay()), tagList));
    if (!displayModeForId(modeId, &display, &mode)) return nullptr;
    const long width = long(LONG(getTagData(SA_Width, IPTR(mode.width), tagList)));
    const long height = long(LONG(getTagData(SA_Height, IPTR(mode.height), tagList)));
    const long depth = long(getTagData(SA_Depth, IPTR(mode.bitsPerPixel), tagList));
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || depth <= 0 || depth > 32) return nullptr;

    auto* screen = new Screen{};
    auto* priv = new ScreenPrivate{};
    priv->isPublic = false;
    priv->display = display;
    priv->mode = mode;
    describeBitMap(&priv->bitMap, int(width), int(height), int(depth));
    screen->Width = WORD(width);
    screen->Height = WORD(height);
    screen->ViewPort.vp_ModeID = modeId;
    screen->RastPort.BitMap = &priv->bitMap;
    screen->sc_Private = priv;
    PLATFORM_TRACE("OpenScreenTagList");
    return screen;
}

BOOL CloseScreen(Screen* screen) {
    if (!screen || screen == &publicScreen) return FALSE;
    auto* priv = static_cast<ScreenPrivate*>(screen->sc_Private);
    if (priv->windowCount > 0) return FALSE;
    delete priv;
    delete screen;
    PLATFORM_TRACE("CloseScreen");
    return TRUE;
}
