// Windows: one X window each, with the window manager's hints set before it
// is mapped (fixed size, title, class, the close button, no frame when
// borderless, kept below or full screen), then mapped.
//
// A full-screen window covers its display at the mode's size; when that is
// not the display's mode now, RandR sets it first, and the window gives the
// display its mode back when it closes. Windows kept below are also lowered
// to the bottom of the stacking order, for servers without a window manager.
//
// A window another client destroyed (events.cpp notices) is closed without
// a request about it: its graphics context and colormap are still ours.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/x11/x11_window_system.h"

namespace x11_backend {

WindowSystemWindow* windowOf(xcb_window_t id) { return id ? systemWindowWithId(id) : nullptr; }

namespace {
void setProperty(xcb_window_t window, const char* name, xcb_atom_t type, uint8_t format, uint32_t count,
                 const void* data) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, count, data);
}

void setAtoms(xcb_window_t window, const char* name, std::initializer_list<xcb_atom_t> values) {
    setProperty(window, name, XCB_ATOM_ATOM, 32, uint32_t(values.size()), values.begin());
}

// ICCCM's WM_SIZE_HINTS: the position given, and a size that never changes.
void setSizeHints(xcb_window_t window, int16_t x, int16_t y, uint16_t width, uint16_t height) {
    constexpr uint32_t programPosition = 4, minSize = 16, maxSize = 32;
    uint32_t hints[18] = {};
    hints[0] = programPosition | minSize | maxSize;
    hints[1] = uint32_t(int32_t(x));
    hints[2] = uint32_t(int32_t(y));
    hints[3] = hints[5] = hints[7] = width;
    hints[4] = hints[6] = hints[8] = height;
    setProperty(window, "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

// A _NET_WM_STATE or _NET_ACTIVE_WINDOW request to the window manager.
void askWindowManager(xcb_window_t window, const char* message, uint32_t data0, uint32_t data1) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(message);
    event.data.data32[0] = data0;
    event.data.data32[1] = data1;
    event.data.data32[3] = 1;  // from a normal application
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

void restack(xcb_window_t window, uint32_t stackMode) {
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stackMode);
}

// Sets the display's CRTC to the mode the window needs, remembering what to
// give back; false when the server refuses.
bool setDisplayMode(X11Window* window, const DisplayModeTarget& target) {
    auto* crtc = replyTo<xcb_randr_get_crtc_info_reply_t>(xcb_randr_get_crtc_info(connection, target.crtc, 0));
    if (!crtc) return false;
    const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc);
    window->crtcOutputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(crtc));
    window->desktopMode = crtc->mode;
    window->crtcX = crtc->x;
    window->crtcY = crtc->y;
    window->rotation = crtc->rotation;
    std::free(crtc);
    auto* set = replyTo<xcb_randr_set_crtc_config_reply_t>(xcb_randr_set_crtc_config(
        connection, target.crtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, window->crtcX, window->crtcY, target.mode,
        window->rotation, uint32_t(window->crtcOutputs.size()), window->crtcOutputs.data()));
    const bool done = set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    std::free(set);
    if (done) window->changedCrtc = target.crtc;
    return done;
}

void giveDisplayModeBack(X11Window* window) {
    if (!window->changedCrtc) return;
    auto* set = replyTo<xcb_randr_set_crtc_config_reply_t>(xcb_randr_set_crtc_config(
        connection, window->changedCrtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, window->crtcX, window->crtcY,
        window->desktopMode, window->rotation, uint32_t(window->crtcOutputs.size()), window->crtcOutputs.data()));
    std::free(set);
    window->changedCrtc = 0;
    releaseDesktopModes();
}

void destroy(WindowSystemWindow* window) {
    X11Window* own = x11Of(window);
    const xcb_window_t id = idOf(window);
    if (own->gc) xcb_free_gc(connection, own->gc);
    // Errors still on their way about the window are no news from now on.
    forgetResource(id);
    forgetResource(own->gc);
    if (id && !window->gone) xcb_destroy_window(connection, id);
    giveDisplayModeBack(own);
    if (own->colormap) xcb_free_colormap(connection, own->colormap);
    if (!connectionGone()) xcb_flush(connection);
}
}  // namespace

