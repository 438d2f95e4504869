// Displays and their modes from wl_output: a display is an output, in the
// order the compositor announced them; its modes are the ones it lists, the
// current mode first and then the others largest first; its desktop mode is
// the current one. A compositor does not switch modes for a client, so a
// full-screen window in another mode is drawn at that mode's size and scaled
// (windows.cpp); the list is what the output says it can show.
//
// Sizes are the output's own pixels (its transform and scale are not
// applied). An output that goes away leaves the list; the numbers of the
// later ones move down.
#include <algorithm>
#include <vector>

#include "platform/wayland/wayland_window_system.h"

namespace wayland_backend {

namespace {
struct Output {
    uint32_t name = 0;
    wl_output* output = nullptr;
    std::vector<DisplayMode> modes;  // as announced; `current` among them
    int current = -1;
};

std::vector<Output> outputs;

DisplayMode modeOf(int32_t width, int32_t height, int32_t refreshMilliHertz) {
    DisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = 24;
    mode.bytesPerPixel = 4;
    mode.refreshRate = (refreshMilliHertz + 500) / 1000;
    mode.pixelFormat = WL_SHM_FORMAT_XRGB8888;
    return mode;
}

Output* outputWith(const wl_output* output) {
    for (Output& o : outputs)
        if (o.output == output) return &o;
    return nullptr;
}

void geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}

void mode(void*, wl_output* output, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
    Output* o = outputWith(output);
    if (!o || width <= 0 || height <= 0) return;
    const DisplayMode m = modeOf(width, height, refresh);
    auto same = [&](const DisplayMode& known) {
        return known.width == m.width && known.height == m.height && known.refreshRate == m.refreshRate;
    };
    auto at = std::find_if(o->modes.begin(), o->modes.end(), same);
    const int index = int(at - o->modes.begin());
    if (at == o->modes.end()) o->modes.push_back(m);
    if (flags & WL_OUTPUT_MODE_CURRENT) o->current = index;
}

void done(void*, wl_output*) {}
void scale(void*, wl_output*, int32_t) {}
const wl_output_listener outputListener = {geometry, mode, done, scale, nullptr, nullptr};

// The modes in the order given out: the current one, then largest first.
std::vector<DisplayMode> ordered(const Output& o) {
    std::vector<DisplayMode> list = o.modes;
    DisplayMode current;
    const bool hasCurrent = o.current >= 0 && size_t(o.current) < list.size();
    if (hasCurrent) {
        current = list[size_t(o.current)];
        list.erase(list.begin() + o.current);
    }
    std::stable_sort(list.begin(), list.end(), [](const DisplayMode& a, const DisplayMode& b) {
        if (a.width != b.width) return a.width > b.width;
        if (a.height != b.height) return a.height > b.height;
        return a.refreshRate > b.refreshRate;
    });
    if (hasCurrent) list.insert(list.begin(), current);
    return list;
}

const Output* displayNumbered(int number) {
    if (!display || connectionGone() || number < 0 || size_t(number) >= outputs.size()) return nullptr;
    return &outputs[size_t(number)];
}
}  // namespace

void addOutput(wl_registry* registry, uint32_t name, uint32_t version) {
    Output o;
    o.name = name;
    // Version 2 for `done` and `scale`; the names of version 4 are not needed.
    o.output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, version < 2 ? version : 2));
    outputs.push_back(o);
    wl_output_add_listener(outputs.back().output, &outputListener, nullptr);
}

void removeOutput(uint32_t name) {
    for (auto it = outputs.begin(); it != outputs.end(); ++it) {
        if (it->name != name) continue;
        wl_output_destroy(it->output);
        outputs.erase(it);
        return;
    }
}

wl_output* outputOf(int number) {
    const Output* o = displayNumbered(number);
    return o ? o->output : nullptr;
}

void forgetOutputs() {
    for (Output& o : outputs) wl_output_destroy(o.output);
    outputs.clear();
}

int windowSystemDisplayCount() { return display && !connectionGone() ? int(outputs.size()) : 0; }

int windowSystemModeCount(int number) {
    const Output* o = displayNumbered(number);
    return o ? int(o->modes.size()) : 0;
}

bool windowSystemMode(int number, int index, DisplayMode* m) {
    const Output* o = displayNumbered(number);
    if (!o || index < 0 || size_t(index) >= o->modes.size()) return false;
    *m = ordered(*o)[size_t(index)];
    return true;
}

bool windowSystemDesktopMode(int number, DisplayMode* m) {
    const Output* o = displayNumbered(number);
    if (!o || o->current < 0 || size_t(o->current) >= o->modes.size()) return false;
    *m = o->modes[size_t(o->current)];
    return true;
}

}  // namespace wayland_backend
