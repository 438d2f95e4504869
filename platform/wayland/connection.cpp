// The connection to the Wayland compositor: start and stop (counted), the
// globals it offers, and the lost connection.
//
// libwayland never ends the process: a connection that breaks (the
// compositor ended) or that the compositor closed for a protocol error shows
// as the display's error, which connectionGone() turns into
// windowSystemLost() and one call of windowSystemConnectionLost. Requests
// made after that are dropped by libwayland; proxies are still destroyed,
// which frees only our memory.
//
// A start needs wl_compositor, wl_shm and xdg_wm_base; xdg-decoration,
// wp_viewporter, zwlr_layer_shell_v1 and a seat are used where offered.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

wl_display* display = nullptr;
wl_compositor* compositor = nullptr;
wl_shm* shm = nullptr;
xdg_wm_base* wmBase = nullptr;
zxdg_decoration_manager_v1* decorations = nullptr;
wp_viewporter* viewporter = nullptr;
zwlr_layer_shell_v1* layerShell = nullptr;
wl_seat* seat = nullptr;

namespace {
int starts = 0;
bool lost = false;
std::string lastError;
wl_registry* registry = nullptr;
uint32_t seatName = 0;

template <typename Proxy>
Proxy* bind(uint32_t name, const wl_interface* interface, uint32_t offered, uint32_t wanted) {
    return static_cast<Proxy*>(wl_registry_bind(registry, name, interface, offered < wanted ? offered : wanted));
}

void ping(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmBaseListener = {ping};

void global(void*, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    const std::string_view kind = interface;
    if (kind == wl_compositor_interface.name) {
        compositor = bind<wl_compositor>(name, &wl_compositor_interface, version, 4);
    } else if (kind == wl_shm_interface.name) {
        shm = bind<wl_shm>(name, &wl_shm_interface, version, 1);
    } else if (kind == xdg_wm_base_interface.name) {
        wmBase = bind<xdg_wm_base>(name, &xdg_wm_base_interface, version, 2);
        xdg_wm_base_add_listener(wmBase, &wmBaseListener, nullptr);
    } else if (kind == zxdg_decoration_manager_v1_interface.name) {
        decorations = bind<zxdg_decoration_manager_v1>(name, &zxdg_decoration_manager_v1_interface, version, 1);
    } else if (kind == wp_viewporter_interface.name) {
        viewporter = bind<wp_viewporter>(name, &wp_viewporter_interface, version, 1);
    } else if (kind == zwlr_layer_shell_v1_interface.name) {
        layerShell = bind<zwlr_layer_shell_v1>(name, &zwlr_layer_shell_v1_interface, version, 4);
    } else if (kind == wl_seat_interface.name && !seat) {
        // Pointer events up to axis_discrete, keyboard repeat information.
        seat = bind<wl_seat>(name, &wl_seat_interface, version, 5);
        seatName = name;
        seatBound(version < 5 ? version : 5);
    } else if (kind == wl_output_interface.name) {
        addOutput(registry, name, version);
    }
}

void globalRemoved(void*, wl_registry*, uint32_t name) {
    if (name == seatName && seat) {
        seatStop();
        seat = nullptr;
        seatName = 0;
    }
    removeOutput(name);
}
const wl_registry_listener registryListener = {global, globalRemoved};

template <typename Proxy>
void release(Proxy*& proxy, void (*destroy)(Proxy*)) {
    if (proxy) destroy(proxy);
    proxy = nullptr;
}

void releaseGlobals() {
    seatStop();
    if (seat) wl_seat_destroy(seat);
    seat = nullptr;
    seatName = 0;
    forgetOutputs();
    releaseDisplayMemory();
    release(layerShell, zwlr_layer_shell_v1_destroy);
    release(viewporter, wp_viewporter_destroy);
    release(decorations, zxdg_decoration_manager_v1_destroy);
    release(wmBase, xdg_wm_base_destroy);
    release(shm, wl_shm_destroy);
    release(compositor, wl_compositor_destroy);
    release(registry, wl_registry_destroy);
}

std::string displayName() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name ? name : "wayland-0";
}
}  // namespace

bool windowSystemStart(WindowSystemUse, std::string* reason) {
    if (lost) {
        *reason = "the connection to the Wayland compositor was lost";
        return false;
    }
    if (starts > 0) {
        ++starts;
        return true;
    }
    // Connecting to the socket waits for nothing; the first answer is the
    // round trip's below, which a stop ends.
    display = wl_display_connect(nullptr);
    if (!display) {
        *reason = "cannot connect to the Wayland compositor of WAYLAND_DISPLAY=" + displayName() + " (" +
                  std::strerror(errno) + ")";
        lastError = *reason;
        return false;
    }
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    // The globals, then what the outputs and the seat say of themselves.
    const bool answered = roundTrip() && roundTrip();
    const char* missing = !compositor ? "wl_compositor" : !shm ? "wl_shm" : !wmBase ? "xdg_wm_base" : nullptr;
    if (!answered || missing) {
        *reason = !answered ? "the Wayland compositor of WAYLAND_DISPLAY=" + displayName() + " did not answer"
                            : "the Wayland compositor of WAYLAND_DISPLAY=" + displayName() + " offers no " + missing;
        lastError = *reason;
        releaseGlobals();
        wl_display_disconnect(display);
        display = nullptr;
        lost = false;
        return false;
    }
    starts = 1;
    return true;
}

void windowSystemStop() {
    if (starts == 0) return;
    if (--starts > 0) return;
    releaseGlobals();
    // Sends what is still buffered (the windows' destruction) where it can.
    if (!lost) wl_display_flush(display);
    wl_display_disconnect(display);
    display = nullptr;
}

bool windowSystemStarted() { return starts > 0 || lost; }

// Ahead of X11 when WAYLAND_DISPLAY is set, unless SDL is named;
// TUMBRA_WINDOW_SYSTEM=wayland names it.
bool windowSystemWanted() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    return windowSystemWantedAs("wayland", !(driver && *driver) && socket && *socket);
}

// A compositor that answered but lacks what windows need leaves X11 (an
// Xwayland beside it, say) to be tried.
bool windowSystemServerUnusable() { return false; }

bool windowSystemLost() { return connectionGone(); }

const char* windowSystemError() { return lastError.c_str(); }

bool connectionGone() {
    if (lost) return true;
    if (!display) return false;
    const int error = wl_display_get_error(display);
    if (error == 0) return false;
    lost = true;
    const wl_interface* interface = nullptr;
    uint32_t id = 0;
    if (error == EPROTO) {
        const uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
        std::fprintf(stderr, "tumbra: the Wayland compositor closed the connection for error %u on %s\n",
                     unsigned(code), interface ? interface->name : "an object");
        lastError = "the Wayland compositor closed the connection for a protocol error";
    } else {
        lastError = "the connection to the Wayland compositor was lost";
    }
    if (starts > 0) windowSystemConnectionLost();
    return true;
}

void compositorHungUp() {
    if (!display || connectionGone()) return;
    lost = true;
    lastError = "the connection to the Wayland compositor was lost";
    if (starts > 0) windowSystemConnectionLost();
}

// A wait given up on a stop: the program is stopping already, so it is told
// nothing; its shutdown asks nothing more of the compositor.
void giveUpConnection() {
    if (lost) return;
    lost = true;
    lastError = "the Wayland compositor did not answer before the stop";
}

}  // namespace wayland_backend