bool windowSystemOpenWindow(WindowSystemWindow* window, const WindowOpening& o) {
    if (!connection || connectionGone()) return false;
    *window = WindowSystemWindow{};
    auto* own = new X11Window{};
    const bool fullScreen = o.fullScreen != nullptr;
    auto x = int16_t(windowPositionOnDesktop(o.left)), y = int16_t(windowPositionOnDesktop(o.top));
    window->width = int(fullScreen ? o.fullScreen->width : o.width);
    window->height = int(fullScreen ? o.fullScreen->height : o.height);
    if (window->width <= 0 || window->height <= 0 || window->width > 32767 || window->height > 32767) {
        delete own;
        return false;
    }
    if (fullScreen) {
        DisplayModeTarget target;
        if (!displayModeTarget(o.display, *o.fullScreen, &target) ||
            (!target.isDesktop && !setDisplayMode(own, target))) {
            delete own;
            return false;
        }
        x = int16_t(target.x);
        y = int16_t(target.y);
    }

    xcb_colormap_t colormap = XCB_COPY_FROM_PARENT;
    if (visual != screen->root_visual) {
        own->colormap = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, own->colormap, screen->root, visual);
        colormap = own->colormap;
    }
    const xcb_window_t id = xcb_generate_id(connection);
    const uint32_t eventMask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                               XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
    const uint32_t values[] = {screen->black_pixel, screen->black_pixel, eventMask, colormap};
    xcb_create_window(connection, visualDepth, id, screen->root, x, y, uint16_t(window->width),
                      uint16_t(window->height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    const uint32_t noExposures = 0;
    own->gc = xcb_generate_id(connection);
    xcb_create_gc(connection, own->gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);

    const char* title = o.title ? o.title : "";
    const auto titleLength = uint32_t(std::strlen(title));
    setProperty(id, "_NET_WM_NAME", atom("UTF8_STRING"), 8, titleLength, title);
    // WM_NAME is Latin-1 text (STRING) to older readers; a title beyond ASCII
    // goes as UTF-8 there too, as most programs do.
    const bool ascii = std::all_of(title, title + titleLength, [](char c) { return (c & 0x80) == 0; });
    setProperty(id, "WM_NAME", ascii ? xcb_atom_t(XCB_ATOM_STRING) : atom("UTF8_STRING"), 8, titleLength, title);
    static constexpr char windowClass[] = "tumbra\0Tumbra";
    setProperty(id, "WM_CLASS", XCB_ATOM_STRING, 8, sizeof windowClass, windowClass);
    setAtoms(id, "WM_PROTOCOLS", {atom("WM_DELETE_WINDOW")});
    const uint32_t pid = uint32_t(getpid());
    setProperty(id, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);
    setSizeHints(id, x, y, uint16_t(window->width), uint16_t(window->height));
    if (o.borderless || fullScreen) {
        // Motif's hints: decorations given (flag 2), and none of them.
        const uint32_t motif[5] = {2, 0, 0, 0, 0};
        setProperty(id, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), 32, 5, motif);
    }
    const bool below = o.keepBelow && !fullScreen;
    if (fullScreen) setAtoms(id, "_NET_WM_STATE", {atom("_NET_WM_STATE_FULLSCREEN")});
    else if (below) setAtoms(id, "_NET_WM_STATE", {atom("_NET_WM_STATE_BELOW")});

    xcb_map_window(connection, id);
    if (below) {
        askWindowManager(id, "_NET_WM_STATE", 1, atom("_NET_WM_STATE_BELOW"));
        restack(id, XCB_STACK_MODE_BELOW);
    }
    if (o.activate) {
        // Raising would lift a window kept below above the others; only focus it.
        if (!below) restack(id, XCB_STACK_MODE_ABOVE);
        askWindowManager(id, "_NET_ACTIVE_WINDOW", 1, XCB_CURRENT_TIME);
        // Under a window manager the window may not be viewable yet; the
        // manager's own focus then serves, and the refusal is no error.
        requestRefused(xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME));
    } else {
        xcb_flush(connection);
    }
    if (connectionGone()) {
        delete own;
        return false;
    }
    window->internal = own;
    window->nativeId = id;
    addSystemWindow(window);
    return true;
}

