// The gadget strip's geometry and its pixels (window_system_gadgets.h says
// why it is drawn and where): a title bar's plain bar with a bevel, and the
// depth gadget's usual picture of two overlapping windows, the front one
// filled.
#include "platform/window_system_gadgets.h"

#include <algorithm>

namespace {
constexpr uint32_t barColour = 0xFF3C4A5C;
constexpr uint32_t lightEdge = 0xFF71849C;
constexpr uint32_t darkEdge = 0xFF161C24;
constexpr uint32_t backWindow = 0xFFA3B1C2;
constexpr uint32_t frontWindow = 0xFFEEF2F6;

// The columns the strip covers: the whole width with a drag bar, else only
// the depth gadget's.
int stripLeft(const WindowGadgets& g) { return g.dragBar ? 0 : g.depthLeft; }

struct Canvas {
    std::vector<uint32_t>* pixels;
    int width, height;
    void fill(int x0, int y0, int x1, int y1, uint32_t colour) {
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
                (*pixels)[size_t(y) * size_t(width) + size_t(x)] = colour;
    }
    void frame(int x0, int y0, int x1, int y1, uint32_t colour) {
        fill(x0, y0, x1, y0 + 1, colour);
        fill(x0, y1 - 1, x1, y1, colour);
        fill(x0, y0, x0 + 1, y1, colour);
        fill(x1 - 1, y0, x1, y1, colour);
    }
};

void draw(WindowGadgets* g, int windowWidth) {
    const int left = stripLeft(*g);
    Canvas c{&g->pixels, windowWidth - left, g->height};
    g->pixels.assign(size_t(c.width) * size_t(c.height), barColour);
    c.fill(0, 0, c.width, 1, lightEdge);
    c.fill(0, c.height - 1, c.width, c.height, darkEdge);
    if (g->depthLeft >= windowWidth) return;
    const int d = g->depthLeft - left;  // the depth gadget's left edge in the strip
    c.fill(d, 0, d + 1, c.height, darkEdge);
    c.fill(d + 1, 1, d + 2, c.height - 1, lightEdge);
    // Two windows, each half the gadget's size, the front one down and right.
    const int w = std::max(4, (windowWidth - g->depthLeft) / 2), h = std::max(3, c.height * 2 / 5);
    const int cx = d + (windowWidth - g->depthLeft) / 2, cy = c.height / 2;
    const int bx = cx - w * 3 / 4, by = cy - h * 3 / 4;
    c.frame(bx, by, bx + w, by + h, backWindow);
    const int fx = bx + w / 2, fy = by + h / 2;
    c.fill(fx, fy, fx + w, fy + h, frontWindow);
    c.frame(fx, fy, fx + w, fy + h, darkEdge);
}
}  // namespace

void setWindowGadgets(WindowSystemWindow* window, bool dragBar, bool depthGadget) {
    WindowGadgets& g = window->gadgets;
    g = WindowGadgets{};
    if ((!dragBar && !depthGadget) || window->width <= 0 || window->height <= 0) return;
    g.height = std::min(gadgetStripHeight, window->height);
    g.dragBar = dragBar;
    g.depthLeft = depthGadget ? std::max(0, window->width - depthGadgetWidth) : window->width;
    // A window no wider than the depth gadget is all depth gadget.
    if (g.depthLeft == 0) g.dragBar = false;
    draw(&g, window->width);
}

WindowGadget windowGadgetAt(const WindowSystemWindow* window, int x, int y) {
    const WindowGadgets& g = window->gadgets;
    if (g.height == 0 || y < 0 || y >= g.height || x < 0 || x >= window->width) return WindowGadget::None;
    if (x >= g.depthLeft) return WindowGadget::Depth;
    return g.dragBar ? WindowGadget::DragBar : WindowGadget::None;
}

bool gadgetStripArea(const WindowSystemWindow* window, int* left, int* width, int* height) {
    const WindowGadgets& g = window->gadgets;
    if (g.height == 0) return false;
    *left = stripLeft(g);
    *width = window->width - *left;
    *height = g.height;
    return *width > 0;
}

BitMap gadgetStripBitMap(const WindowSystemWindow* window) {
    const WindowGadgets& g = window->gadgets;
    BitMap b{};
    const int width = window->width - stripLeft(g);
    b.Rows = UWORD(g.height);
    b.Depth = 32;
    b.Width = ULONG(std::max(0, width));
    b.BytesPerPixel = 4;
    b.Stride = b.Width * 4;
    b.BytesPerRow = UWORD(std::min<ULONG>(b.Stride, 0xFFFF));
    // The descriptor only reads them.
    b.Pixels = reinterpret_cast<UBYTE*>(const_cast<uint32_t*>(g.pixels.data()));
    return b;
}
