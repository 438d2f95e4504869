// The contract of the window-system seam (platform/window_system.h), the same
// cases on every backend the machine can start: ctest runs this program
// once per backend (the suffixes .xcb: XCB on Xvfb, .sdl_x11: SDL's X11
// driver on Xvfb, .sdl_offscreen: SDL's offscreen driver, .wayland: the
// Wayland backend on a headless sway, read back with grim), through the
// program's own calls only, and reads back what the server shows with a
// connection of the test's own. A new backend adds one row to `backends`
// and one ctest line.
//
// The wake's clear is slowed in this program (the test build's delay point
// "windowWakeClear"), so that a wake can be given between its two steps.
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/exec/exec.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/wayland/wayland_window_system.h"
#include "platform/window_system.h"
#include "platform/x11/x11_window_system.h"
#include "tests/support/in_process.h"
#include "tests/support/skip.h"
#include "tests/support/sway.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "x11_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kind = WindowSystemEventKind;

harness::XServer server;
harness::Sway* sway = nullptr;  // the .wayland run's compositor
constexpr int clearDelayMs = 200;
constexpr int width = 96, height = 64;

// What the contract needs of a backend beyond the seam's own calls: how the
// test reads back, makes a backend read an event without taking it, and
// plays the window manager.
struct Backend {
    const char* name;            // the ctest suffix
    const char* sdlVideoDriver;  // SDL_VIDEODRIVER; null: unset
    bool onX;                    // runs on the test's Xvfb
    bool onWayland;              // runs on the test's sway
    // Has the backend read the events that came (into its own queue) without
    // handing them out.
    std::function<void()> readEvents;
};

const Backend backends[] = {
    {"xcb", nullptr, true, false, [] { x11_backend::atom("TUMBRA_CONTRACT_ROUND_TRIP"); }},
    {"sdl_x11", "x11", true, false, [] { SDL_PumpEvents(); }},
    {"sdl_offscreen", "offscreen", false, false, [] { SDL_PumpEvents(); }},
    {"wayland", nullptr, false, true, [] { wayland_backend::roundTrip(); }},
};
const Backend* backend = nullptr;

// Where sway shows the window; width 0 while it shows none.
harness::SwayView contractView() {
    for (const harness::SwayView& v : sway->views())
        if (v.name == "contract") return v;
    return {};
}

// What the window shows, as 0xRRGGBB words.
std::vector<uint32_t> shownPixels(WindowSystemWindow* window, unsigned long xId) {
    if (backend->onX) return x11_support::windowPixels(server.display, xId, width, height);
    if (backend->onWayland) {
        // Once the compositor has shown the frame (its frame callback done).
        harness::waitUntil(
            [&] {
                wayland_backend::readArrived();
                return wayland_backend::waylandOf(window)->frame == nullptr;
            },
            5);
        const harness::SwayView view = contractView();
        return view.width ? sway->screenshot(view.x, view.y, width, height) : std::vector<uint32_t>{};
    }
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_backend::sdlOf(window));
    std::vector<uint32_t> out(size_t(width) * height);
    if (!surface) return {};
    SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch, SDL_PIXELFORMAT_ARGB8888,
                      out.data(), width * 4);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
}

class WindowSystemContract : public testing::Test {
protected:
    WindowSystemWindow record;
    WindowSystemWindow* window = nullptr;
    unsigned long xId = 0;  // the X window, on the backends on X

