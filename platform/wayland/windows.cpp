// Windows: an xdg_toplevel each (the title, the desktop file's app id
// "tumbra", a fixed size with min = max, which tiling compositors float),
// or for a backdrop a layer surface on the background layer where the
// compositor offers zwlr_layer_shell_v1. Opening waits (a stop ends the
// wait) for the compositor's first configure, before which no buffer may be
// attached; the first present then maps the window.
//
// A full-screen window asks for full screen on its display's output. Its
// frame keeps the mode's size: with wp_viewporter the surface is scaled to
// the size the compositor configures, else the buffers take that size and
// the frame sits in their middle on black.
//
// A backdrop layer surface stands at the window's position from the
// output's top left corner, is not moved for panels, and takes the keyboard
// when clicked (on demand; exclusive on compositors of layer shell before
// version 4, which gives the background layer the usual focus rules).
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

WindowSystemWindow* windowOfSurface(const wl_surface* surface) {
    return surface ? systemWindowWithId(uint64_t(reinterpret_cast<uintptr_t>(surface))) : nullptr;
}

namespace {
WaylandWindow* opening = nullptr;  // the window being opened, before it is listed

void queueClose(WaylandWindow* w) {
    WindowSystemEvent close;
    close.kind = WindowSystemEventKind::CloseRequest;
    close.window = w->window;
    queued.push_back(close);
}

// The buffers a full-screen window needs for the output's size.
void fitToOutput(WaylandWindow* w) {
    if (!w->fullScreen || w->outputWidth <= 0 || w->outputHeight <= 0) return;
    if (w->viewport) {
        wp_viewport_set_destination(w->viewport, w->outputWidth, w->outputHeight);
        return;
    }
    if (w->bufferWidth == w->outputWidth && w->bufferHeight == w->outputHeight) return;
    if (makeBuffers(w, w->outputWidth, w->outputHeight)) {
        w->originX = (w->outputWidth - w->window->width) / 2;
        w->originY = (w->outputHeight - w->window->height) / 2;
    }
}

void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* w = static_cast<WaylandWindow*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (w->fullScreen && w->pendingWidth > 0 && w->pendingHeight > 0) {
        w->outputWidth = w->pendingWidth;
        w->outputHeight = w->pendingHeight;
        if (w->configured) fitToOutput(w);
    }
    // A mapped window applies the acknowledged state at its next commit:
    // one now, so that a compositor waiting for it does not wait for the
    // next frame (which a window not drawn meanwhile never sends).
    if (w->configured && (w->shown >= 0 || w->shownMemory)) wl_surface_commit(w->surface);
    w->configured = true;
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* w = static_cast<WaylandWindow*>(data);
    w->pendingWidth = width;
    w->pendingHeight = height;
}

void toplevelClose(void* data, xdg_toplevel*) { queueClose(static_cast<WaylandWindow*>(data)); }
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, nullptr, nullptr};

void layerConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t, uint32_t) {
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    static_cast<WaylandWindow*>(data)->configured = true;
}

void layerClosed(void* data, zwlr_layer_surface_v1*) {
    auto* w = static_cast<WaylandWindow*>(data);
    w->closed = true;
    if (w != opening) queueClose(w);
}
const zwlr_layer_surface_v1_listener layerListener = {layerConfigure, layerClosed};

