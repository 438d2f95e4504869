// The connection to the X server: start and stop (counted), the screen and
// its visual, atoms, protocol errors, and the lost connection.
//
// XCB never ends the process: a connection that breaks (the server ended,
// say) shows as an error state on the connection, which connectionGone()
// turns into windowSystemLost() and one call of windowSystemConnectionLost.
// Every call checks it before it talks to the server.
//
// Every wait for an answer goes through server_wait.h: a stop request ends
// a wait on a server that does not answer, and the connection is then given
// up as if lost (the program is stopping; its shutdown asks nothing of it).
//
// Windows need a TrueColor visual of 15 bits or more: the root's when it is
// one, else the first the screen offers of depth 24, 32, 30, 16 and 15, in
// that order (presents convert to its channels). Protocol errors are reported once of
// each kind, and not at all when they name a window (or its graphics
// context) that is gone, destroyed by another client or by us: what was
// already on its way about it fails, and that is no news.
#include <xcb/xcbext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/server_wait.h"
#include "platform/x11/x11_window_system.h"

namespace x11_backend {

xcb_connection_t* connection = nullptr;
xcb_screen_t* screen = nullptr;
xcb_visualid_t visual = 0;
uint8_t visualDepth = 0;
int pixelBytes = 0;
uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;

namespace {
int starts = 0;
std::atomic<bool> lost{false};
std::string lastError;
std::vector<std::pair<std::string, xcb_atom_t>> atoms;
bool serverUnusable = false;
// Resources of windows that are gone, and the kinds of error reported.
std::vector<uint32_t> goneResources;
struct ErrorKind {
    uint8_t code, major;
    uint16_t minor;
};
std::vector<ErrorKind> reportedErrors;

xcb_screen_t* screenNumbered(xcb_connection_t* c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == number) return it.data;
    return nullptr;
}

int bitsPerPixelOf(xcb_connection_t* c, uint8_t depth) {
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth) return f.data->bits_per_pixel;
    return 0;
}

// How much a visual of `depth` is wanted: more for more colour, 0 when a
// present could not fill its pixels.
int preference(uint8_t depth, int bitsPerPixel) {
    if (!((bitsPerPixel == 32 && depth >= 24) || (bitsPerPixel == 16 && depth >= 15))) return 0;
    switch (depth) {
    case 24: return 5;  // the bitmaps' own pixels, and no alpha for a compositor to read
    case 32: return 4;
    case 30: return 3;
    case 16: return 2;
    default: return 1;
    }
}

const char* className(uint8_t visualClass) {
    switch (visualClass) {
    case XCB_VISUAL_CLASS_STATIC_GRAY: return "StaticGray";
    case XCB_VISUAL_CLASS_GRAY_SCALE: return "GrayScale";
    case XCB_VISUAL_CLASS_STATIC_COLOR: return "StaticColor";
    case XCB_VISUAL_CLASS_PSEUDO_COLOR: return "PseudoColor";
    case XCB_VISUAL_CLASS_TRUE_COLOR: return "TrueColor";
    default: return "DirectColor";
    }
}

// The visual for windows; false, with `rootKind` saying what the root's
// visual is, when the screen has none that presents can fill.
bool chooseVisual(xcb_connection_t* c, xcb_screen_t* s, std::string* rootKind) {
    const xcb_visualtype_t* chosen = nullptr;
    uint8_t chosenDepth = 0;
    int chosenRank = 0;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d)) {
        const int bits = bitsPerPixelOf(c, d.data->depth);
        for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == s->root_visual)
                *rootKind = std::to_string(d.data->depth) + "-bit " + className(v.data->_class);
            if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
            int rank = preference(d.data->depth, bits);
            if (rank > 0 && v.data->visual_id == s->root_visual) rank = 100;
            if (rank > chosenRank) {
                chosen = v.data;
                chosenDepth = d.data->depth;
                chosenRank = rank;
            }
        }
    }
    if (!chosen) return false;
    visual = chosen->visual_id;
    visualDepth = chosenDepth;
    pixelBytes = bitsPerPixelOf(c, chosenDepth) / 8;
    redMask = chosen->red_mask;
    greenMask = chosen->green_mask;
    blueMask = chosen->blue_mask;
    const uint32_t depthMask = chosenDepth >= 32 ? 0xffffffffu : (1u << chosenDepth) - 1;
    alphaMask = depthMask & ~(redMask | greenMask | blueMask);
    return true;
}
}  // namespace

