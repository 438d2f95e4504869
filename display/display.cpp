// Display surfaces: the window on the public screen or on a full-screen
// custom screen, the off-screen bitmap and the GL context drawing into it.
#include "display/display.h"
#include "display/gl_settings.h"

#include "platform/cybergraphics/cybergraphics.h"
#include "platform/dos/dos.h"
#include "state/launch_options.h"

// A null pointer here means "not held": closeDisplay tests each one before releasing it, so
// whatever frees one of these must also clear it.
GLContext* glContext = nullptr;
Screen* screen = nullptr;
Window* window = nullptr;
BitMap* renderBitMap = nullptr;
ULONG windowSignalMask = 0;

namespace {
constexpr ULONG displayIdcmp = IDCMP_VANILLAKEY | IDCMP_RAWKEY | IDCMP_MOUSEMOVE | IDCMP_MOUSEBUTTONS;
// Pins the combined value, so a changed flag constant stops the build instead of altering which
// input messages arrive.
static_assert(displayIdcmp == 0x200418);
constexpr ULONG renderBitMapFlags = BMF_CLEAR | BMF_DISPLAYABLE | BMF_MINPLANES;
static_assert(renderBitMapFlags == 0x13);

// No screen is named in the tags, so Intuition opens the window on the default public screen.
// Position and backdrop come from the launch options, the size from the caller.
Window* openWindowOnPublicScreen(LONG width, LONG height) {
    const TagItem tags[] = {
        {WA_Left, IPTR(launchOptions.windowLeft)},
        {WA_Top, IPTR(launchOptions.windowTop)},
        {WA_Width, IPTR(width)},
        {WA_Height, IPTR(height)},
        {WA_IDCMP, displayIdcmp},
        {WA_ReportMouse, TRUE},
        {WA_Flags, WFLG_ACTIVATE | WFLG_DEPTHGADGET},
        {WA_Activate, TRUE},
        {WA_DragBar, TRUE},
        {WA_RMBTrap, TRUE},
        {WA_Borderless, TRUE},
        {WA_Backdrop, IPTR(launchOptions.backdrop)},
        {TAG_DONE, 0},
    };
    return OpenWindowTagList(nullptr, tags);
}

// Reads the global screen, which openDisplay must have set before this call. The window starts at
// the screen's corner and is a backdrop whatever the launch options say.
Window* openWindowOnCustomScreen(LONG width, LONG height) {
    const TagItem tags[] = {
        {WA_Left, 0},
        {WA_Top, 0},
        {WA_Width, IPTR(width)},
        {WA_Height, IPTR(height)},
        {WA_IDCMP, displayIdcmp},
        {WA_ReportMouse, TRUE},
        {WA_Flags, WFLG_ACTIVATE},
        {WA_Activate, TRUE},
        {WA_RMBTrap, TRUE},
        {WA_Borderless, TRUE},
        {WA_Backdrop, TRUE},
        {WA_CustomScreen, reinterpret_cast<IPTR>(screen)},
        {TAG_DONE, 0},
    };
    return OpenWindowTagList(nullptr, tags);
}

Screen* openCustomScreen(LONG width, LONG height, ULONG depth, ULONG modeId) {
    const TagItem tags[] = {
        {SA_Width, IPTR(width)}, {SA_Height, IPTR(height)}, {SA_Depth, depth},      {SA_Type, CUSTOMSCREEN},
        {SA_Quiet, TRUE},        {SA_ShowTitle, FALSE},     {SA_DisplayID, modeId}, {TAG_DONE, 0},
    };
    return OpenScreenTagList(nullptr, tags);
}

// Giving up once the window is open: what this opening acquired, except the
// GL context, which stays for closeDisplay.
int giveUp(Screen* publicScreen) {
    // The window is closed without a test because openDisplay comes here only after it has opened.
    // It goes before the screen, which cannot close while a window is on it.
    if (renderBitMap) FreeBitMap(renderBitMap);
    CloseWindow(window);
    if (screen) CloseScreen(screen);
    // Cleared so that a later closeDisplay skips them and does not free them a second time.
    renderBitMap = nullptr;
    window = nullptr;
    screen = nullptr;
    UnlockPubScreen(nullptr, publicScreen);
    return -1;
}
}  // namespace