    void SetUp() override {
        std::string reason;
        ASSERT_TRUE(windowSystemStart(WindowSystemUse::Windows, &reason)) << reason;
        ASSERT_TRUE(windowSystemStartEvents());
        WindowOpening opening;
        opening.title = "contract";
        opening.left = 20;
        opening.top = 10;
        opening.width = width;
        opening.height = height;
        ASSERT_TRUE(windowSystemOpenWindow(&record, opening));
        window = &record;
        if (backend->onX) {
            std::vector<x11_support::XWindow> shown;
            for (int i = 0; i < 100 && shown.empty(); ++i) {
                shown = x11_support::windowsNamed(server.display, "contract");
                if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(shown.size(), 1u);
            xId = shown[0].id;
        }
        if (backend->onWayland) {
            // A toplevel shows once it has a frame.
            std::vector<UBYTE> black(size_t(width) * height * 4);
            BitMap bitMap{};
            bitMap.Width = width;
            bitMap.Rows = height;
            bitMap.Depth = 24;
            bitMap.BytesPerPixel = 4;
            bitMap.Stride = width * 4;
            bitMap.Pixels = black.data();
            windowSystemPresent(window, &bitMap, BlitRect{0, 0, 0, 0, width, height});
            ASSERT_TRUE(harness::waitUntil([] { return contractView().width > 0; }, 5));
        }
        settle();
    }
    void TearDown() override {
        if (window) windowSystemCloseWindow(window);
        windowSystemStopEvents();
        windowSystemStop();
    }

    // Takes every event that comes within a short while, as the event pump
    // does, and clears the wake.
    std::vector<WindowSystemEvent> settle(int ms = 300) {
        std::vector<WindowSystemEvent> got;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            windowSystemWaitForEvent(20);
            WindowSystemEvent e;
            while (windowSystemPollEvent(&e))
                if (e.kind != Kind::None) got.push_back(e);
        }
        windowSystemClearWake();
        return got;
    }
    void takeEvents() {
        WindowSystemEvent e;
        while (windowSystemPollEvent(&e)) {}
    }
    // A window manager's close request for our window, from another client.
    void sendCloseRequest() {
        if (backend->onWayland) {
            ASSERT_TRUE(sway->command("[title=contract] kill"));
            return;
        }
        if (!backend->onX) {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_CLOSE;
            e.window.windowID = Uint32(window->nativeId);
            ASSERT_EQ(SDL_PushEvent(&e), 1);
            return;
        }
        xcb_connection_t* c = xcb_connect(server.display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        auto atom = [c](const char* name) {
            auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
            const xcb_atom_t a = r ? r->atom : 0;
            std::free(r);
            return a;
        };
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = xcb_window_t(xId);
        m.type = atom("WM_PROTOCOLS");
        m.data.data32[0] = atom("WM_DELETE_WINDOW");
        xcb_send_event(c, 0, xcb_window_t(xId), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A wake from another thread ends a wait; it stays given (every wait ends at
// once) until cleared; and one given while the clear runs is kept. Before
// the clear gave such a wake back, its eventfd write was read away with the
// flag still set, and every later wake was lost with it.
TEST_F(WindowSystemContract, AWakeEndsAWaitStaysGivenUntilClearedAndOneGivenWhileClearingIsKept) {
    EXPECT_FALSE(windowSystemWaitForEvent(100)) << "nothing came";

    auto start = Clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        windowSystemWake();
    });
    EXPECT_TRUE(windowSystemWaitForEvent(20000));
    waker.join();
    EXPECT_LT(secondsSince(start), 10.0) << "the wake ended the wait";
    takeEvents();
    EXPECT_TRUE(windowSystemWaitForEvent(20000)) << "still given";
    takeEvents();
    windowSystemClearWake();
    EXPECT_FALSE(windowSystemWaitForEvent(100)) << "cleared";

    // Given halfway through the clear (which takes clearDelayMs between its steps).
    std::thread during([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(clearDelayMs / 4));
        windowSystemWake();
    });
    windowSystemClearWake();
    during.join();
    start = Clock::now();
    EXPECT_TRUE(windowSystemWaitForEvent(5000)) << "the wake given while clearing was lost";
    EXPECT_LT(secondsSince(start), 2.0);
    takeEvents();
    windowSystemClearWake();
    std::thread later([] { windowSystemWake(); });
    later.join();
    start = Clock::now();
    EXPECT_TRUE(windowSystemWaitForEvent(5000)) << "a later wake was lost";
    EXPECT_LT(secondsSince(start), 2.0);
}

// A present is on the screen when it returns: read back with a connection
// of the test's own (the window's surface off X), it is the bitmap, clipped
// to the window.
TEST_F(WindowSystemContract, APresentIsWhatTheServerShows) {
    std::vector<UBYTE> pixels(size_t(width + 8) * 4 * (height + 8));
    BitMap bitMap{};
    bitMap.Width = width + 8;  // wider and taller than the window: clipped
    bitMap.Rows = height + 8;
    bitMap.Depth = 24;
    bitMap.BytesPerPixel = 4;
    bitMap.Stride = (width + 8) * 4;
    bitMap.Pixels = pixels.data();
    for (ULONG y = 0; y < bitMap.Rows; ++y)
        for (ULONG x = 0; x < bitMap.Width; ++x) {
            const uint32_t p = 0xFF000000u | ((x * 5) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x ^ y) & 0xFF);
            std::memcpy(&pixels[y * bitMap.Stride + x * 4], &p, 4);
        }
    windowSystemPresent(window, &bitMap, BlitRect{0, 0, 0, 0, int(bitMap.Width), int(bitMap.Rows)});
    const std::vector<uint32_t> shown = shownPixels(window, xId);
    ASSERT_EQ(shown.size(), size_t(width) * height);
    long wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t expected;
            std::memcpy(&expected, &pixels[size_t(y) * bitMap.Stride + size_t(x) * 4], 4);
            wrong += shown[size_t(y) * width + x] != (expected & 0xFFFFFF);
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the bitmap";
}

// Closing takes the window off the screen and off the list of open windows;
// the record is the caller's again.
TEST_F(WindowSystemContract, CloseTakesTheWindowAway) {
    const uint64_t id = window->nativeId;
    windowSystemCloseWindow(window);
    window = nullptr;
    EXPECT_EQ(systemWindowWithId(id), nullptr);
    EXPECT_EQ(record.internal, nullptr);
    if (backend->onX) {
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = x11_support::windowsNamed(server.display, "contract").empty();
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << "the server still shows it";
    } else if (backend->onWayland) {
        EXPECT_TRUE(harness::waitUntil([] { return contractView().width == 0; }, 5)) << "sway still shows it";
    } else {
        EXPECT_EQ(SDL_GetWindowFromID(Uint32(id)), nullptr);
    }
}

// An event the backend has already read off its connection (while it waited
// for a reply, say) is not slept over: the wait returns at once, and the
// poll hands it out.
TEST_F(WindowSystemContract, AnEventAlreadyReadIsNotSleptOver) {
    sendCloseRequest();
    backend->readEvents();
    const auto start = Clock::now();
    EXPECT_TRUE(windowSystemWaitForEvent(5000));
    EXPECT_LT(secondsSince(start), 2.0) << "slept over an event already read";
    WindowSystemEvent e;
    bool closeRequest = false;
    while (windowSystemPollEvent(&e)) closeRequest |= e.kind == Kind::CloseRequest && e.window == window;
    EXPECT_TRUE(closeRequest);
}

// The server gone: a wait ends, the connection counts as lost for good and
// the program is asked to stop once; from then on every call returns at
// once, waits wait only for the wake, and closing frees the window.
TEST_F(WindowSystemContract, TheConnectionLostEndsWaitsAndEveryLaterCallReturnsAtOnce) {
    if (!backend->onX && !backend->onWayland) GTEST_SKIP() << "SDL's offscreen driver has no connection to lose";
    ASSERT_EQ(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, 0u);
    std::vector<UBYTE> pixels(16 * 4 * 16);
    BitMap bitMap{};
    bitMap.Width = bitMap.Rows = 16;
    bitMap.Depth = 24;
    bitMap.BytesPerPixel = 4;
    bitMap.Stride = 64;
    bitMap.Pixels = pixels.data();
    testing::internal::CaptureStderr();
    if (backend->onWayland) {
        kill(-sway->compositor.group, SIGKILL);
        sway->compositor.wait(5);
    } else {
        kill(server.pid, SIGKILL);
        waitpid(server.pid, nullptr, 0);
        server.pid = -1;
    }
    // A round trip asked for before the program heard of it: its request
    // cannot be sent any more (the peer is gone) and stays in the client's
    // buffer, and the waits after it must still find the connection gone.
    backend->readEvents();
    auto start = Clock::now();
    for (int i = 0; i < 50 && !windowSystemLost(); ++i) {
        windowSystemWaitForEvent(5000);
        takeEvents();
    }
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_TRUE(windowSystemLost());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the connection to the display was lost"), std::string::npos) << err;
    EXPECT_NE(SetSignal(0, SIGBREAKF_CTRL_C) & SIGBREAKF_CTRL_C, 0u) << "the program is asked to stop";

    start = Clock::now();
    setWindowGadgets(window, true, true);
    windowSystemPresent(window, &bitMap, BlitRect{0, 0, 0, 0, 16, 16});
    WindowSystemEvent e;
    EXPECT_FALSE(windowSystemPollEvent(&e));
    int x = -1, y = -1;
    windowSystemWindowPosition(window, &x, &y);
    windowSystemMoveWithPointer(window);
    EXPECT_FALSE(windowSystemWindowInFront(window));
    windowSystemRestackWindow(window, true);
    windowSystemRestackWindow(window, false);
    WindowSystemWindow another;
    WindowOpening opening;
    opening.width = opening.height = 16;
    EXPECT_FALSE(windowSystemOpenWindow(&another, opening));
    windowSystemClearWake();
    EXPECT_FALSE(windowSystemWaitForEvent(50));
    EXPECT_LT(secondsSince(start), 2.0) << "a call waited on the lost connection";
    std::thread waker([] { windowSystemWake(); });
    waker.join();
    start = Clock::now();
    windowSystemWaitForEvent(20000);
    EXPECT_LT(secondsSince(start), 10.0) << "a wake still ends the wait";
    windowSystemCloseWindow(window);
    window = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // The backend to test, as ctest names it, read before the test process
    // is prepared (which sets a driver of its own).
    const char* asked = std::getenv("TUMBRA_CONTRACT_BACKEND");
    for (const Backend& b : backends)
        if (asked && std::strcmp(asked, b.name) == 0) backend = &b;
    const bool listing = argc > 1 && std::string(argv[1]).rfind("--gtest_list_tests", 0) == 0;
    if (!backend && listing) {
        testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    if (!backend) {
        std::fprintf(stderr, "TUMBRA_CONTRACT_BACKEND names none of xcb, sdl_x11, sdl_offscreen, wayland\n");
        return 1;
    }
    harness::prepareTestProcess();
    setenv("TUMBRA_DELAYS", ("windowWakeClear=" + std::to_string(clearDelayMs)).c_str(), 1);
    if (backend->sdlVideoDriver) setenv("SDL_VIDEODRIVER", backend->sdlVideoDriver, 1);
    else unsetenv("SDL_VIDEODRIVER");
    std::string missing;
    if (backend->onX && !harness::startTestServer(&server, &missing)) return 1;
    harness::Sway compositor;
    if (backend->onWayland) {
        missing = compositor.start();
        if (missing.empty()) {
            sway = &compositor;
            unsetenv("DISPLAY");
            setenv("WAYLAND_DISPLAY", (compositor.runtime / compositor.socket).c_str(), 1);
        }
    }
    testing::InitGoogleTest(&argc, argv);
    if (!missing.empty()) testing::AddGlobalTestEnvironment(new harness::MissingProgram(missing));
    const int result = RUN_ALL_TESTS();
    harness::stopXvfb(&server);
    return result;
}
