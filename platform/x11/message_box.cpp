// The message box on an X display: a small window of our own, with the text
// in the server's "fixed" font and one button per label, drawn by the
// thread that asked for it on a connection of its own.
//
// Why not a child process (SDL's X11 box is drawn from a fork, zenity is
// one): the X server destroys a client's windows when its connection
// closes, and this connection belongs to the visualiser's own process, so
// however the process ends (exit, a stop signal, a crash, SIGKILL) the box
// goes with it. There is no child to find, to end or to reap, and nothing
// inherits the program's descriptors or signal handlers.
//
// Colours are the screen's black and white pixels, with a grey for the
// buttons only where the colormap gives one apart from black, so the text
// is black on white on every depth and visual class (PseudoColor on
// depth 8 included). The text font is an ISO 10646 "fixed" where the
// server has one, else the built-in "fixed" that every X server carries,
// where characters beyond Latin-1 show as '?'.
//
// Keys: Return and Enter answer the first button, Escape the last, Tab,
// Shift-Tab and the arrow keys move the focus among the buttons and Space
// presses the focused one. The window manager's close button closes the
// box without a button.
//
// LIMITS
//   - One box at a time (the caller's rule); it is not made transient for
//     a parent window, it opens centred on the screen.
//   - Text is laid out in lines of at most 80 characters, broken at
//     spaces; no right-to-left or combining layout, characters of the
//     basic multilingual plane only.
#include "platform/x11/message_box.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "text/shown_text.h"

namespace x11_backend {

namespace {

// Set once by endMessageBoxes: a stop is under way and no box may wait.
std::atomic<bool> boxesEnded{false};
// Wakes the box's wait; made once, kept for the process's life.
int wakeFd = -1;
std::once_flag wakeMade;

int boxWakeFd() {
    std::call_once(wakeMade, [] { wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
    return wakeFd;
}

constexpr int margin = 16;
constexpr int buttonPadding = 14;
constexpr int buttonGap = 10;
constexpr int buttonMinWidth = 72;
constexpr size_t lineLimit = 80;

constexpr xcb_keysym_t keyReturn = 0xff0d, keyEnter = 0xff8d, keyEscape = 0xff1b, keyTab = 0xff09, keyLeftTab = 0xfe20,
                       keyLeft = 0xff51, keyRight = 0xff53, keySpace = 0x20;

// UTF-8 to UCS-2 characters; what is not valid UTF-8, or lies beyond the
// basic multilingual plane, becomes '?'.
std::vector<uint16_t> decode(const std::string& text) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
        uint32_t code = extra == 0 ? c : extra == 1 ? c & 0x1fu : extra == 2 ? c & 0x0fu : c & 0x07u;
        bool valid = extra >= 0 && i + size_t(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xc0) != 0x80) valid = false;
            else code = (code << 6) | (next & 0x3fu);
        }
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        out.push_back(code > 0xffff || (code >= 0xd800 && code < 0xe000) ? uint16_t('?') : uint16_t(code));
    }
    return out;
}

// The text as lines of at most lineLimit characters, broken at spaces where
// there are any.
std::vector<std::vector<uint16_t>> layOut(const std::vector<uint16_t>& text) {
    std::vector<std::vector<uint16_t>> lines(1);
    for (uint16_t c : text) {
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        if (c == '\r') continue;
        if (c < 0x20 || c == 0x7f) c = '?';
        std::vector<uint16_t>& line = lines.back();
        if (line.size() < lineLimit) {
            line.push_back(c);
            continue;
        }
        auto space = std::find(line.rbegin(), line.rend(), uint16_t(' '));
        std::vector<uint16_t> rest;
        if (space != line.rend()) {
            auto cut = space.base();  // just after the space
            rest.assign(cut, line.end());
            line.erase(cut - 1, line.end());
        }
        rest.push_back(c);
        lines.push_back(rest);
    }
    return lines;
}

struct Button {
    std::vector<uint16_t> label;
    int x = 0, width = 0;
};

// Everything one box needs while it shows.
struct Box {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    xcb_font_t font = 0;
    bool unicodeFont = false;
    int charWidth = 6, ascent = 10, descent = 3;
    uint32_t black = 0, white = 0, face = 0;
    std::vector<std::vector<uint16_t>> lines;
    std::vector<Button> buttons;
    int width = 0, height = 0, buttonY = 0, buttonHeight = 0;
    int focus = 0;
    int armed = -1;  // the button the pointer went down on
    xcb_keycode_t minKeycode = 0;
    int keysymsPerKeycode = 0;
    std::vector<xcb_keysym_t> keysyms;
    xcb_atom_t deleteWindow = 0;

