// The Wayland backend on a sway of the test's own (headless, as an
// unprivileged user): what it presents is what the compositor shows (grim
// reads it back), full screen scales the frame to the output, a backdrop is
// a background layer surface below the windows, presents to a hidden window
// return at once, a displayable bitmap is the buffer the compositor reads
// and is never drawn over while it reads it, the outputs give the modes,
// the compositor's close is a close request, and keys typed on a virtual keyboard with the standard
// keymap give the XCB backend's records (its key table, tests/display/).
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/graphics/graphics.h"
#include "platform/wayland/wayland_window_system.h"
#include "platform/window_system.h"
#include "tests/display/key_cases.h"
#include "tests/wayland/compositor_tests.h"
#include "tests/support/mappings.h"
#include "tests/support/sway.h"
#include "tests/support/wait.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

using namespace compositor_tests;

harness::Sway* sway = nullptr;

using Kind = WindowSystemEventKind;
using Clock = std::chrono::steady_clock;

// The test's own connection to the compositor, that plays the user: a
// virtual keyboard with the standard (evdev) keymap, whose modifier state
// it keeps and sends itself, as a real keyboard's driver would.
struct User {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    uint32_t time = 1;

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* user = static_cast<User*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !user->seat)
            user->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
            user->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
            user->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
    static void globalRemoved(void*, wl_registry*, uint32_t) {}

    bool connect() {
        display = wl_display_connect(nullptr);
        if (!display) return false;
        static const wl_registry_listener listener = {global, globalRemoved};
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip(display);
        if (!seat || !manager || !pointers) return false;
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
        pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat);
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state = xkb_state_new(keymap);
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        const size_t size = std::strlen(text) + 1;
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        const bool written = ftruncate(fd, off_t(size)) == 0 && write(fd, text, size) == ssize_t(size);
        std::free(text);
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
        close(fd);
        return written && wl_display_roundtrip(display) >= 0;
    }
    ~User() {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (pointers) zwlr_virtual_pointer_manager_v1_destroy(pointers);
        if (manager) zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    void key(int evdev, bool down) {
        zwp_virtual_keyboard_v1_key(keyboard, time++, uint32_t(evdev),
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        xkb_state_update_key(state, xkb_keycode_t(evdev + 8), down ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
    void tap(int evdev) {
        key(evdev, true);
        key(evdev, false);
    }
    void sync() { wl_display_roundtrip(display); }
    // The pointer to (x, y) of the output.
    void moveTo(int x, int y) {
        zwlr_virtual_pointer_v1_motion_absolute(pointer, time++, uint32_t(x), uint32_t(y), uint32_t(sway->outputWidth),
                                                uint32_t(sway->outputHeight));
        zwlr_virtual_pointer_v1_frame(pointer);
    }
    void button(int code, bool down) {
        zwlr_virtual_pointer_v1_button(pointer, time++, uint32_t(code),
                                       down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
    // One wheel step, towards the user (a positive step) or away.
    void wheel(int steps) {
        zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
        zwlr_virtual_pointer_v1_axis_discrete(pointer, time++, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                              wl_fixed_from_int(15 * steps), steps);
        zwlr_virtual_pointer_v1_frame(pointer);
    }
};

BitMap* solidBitMap(int width, int height, uint32_t colour, ULONG flags = 0) {
    BitMap* b = AllocBitMap(ULONG(width), ULONG(height), 32, flags, nullptr);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) std::memcpy(b->Pixels + size_t(y) * b->Stride + size_t(x) * 4, &colour, 4);
    return b;
}

BlitRect whole(const BitMap* b) { return {0, 0, 0, 0, int(b->Width), int(b->Rows)}; }

constexpr int windowWidth = 160, windowHeight = 120;

class WaylandBackend : public testing::Test {
protected:
    std::deque<WindowSystemWindow> records;  // intuition's part: the window records, each kept where it is
    WindowSystemWindow* window = nullptr;
    User user;

    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(windowSystemStart(WindowSystemUse::Windows, &reason)) << reason;
        ASSERT_NE(wayland_backend::display, nullptr) << "the Wayland backend has the display";
        ASSERT_TRUE(windowSystemStartEvents());
        window = open("input", windowWidth, windowHeight);
        ASSERT_NE(window, nullptr);
        BitMap* black = solidBitMap(windowWidth, windowHeight, 0xff000000);
        windowSystemPresent(window, black, whole(black));
        FreeBitMap(black);
        ASSERT_TRUE(viewNamed("input").width == windowWidth) << "the window is mapped";
    }
    void TearDown() override {
        if (window) windowSystemCloseWindow(window);
        windowSystemStopEvents();
        windowSystemStop();
        harness::waitUntil([] { return sway->views().empty(); }, 5);
    }

    WindowSystemWindow* open(const char* title, int width, int height, bool keepBelow = false, int left = 0,
                             int top = 0, const DisplayMode* fullScreen = nullptr) {
        return openWindow(records, title, width, height, keepBelow, left, top, fullScreen);
    }

    harness::SwayView viewNamed(const std::string& name) {
        harness::SwayView found;
        harness::waitUntil(
            [&] {
                for (const harness::SwayView& v : sway->views())
                    if (v.name == name) found = v;
                return found.width > 0;
            },
            5);
        return found;
    }

    // The user's keyboard connected, and the backend's keyboard made for it
    // (the seat gains a keyboard when the virtual one appears; keys sent
    // before the backend has one would go nowhere).
    bool connectUser() {
        if (!user.connect()) return false;
        const auto end = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < end) {
            windowSystemWaitForEvent(20);
            WindowSystemEvent e;
            while (windowSystemPollEvent(&e)) {}
        }
        return true;
    }

    // Records other than None until `count` of kind `last` came or five seconds passed.
    std::vector<WindowSystemEvent> take(Kind last, int count = 1) {
        std::vector<WindowSystemEvent> got;
        const auto end = Clock::now() + std::chrono::seconds(5);
        int seen = 0;
        while (seen < count && Clock::now() < end) {
            windowSystemWaitForEvent(50);
            WindowSystemEvent e;
            while (windowSystemPollEvent(&e)) {
                if (e.kind == Kind::None) continue;
                got.push_back(e);
                if (e.kind == last) ++seen;
            }
            windowSystemClearWake();
        }
        return got;
    }

    // Presents `b` until the compositor shows it at the rectangle; the
    // screenshot that last came.
    std::vector<uint32_t> shownAfterPresents(WindowSystemWindow* w, BitMap* b, BlitRect r, int x, int y, int width,
                                             int height,
                                             const std::function<bool(const std::vector<uint32_t>&)>& done) {
        std::vector<uint32_t> shot;
        harness::waitUntil(
            [&] {
                presentAfterEvents(w, b, r);
                shot = sway->screenshot(x, y, width, height);
                return done(shot);
            },
            10);
        return shot;
    }
    // The same for the test's window, seen at `view`.
    std::vector<uint32_t> shownInWindow(const harness::SwayView& view, BitMap* b, BlitRect r,
                                        const std::function<bool(const std::vector<uint32_t>&)>& done) {
        return shownAfterPresents(window, b, r, view.x, view.y, windowWidth, windowHeight, done);
    }
};

void fill(BitMap* b, uint32_t colour) {
    for (ULONG y = 0; y < b->Rows; ++y)
        for (ULONG x = 0; x < b->Width; ++x) std::memcpy(b->Pixels + y * b->Stride + x * 4, &colour, 4);
}

// The whole frame from plain memory and from display memory, then a part
// from another bitmap: the rest keeps the frame shown, also when the frame's
// bitmap has been drawn over since (sway keeps the slice it shows, so the
// bitmap moved off it).
TEST_F(WaylandBackend, WhatIsPresentedIsWhatTheCompositorShowsAndAPartKeepsTheRest) {
    const harness::SwayView view = viewNamed("input");
    ASSERT_EQ(view.height, windowHeight);
    EXPECT_FALSE(view.fullScreen);
    BitMap* red = solidBitMap(40, 30, 0xffff0000);
    BitMap* expected = patternBitMap(windowWidth, windowHeight);
    for (int y = 10; y < 40; ++y)
        for (int x = 20; x < 60; ++x) {
            const uint32_t p = 0xffff0000;
            std::memcpy(expected->Pixels + size_t(y) * expected->Stride + size_t(x) * 4, &p, 4);
        }
    for (ULONG flags : {ULONG(0), BMF_DISPLAYABLE}) {
        SCOPED_TRACE(flags ? "display memory" : "plain memory");
        BitMap* pattern = patternBitMap(windowWidth, windowHeight, flags);
        std::vector<uint32_t> shot = shownInWindow(view, pattern, whole(pattern),
                                                   [&](auto& s) { return equalsBitMap(s, pattern); });
        EXPECT_TRUE(equalsBitMap(shot, pattern)) << "the screenshot is the bitmap, pixel for pixel";
        fill(pattern, 0xff00ff00);
        // Whichever buffer the rectangle goes into.
        for (int i = 0; i < 3; ++i) {
            shot = shownInWindow(view, red, {0, 0, 20, 10, 40, 30}, [&](auto& s) { return equalsBitMap(s, expected); });
            EXPECT_TRUE(equalsBitMap(shot, expected)) << "present " << i;
        }
        FreeBitMap(pattern);
    }
    FreeBitMap(red);
    FreeBitMap(expected);
}

// A displayable bitmap's pixels lie in a memfd that the compositor maps, and
// a present of the whole frame hands the compositor that memory. sway's
// pixman renderer keeps reading a buffer until the next commit replaces it:
// the bitmap drawn over after a present must not reach the screen when the
// compositor repaints before the next present (a workspace shown again
// repaints the whole output), and the bitmap keeps the pixels it had.
TEST_F(WaylandBackend, AFrameBitMapIsTheCompositorsBufferAndWhatIsDrawnAfterAPresentWaitsForTheNext) {
    BitMap* frame = AllocBitMap(windowWidth, windowHeight, 32, BMF_DISPLAYABLE, nullptr);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->DisplayMemory, nullptr) << "display memory is offered";
    EXPECT_EQ(harness::mappingOf(frame->Pixels).rfind("/memfd:tumbra-bitmap", 0), 0u)
        << harness::mappingOf(frame->Pixels);
    const size_t bytes = size_t(frame->Stride) * frame->Rows;
    EXPECT_EQ(std::count(frame->Pixels, frame->Pixels + bytes, 0), ptrdiff_t(bytes)) << "it starts cleared";
    BitMap* pattern = patternBitMap(windowWidth, windowHeight);
    BitMap* green = solidBitMap(windowWidth, windowHeight, 0xff00ff00);
    const harness::SwayView view = viewNamed("input");
    // Presents in turn: on sway the bitmap changes slices at each one.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const BitMap* wanted = round % 2 ? green : pattern;
        std::memcpy(frame->Pixels, wanted->Pixels, bytes);
        std::vector<uint32_t> shot = shownInWindow(view, frame, whole(frame),
                                                   [&](auto& s) { return equalsBitMap(s, wanted); });
        EXPECT_TRUE(equalsBitMap(shot, wanted)) << "the screenshot is the bitmap";
        EXPECT_EQ(std::memcmp(frame->Pixels, wanted->Pixels, bytes), 0) << "the bitmap keeps its pixels";
        fill(frame, 0xffff0000);
        ASSERT_TRUE(sway->command("workspace 2") && sway->command("workspace 1"));
        shot = sway->screenshot(view.x, view.y, windowWidth, windowHeight);
        EXPECT_TRUE(equalsBitMap(shot, wanted)) << "a repaint shows the frame presented, not the red drawn since";
    }
    FreeBitMap(green);
    FreeBitMap(pattern);
    FreeBitMap(frame);
}