void windowSystemCloseWindow(WindowSystemWindow* window) {
    if (!window) return;
    removeSystemWindow(window);
    if (connection && !connectionGone()) destroy(window);
    delete x11Of(window);
    window->internal = nullptr;
}

void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y) {
    *x = *y = 0;
    if (!window || window->gone || !connection || connectionGone()) return;
    xcb_generic_error_t* error = nullptr;
    auto* place = replyTo<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates(connection, idOf(window), screen->root, 0, 0), &error);
    std::free(error);
    if (!place) return;
    *x = place->dst_x;
    *y = place->dst_y;
    std::free(place);
}

// EWMH's move: the manager takes the pointer from the press on, so the
// press's own grab (the server's, while the button is held) is let go
// first, as EWMH asks of the client.
void windowSystemMoveWithPointer(WindowSystemWindow* window) {
    if (!window || window->gone || !connection || connectionGone()) return;
    constexpr uint32_t moveDirection = 8, leftButton = 1, fromApplication = 1;
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = idOf(window);
    event.type = atom("_NET_WM_MOVERESIZE");
    event.data.data32[0] = uint32_t(int32_t(lastLeftPress.rootX));
    event.data.data32[1] = uint32_t(int32_t(lastLeftPress.rootY));
    event.data.data32[2] = moveDirection;
    event.data.data32[3] = leftButton;
    event.data.data32[4] = fromApplication;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

namespace {
// A reply whose error (a window gone meanwhile) is no news.
template <typename Reply, typename Cookie>
Reply* quietReply(Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = replyTo<Reply>(cookie, &error);
    std::free(error);
    return reply;
}

struct Box {
    int x0, y0, x1, y1;
};
bool overlap(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

Box boxOf(const xcb_get_geometry_reply_t* g) {
    const int border = 2 * g->border_width;
    return {g->x, g->y, g->x + g->width + border, g->y + g->height + border};
}

// The child of the root that holds the window: its window manager's frame,
// or the window itself; 0 when the server does not say.
xcb_window_t topLevelOf(xcb_window_t id) {
    for (int depth = 0; depth < 32; ++depth) {
        auto* tree = quietReply<xcb_query_tree_reply_t>(xcb_query_tree(connection, id));
        if (!tree) return 0;
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (parent == screen->root) return id;
        if (parent == XCB_NONE) return 0;
        id = parent;
    }
    return 0;
}
}  // namespace

// In front when none of the root's children stacked above the window's
// frame is shown and overlaps it. The questions about those children go
// out together, then their answers are read.
bool windowSystemWindowInFront(WindowSystemWindow* window) {
    if (!window || window->gone || !connection || connectionGone()) return false;
    const xcb_window_t top = topLevelOf(idOf(window));
    if (!top) return false;
    auto* ownGeometry = quietReply<xcb_get_geometry_reply_t>(xcb_get_geometry(connection, top));
    auto* tree = replyTo<xcb_query_tree_reply_t>(xcb_query_tree(connection, screen->root));
    if (!ownGeometry || !tree) {
        std::free(ownGeometry);
        std::free(tree);
        return false;
    }
    const Box own = boxOf(ownGeometry);
    std::free(ownGeometry);
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    int above = count;
    for (int i = 0; i < count; ++i)
        if (children[i] == top) above = i + 1;
    struct Question {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Question> questions;
    for (int i = above; i < count; ++i)
        questions.push_back(
            {xcb_get_window_attributes(connection, children[i]), xcb_get_geometry(connection, children[i])});
    std::free(tree);
    bool inFront = true;
    for (const Question& q : questions) {
        // Every answer is read, so none is left behind in xcb.
        auto* attributes = quietReply<xcb_get_window_attributes_reply_t>(q.attributes);
        auto* geometry = quietReply<xcb_get_geometry_reply_t>(q.geometry);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE && overlap(own, boxOf(geometry)))
            inFront = false;
        std::free(attributes);
        std::free(geometry);
    }
    return inFront;
}

// A ConfigureWindow of the stacking order: a window manager is handed it as
// the client's request (ICCCM), and without one the server does it.
void windowSystemRestackWindow(WindowSystemWindow* window, bool toFront) {
    if (!window || window->gone || !connection || connectionGone()) return;
    restack(idOf(window), toFront ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW);
    xcb_flush(connection);
}

}  // namespace x11_backend
