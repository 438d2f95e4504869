/*
 * Lets tests look at an X server from outside the program under test, and act on it. The query
 * functions each open their own connection, ask, close it and return plain values, so they share
 * no state but the process-wide error handler that openConnection installs. A server that can't be
 * reached gives an empty vector, 0 or false. Two functions differ: openOtherWindow leaves its
 * connection open, and provokeBadWindow borrows the one SDL already has.
 */
#include "x11_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <SDL_syswm.h>

#include <cstring>

namespace x11_support {

namespace {
// Windows come and go while the tests look at them (a mode switch closes one
// between XQueryTree and XGetWindowProperty): such errors are not fatal.
int ignoreError(Display*, XErrorEvent*) { return 0; }

Display* openConnection(const std::string& display) {
    // The static's initialiser runs once, on the first call. Xlib keeps one handler per process,
    // so from then on errors on other Xlib connections here, SDL's included, go to ignoreError
    // too.
    static const bool handlerSet = (XSetErrorHandler(ignoreError), true);
    (void)handlerSet;
    return XOpenDisplay(display.c_str());
}

bool hasAtom(Display* d, ::Window w, const char* property, const char* value) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // The 64 counts 32-bit units, so up to 64 atoms are read. A property of another type still
    // returns Success but with count 0, and the loop then finds nothing.
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    const Atom wanted = XInternAtom(d, value, False);
    bool found = false;
    // Xlib hands out 32-bit format items as an array of longs, even where a long has 64 bits, so
    // indexing by Atom steps correctly.
    for (unsigned long i = 0; i < count; ++i)
        if (reinterpret_cast<Atom*>(data)[i] == wanted) found = true;
    XFree(data);
    return found;
}

bool undecorated(Display* d, ::Window w) {
    Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False), type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return false;
    const long* fields = reinterpret_cast<long*>(data);
    // A decorations value counts only when bit 2 of the flags is set: flags 2 with decorations 0
    // gives true, flags 1 with decorations 0 gives false. The count test comes first so that a
    // short property is not read past its end.
    const bool none = count >= 3 && (fields[0] & 2) && fields[2] == 0;  // MWM_HINTS_DECORATIONS, none
    XFree(data);
    return none;
}
}  // namespace

namespace {
bool named(Display* d, ::Window w, const std::string& name) {
    char* windowName = nullptr;
    if (!XFetchName(d, w, &windowName) || !windowName) return false;
    const bool match = name == windowName;
    XFree(windowName);
    return match;
}

// The window itself when it has the name, else a child of it that has it
// (a window manager's frame holds its client); 0 when neither has.
::Window namedIn(Display* d, ::Window top, const std::string& name) {
    if (named(d, top, name)) return top;
    ::Window root, parent, *children = nullptr;
    unsigned int count = 0;
    ::Window found = 0;
    if (XQueryTree(d, top, &root, &parent, &children, &count))
        for (unsigned int i = 0; i < count && !found; ++i)
            if (named(d, children[i], name)) found = children[i];
    if (children) XFree(children);
    return found;
}
}  // namespace

std::vector<XWindow> windowsNamed(const std::string& display, const std::string& name) {
    std::vector<XWindow> found;
    Display* d = openConnection(display);
    if (!d) return found;
    ::Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // The server lists children from bottom to top, which is what lets a running count serve as
    // the stacking index.
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
    int viewableIndex = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        // Counted before the name is checked, so windows with other names take up places too: a
        // match above one other viewable window gets index 1.
        const int index = viewableIndex++;
        const ::Window client = namedIn(d, children[i], name);
        // For a framed client the attributes are read again, so that the size below is the
        // client's and not the frame's.
        if (!client || (client != children[i] && !XGetWindowAttributes(d, client, &a))) continue;
        XWindow w;
        w.id = client;
        ::Window child;
        // A client's own x and y are relative to its parent. Translating its corner gives root
        // coordinates: at 4,20 inside a borderless frame at 100,100 it becomes 104,120.
        XTranslateCoordinates(d, client, root, 0, 0, &w.x, &w.y, &child);
        w.width = a.width;
        w.height = a.height;
        w.viewable = true;
        w.below = hasAtom(d, client, "_NET_WM_STATE", "_NET_WM_STATE_BELOW");
        w.fullscreen = hasAtom(d, client, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
        w.decorated = !undecorated(d, client);
        w.stackingIndex = index;
        w.framed = client != children[i];
        found.push_back(w);
    }
    if (children) XFree(children);
    XCloseDisplay(d);
    return found;
}

unsigned long openOtherWindow(const std::string& display, const std::string& name, int x, int y, int width,
                              int height) {
    Display* d = openConnection(display);
    if (!d) return 0;
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(width), unsigned(height), 0, 0, 0);
    XStoreName(d, w, name.c_str());
    // Placed by the user, so that a window manager leaves it where it is asked.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(d, w, &hints);
    XMapWindow(d, w);
    // Flushes the requests and waits until the server has handled them; a window manager may still
    // map the window a little later.
    XSync(d, False);
    // The connection stays open for the test's lifetime, so the window stays;
    // kept reachable (and never destroyed before the leak check), it is no leak.
    static auto* keptOpen = new std::vector<Display*>;
    keptOpen->push_back(d);
    return w;
}

unsigned long focusedWindow(const std::string& display) {
    Display* d = openConnection(display);
    if (!d) return 0;
    ::Window focus = None;
    int revertTo = 0;
    XGetInputFocus(d, &focus, &revertTo);
    // Read before the close, because the macro looks inside the Display.
    const ::Window root = DefaultRootWindow(d);
    XCloseDisplay(d);
    return focus == PointerRoot || focus == root ? 0 : focus;
}

bool windowManagerRunning(const std::string& display) {
    Display* d = openConnection(display);
    if (!d) return false;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    const bool set = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0,
                                        1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                     data && count == 1;
    // Freed apart from the result, since data can be set even when count is 0.
    if (data) XFree(data);
    XCloseDisplay(d);
    return set;
}

std::vector<uint32_t> windowPixels(const std::string& display, unsigned long id, int width, int height) {
    std::vector<uint32_t> pixels;
    Display* d = openConnection(display);
    if (!d) return pixels;
    XSync(d, False);
    // Fails with null when the window is gone, not viewable or smaller than asked; the caller then
    // gets an empty vector.
    XImage* image = XGetImage(d, id, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image) {
        pixels.reserve(size_t(width) * height);
        // Row by row, so pixel (x, y) lands at index y * width + x.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return pixels;
}

bool provokeBadWindow(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads this version to learn the struct's layout, so it must be set before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    XMapWindow(d, 1);  // no client owns resource 1
    // Makes the error arrive before the return. The connection is SDL's and is not closed here.
    XSync(d, False);
    return true;
}

}  // namespace x11_support
