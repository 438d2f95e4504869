// Displays and their modes from RandR: a display is a connected output that
// shows a part of the screen (the primary output first, then the server's
// order), its modes are the output's modes that fit the screen, largest
// first, and its desktop mode is the one its CRTC showed when the list was
// read. Without RandR
// 1.3 the screen is one display with one mode, its own size.
//
// The list is read at the first question after a start and kept until the
// last stop: full-screen windows change a CRTC's mode, and a mode's index
// must keep naming the same mode meanwhile.
//
// A target that is not the desktop's mode starts the mode keeper before the
// switch is made (platform/x11/mode_keeper.h); the window that gives the
// mode back ends it, and so does the last stop, should a window not have.
#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/x11/mode_keeper.h"
#include "platform/x11/x11_window_system.h"

namespace x11_backend {

namespace {
struct Display {
    xcb_randr_output_t output = 0;
    xcb_randr_crtc_t crtc = 0;
    int x = 0, y = 0;
    DisplayMode desktop;
    std::vector<DisplayMode> modes;
    std::vector<xcb_randr_mode_t> modeIds;  // RandR's id of each of `modes`
};

std::vector<Display> displays;
xcb_connection_t* readFor = nullptr;

DisplayMode modeOf(int width, int height, int refreshRate) {
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = visualDepth;
    mode.bytesPerPixel = 4;
    mode.refreshRate = refreshRate;
    mode.pixelFormat = visualDepth;
    return mode;
}

int refreshOf(const xcb_randr_mode_info_t& m) {
    double lines = m.vtotal;
    if (m.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
    if (m.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
    if (m.htotal == 0 || lines == 0) return 0;
    return int(double(m.dot_clock) / (double(m.htotal) * lines) + 0.5);
}

void readScreenAlone() {
    Display d;
    d.desktop = modeOf(screen->width_in_pixels, screen->height_in_pixels, 0);
    d.modes.push_back(d.desktop);
    d.modeIds.push_back(0);
    displays.push_back(d);
}

bool readRandr() {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_randr_id);
    if (!ext || !ext->present) return false;
    auto* version = replyTo<xcb_randr_query_version_reply_t>(xcb_randr_query_version(connection, 1, 3));
    const bool recent = version && (version->major_version > 1 || version->minor_version >= 3);
    std::free(version);
    if (!recent) return false;
    auto* resources = replyTo<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(connection, screen->root));
    if (!resources) return false;
    auto* primary = replyTo<xcb_randr_get_output_primary_reply_t>(
        xcb_randr_get_output_primary(connection, screen->root));
    const xcb_randr_output_t primaryOutput = primary ? primary->output : 0;
    std::free(primary);

    const xcb_randr_mode_info_t* infos = xcb_randr_get_screen_resources_current_modes(resources);
    const int infoCount = xcb_randr_get_screen_resources_current_modes_length(resources);
    auto info = [&](xcb_randr_mode_t id) -> const xcb_randr_mode_info_t* {
        for (int i = 0; i < infoCount; ++i)
            if (infos[i].id == id) return &infos[i];
        return nullptr;
    };
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources);
    for (int o = 0; o < outputCount; ++o) {
        auto* out = replyTo<xcb_randr_get_output_info_reply_t>(
            xcb_randr_get_output_info(connection, outputs[o], resources->config_timestamp));
        if (!out) continue;
        if (out->connection == XCB_RANDR_CONNECTION_CONNECTED && out->crtc != 0) {
            auto* crtc = replyTo<xcb_randr_get_crtc_info_reply_t>(
                xcb_randr_get_crtc_info(connection, out->crtc, resources->config_timestamp));
            const xcb_randr_mode_info_t* current = crtc ? info(crtc->mode) : nullptr;
            if (current) {
                Display d;
                d.output = outputs[o];
                d.crtc = out->crtc;
                d.x = crtc->x;
                d.y = crtc->y;
                d.desktop = modeOf(crtc->width, crtc->height, refreshOf(*current));
                const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(out);
                for (int m = 0; m < xcb_randr_get_output_info_modes_length(out); ++m) {
                    const xcb_randr_mode_info_t* mode = info(ids[m]);
                    if (!mode || mode->width > screen->width_in_pixels || mode->height > screen->height_in_pixels)
                        continue;
                    d.modes.push_back(modeOf(mode->width, mode->height, refreshOf(*mode)));
                    d.modeIds.push_back(ids[m]);
                }
                // Largest first, then the higher refresh rate, as SDL lists them.
                std::vector<size_t> order(d.modes.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    const DisplayMode &ma = d.modes[a], &mb = d.modes[b];
                    if (ma.width != mb.width) return ma.width > mb.width;
                    if (ma.height != mb.height) return ma.height > mb.height;
                    return ma.refreshRate > mb.refreshRate;
                });
                Display sorted = d;
                sorted.modes.clear();
                sorted.modeIds.clear();
                for (size_t i : order) {
                    const DisplayMode& m = d.modes[i];
                    const bool repeat = !sorted.modes.empty() && sorted.modes.back().width == m.width &&
                                        sorted.modes.back().height == m.height &&
                                        sorted.modes.back().refreshRate == m.refreshRate;
                    if (repeat) continue;
                    sorted.modes.push_back(m);
                    sorted.modeIds.push_back(d.modeIds[i]);
                }
                if (outputs[o] == primaryOutput) displays.insert(displays.begin(), sorted);
                else displays.push_back(sorted);
            }
            std::free(crtc);
        }
        std::free(out);
    }
    std::free(resources);
    return !displays.empty();
}

