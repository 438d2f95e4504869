// intuition: screens, windows, their input messages, the requester.
//
// Platform: the window system (platform/window_system.h; SDL2 video by
// default). The default public screen is the desktop; a custom screen is a
// full-screen display mode; a window is a window of the window system whose
// events arrive as IntuiMessages at its UserPort (see exec/event_pump.h for
// how the main task's Wait() collects them). EasyRequestArgs is the window
// system's message box; where none can be shown it prints title, text and
// button to stderr and returns at once.
#pragma once

#include "platform/exec/exec.h"
#include "platform/graphics/graphics.h"

struct Screen {
    WORD LeftEdge, TopEdge;
    WORD Width, Height;
    struct ViewPort ViewPort;
    struct RastPort RastPort;  // RastPort.BitMap: the screen's bitmap (depth source and friend)
    void* sc_Private;
};

struct Window {
    WORD LeftEdge, TopEdge;  // position on its screen, current whenever read
    WORD Width, Height;
    WORD MouseX, MouseY;  // pointer position relative to the window, current whenever read
    MsgPort* UserPort;
    RastPort* RPort;
    Screen* WScreen;
    void* wd_Private;
};

struct IntuiMessage {
    Message ExecMessage;
    ULONG Class;
    UWORD Code;
    UWORD Qualifier;
    APTR IAddress;
    WORD MouseX, MouseY;
    ULONG Seconds, Micros;
    Window* IDCMPWindow;
};

struct EasyStruct {
    ULONG es_StructSize;
    ULONG es_Flags;
    CONST_STRPTR es_Title;
    CONST_STRPTR es_TextFormat;
    CONST_STRPTR es_GadgetFormat;
};

// IDCMP classes.
constexpr ULONG IDCMP_MOUSEBUTTONS = 0x00000008;
constexpr ULONG IDCMP_MOUSEMOVE = 0x00000010;
constexpr ULONG IDCMP_RAWKEY = 0x00000400;
constexpr ULONG IDCMP_VANILLAKEY = 0x00200000;

// Codes.
constexpr UWORD SELECTDOWN = 0x68;
constexpr UWORD SELECTUP = 0xE8;
constexpr UWORD IECODE_UP_PREFIX = 0x80;
constexpr UWORD RAWKEY_ESCAPE = 0x45;
constexpr UWORD RAWKEY_NM_WHEEL_UP = 0x7A;
constexpr UWORD RAWKEY_NM_WHEEL_DOWN = 0x7B;

// Window flags.
constexpr ULONG WFLG_DEPTHGADGET = 0x00000004;
constexpr ULONG WFLG_ACTIVATE = 0x00001000;

constexpr UWORD CUSTOMSCREEN = 15;

// Window tags.
constexpr Tag WA_Dummy = TAG_USER + 99;
constexpr Tag WA_Left = WA_Dummy + 1;
constexpr Tag WA_Top = WA_Dummy + 2;
constexpr Tag WA_Width = WA_Dummy + 3;
constexpr Tag WA_Height = WA_Dummy + 4;
constexpr Tag WA_IDCMP = WA_Dummy + 7;
constexpr Tag WA_Flags = WA_Dummy + 8;
constexpr Tag WA_CustomScreen = WA_Dummy + 13;
constexpr Tag WA_DragBar = WA_Dummy + 31;
constexpr Tag WA_Borderless = WA_Dummy + 36;
constexpr Tag WA_Activate = WA_Dummy + 37;
constexpr Tag WA_RMBTrap = WA_Dummy + 38;
constexpr Tag WA_Backdrop = WA_Dummy + 34;
constexpr Tag WA_ReportMouse = WA_Dummy + 35;

// Screen tags.
constexpr Tag SA_Dummy = TAG_USER + 32;
constexpr Tag SA_Width = SA_Dummy + 3;
constexpr Tag SA_Height = SA_Dummy + 4;
constexpr Tag SA_Depth = SA_Dummy + 5;
constexpr Tag SA_Type = SA_Dummy + 13;
constexpr Tag SA_DisplayID = SA_Dummy + 18;
constexpr Tag SA_ShowTitle = SA_Dummy + 20;
constexpr Tag SA_Quiet = SA_Dummy + 22;

struct NewScreen;
struct NewWindow;

Screen* LockPubScreen(CONST_STRPTR name);  // only NULL: the default public screen
void UnlockPubScreen(CONST_STRPTR name, Screen* screen);
Screen* OpenScreenTagList(const NewScreen* newScreen, const TagItem* tagList);
BOOL CloseScreen(Screen* screen);
Window* OpenWindowTagList(const NewWindow* newWindow, const TagItem* tagList);
void CloseWindow(Window* window);
LONG EasyRequestArgs(Window* window, const EasyStruct* easyStruct, ULONG* idcmpPtr, APTR args);

// More window flags and tags, honoured by OpenWindowTagList.
constexpr ULONG WFLG_DRAGBAR = 0x00000002;
constexpr ULONG WFLG_BACKDROP = 0x00000100;
constexpr ULONG WFLG_REPORTMOUSE = 0x00000200;
constexpr ULONG WFLG_BORDERLESS = 0x00000800;
constexpr ULONG WFLG_RMBTRAP = 0x00010000;
constexpr Tag WA_DepthGadget = WA_Dummy + 32;

// Codes of the other mouse buttons (reported with WA_RMBTrap).
constexpr UWORD MENUDOWN = 0x69;
constexpr UWORD MENUUP = 0xE9;
constexpr UWORD MIDDLEDOWN = 0x6A;
constexpr UWORD MIDDLEUP = 0xEA;

// Qualifiers of IntuiMessage::Qualifier.
constexpr UWORD IEQUALIFIER_LSHIFT = 0x0001;
constexpr UWORD IEQUALIFIER_RSHIFT = 0x0002;
constexpr UWORD IEQUALIFIER_CAPSLOCK = 0x0004;
constexpr UWORD IEQUALIFIER_CONTROL = 0x0008;
constexpr UWORD IEQUALIFIER_LALT = 0x0010;
constexpr UWORD IEQUALIFIER_RALT = 0x0020;
constexpr UWORD IEQUALIFIER_LCOMMAND = 0x0040;
constexpr UWORD IEQUALIFIER_RCOMMAND = 0x0080;
constexpr UWORD IEQUALIFIER_REPEAT = 0x0200;
constexpr UWORD IEQUALIFIER_LEFTBUTTON = 0x4000;
