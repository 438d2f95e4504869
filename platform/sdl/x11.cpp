// X11 specifics of the SDL backend: the keep-below hints, the connection the
// event pump waits on, what happens when that connection is lost, protocol
// errors, waits on the server, windows destroyed by another client, and why
// a message box failed.
//
// Waits go through the XCB connection under SDL's Xlib (libX11-xcb), where
// server_wait.h can end them on a stop; Xlib's XSync could not be ended.
//
// Windows kept below on X11: the window manager is asked to keep the window
// below the others (_NET_WM_STATE_BELOW, set before the window is mapped and
// requested again once it is shown), and the window is lowered to the
// bottom of the stacking order for X servers without a window manager.
//
// Xlib is reached through the library SDL itself has loaded, so nothing is
// linked and nothing happens when SDL runs on another window system
// (Wayland, offscreen): there a window kept below is a plain window.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

// Xlib's Window is not intuition's: this file sees only SDL and Xlib.
#include <SDL_syswm.h>

#include "platform/sdl/sdl_window_system.h"
#include "platform/sdl/x11_calls.h"
#include "platform/x11/server_wait.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif

namespace sdl_backend {

#if defined(SDL_VIDEO_DRIVER_X11)
// Of platform/window_system_calls.inc, which this file cannot include beside
// Xlib (intuition's Window is not Xlib's).
bool windowSystemLost();

const Xlib& xlib() {
    static Xlib x = [] {
        Xlib l;
        void* handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) handle = dlopen("libX11.so.6", RTLD_LAZY);
        if (!handle) return l;
        auto find = [handle](const char* name, auto* function) {
            *function = reinterpret_cast<std::remove_reference_t<decltype(*function)>>(dlsym(handle, name));
        };
        find("XInternAtom", &l.internAtom);
        find("XChangeProperty", &l.changeProperty);
        find("XSendEvent", &l.sendEvent);
        find("XLowerWindow", &l.lowerWindow);
        find("XFlush", &l.flush);
        find("XSync", &l.sync);
        find("XSetIOErrorHandler", &l.setIOErrorHandler);
        find("XSetErrorHandler", &l.setErrorHandler);
        find("XOpenDisplay", &l.openDisplay);
        find("XCloseDisplay", &l.closeDisplay);
        find("XListFonts", &l.listFonts);
        find("XFreeFontNames", &l.freeFontNames);
        find("XGetWindowAttributes", &l.getWindowAttributes);
        find("XCreateGC", &l.createGC);
        find("XFreeGC", &l.freeGC);
        find("XSetIOErrorExitHandler", &l.setIOErrorExitHandler);
        if (void* xcb = dlopen("libX11-xcb.so.1", RTLD_LAZY))
            l.xcbConnection = reinterpret_cast<xcb_connection_t* (*)(Display*)>(dlsym(xcb, "XGetXCBConnection"));
        l.loaded = l.internAtom && l.changeProperty && l.sendEvent && l.lowerWindow && l.flush;
        return l;
    }();
    return x;
}

bool x11WindowOf(SDL_Window* sdlWindow, Display** display, Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdlWindow, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return true;
}

namespace {
bool x11Window(SDL_Window* sdlWindow, Display** display, Window* window) {
    return x11WindowOf(sdlWindow, display, window) && xlib().loaded;
}
}  // namespace

void x11MarkBelowBeforeShow(SDL_Window* sdlWindow) {
    Display* d;
    Window w;
    if (!x11Window(sdlWindow, &d, &w)) return;
    const Xlib& x = xlib();
    Atom netWmState = x.internAtom(d, "_NET_WM_STATE", False);
    Atom below = x.internAtom(d, "_NET_WM_STATE_BELOW", False);
    x.changeProperty(d, w, netWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&below), 1);
    x.flush(d);
}