// Acquires in order the context, the public screen lock, the screen if full-screen, the window and
// the bitmap. A failure undoes all but the context. The globals are overwritten without a look at
// their old values, so an earlier display must be closed first.
int openDisplay(LONG width, LONG height, LONG fullscreen) {
    glContext = tglCreateContext();
    if (!glContext) {
        Printf("Cannot initialize GL!\n");
        return -1;
    }
    // The lock keeps the public screen from closing while its view port and bitmap are read below;
    // every return from here on gives it back.
    Screen* publicScreen = LockPubScreen(nullptr);
    if (!publicScreen) {
        Printf("Cannot find pub screen!\n");
        return -1;
    }
    if (fullscreen != 0) {
        // Each side is judged alone: a request for 1920 x 1080 becomes 320 x 1080, because only
        // the width is above 1280.
        const DisplaySize size = fullscreenSize(width, height);
        width = size.width;
        height = size.height;
        const ULONG publicModeId = GetVPModeID(&publicScreen->ViewPort);
        // A public mode of depth 24 is kept, while one of depth 8 gives a 16-bit screen.
        const ULONG depth = customScreenDepth(GetCyberIDAttr(CYBRIDATTR_DEPTH, publicModeId));
        const TagItem modeTags[] = {
            {CYBRBIDTG_NominalWidth, IPTR(width)},
            {CYBRBIDTG_NominalHeight, IPTR(height)},
            {CYBRBIDTG_Depth, depth},
            {TAG_DONE, 0},
        };
        const ULONG modeId = BestCModeIDTagList(modeTags);
        screen = openCustomScreen(width, height, depth, modeId);
        if (!screen) {
            UnlockPubScreen(nullptr, publicScreen);
            return -1;
        }
        window = openWindowOnCustomScreen(width, height);
        if (!window) {
            // Undone here and not through giveUp, which expects an open window.
            CloseScreen(screen);
            screen = nullptr;
            UnlockPubScreen(nullptr, publicScreen);
            return -1;
        }
    } else {
        window = openWindowOnPublicScreen(width, height);
        if (!window) {
            UnlockPubScreen(nullptr, publicScreen);
            return -1;
        }
    }

    BitMap* publicBitMap = publicScreen->RastPort.BitMap;
    // The size is that of the window actually opened. The public screen's bitmap gives the depth
    // and serves as the friend bitmap, in full-screen mode too.
    renderBitMap = AllocBitMap(ULONG(window->Width), ULONG(window->Height), publicBitMap->Depth, renderBitMapFlags,
                               publicBitMap);
    if (!renderBitMap) {
        Printf("Cannot allocate memory for bitmap!\n");
        return giveUp(publicScreen);
    }
    if (!tglAttachBitMap(glContext, renderBitMap)) {
        Printf("Cannot create context!\n");
        return giveUp(publicScreen);
    }
    tglViewport(glContext, 0.0f, 0.0f, float(width), float(height));
    // Writes back the size really used, so a size replaced by fullscreenSize is also what a later
    // reader of the launch options finds.
    launchOptions.displayWidth = width;
    launchOptions.displayHeight = height;
    UnlockPubScreen(nullptr, publicScreen);
    return 0;
}

// Releases in reverse order of opening and skips what is null, so it also suits a display that
// opened only partly and does nothing when called twice.
void closeDisplay() {
    if (renderBitMap) {
        // The context must let go of the bitmap before its memory is freed. A bitmap is only
        // allocated once a context exists, so glContext is valid here.
        tglDetachBitMap(glContext);
        FreeBitMap(renderBitMap);
        renderBitMap = nullptr;
    }
    if (window) {
        CloseWindow(window);
        window = nullptr;
    }
    if (screen) {
        CloseScreen(screen);
        screen = nullptr;
    }
    if (glContext) {
        tglDestroyContext(glContext);
        glContext = nullptr;
    }
}

// Success is 1 here, whereas openDisplay reports it as 0. On failure the GL context may still be
// held, and closeDisplay releases it.
int startDisplay() {
    if (openDisplay(launchOptions.displayWidth, launchOptions.displayHeight, launchOptions.fullscreen) != 0) {
        Printf("Cannot open any window\n");
        return 0;
    }
    applyFixedGlSettings();
    // mp_SigBit is a bit number, while waiting needs a mask: bit 20 becomes 0x100000.
    windowSignalMask = 1u << window->UserPort->mp_SigBit;
    return 1;
}