void makeLayerSurface(WaylandWindow* w, const WindowOpening& o) {
    w->layer = zwlr_layer_shell_v1_get_layer_surface(layerShell, w->surface, outputOf(o.display),
                                                     ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "tumbra");
    zwlr_layer_surface_v1_add_listener(w->layer, &layerListener, w);
    zwlr_layer_surface_v1_set_size(w->layer, uint32_t(w->window->width), uint32_t(w->window->height));
    zwlr_layer_surface_v1_set_anchor(w->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    zwlr_layer_surface_v1_set_margin(w->layer, std::max(0, w->top), 0, 0, std::max(0, w->left));
    zwlr_layer_surface_v1_set_exclusive_zone(w->layer, -1);
    const bool onDemand = zwlr_layer_shell_v1_get_version(layerShell) >=
                          ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND_SINCE_VERSION;
    zwlr_layer_surface_v1_set_keyboard_interactivity(w->layer,
                                                     onDemand ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND
                                                              : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
}

void makeToplevel(WaylandWindow* w, const WindowOpening& o) {
    w->xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, w->surface);
    xdg_surface_add_listener(w->xdgSurface, &surfaceListener, w);
    w->toplevel = xdg_surface_get_toplevel(w->xdgSurface);
    xdg_toplevel_add_listener(w->toplevel, &toplevelListener, w);
    xdg_toplevel_set_title(w->toplevel, o.title ? o.title : "");
    xdg_toplevel_set_app_id(w->toplevel, "tumbra");
    if (w->fullScreen) {
        xdg_toplevel_set_fullscreen(w->toplevel, outputOf(o.display));
        if (viewporter) w->viewport = wp_viewporter_get_viewport(viewporter, w->surface);
    } else {
        xdg_toplevel_set_min_size(w->toplevel, w->window->width, w->window->height);
        xdg_toplevel_set_max_size(w->toplevel, w->window->width, w->window->height);
    }
    if (decorations) {
        w->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations, w->toplevel);
        // Client side, and the client draws none: no frame at all.
        zxdg_toplevel_decoration_v1_set_mode(w->decoration, o.borderless || w->fullScreen
                                                                ? ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE
                                                                : ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
}

void destroy(WaylandWindow* w) {
    forgetSurface(w->surface);
    if (w->frame) wl_callback_destroy(w->frame);
    freeBuffers(w);
    if (w->viewport) wp_viewport_destroy(w->viewport);
    if (w->decoration) zxdg_toplevel_decoration_v1_destroy(w->decoration);
    if (w->toplevel) xdg_toplevel_destroy(w->toplevel);
    if (w->xdgSurface) xdg_surface_destroy(w->xdgSurface);
    if (w->layer) zwlr_layer_surface_v1_destroy(w->layer);
    if (w->surface) wl_surface_destroy(w->surface);
    if (!connectionGone()) wl_display_flush(display);
}

}  // namespace

bool windowSystemOpenWindow(WindowSystemWindow* window, const WindowOpening& o) {
    if (!display || connectionGone()) return false;
    *window = WindowSystemWindow{};
    const bool fullScreen = o.fullScreen != nullptr;
    window->width = int(fullScreen ? o.fullScreen->width : o.width);
    window->height = int(fullScreen ? o.fullScreen->height : o.height);
    if (window->width <= 0 || window->height <= 0 || window->width > 32767 || window->height > 32767) return false;
    auto* w = new WaylandWindow{};
    w->window = window;
    w->fullScreen = fullScreen;
    w->left = windowPositionOnDesktop(o.left);
    w->top = windowPositionOnDesktop(o.top);
    w->surface = wl_compositor_create_surface(compositor);
    const bool below = o.keepBelow && !w->fullScreen;
    if (below && layerShell) {
        makeLayerSurface(w, o);
    } else {
        static bool told = false;
        if (below && !told) {
            told = true;
            std::fprintf(stderr,
                         "tumbra: the Wayland compositor offers no background layer (zwlr_layer_shell_v1); "
                         "the backdrop is a plain window\n");
        }
        makeToplevel(w, o);
    }
    wl_surface_commit(w->surface);
    opening = w;
    const bool configured = awaitCompositor(w->configured) && !w->closed;
    opening = nullptr;
    if (!configured || !makeBuffers(w, window->width, window->height)) {
        destroy(w);
        delete w;
        return false;
    }
    fitToOutput(w);
    window->internal = w;
    window->nativeId = uint64_t(reinterpret_cast<uintptr_t>(w->surface));
    addSystemWindow(window);
    return true;
}

void windowSystemCloseWindow(WindowSystemWindow* window) {
    if (!window || !window->internal) return;
    removeSystemWindow(window);
    std::erase_if(queued, [&](const WindowSystemEvent& e) { return e.window == window; });
    destroy(waylandOf(window));
    delete waylandOf(window);
    window->internal = nullptr;
}

void windowSystemWindowPosition(WindowSystemWindow* window, int* x, int* y) {
    *x = *y = 0;
    if (!window || !window->internal || waylandOf(window)->fullScreen) return;
    *x = waylandOf(window)->left;
    *y = waylandOf(window)->top;
}

// The compositor moves the window from the press that the serial names; a
// press it no longer takes as current is ignored there.
void windowSystemMoveWithPointer(WindowSystemWindow* window) {
    WaylandWindow* w = window && window->internal ? waylandOf(window) : nullptr;
    if (!w || !w->toplevel || !seat || w->closed || connectionGone()) return;
    xdg_toplevel_move(w->toplevel, seat, leftPressSerial);
    wl_display_flush(display);
}

// Wayland has no stacking requests (wayland_window_system.h).
bool windowSystemWindowInFront(WindowSystemWindow*) { return false; }
void windowSystemRestackWindow(WindowSystemWindow*, bool) {}

}  // namespace wayland_backend
