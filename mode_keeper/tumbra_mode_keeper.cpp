// tumbra-mode-keeper: gives the X display its modes back when the visualiser
// dies in full screen without doing it itself (SIGKILL, a crash, the OOM
// killer).
//
// The visualiser starts it just before it changes a mode, with standard
// input the read end of a pipe whose write end only the visualiser holds,
// and standard output the write end of a pipe the visualiser reads. The
// keeper records the configuration of every RandR CRTC of the screen and
// the screen's size, writes one byte to say so, and waits on standard input.
// The visualiser ends it with SIGTERM once it has given the mode back
// itself; an end of file on standard input means the visualiser died, and
// then every CRTC that differs from its record is set back, and the screen
// to its recorded size. CRTCs that are as recorded are left alone.
//
// It ignores the terminal's signals (Ctrl-C, the hang-up of a closed
// terminal) and leaves the terminal's session, since it must outlive a
// visualiser those end, and keeps no descriptor but its own three.
//
// LIMITS
//   - One X screen ($DISPLAY's), RandR 1.3 or later; nothing to do without.
//   - A mode the user sets while the visualiser is in full screen and then
//     dies is taken back to what it was when the visualiser went full screen.
//   - Not meant to be run by hand: it takes no arguments.
#include <signal.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/shown_text.h"

namespace {

struct Crtc {
    xcb_randr_crtc_t id = 0;
    xcb_randr_mode_t mode = 0;
    int16_t x = 0, y = 0;
    uint16_t rotation = 0;
    uint16_t width = 0, height = 0;
    std::vector<xcb_randr_output_t> outputs;
};

struct Screen {
    uint16_t width = 0, height = 0;
    uint32_t widthMm = 0, heightMm = 0;
    std::vector<Crtc> crtcs;
};

xcb_connection_t* connection = nullptr;
xcb_window_t root = 0;

bool readScreen(Screen* out) {
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        connection, xcb_randr_get_screen_resources_current(connection, root), nullptr);
    if (!resources) return false;
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
        if (it.data->root == root) screen = it.data;
    out->width = geometry ? geometry->width : screen->width_in_pixels;
    out->height = geometry ? geometry->height : screen->height_in_pixels;
    out->widthMm = screen->width_in_millimeters;
    out->heightMm = screen->height_in_millimeters;
    std::free(geometry);
    const xcb_randr_crtc_t* ids = xcb_randr_get_screen_resources_current_crtcs(resources);
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources);
    for (int i = 0; i < count; ++i) {
        auto* info = xcb_randr_get_crtc_info_reply(
            connection, xcb_randr_get_crtc_info(connection, ids[i], resources->config_timestamp), nullptr);
        if (!info) continue;
        Crtc crtc;
        crtc.id = ids[i];
        crtc.mode = info->mode;
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.rotation = info->rotation;
        crtc.width = info->width;
        crtc.height = info->height;
        const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info);
        crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info));
        out->crtcs.push_back(std::move(crtc));
        std::free(info);
    }
    std::free(resources);
    return true;
}

bool sameConfig(const Crtc& a, const Crtc& b) {
    return a.mode == b.mode && a.x == b.x && a.y == b.y && a.rotation == b.rotation && a.outputs == b.outputs;
}

bool setCrtc(const Crtc& crtc, bool off) {
    auto* reply = xcb_randr_set_crtc_config_reply(
        connection,
        xcb_randr_set_crtc_config(connection, crtc.id, XCB_CURRENT_TIME, XCB_CURRENT_TIME, crtc.x, crtc.y,
                                  off ? xcb_randr_mode_t(0) : crtc.mode, crtc.rotation,
                                  off ? 0 : uint32_t(crtc.outputs.size()), crtc.outputs.data()),
        nullptr);
    const bool done = reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    std::free(reply);
    return done;
}

// Sets back what differs from `recorded`; false when the server refused a part.
bool restore(const Screen& recorded) {
    Screen now;
    if (!readScreen(&now)) return false;
    std::vector<const Crtc*> changed;
    for (const Crtc& was : recorded.crtcs)
        for (const Crtc& is : now.crtcs)
            if (is.id == was.id && !sameConfig(is, was)) changed.push_back(&was);
    const bool resize = now.width != recorded.width || now.height != recorded.height;
    if (changed.empty() && !resize) return true;
    bool done = true;
    if (resize) {
        // A CRTC may not reach outside the screen: those that change are
        // switched off while the screen takes its size back.
        for (const Crtc* crtc : changed) done = setCrtc(*crtc, true) && done;
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_randr_set_screen_size_checked(connection, root, recorded.width, recorded.height,
                                                          recorded.widthMm, recorded.heightMm));
        if (error) done = false;
        std::free(error);
    }
    for (const Crtc* crtc : changed) done = setCrtc(*crtc, false) && done;
    if (!changed.empty()) {
        const Crtc& first = *changed.front();
        std::fprintf(stderr, "tumbra-mode-keeper: the visualiser ended in full screen; the display's mode %s (%ux%u)\n",
                     done ? "is given back" : "could not all be given back", unsigned(first.width),
                     unsigned(first.height));
    }
    return done;
}

}  // namespace

int main() {
    for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
        signal(signalNumber, SIG_IGN);
    setsid();
    // Nothing of the visualiser's stays open here but the two pipes.
    closefrom(3);

    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "tumbra-mode-keeper: cannot connect to the X display %s\n",
                     text::quotedName(display ? display : "").c_str());
        return 1;
    }
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
    if (!roots.rem) return 1;
    root = roots.data->root;
    auto* version = xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 3), nullptr);
    const bool recent = version && (version->major_version > 1 || version->minor_version >= 3);
    std::free(version);
    Screen recorded;
    if (!recent || !readScreen(&recorded)) {
        std::fprintf(stderr, "tumbra-mode-keeper: the X display has no RandR 1.3\n");
        return 1;
    }
    const char ready = 'k';
    if (write(STDOUT_FILENO, &ready, 1) != 1) return 1;
    close(STDOUT_FILENO);

    // The visualiser never writes: the read ends when its end closes.
    char ignored;
    ssize_t got;
    do got = read(STDIN_FILENO, &ignored, 1);
    while (got > 0 || (got < 0 && errno == EINTR));
    return restore(recorded) ? 0 : 1;
}
