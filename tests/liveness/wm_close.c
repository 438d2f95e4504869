/* Asks every top-level window of the given name to close, as a window
 * manager's close button does: a WM_DELETE_WINDOW message (WM_PROTOCOLS).
 * Usage: helper_wm_close NAME (on $DISPLAY). Exit status 0 when at
 * least one window was asked. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: helper_wm_close NAME\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "helper_wm_close: cannot open the display\n");
        return 1;
    }
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root, parent, *children = NULL;
    unsigned int count = 0, asked = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        char* name = NULL;
        if (!XFetchName(display, children[i], &name) || !name) continue;
        int match = strcmp(name, argv[1]) == 0;
        XFree(name);
        if (!match) continue;
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)deleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, children[i], False, NoEventMask, &event);
        ++asked;
    }
    if (children) XFree(children);
    XSync(display, False);
    XCloseDisplay(display);
    return asked ? 0 : 1;
}