// After a present has moved it (sway keeps the slice it shows), a
// displayable bitmap still held when the window system stops keeps its
// pixels until it is freed, with no compositor left to ask.
TEST_F(WaylandBackend, ADisplayBitMapOutlivesTheWindowSystemUntilItIsFreed) {
    BitMap* kept = solidBitMap(windowWidth, windowHeight, 0xff00ff00, BMF_DISPLAYABLE);
    ASSERT_NE(kept->DisplayMemory, nullptr);
    windowSystemPresent(window, kept, whole(kept));
    windowSystemCloseWindow(window);
    window = nullptr;
    windowSystemStopEvents();
    windowSystemStop();
    EXPECT_EQ(pixelAt(kept, windowWidth - 1, windowHeight - 1), 0x00ff00u);
    fill(kept, 0xff5a5a5a);
    EXPECT_EQ(pixelAt(kept, windowWidth - 1, windowHeight - 1), 0x5a5a5au);
    FreeBitMap(kept);
}

// The gadget strip that intuition gives a window asking for a drag bar and a
// depth gadget: drawn over the frame's top rows, and kept there when a
// present covers only part of them.
TEST_F(WaylandBackend, AWindowsGadgetStripIsShownOverTheFramesTopRows) {
    const harness::SwayView view = viewNamed("input");
    setWindowGadgets(window, true, true);
    BitMap* expected = patternBitMap(windowWidth, windowHeight);
    const BitMap strip = gadgetStripBitMap(window);
    ASSERT_EQ(strip.Width, ULONG(windowWidth));
    for (int y = 0; y < gadgetStripHeight; ++y)
        std::memcpy(expected->Pixels + size_t(y) * expected->Stride, strip.Pixels + size_t(y) * strip.Stride,
                    strip.Stride);
    // From display memory the frame is the compositor's buffer itself.
    for (ULONG flags : {ULONG(0), BMF_DISPLAYABLE}) {
        SCOPED_TRACE(flags ? "display memory" : "plain memory");
        BitMap* pattern = patternBitMap(windowWidth, windowHeight, flags);
        std::vector<uint32_t> shot = shownInWindow(view, pattern, whole(pattern),
                                                   [&](auto& s) { return equalsBitMap(s, expected); });
        EXPECT_TRUE(equalsBitMap(shot, expected)) << "the strip, then the frame below it";
        BlitRect corner = {0, 0, 0, 0, 30, 10};
        shot = shownInWindow(view, pattern, corner, [&](auto& s) { return equalsBitMap(s, expected); });
        EXPECT_TRUE(equalsBitMap(shot, expected)) << "a present of the strip's corner leaves the strip";
        FreeBitMap(pattern);
    }
    FreeBitMap(expected);
}