    ~Box() {
        if (c) xcb_disconnect(c);
    }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

void property(Box& b, xcb_atom_t name, xcb_atom_t type, uint8_t format, uint32_t count, const void* data) {
    xcb_change_property(b.c, XCB_PROP_MODE_REPLACE, b.window, name, type, format, count, data);
}

bool openFont(Box& b) {
    static constexpr const char* fonts[] = {"-misc-fixed-medium-r-semicondensed--13-*-*-*-*-*-iso10646-1",
                                            "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1", "fixed"};
    for (const char* name : fonts) {
        const xcb_font_t font = xcb_generate_id(b.c);
        xcb_generic_error_t* error = xcb_request_check(
            b.c, xcb_open_font_checked(b.c, font, uint16_t(std::strlen(name)), name));
        if (error) {
            std::free(error);
            continue;
        }
        auto* info = xcb_query_font_reply(b.c, xcb_query_font(b.c, font), nullptr);
        if (!info) continue;
        b.font = font;
        b.unicodeFont = name != fonts[2];
        b.charWidth = std::max<int>(1, info->max_bounds.character_width);
        b.ascent = info->font_ascent;
        b.descent = info->font_descent;
        std::free(info);
        return true;
    }
    return false;
}

uint32_t greyPixel(Box& b) {
    auto* reply = xcb_alloc_color_reply(b.c, xcb_alloc_color(b.c, b.screen->default_colormap, 0xd800, 0xd800, 0xd800),
                                        nullptr);
    uint32_t pixel = reply ? reply->pixel : b.white;
    std::free(reply);
    // A colormap of two colours gives its nearest, which may be black.
    return pixel == b.black ? b.white : pixel;
}

int textWidth(const Box& b, const std::vector<uint16_t>& text) { return int(text.size()) * b.charWidth; }

void drawText(Box& b, int x, int baseline, const std::vector<uint16_t>& text, uint32_t background) {
    const uint32_t values[] = {b.black, background};
    xcb_change_gc(b.c, b.gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND, values);
    // ImageText16 takes at most 255 characters per request.
    for (size_t from = 0; from < text.size(); from += 255) {
        const size_t count = std::min<size_t>(255, text.size() - from);
        std::vector<xcb_char2b_t> chars(count);
        for (size_t i = 0; i < count; ++i) {
            uint16_t ch = text[from + i];
            if (!b.unicodeFont && ch > 0xff) ch = '?';
            chars[i] = {uint8_t(ch >> 8), uint8_t(ch & 0xff)};
        }
        xcb_image_text_16(b.c, uint8_t(count), b.window, b.gc, int16_t(x + int(from) * b.charWidth), int16_t(baseline),
                          chars.data());
    }
}

void fill(Box& b, uint32_t pixel, int x, int y, int w, int h) {
    xcb_change_gc(b.c, b.gc, XCB_GC_FOREGROUND, &pixel);
    const xcb_rectangle_t r{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
    xcb_poly_fill_rectangle(b.c, b.window, b.gc, 1, &r);
}

void draw(Box& b) {
    fill(b, b.white, 0, 0, b.width, b.height);
    const int lineHeight = b.ascent + b.descent + 2;
    for (size_t i = 0; i < b.lines.size(); ++i)
        drawText(b, margin, margin + int(i) * lineHeight + b.ascent, b.lines[i], b.white);
    for (size_t i = 0; i < b.buttons.size(); ++i) {
        const Button& button = b.buttons[i];
        // The focused button has a thicker frame: no colour is needed to see it.
        const int frame = int(i) == b.focus ? 2 : 1;
        fill(b, b.black, button.x, b.buttonY, button.width, b.buttonHeight);
        fill(b, b.face, button.x + frame, b.buttonY + frame, button.width - 2 * frame, b.buttonHeight - 2 * frame);
        const int textX = button.x + (button.width - textWidth(b, button.label)) / 2;
        const int baseline = b.buttonY + (b.buttonHeight - b.ascent - b.descent) / 2 + b.ascent;
        drawText(b, textX, baseline, button.label, b.face);
    }
    xcb_flush(b.c);
}

void layOutBox(Box& b, const MessageBoxRequest& request) {
    b.lines = layOut(decode(request.text));
    const int lineHeight = b.ascent + b.descent + 2;
    int textW = 0;
    for (const auto& line : b.lines) textW = std::max(textW, textWidth(b, line));
    b.buttonHeight = lineHeight + 10;
    int buttonsW = 0;
    for (const std::string& label : request.buttons) {
        Button button;
        button.label = decode(label);
        if (button.label.size() > lineLimit) button.label.resize(lineLimit);
        button.width = std::max(buttonMinWidth, textWidth(b, button.label) + 2 * buttonPadding);
        buttonsW += button.width + (b.buttons.empty() ? 0 : buttonGap);
        b.buttons.push_back(button);
    }
    b.width = std::max({textW, buttonsW, 200}) + 2 * margin;
    b.buttonY = margin + int(b.lines.size()) * lineHeight + margin;
    b.height = b.buttonY + b.buttonHeight + margin;
    // The buttons are centred, left to right.
    int x = (b.width - buttonsW) / 2;
    for (Button& button : b.buttons) {
        button.x = x;
        x += button.width + buttonGap;
    }
}

bool createWindow(Box& b, const MessageBoxRequest& request) {
    b.window = xcb_generate_id(b.c);
    const int x = std::max(0, (b.screen->width_in_pixels - b.width) / 2);
    const int y = std::max(0, (b.screen->height_in_pixels - b.height) / 2);
    const uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const uint32_t values[] = {b.white, b.black, mask};
    xcb_create_window(b.c, XCB_COPY_FROM_PARENT, b.window, b.screen->root, int16_t(x), int16_t(y), uint16_t(b.width),
                      uint16_t(b.height), 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, b.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK, values);
    const uint32_t gcValues[] = {b.black, b.white, b.font, 0};
    b.gc = xcb_generate_id(b.c);
    xcb_create_gc(b.c, b.gc, b.window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT | XCB_GC_GRAPHICS_EXPOSURES,
                  gcValues);

    const char* title = request.title ? request.title : "";
    const auto titleLength = uint32_t(std::strlen(title));
    const xcb_atom_t utf8 = atom(b.c, "UTF8_STRING");
    property(b, atom(b.c, "_NET_WM_NAME"), utf8, 8, titleLength, title);
    const bool ascii = std::all_of(title, title + titleLength, [](char ch) { return (ch & 0x80) == 0; });
    property(b, XCB_ATOM_WM_NAME, ascii ? xcb_atom_t(XCB_ATOM_STRING) : utf8, 8, titleLength, title);
    static constexpr char windowClass[] = "tumbra-requester\0Tumbra";
    property(b, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof windowClass, windowClass);
    b.deleteWindow = atom(b.c, "WM_DELETE_WINDOW");
    property(b, atom(b.c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &b.deleteWindow);
    const xcb_atom_t dialog = atom(b.c, "_NET_WM_WINDOW_TYPE_DIALOG");
    property(b, atom(b.c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dialog);
    const auto pid = uint32_t(getpid());
    property(b, atom(b.c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    // ICCCM's WM_SIZE_HINTS: program position and size, which never changes.
    uint32_t hints[18] = {};
    hints[0] = 4 | 8 | 16 | 32;
    hints[1] = uint32_t(x);
    hints[2] = uint32_t(y);
    hints[3] = hints[5] = hints[7] = uint32_t(b.width);
    hints[4] = hints[6] = hints[8] = uint32_t(b.height);
    property(b, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    // WM_HINTS: takes input, starts normal.
    const uint32_t wmHints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};
    property(b, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wmHints);

    const xcb_setup_t* setup = xcb_get_setup(b.c);
    b.minKeycode = setup->min_keycode;
    auto* mapping = xcb_get_keyboard_mapping_reply(
        b.c, xcb_get_keyboard_mapping(b.c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr);
    if (mapping) {
        b.keysymsPerKeycode = mapping->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
        b.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
        std::free(mapping);
    }
    return !xcb_connection_has_error(b.c);
}

xcb_keysym_t keysymOf(const Box& b, xcb_keycode_t code) {
    if (b.keysymsPerKeycode <= 0 || code < b.minKeycode) return 0;
    const size_t at = size_t(code - b.minKeycode) * size_t(b.keysymsPerKeycode);
    return at < b.keysyms.size() ? b.keysyms[at] : 0;
}

int buttonAt(const Box& b, int x, int y) {
    if (y < b.buttonY || y >= b.buttonY + b.buttonHeight) return -1;
    for (size_t i = 0; i < b.buttons.size(); ++i)
        if (x >= b.buttons[i].x && x < b.buttons[i].x + b.buttons[i].width) return int(i);
    return -1;
}

enum class Outcome { Waiting, Answered, Closed };

Outcome handle(Box& b, const xcb_generic_event_t* event, int* pressed) {
    const int count = int(b.buttons.size());
    switch (event->response_type & 0x7f) {
    case XCB_EXPOSE:
        if (reinterpret_cast<const xcb_expose_event_t*>(event)->count == 0) draw(b);
        break;
    case XCB_MAP_NOTIFY:
        // Without a window manager nobody else gives the box the keyboard.
        xcb_set_input_focus(b.c, XCB_INPUT_FOCUS_PARENT, b.window, XCB_CURRENT_TIME);
        xcb_flush(b.c);
        break;
    case XCB_KEY_PRESS: {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        const xcb_keysym_t sym = keysymOf(b, key->detail);
        const bool shift = key->state & XCB_MOD_MASK_SHIFT;
        if (count == 0) break;
        if (sym == keyReturn || sym == keyEnter) {
            *pressed = 0;
            return Outcome::Answered;
        }
        if (sym == keyEscape) {
            *pressed = count - 1;
            return Outcome::Answered;
        }
        if (sym == keySpace) {
            *pressed = b.focus;
            return Outcome::Answered;
        }
        int step = 0;
        if (sym == keyRight || (sym == keyTab && !shift)) step = 1;
        if (sym == keyLeft || sym == keyLeftTab || (sym == keyTab && shift)) step = count - 1;
        if (step) {
            b.focus = (b.focus + step) % count;
            draw(b);
        }
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* button = reinterpret_cast<const xcb_button_press_event_t*>(event);
        if (button->detail == 1) b.armed = buttonAt(b, button->event_x, button->event_y);
        break;
    }
    case XCB_BUTTON_RELEASE: {
        const auto* button = reinterpret_cast<const xcb_button_release_event_t*>(event);
        if (button->detail != 1) break;
        const int at = buttonAt(b, button->event_x, button->event_y);
        const bool hit = at >= 0 && at == b.armed;
        b.armed = -1;
        if (hit) {
            *pressed = at;
            return Outcome::Answered;
        }
        break;
    }
    case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->format == 32 && message->data.data32[0] == b.deleteWindow) return Outcome::Closed;
        break;
    }
    default: break;
    }
    return Outcome::Waiting;
}

}  // namespace

bool messageBoxHasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

bool showMessageBox(const MessageBoxRequest& request, int* pressed, std::string* error) {
    *pressed = -1;
    const int wake = boxWakeFd();
    if (boxesEnded.load()) {
        *error = "the program is stopping";
        return false;
    }
    Box b;
    int screenNumber = 0;
    b.c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(b.c)) {
        const char* display = std::getenv("DISPLAY");
        *error = "cannot connect to the X display " + text::quotedName(display ? display : "");
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(b.c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        *error = "the X display has no such screen";
        return false;
    }
    b.screen = screens.data;
    b.black = b.screen->black_pixel;
    b.white = b.screen->white_pixel;
    if (!openFont(b)) {
        *error = "the X server has no \"fixed\" font";
        return false;
    }
    b.face = greyPixel(b);
    layOutBox(b, request);
    if (!createWindow(b, request)) {
        *error = "the X server refused the box's window";
        return false;
    }
    // A stop that came while the box was being set up: it never shows.
    if (boxesEnded.load()) {
        *error = "the program is stopping";
        return false;
    }
    xcb_map_window(b.c, b.window);
    xcb_flush(b.c);

    pollfd fds[2] = {{xcb_get_file_descriptor(b.c), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(b.c)) {
            const Outcome outcome = handle(b, event, pressed);
            std::free(event);
            if (outcome == Outcome::Closed) *pressed = -1;
            if (outcome != Outcome::Waiting) return true;
        }
        if (xcb_connection_has_error(b.c)) {
            *error = "the connection to the X display was lost";
            return false;
        }
        if (boxesEnded.load()) {
            *error = "the program is stopping";
            return false;
        }
        xcb_flush(b.c);
        if (poll(fds, wake >= 0 ? 2 : 1, wake >= 0 ? -1 : 100) < 0 && errno != EINTR) {
            *error = std::string("cannot wait for the box's events: ") + std::strerror(errno);
            return false;
        }
    }
}

void endMessageBoxes() {
    boxesEnded.store(true);
    const int wake = boxWakeFd();
    if (wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wake, &one, sizeof one);
    }
}

}  // namespace x11_backend
