// Windows: one window of the window system each, on the desktop or full
// screen on a custom screen.
//
// Honoured: WA_Left, WA_Top, WA_Width, WA_Height, WA_IDCMP, WA_Flags
// (activate, backdrop, borderless, report mouse, RMB trap, drag bar, depth
// gadget), WA_Activate, WA_Borderless, WA_Backdrop, WA_ReportMouse,
// WA_RMBTrap, WA_DragBar, WA_DepthGadget, WA_CustomScreen.
// WA_DragBar and WA_DepthGadget (WFLG_DRAGBAR, WFLG_DEPTHGADGET) give the
// window the gadget strip across its top (platform/window_system_gadgets.h):
// drawn by the window system, its presses taken by events.cpp. A backdrop
// window and a full-screen one have neither gadget, whatever is asked, as
// a backdrop can be neither moved nor restacked.
// A backdrop window is kept below other windows where the window system
// allows it (X11: _NET_WM_STATE_BELOW and a lowered stacking order); other
// systems open it as a plain window. Every window is titled "Tumbra". A window on a custom screen is
// full screen in the display mode of that screen. Not implemented: titles,
// the close, sizing and zoom gadgets, menus, refresh modes, zooming, sizing
// limits.
#include <cstring>

#include "platform/fault/fault.h"
#include "platform/intuition/intuition_private.h"
#include "platform/intuition/tag_list.h"

struct WindowRequest {
    LONG left = 0, top = 0, width = 0, height = 0;
    ULONG idcmp = 0, flags = 0;
    Screen* customScreen = nullptr;
};

static void setFlag(ULONG* flags, ULONG flag, IPTR on) {
    if (on) *flags |= flag;
    else *flags &= ~flag;
}

static WindowRequest readWindowTags(const TagItem* tags, const Screen* defaultScreen) {
    WindowRequest r;
    r.width = defaultScreen ? defaultScreen->Width : 640;
    r.height = defaultScreen ? defaultScreen->Height : 480;
    // WA_Flags first, so that the single-flag tags refine it whatever their order.
    r.flags = ULONG(getTagData(WA_Flags, 0, tags));
    for (const TagItem* item; (item = nextTagItem(&tags));) {
        switch (item->ti_Tag) {
        case WA_Left: r.left = LONG(item->ti_Data); break;
        case WA_Top: r.top = LONG(item->ti_Data); break;
        case WA_Width: r.width = LONG(item->ti_Data); break;
        case WA_Height: r.height = LONG(item->ti_Data); break;
        case WA_IDCMP: r.idcmp = ULONG(item->ti_Data); break;
        case WA_CustomScreen: r.customScreen = reinterpret_cast<Screen*>(item->ti_Data); break;
        case WA_Activate: setFlag(&r.flags, WFLG_ACTIVATE, item->ti_Data); break;
        case WA_Borderless: setFlag(&r.flags, WFLG_BORDERLESS, item->ti_Data); break;
        case WA_Backdrop: setFlag(&r.flags, WFLG_BACKDROP, item->ti_Data); break;
        case WA_ReportMouse: setFlag(&r.flags, WFLG_REPORTMOUSE, item->ti_Data); break;
        case WA_RMBTrap: setFlag(&r.flags, WFLG_RMBTRAP, item->ti_Data); break;
        case WA_DragBar: setFlag(&r.flags, WFLG_DRAGBAR, item->ti_Data); break;
        case WA_DepthGadget: setFlag(&r.flags, WFLG_DEPTHGADGET, item->ti_Data); break;
        default: break;
        }
    }
    return r;
}

Window* OpenWindowTagList(const NewWindow* newWindow, const TagItem* tagList) {
    if (PLATFORM_FAILS("OpenWindowTagList")) return nullptr;
    if (!windowSystemStarted() || windowSystemLost()) return nullptr;

    Screen* publicScreen = defaultPublicScreen();
    // Read the custom screen first: a window on it defaults to the screen's size.
    Screen* custom = reinterpret_cast<Screen*>(getTagData(WA_CustomScreen, 0, tagList));
    Screen* onScreen = custom ? custom : publicScreen;
    if (!onScreen) return nullptr;
    WindowRequest r = readWindowTags(tagList, onScreen);
    if (r.width <= 0 || r.height <= 0 || r.width > 0x7FFF || r.height > 0x7FFF) return nullptr;
    auto* screenPriv = static_cast<ScreenPrivate*>(onScreen->sc_Private);
    const bool fullscreen = custom != nullptr;

    WindowOpening opening;
    opening.title = "Tumbra";
    opening.display = screenPriv->display;
    opening.left = r.left;
    opening.top = r.top;
    opening.width = r.width;
    opening.height = r.height;
    opening.fullScreen = fullscreen ? &screenPriv->mode : nullptr;
    opening.borderless = (r.flags & WFLG_BORDERLESS) != 0;
    const bool backdrop = (r.flags & WFLG_BACKDROP) && !fullscreen;
    opening.keepBelow = backdrop;
    opening.activate = (r.flags & WFLG_ACTIVATE) != 0;

    MsgPort* userPort = CreateMsgPort();
    if (!userPort) return nullptr;
    auto* priv = new WindowPrivate{};
    if (!windowSystemOpenWindow(&priv->system, opening)) {
        delete priv;
        DeleteMsgPort(userPort);
        return nullptr;
    }

    const bool gadgets = !fullscreen && !backdrop;
    setWindowGadgets(&priv->system, gadgets && (r.flags & WFLG_DRAGBAR), gadgets && (r.flags & WFLG_DEPTHGADGET));

    auto* window = new Window{};
    priv->idcmp = r.idcmp;
    priv->flags = r.flags;
    priv->backdrop = backdrop;
    priv->window = window;
    priv->rastPort.BitMap = onScreen->RastPort.BitMap;
    priv->rastPort.rp_Window = window;
    window->Width = WORD(r.width);
    window->Height = WORD(r.height);
    window->UserPort = userPort;
    window->RPort = &priv->rastPort;
    window->WScreen = onScreen;
    window->wd_Private = priv;
    int px = 0, py = 0;
    windowSystemWindowPosition(&priv->system, &px, &py);
    window->LeftEdge = fullscreen ? 0 : WORD(px);
    window->TopEdge = fullscreen ? 0 : WORD(py);
    priv->next = openWindows;
    openWindows = priv;
    ++screenPriv->windowCount;
    PLATFORM_TRACE("OpenWindowTagList");
    return window;
}

void CloseWindow(Window* window) {
    if (!window) return;
    auto* priv = static_cast<WindowPrivate*>(window->wd_Private);
    for (WindowPrivate** link = &openWindows; *link; link = &(*link)->next) {
        if (*link == priv) {
            *link = priv->next;
            break;
        }
    }
    dropWindowMessages(window);
    windowSystemCloseWindow(&priv->system);
    DeleteMsgPort(window->UserPort);
    --static_cast<ScreenPrivate*>(window->WScreen->sc_Private)->windowCount;
    delete priv;
    delete window;
    PLATFORM_TRACE("CloseWindow");
}