// A window of fixed size floats in sway, which moves such a window from a
// press the client names (xdg_toplevel.move): intuition's call at a press
// on the drag bar.
TEST_F(WaylandBackend, ThePressOnTheDragBarMovesTheWindowThroughTheCompositor) {
    ASSERT_TRUE(connectUser());
    const harness::SwayView view = viewNamed("input");
    setWindowGadgets(window, true, true);
    user.moveTo(view.x + 30, view.y + 5);
    user.button(BTN_LEFT, true);
    user.sync();
    std::vector<WindowSystemEvent> got = take(Kind::Button);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(windowGadgetAt(window, got.back().x, got.back().y), WindowGadget::DragBar) << describe(got);
    windowSystemMoveWithPointer(window);
    // The compositor takes the move before the pointer goes on.
    const auto settled = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < settled) {
        windowSystemWaitForEvent(20);
        WindowSystemEvent e;
        while (windowSystemPollEvent(&e)) {}
    }
    user.moveTo(view.x + 90, view.y + 45);
    user.moveTo(view.x + 130, view.y + 65);
    user.button(BTN_LEFT, false);
    user.sync();
    harness::SwayView moved;
    EXPECT_TRUE(harness::waitUntil(
        [&] {
            moved = viewNamed("input");
            return moved.x == view.x + 100 && moved.y == view.y + 60;
        },
        5))
        << "at " << moved.x << "," << moved.y << ", from " << view.x << "," << view.y;
}