const Display* displayNumbered(int number) {
    if (!connection || connectionGone()) return nullptr;
    if (readFor != connection) {
        displays.clear();
        if (!readRandr()) {
            displays.clear();
            readScreenAlone();
        }
        readFor = connection;
    }
    if (number < 0 || size_t(number) >= displays.size()) return nullptr;
    return &displays[size_t(number)];
}
}  // namespace

void forgetDisplayModes() {
    releaseDesktopModes();
    displays.clear();
    readFor = nullptr;
}

bool displayModeTarget(int display, const DisplayMode& mode, DisplayModeTarget* target) {
    const Display* d = displayNumbered(display);
    if (!d) return false;
    target->crtc = d->crtc;
    target->output = d->output;
    target->x = d->x;
    target->y = d->y;
    target->mode = 0;
    target->isDesktop = d->desktop.width == mode.width && d->desktop.height == mode.height &&
                        (mode.refreshRate == 0 || d->desktop.refreshRate == mode.refreshRate);
    for (size_t i = 0; i < d->modes.size(); ++i) {
        const DisplayMode& m = d->modes[i];
        if (m.width == mode.width && m.height == mode.height &&
            (mode.refreshRate == 0 || m.refreshRate == mode.refreshRate)) {
            target->mode = d->modeIds[i];
            if (!target->isDesktop) keepDesktopModes();
            return true;
        }
    }
    return target->isDesktop;
}

int windowSystemDisplayCount() {
    const Display* first = displayNumbered(0);
    return first ? int(displays.size()) : 0;
}

int windowSystemModeCount(int display) {
    const Display* d = displayNumbered(display);
    return d ? int(d->modes.size()) : 0;
}

bool windowSystemMode(int display, int index, DisplayMode* mode) {
    const Display* d = displayNumbered(display);
    if (!d || index < 0 || size_t(index) >= d->modes.size()) return false;
    *mode = d->modes[size_t(index)];
    return true;
}

bool windowSystemDesktopMode(int display, DisplayMode* mode) {
    const Display* d = displayNumbered(display);
    if (!d) return false;
    *mode = d->desktop;
    return true;
}

}  // namespace x11_backend
