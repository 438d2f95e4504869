// The SDL backend on SDL's X11 driver: the server's loss, protocol errors,
// windows destroyed by another client and the connection's descriptor
// (on_x11.h says why these stay). Xlib is reached through the library SDL itself has loaded, so
// nothing is linked and nothing happens on SDL's other drivers.
#include "platform/sdl/on_x11.h"

#include "platform/x11/server_wait.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sdl_backend {

// Of sdl_window_system.h, which this file cannot include beside Xlib
// (intuition's Window is not Xlib's).
void sdlLoseConnection();
void sdlGiveUpConnection();

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {
struct Xlib {
    int (*sync)(Display*, Bool) = nullptr;
    int (*(*setIOErrorHandler)(int (*)(Display*)))(Display*) = nullptr;
    int (*(*setErrorHandler)(int (*)(Display*, XErrorEvent*)))(Display*, XErrorEvent*) = nullptr;
    // libX11 1.7 and later; null before.
    void (*setIOErrorExitHandler)(Display*, void (*)(Display*, void*), void*) = nullptr;
};

const Xlib& xlib() {
    static const Xlib x = [] {
        Xlib l;
        void* handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) return l;
        l.sync = reinterpret_cast<decltype(l.sync)>(dlsym(handle, "XSync"));
        l.setIOErrorHandler = reinterpret_cast<decltype(l.setIOErrorHandler)>(dlsym(handle, "XSetIOErrorHandler"));
        l.setErrorHandler = reinterpret_cast<decltype(l.setErrorHandler)>(dlsym(handle, "XSetErrorHandler"));
        l.setIOErrorExitHandler = reinterpret_cast<decltype(l.setIOErrorExitHandler)>(
            dlsym(handle, "XSetIOErrorExitHandler"));
        return l;
    }();
    return x;
}

Display* survivingDisplay = nullptr;
// Every X window of ours, open or closed: errors saying one of them does
// not exist come from another client's destroying it (its DestroyNotify
// follows) or from requests on their way when we closed it.
std::vector<XID> ourWindows;
struct ErrorKind {
    unsigned char code, major, minor;
};
std::vector<ErrorKind> reportedErrors;

// Also where a stop shut the socket down under one of SDL's waits
// (StopEndsLibraryWait): the program is stopping then, and the connection
// is given up, not lost.
void connectionLost(Display*, void*) {
    if (StopEndsLibraryWait::givenUp()) sdlGiveUpConnection();
    else sdlLoseConnection();
}
// Xlib's own handler ends the process; this one lets the exit handler run.
int reportNothing(Display*) { return 0; }

int reportProtocolError(Display*, XErrorEvent* error) {
    const bool aboutOurWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (aboutOurWindow && std::find(ourWindows.begin(), ourWindows.end(), error->resourceid) != ourWindows.end())
        return 0;
    for (const ErrorKind& kind : reportedErrors)
        if (kind.code == error->error_code && kind.major == error->request_code && kind.minor == error->minor_code)
            return 0;
    reportedErrors.push_back({error->error_code, error->request_code, error->minor_code});
    std::fprintf(stderr, "tumbra: ignored X error %d (request %d.%d); further ones like it are not reported\n",
                 int(error->error_code), int(error->request_code), int(error->minor_code));
    return 0;
}

bool x11Display(SDL_Window* window, Display** display, Window* id) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *id = info.info.x11.window;
    return true;
}
}  // namespace

bool x11SurviveConnectionLoss(SDL_Window* anyWindow) {
    Display* d;
    Window w;
    const Xlib& x = xlib();
    if (!x11Display(anyWindow, &d, &w) || !x.setIOErrorExitHandler || !x.setIOErrorHandler || !x.setErrorHandler)
        return false;
    if (d != survivingDisplay) {
        x.setIOErrorHandler(reportNothing);
        x.setErrorHandler(reportProtocolError);
        x.setIOErrorExitHandler(d, connectionLost, nullptr);
        survivingDisplay = d;
    }
    return true;
}

unsigned long x11WindowOf(SDL_Window* window) {
    Display* d;
    Window id;
    if (!x11Display(window, &d, &id)) return 0;
    if (std::find(ourWindows.begin(), ourWindows.end(), id) == ourWindows.end()) ourWindows.push_back(id);
    return id;
}

unsigned long x11DestroyedWindow(const SDL_SysWMmsg* message) {
    if (!message || message->subsystem != SDL_SYSWM_X11 || message->msg.x11.event.type != DestroyNotify) return 0;
    return message->msg.x11.event.xdestroywindow.window;
}

void x11TakeErrors() {
    const StopEndsLibraryWait stoppable(x11ConnectionFd());
    if (survivingDisplay && xlib().sync) xlib().sync(survivingDisplay, False);
}

int x11ConnectionFd() { return survivingDisplay ? ConnectionNumber(survivingDisplay) : -1; }
#else
int x11ConnectionFd() { return -1; }
bool x11SurviveConnectionLoss(SDL_Window*) { return false; }
unsigned long x11WindowOf(SDL_Window*) { return 0; }
unsigned long x11DestroyedWindow(const SDL_SysWMmsg*) { return 0; }
void x11TakeErrors() {}
#endif
}  // namespace sdl_backend