bool windowSystemStart(WindowSystemUse, std::string* reason) {
    serverUnusable = false;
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
    ServerWait setup = ServerWait::Gone;
    xcb_connection_t* c = connectToServer(&screenNumber, &setup);
    if (!c) {
        *reason = std::string(setup == ServerWait::GivenUp ? "stopped before the X server of DISPLAY="
                                                           : "cannot connect to the X server of DISPLAY=") +
                  (name ? name : "") + (setup == ServerWait::GivenUp ? " answered" : "");
        lastError = *reason;
        // SDL would wait on the same server, and no stop would end that.
        serverUnusable = setup == ServerWait::GivenUp;
        return false;
    }
    xcb_screen_t* s = screenNumbered(c, screenNumber);
    std::string rootKind = "unknown";
    if (!s || !chooseVisual(c, s, &rootKind)) {
        xcb_disconnect(c);
        *reason = std::string("the X server of DISPLAY=") + (name ? name : "") +
                  " offers no TrueColor visual of 15 bits or more (its screen's visual is " + rootKind +
                  "); the visualiser draws in true colour only";
        lastError = *reason;
        serverUnusable = true;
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
    goneResources.clear();
    reportedErrors.clear();
}

bool windowSystemStarted() { return starts > 0 || lost; }

bool windowSystemLost() { return connectionGone(); }

const char* windowSystemError() { return lastError.c_str(); }

bool windowSystemServerUnusable() { return serverUnusable; }

// Straight on the X server unless SDL is named: SDL_VIDEODRIVER set (to x11
// as well) hands the display to SDL. TUMBRA_WINDOW_SYSTEM=x11 names it.
bool windowSystemWanted() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* display = std::getenv("DISPLAY");
    return windowSystemWantedAs("x11", !(driver && *driver) && display && *display);
}

bool connectionGone() {
    if (lost) return true;
    if (!connection || !xcb_connection_has_error(connection)) return false;
    if (lost.exchange(true)) return true;
    lastError = "the connection to the X server was lost";
    windowSystemConnectionLost();
    return true;
}

// Whether a wait got its answer; a wait given up gives the connection up.
static bool answered(ServerWait wait) {
    if (wait == ServerWait::Answered) return true;
    // The program is stopping already: it is told nothing more, and its
    // shutdown asks nothing of the server.
    if (wait == ServerWait::GivenUp && !lost.exchange(true)) lastError = "the X server did not answer before the stop";
    connectionGone();
    return false;
}

bool roundTrip() { return connection && !connectionGone() && answered(awaitServer(connection)); }

bool roomToSend() { return connection && !connectionGone() && answered(awaitServerRoom(connection)); }

void* awaitReply(unsigned sequence, xcb_generic_error_t** error) {
    void* reply = nullptr;
    if (error) *error = nullptr;
    if (!connection || connectionGone()) return nullptr;
    if (!answered(awaitServerReply(connection, sequence, &reply, error))) return nullptr;
    return reply;
}

bool requestRefused(xcb_void_cookie_t cookie) {
    if (!roundTrip()) return true;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // The round trip's answer came after the request's: its error, if any, is in.
    xcb_poll_for_reply(connection, cookie.sequence, &reply, &error);
    const bool refused = error != nullptr;
    std::free(error);
    std::free(reply);
    return refused;
}

void forgetResource(uint32_t id) {
    if (id && std::find(goneResources.begin(), goneResources.end(), id) == goneResources.end())
        goneResources.push_back(id);
}

xcb_atom_t atom(const char* name) {
    for (const auto& [known, value] : atoms)
        if (known == name) return value;
    if (!connection || connectionGone()) return XCB_ATOM_NONE;
    auto* reply = replyTo<xcb_intern_atom_reply_t>(xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name));
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    atoms.emplace_back(name, value);
    return value;
}

void reportProtocolError(const xcb_generic_error_t* error) {
    if (std::find(goneResources.begin(), goneResources.end(), error->resource_id) != goneResources.end()) return;
    for (const ErrorKind& kind : reportedErrors)
        if (kind.code == error->error_code && kind.major == error->major_code && kind.minor == error->minor_code)
            return;
    reportedErrors.push_back({error->error_code, error->major_code, error->minor_code});
    std::fprintf(stderr, "tumbra: ignored X error %d (request %d.%d); further ones like it are not reported\n",
                 int(error->error_code), int(error->major_code), int(error->minor_code));
}

}  // namespace x11_backend