void x11LowerBelowAfterShow(SDL_Window* sdlWindow) {
    Display* d;
    Window w;
    if (!x11Window(sdlWindow, &d, &w)) return;
    const Xlib& x = xlib();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = x.internAtom(d, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = long(x.internAtom(d, "_NET_WM_STATE_BELOW", False));
    event.xclient.data.l[3] = 1;  // a normal application
    x.sendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    x.lowerWindow(d, w);
    x.flush(d);
}

namespace {
Display* survivingDisplay = nullptr;
// The X ids of windows destroyed by another client, and the kinds of
// protocol error reported.
std::vector<XID> goneWindows;
struct ErrorKind {
    unsigned char code, major, minor;
};
std::vector<ErrorKind> reportedErrors;

void connectionLost(Display*, void*) { sdlLoseConnection(); }
// Xlib's own handler ends the process; this one lets the exit handler run.
int reportNothing(Display*) { return 0; }

// A protocol error (a request about a window the server has just destroyed,
// say) is no reason to end the program without its shutdown: Xlib's default
// handler would exit at once. It is reported once of each kind and ignored;
// errors about a window that is gone are no news.
// Whether an error says that one of our open windows no longer exists: it
// can only have been destroyed by another client, whose DestroyNotify SDL
// hands over later (x11DestroyedWindow).
bool namesOpenWindow(const XErrorEvent* error) {
    if (error->error_code != BadWindow && error->error_code != BadDrawable) return false;
    for (WindowSystemWindow* w = sdlOpenWindows; w; w = w->next) {
        Display* d;
        Window id;
        if (x11WindowOf(w->sdlWindow, &d, &id) && id == error->resourceid) return true;
    }
    return false;
}

int reportProtocolError(Display*, XErrorEvent* error) {
    if (std::find(goneWindows.begin(), goneWindows.end(), error->resourceid) != goneWindows.end()) return 0;
    if (namesOpenWindow(error)) {
        goneWindows.push_back(error->resourceid);
        return 0;
    }
    for (const ErrorKind& kind : reportedErrors)
        if (kind.code == error->error_code && kind.major == error->request_code && kind.minor == error->minor_code)
            return 0;
    reportedErrors.push_back({error->error_code, error->request_code, error->minor_code});
    std::fprintf(stderr, "tumbra: ignored X error %d (request %d.%d); further ones like it are not reported\n",
                 int(error->error_code), int(error->request_code), int(error->minor_code));
    return 0;
}
}  // namespace

bool x11AwaitServer(Display* display) {
    const Xlib& x = xlib();
    if (!x.xcbConnection || !x.flush) {
        if (x.sync) x.sync(display, False);
        return true;
    }
    x.flush(display);
    switch (awaitServer(x.xcbConnection(display))) {
    case ServerWait::Answered: return true;
    case ServerWait::GivenUp: sdlGiveUpConnection(); return false;
    case ServerWait::Gone: sdlLoseConnection(); return false;
    }
    return false;
}

bool x11AwaitServer(SDL_Window* window) {
    Display* d;
    Window w;
    return !x11Window(window, &d, &w) || x11AwaitServer(d);
}

void x11TakeErrors() {
    if (!survivingDisplay || windowSystemLost() || !xlib().sync) return;
    // The wait that a stop ends first; the XSync after it, which hands the
    // errors to the handler, then finds the server answering.
    if (x11AwaitServer(survivingDisplay)) xlib().sync(survivingDisplay, False);
}

WindowSystemWindow* x11DestroyedWindow(const SDL_SysWMmsg* message) {
    if (!message || message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != DestroyNotify) return nullptr;
    const XDestroyWindowEvent& destroyed = message->msg.x11.event.xdestroywindow;
    for (WindowSystemWindow* w = sdlOpenWindows; w; w = w->next) {
        Display* d;
        Window id;
        if (w->gone || !x11WindowOf(w->sdlWindow, &d, &id) || id != destroyed.window) continue;
        w->gone = true;
        if (std::find(goneWindows.begin(), goneWindows.end(), id) == goneWindows.end()) goneWindows.push_back(id);
        return w;
    }
    return nullptr;
}

bool x11SurviveConnectionLoss(SDL_Window* anyWindow) {
    Display* d;
    Window w;
    if (!x11Window(anyWindow, &d, &w) || !xlib().setIOErrorExitHandler || !xlib().setIOErrorHandler) return false;
    if (d != survivingDisplay) {
        xlib().setIOErrorHandler(reportNothing);
        if (xlib().setErrorHandler) xlib().setErrorHandler(reportProtocolError);
        xlib().setIOErrorExitHandler(d, connectionLost, nullptr);
        survivingDisplay = d;
    }
    return true;
}

int x11ConnectionFd(SDL_Window* anyWindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!anyWindow || !SDL_GetWindowWMInfo(anyWindow, &info) || info.subsystem != SDL_SYSWM_X11) return -1;
    return ConnectionNumber(info.info.x11.display);
}

// SDL draws its X11 message box in a child process, whose error message is
// lost with it; the usual cause on a minimal system is a server without the
// core fonts the box asks for, which is asked here the same way.
std::string x11WhyNoMessageBox() {
    const Xlib& x = xlib();
    if (!x.openDisplay || !x.closeDisplay || !x.listFonts || !x.freeFontNames) return "";
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return "";
    Display* d = x.openDisplay(name);
    if (!d) return std::string("cannot open X display ") + name;
    // The font pattern of SDL 2's X11 message box.
    int count = 0;
    char** fonts = x.listFonts(d, "-*-*-medium-r-normal--*-120-*-*-*-*-*-*", 1, &count);
    if (fonts) x.freeFontNames(fonts);
    x.closeDisplay(d);
    if (count == 0) return "the X server has no core font for its text; the package xfonts-base provides them";
    return "";
}
#else
std::string x11WhyNoMessageBox() { return ""; }
bool x11AwaitServer(SDL_Window*) { return true; }
void x11TakeErrors() {}
WindowSystemWindow* x11DestroyedWindow(const SDL_SysWMmsg*) { return nullptr; }
void x11MarkBelowBeforeShow(SDL_Window*) {}
void x11LowerBelowAfterShow(SDL_Window*) {}
int x11ConnectionFd(SDL_Window*) { return -1; }
bool x11SurviveConnectionLoss(SDL_Window*) { return false; }
#endif
}  // namespace sdl_backend
