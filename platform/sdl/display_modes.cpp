// Displays and their modes from SDL's lists: SDL's display indexes, its mode
// list per display (in SDL's order, largest first) and the desktop mode.
// The depth of a mode is the bits per pixel of its SDL pixel format, which
// is also the mode's pixelFormat code.
#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"

namespace sdl_backend {

static DisplayMode fromSdl(const SDL_DisplayMode& m) {
    DisplayMode mode;
    mode.width = m.w;
    mode.height = m.h;
    mode.bitsPerPixel = int(SDL_BITSPERPIXEL(m.format));
    mode.bytesPerPixel = int(SDL_BYTESPERPIXEL(m.format));
    mode.refreshRate = m.refresh_rate;
    mode.pixelFormat = m.format;
    return mode;
}

int windowSystemDisplayCount() { return SDL_GetNumVideoDisplays(); }

int windowSystemModeCount(int display) { return SDL_GetNumDisplayModes(display); }

bool windowSystemMode(int display, int index, DisplayMode* mode) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(display, index, &m) != 0) return false;
    *mode = fromSdl(m);
    return true;
}

bool windowSystemDesktopMode(int display, DisplayMode* mode) {
    SDL_DisplayMode m{};
    if (SDL_GetDesktopDisplayMode(display, &m) != 0) return false;
    *mode = fromSdl(m);
    return true;
}
}  // namespace sdl_backend