TEST_F(WaylandBackend, TheOutputGivesTheDisplayAndItsModesCurrentFirst) {
    EXPECT_EQ(windowSystemDisplayCount(), 1);
    DisplayMode desktop, first;
    ASSERT_TRUE(windowSystemDesktopMode(0, &desktop));
    EXPECT_EQ(desktop.width, sway->outputWidth);
    EXPECT_EQ(desktop.height, sway->outputHeight);
    EXPECT_EQ(desktop.bitsPerPixel, 24);
    ASSERT_GE(windowSystemModeCount(0), 1);
    ASSERT_TRUE(windowSystemMode(0, 0, &first));
    EXPECT_EQ(first.width, desktop.width);
    EXPECT_EQ(first.height, desktop.height);
    EXPECT_FALSE(windowSystemMode(0, windowSystemModeCount(0), &first));
    EXPECT_FALSE(windowSystemDesktopMode(1, &first));
}

// A full-screen window in a mode smaller than the output: the frame keeps
// the mode's size and the compositor scales it to the whole output.
TEST_F(WaylandBackend, FullScreenCoversTheOutputWithTheFrameScaled) {
    DisplayMode half;
    half.width = sway->outputWidth / 2;
    half.height = sway->outputHeight / 2;
    WindowSystemWindow* full = open("full", 0, 0, false, 0, 0, &half);
    ASSERT_NE(full, nullptr);
    // Left half blue, right half green.
    BitMap* frame = solidBitMap(half.width, half.height, 0xff0000ff);
    for (int y = 0; y < half.height; ++y)
        for (int x = half.width / 2; x < half.width; ++x) {
            const uint32_t green = 0xff00ff00;
            std::memcpy(frame->Pixels + size_t(y) * frame->Stride + size_t(x) * 4, &green, 4);
        }
    const int w = sway->outputWidth, h = sway->outputHeight;
    std::vector<uint32_t> shot = shownAfterPresents(full, frame, whole(frame), 0, 0, w, h, [&](auto& s) {
        return s.size() == size_t(w * h) && s[size_t(h / 2 * w + 10)] == 0x0000ff &&
               s[size_t(h / 2 * w + w - 10)] == 0x00ff00;
    });
    ASSERT_EQ(shot.size(), size_t(w * h));
    EXPECT_EQ(shot[size_t(10 * w + 10)], 0x0000ffu) << "the top left corner";
    EXPECT_EQ(shot[size_t((h - 10) * w + w / 2 - 10)], 0x0000ffu) << "left of the middle, at the bottom";
    EXPECT_EQ(shot[size_t((h - 10) * w + w / 2 + 10)], 0x00ff00u) << "right of the middle, at the bottom";
    EXPECT_EQ(shot[size_t((h - 10) * w + w - 10)], 0x00ff00u) << "the bottom right corner";
    const harness::SwayView view = viewNamed("full");
    EXPECT_TRUE(view.fullScreen);
    EXPECT_EQ(view.width, w);
    EXPECT_EQ(view.height, h);
    windowSystemCloseWindow(full);
    FreeBitMap(frame);
}

