// The connection to the X server: start and stop (counted), the screen and
// its visual, atoms, protocol errors, and the lost connection.
//
// XCB never ends the process: a connection that breaks (the server ended,
// say) shows as an error state on the connection, which connectionGone()
// turns into windowSystemLost() and one call of windowSystemConnectionLost.
// Every call checks it before it talks to the server.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/x11_window_system.h"

namespace x11_backend {

xcb_connection_t* connection = nullptr;
xcb_screen_t* screen = nullptr;
xcb_visualid_t visual = 0;
uint8_t visualDepth = 0;
uint32_t redMask = 0, greenMask = 0, blueMask = 0;

namespace {
int starts = 0;
std::atomic<bool> lost{false};
std::string lastError;
std::vector<std::pair<std::string, xcb_atom_t>> atoms;

xcb_screen_t* screenNumbered(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == number) return it.data;
    return nullptr;
}

// Windows use a TrueColor visual of depth 24 whose pixels the server keeps
// in 32 bits: the root's when it is one, else the first the screen offers.
bool chooseVisual(xcb_connection_t* c, xcb_screen_t* s) {
    bool thirtyTwoBitPixels = false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24 && f.data->bits_per_pixel == 32) thirtyTwoBitPixels = true;
    if (!thirtyTwoBitPixels) return false;
    const xcb_visualtype_t* chosen = nullptr;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s); d.rem && !chosen; xcb_depth_next(&d)) {
        if (d.data->depth != 24) continue;
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
            if (!chosen || v.data->visual_id == s->root_visual) chosen = v.data;
            if (v.data->visual_id == s->root_visual) break;
        }
    }
    if (!chosen) return false;
    visual = chosen->visual_id;
    visualDepth = 24;
    redMask = chosen->red_mask;
    greenMask = chosen->green_mask;
    blueMask = chosen->blue_mask;
    return true;
}
}  // namespace

bool windowSystemStart(WindowSystemUse, std::string* reason) {
    if (lost) {
        *reason = "the connection to the X server was lost";
        return false;
    }
    if (starts > 0) {
        ++starts;
        return true;
    }
    const char* name = std::getenv("DISPLAY");
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        *reason = std::string("cannot connect to the X server of DISPLAY=") + (name ? name : "");
        lastError = *reason;
        return false;
    }
    xcb_screen_t* s = screenNumbered(c, screenNumber);
    if (!s || !chooseVisual(c, s)) {
        xcb_disconnect(c);
        *reason = std::string("the X server of DISPLAY=") + (name ? name : "") +
                  " offers no TrueColor visual of depth 24 in 32-bit pixels";
        lastError = *reason;
        return false;
    }
    connection = c;
    screen = s;
    starts = 1;
    return true;
}

void windowSystemStop() {
    if (starts == 0) return;
    if (--starts > 0) return;
    detachDisplayMemory();
    forgetDisplayModes();
    // A broken connection is still freed; nothing is sent on it.
    xcb_disconnect(connection);
    connection = nullptr;
    screen = nullptr;
    atoms.clear();
}

bool windowSystemStarted() { return starts > 0 || lost; }

bool windowSystemLost() { return connectionGone(); }

const char* windowSystemError() { return lastError.c_str(); }

bool connectionGone() {
    if (lost) return true;
    if (!connection || !xcb_connection_has_error(connection)) return false;
    if (lost.exchange(true)) return true;
    lastError = "the connection to the X server was lost";
    windowSystemConnectionLost();
    return true;
}

xcb_atom_t atom(const char* name) {
    for (const auto& [known, value] : atoms)
        if (known == name) return value;
    if (!connection || connectionGone()) return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) {
        connectionGone();
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    atoms.emplace_back(name, value);
    return value;
}

void reportProtocolError(const xcb_generic_error_t* error) {
    std::fprintf(stderr, "tumbra: ignored X error %d (request %d.%d)\n", int(error->error_code), int(error->major_code),
                 int(error->minor_code));
}

}  // namespace x11_backend