// A backdrop lies on the background layer: no toplevel for it, shown where
// it was asked to stand, and a window over it covers it.
TEST_F(WaylandBackend, ABackdropIsABackgroundLayerSurfaceBelowTheWindows) {
    const harness::SwayView input = viewNamed("input");
    WindowSystemWindow* backdrop = open("backdrop", 300, 200, true, input.x - 50, input.y - 40);
    ASSERT_NE(backdrop, nullptr);
    BitMap* yellow = solidBitMap(300, 200, 0xffffff00);
    std::vector<uint32_t> shot = shownAfterPresents(backdrop, yellow, whole(yellow), input.x - 50, input.y - 40, 300,
                                                    200, [](auto& s) { return !s.empty() && s[0] == 0xffff00; });
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot[0], 0xffff00u) << "the backdrop shows at its place";
    EXPECT_EQ(shot[size_t(60 * 300 + 70)], 0x000000u) << "the window above it (black) covers it";
    for (const harness::SwayView& v : sway->views()) EXPECT_NE(v.name, "backdrop") << "a backdrop is no toplevel";
    windowSystemCloseWindow(backdrop);
    FreeBitMap(yellow);
}

// A window on another workspace gets no frame callbacks: its presents are
// dropped at once, and it shows the frame presented once it is back; from
// a bitmap in plain memory and from one in display memory alike.
TEST_F(WaylandBackend, PresentsToAHiddenWindowReturnAtOnceAndItShowsTheLatestWhenBack) {
    const struct {
        const char* name;
        ULONG flags;
        uint32_t colour;
    } cases[] = {{"plain memory", 0, 0xff00ff00}, {"display memory", BMF_DISPLAYABLE, 0xff0000ff}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sway->command("[title=input] move container to workspace 2"));
        BitMap* frame = solidBitMap(windowWidth, windowHeight, c.colour, c.flags);
        EXPECT_EQ(frame->DisplayMemory != nullptr, c.flags != 0);
        const auto before = Clock::now();
        for (int i = 0; i < 50; ++i) {
            windowSystemPresent(window, frame, whole(frame));
            WindowSystemEvent e;
            while (windowSystemPollEvent(&e)) {}
        }
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(5)) << "no present waits for the compositor";
        ASSERT_TRUE(sway->command("workspace 2"));
        const harness::SwayView view = viewNamed("input");
        const uint32_t shown = c.colour & 0xffffff;
        std::vector<uint32_t> shot = shownInWindow(
            view, frame, whole(frame), [&](auto& s) { return !s.empty() && s[0] == shown && s.back() == shown; });
        ASSERT_FALSE(shot.empty());
        EXPECT_EQ(shot[0], shown);
        ASSERT_TRUE(sway->command("workspace 1"));
        FreeBitMap(frame);
    }
}

TEST_F(WaylandBackend, TheCompositorsCloseIsACloseRequest) {
    ASSERT_TRUE(sway->command("[title=input] kill"));
    const std::vector<WindowSystemEvent> got = take(Kind::CloseRequest);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, Kind::CloseRequest);
    EXPECT_EQ(got.back().window, window);
}

TEST_F(WaylandBackend, KeysGiveTheX11BackendsRawCodesControlCharactersTextAndModifiers) {
    ASSERT_TRUE(connectUser()) << "sway offers a virtual keyboard";
    for (const KeyCase& k : keyCases) {
        SCOPED_TRACE(k.name);
        if (k.modifierKey) user.key(k.modifierKey, true);
        user.tap(k.key);
        if (k.modifierKey) user.key(k.modifierKey, false);
        user.sync();
        std::vector<WindowSystemEvent> got = take(Kind::Key, k.modifierKey ? 4 : 2);
        if (k.modifierKey) {
            ASSERT_GE(got.size(), 2u) << describe(got);
            got.erase(got.begin());
            got.pop_back();
        }
        expectKeyRecords(got, k, window);
    }
}

// The pointer's records in the frame's coordinates: the wheel one notch a
// step (positive away from the user), the buttons, and motion with the left
// button held as a drag (its modifier bit set).
TEST_F(WaylandBackend, TheWheelButtonsAndMotionGiveTheirRecordsWithThePointerInTheWindow) {
    ASSERT_TRUE(connectUser()) << "sway offers a virtual pointer";
    const harness::SwayView view = viewNamed("input");
    user.moveTo(view.x + 10, view.y + 20);
    user.wheel(-1);
    user.wheel(1);
    user.button(BTN_LEFT, true);
    user.moveTo(view.x + 12, view.y + 25);
    user.button(BTN_LEFT, false);
    user.button(BTN_RIGHT, true);
    user.button(BTN_RIGHT, false);
    user.button(BTN_MIDDLE, true);
    user.button(BTN_MIDDLE, false);
    user.sync();
    std::vector<WindowSystemEvent> got = take(Kind::Button, 6);
    std::vector<WindowSystemEvent> seen;
    for (const WindowSystemEvent& e : got)
        if (e.kind == Kind::Wheel || e.kind == Kind::Button || e.kind == Kind::Motion) seen.push_back(e);
    expectPointerRecords(seen, pointerCases, window);
    if (HasFailure()) ADD_FAILURE() << describe(got);
}

TEST_F(WaylandBackend, CapsLockShowsInTheModifiersAndAHeldKeyRepeatsAtTheCompositorsRate) {
    ASSERT_TRUE(connectUser());
    user.tap(KEY_CAPSLOCK);
    user.tap(KEY_A);
    user.tap(KEY_CAPSLOCK);
    user.sync();
    std::vector<WindowSystemEvent> got = take(Kind::Key, 6);
    std::vector<WindowSystemEvent> texts;
    for (const WindowSystemEvent& e : got)
        if (e.kind == Kind::Text) texts.push_back(e);
    ASSERT_EQ(texts.size(), 1u) << describe(got);
    EXPECT_STREQ(texts[0].text, "A");
    EXPECT_EQ(texts[0].modifiers, windowSystemCapsLock);

    // sway repeats after 600 ms at 25 a second unless configured otherwise.
    user.key(KEY_B, true);
    user.sync();
    got = take(Kind::Key, 5);
    user.key(KEY_B, false);
    user.sync();
    const std::vector<WindowSystemEvent> release = take(Kind::Key, 1);
    std::vector<WindowSystemEvent> presses;
    for (const WindowSystemEvent& e : got)
        if (e.kind == Kind::Key) presses.push_back(e);
    ASSERT_GE(presses.size(), 5u) << describe(got);
    EXPECT_FALSE(presses[0].repeat);
    for (size_t i = 1; i < presses.size(); ++i) {
        EXPECT_TRUE(presses[i].down && presses[i].repeat) << i;
        EXPECT_EQ(presses[i].rawKey, 0x35);
    }
    ASSERT_FALSE(release.empty());
    EXPECT_FALSE(release.back().down);
    // No repeat comes after the release.
    EXPECT_TRUE(take(Kind::Key, 1).empty());
}

}  // namespace

// (The runtime folder is the compositor's user's: its socket by path.)
int main(int argc, char** argv) { return compositor_tests::runTestsOn(sway, argc, argv); }
