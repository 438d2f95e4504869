// The display on a real X server (Xvfb, started here): what the X server
// shows of a blit, of a backdrop window and of a full-screen screen, and
// where the frame's bitmap lives. Run once on each backend that speaks to
// an X server: ctest starts the program with SDL_VIDEODRIVER=x11 for SDL's,
// and without it for the XCB one.
#include <xcb/randr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "display/display.h"
#include "platform/intuition/intuition_private.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"
#include "platform/x11/x11_window_system.h"
#include "startup/launch_options.h"
#include "startup/startup.h"
#include "test_support.h"
#include "x11_support.h"
#include "tests/support/mappings.h"
#include "tests/support/skip.h"
#include "tests/support/wait.h"

using namespace test_support;
using namespace x11_support;

namespace {

XServer server;

class DisplayOnX11 : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(openLibraries(), 0); }
    static void TearDownTestSuite() { closeLibraries(); }
    void SetUp() override { setDefaultLaunchOptions(); }
    void TearDown() override { closeDisplay(); }

    static XWindow shown() {
        XWindow w;
        harness::waitUntil(
            [&] {
                std::vector<XWindow> all = windowsNamed(server.display, "Tumbra");
                if (all.size() == 1) w = all[0];
                return all.size() == 1;
            },
            5);
        return w;
    }
};

void expectPlaced(const XWindow& w, int x, int y, int width, int height) {
    EXPECT_EQ(w.x, x);
    EXPECT_EQ(w.y, y);
    EXPECT_EQ(w.width, width);
    EXPECT_EQ(w.height, height);
}

void fillPattern(BitMap* bm) {
    for (ULONG y = 0; y < bm->Rows; ++y)
        for (ULONG x = 0; x < bm->Width; ++x) {
            const ULONG pixel = 0xFF000000u | ((x * 7) & 0xFF) << 16 | ((y * 3) & 0xFF) << 8 | ((x + y) & 0xFF);
            memcpy(bm->Pixels + y * bm->Stride + x * 4, &pixel, 4);
        }
}

const WindowSystemWindow* systemWindow() { return &static_cast<WindowPrivate*>(window->wd_Private)->system; }

// The window shows the bitmap, under its gadget strip where it has one.
void expectWindowShowsBitMap(const XWindow& w, const BitMap* bm) {
    const std::vector<uint32_t> pixels = windowPixels(server.display, w.id, int(bm->Width), int(bm->Rows));
    ASSERT_EQ(pixels.size(), size_t(bm->Width) * bm->Rows);
    int stripLeft = 0, stripWidth = 0, stripHeight = 0;
    const bool strip = gadgetStripArea(systemWindow(), &stripLeft, &stripWidth, &stripHeight);
    const BitMap stripImage = gadgetStripBitMap(systemWindow());
    long wrong = 0;
    for (ULONG y = 0; y < bm->Rows; ++y)
        for (ULONG x = 0; x < bm->Width; ++x) {
            ULONG expected;
            if (strip && int(y) < stripHeight && int(x) >= stripLeft)
                memcpy(&expected, stripImage.Pixels + y * stripImage.Stride + (x - ULONG(stripLeft)) * 4, 4);
            else memcpy(&expected, bm->Pixels + y * bm->Stride + x * 4, 4);
            if (pixels[y * bm->Width + x] != (expected & 0xFFFFFF)) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the bitmap and the gadget strip";
}

TEST_F(DisplayOnX11, AWindowFrameReadBackFromTheServerIsTheBitMapUnderItsGadgetStrip) {
    launchOptions.windowLeft = 40;
    launchOptions.windowTop = 30;
    ASSERT_EQ(openDisplay(160, 120, 0), 0);
    XWindow w = shown();
    ASSERT_NE(w.id, 0u);
    expectPlaced(w, 40, 30, 160, 120);
    EXPECT_FALSE(w.below);
    EXPECT_EQ(systemWindow()->gadgets.height, gadgetStripHeight) << "a window has the drag bar and depth gadget";
    fillPattern(renderBitMap);
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, WORD(launchOptions.displayWidth),
                      WORD(launchOptions.displayHeight), 0xC0);
    expectWindowShowsBitMap(w, renderBitMap);
}

// Whether ctest asked for SDL's X11 driver (read before the test process is
// prepared, which sets a driver of its own).
bool sdlAskedFor = false;
bool onSdl() { return sdlAskedFor; }

// On XCB the frame's bitmap lies in a segment the server reads from, so
// each present shows the pixels as they are at that moment; other bitmaps
// are plain memory. SDL presents every bitmap from plain memory through
// its window surface.
TEST_F(DisplayOnX11, TheFrameBitMapIsMemoryTheServerReadsAndEachBlitShowsItsPixelsThen) {
    ASSERT_EQ(openDisplay(160, 120, 0), 0);
    XWindow w = shown();
    ASSERT_NE(w.id, 0u);
    if (onSdl()) {
        EXPECT_EQ(renderBitMap->DisplayMemory, nullptr) << "SDL has no display memory";
    } else {
        EXPECT_NE(renderBitMap->DisplayMemory, nullptr);
        EXPECT_EQ(harness::mappingOf(renderBitMap->Pixels).rfind("/SYSV", 0), 0u)
            << harness::mappingOf(renderBitMap->Pixels);
    }
    for (ULONG y = 0; y < renderBitMap->Rows; ++y)
        for (ULONG x = 0; x < renderBitMap->Width; ++x)
            ASSERT_EQ(memcmp(renderBitMap->Pixels + y * renderBitMap->Stride + x * 4, "\0\0\0\0", 4), 0)
                << "display memory starts cleared";

    fillPattern(renderBitMap);
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, 160, 120, 0xC0);
    expectWindowShowsBitMap(w, renderBitMap);
    // The next frame drawn over the same memory is what the next blit shows.
    for (ULONG y = 0; y < renderBitMap->Rows; ++y)
        for (ULONG x = 0; x < renderBitMap->Width; ++x) {
            const ULONG pixel = 0xFF000000u | (x & 0xFF) | ((y & 0xFF) << 16);
            memcpy(renderBitMap->Pixels + y * renderBitMap->Stride + x * 4, &pixel, 4);
        }
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, 160, 120, 0xC0);
    expectWindowShowsBitMap(w, renderBitMap);

    BitMap* chunky = AllocBitMap(64, 32, 8, BMF_DISPLAYABLE, renderBitMap);
    BitMap* offScreen = AllocBitMap(64, 32, 24, 0, renderBitMap);
    ASSERT_TRUE(chunky && offScreen);
    EXPECT_EQ(chunky->DisplayMemory, nullptr);
    EXPECT_EQ(offScreen->DisplayMemory, nullptr);
    FreeBitMap(chunky);
    FreeBitMap(offScreen);
}

// A displayable bitmap still held when the window system stops keeps its
// pixels until it is freed, with no server left to ask.
TEST_F(DisplayOnX11, ADisplayBitMapOutlivesTheWindowSystemUntilItIsFreed) {
    if (onSdl()) GTEST_SKIP() << "SDL has no display memory";
    ASSERT_EQ(openDisplay(160, 120, 0), 0);
    BitMap* kept = AllocBitMap(96, 40, 24, BMF_DISPLAYABLE, renderBitMap);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->DisplayMemory, nullptr);
    closeDisplay();
    closeLibraries();
    memset(kept->Pixels, 0x5A, size_t(kept->Stride) * kept->Rows);
    EXPECT_EQ(kept->Pixels[size_t(kept->Stride) * kept->Rows - 1], 0x5A);
    FreeBitMap(kept);
    ASSERT_EQ(openLibraries(), 0);
}

// (SDL has no keep-below: there the backdrop is a plain window.)
TEST_F(DisplayOnX11, ABackdropWindowIsAskedToStayBelowAndOpensUnderTheOthers) {
    const unsigned long other = openOtherWindow(server.display, "other");
    ASSERT_NE(other, 0u);
    launchOptions.backdrop = 1;
    ASSERT_EQ(openDisplay(200, 100, 0), 0);
    XWindow w = shown();
    ASSERT_NE(w.id, 0u);
    if (onSdl()) {
        EXPECT_FALSE(w.below);
        return;
    }
    EXPECT_TRUE(w.below);
    std::vector<XWindow> others = windowsNamed(server.display, "other");
    ASSERT_FALSE(others.empty());
    EXPECT_LT(w.stackingIndex, others.back().stackingIndex);
}

TEST_F(DisplayOnX11, AFullScreenScreenOfTheServersSizeCoversItAndShowsTheFrame) {
    ASSERT_EQ(openDisplay(640, 480, 1), 0);
    XWindow w = shown();
    ASSERT_NE(w.id, 0u);
    expectPlaced(w, 0, 0, 640, 480);
    EXPECT_FALSE(w.below) << "the full-screen window is not kept below";
    EXPECT_EQ(systemWindow()->gadgets.height, 0) << "full screen has no gadget strip";
    fillPattern(renderBitMap);
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, 640, 480, 0xC0);
    expectWindowShowsBitMap(w, renderBitMap);
}

// The size the server's one display (CRTC) shows now, asked on a
// connection of the test's own.
std::pair<int, int> displaySize() {
    xcb_connection_t* c = xcb_connect(server.display.c_str(), nullptr);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root->root), nullptr);
    std::pair<int, int> size{0, 0};
    if (resources && xcb_randr_get_screen_resources_current_crtcs_length(resources) > 0) {
        const xcb_randr_crtc_t crtc = xcb_randr_get_screen_resources_current_crtcs(resources)[0];
        auto* info = xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, 0), nullptr);
        if (info) size = {info->width, info->height};
        free(info);
    }
    free(resources);
    xcb_disconnect(c);
    return size;
}

// Gives the server's display a 320 x 240 mode besides its own (Xvfb has
// only the screen's size); false when the server takes none.
bool addSmallerMode() {
    xcb_connection_t* c = xcb_connect(server.display.c_str(), nullptr);
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, root->root), nullptr);
    bool added = false;
    if (resources && xcb_randr_get_screen_resources_current_outputs_length(resources) > 0) {
        xcb_randr_mode_info_t mode{};
        mode.width = 320;
        mode.height = 240;
        mode.dot_clock = 12587500;  // 60 Hz at 400 x 262.5 lines, as VGA's half
        mode.htotal = 400;
        mode.vtotal = 262;
        static constexpr char name[] = "320x240";
        mode.name_len = sizeof name - 1;
        auto* made = xcb_randr_create_mode_reply(c, xcb_randr_create_mode(c, root->root, mode, mode.name_len, name),
                                                 nullptr);
        if (made) {
            const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
            xcb_generic_error_t* refused = xcb_request_check(c,
                                                             xcb_randr_add_output_mode_checked(c, output, made->mode));
            added = refused == nullptr;
            free(refused);
        }
        free(made);
    }
    free(resources);
    xcb_disconnect(c);
    return added;
}

bool smallerModeAdded = false;

// A full-screen screen smaller than the desktop sets the display's mode of
// that size, and closing it gives the desktop its mode back.
TEST_F(DisplayOnX11, AFullScreenScreenInASmallerModeSetsThatModeAndGivesTheDesktopItsOwnBack) {
    if (onSdl()) GTEST_SKIP() << "SDL's X11 driver leaves the window for a window manager to place, and Xvfb has none";
    if (!smallerModeAdded) GTEST_SKIP() << "the X server took no 320 x 240 mode";
    ASSERT_EQ(displaySize(), std::make_pair(640, 480));
    ASSERT_EQ(openDisplay(320, 240, 1), 0);
    XWindow w = shown();
    ASSERT_NE(w.id, 0u);
    expectPlaced(w, 0, 0, 320, 240);
    EXPECT_TRUE(w.fullscreen);
    EXPECT_EQ(displaySize(), std::make_pair(320, 240));
    fillPattern(renderBitMap);
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, 320, 240, 0xC0);
    expectWindowShowsBitMap(w, renderBitMap);
    closeDisplay();
    EXPECT_EQ(displaySize(), std::make_pair(640, 480));
}

// A protocol error on the program's own connection (a request about a window
// the server does not know, as after a window closed under a late request)
// is reported and ignored: Xlib's default handler would end the process
// there, without the shutdown.

// Maps a window no client owns (resource 1) on the backend's own connection
// and waits for the server's answer, a BadWindow error.
bool provokeBadWindowOnOurConnection() {
    if (onSdl()) return provokeBadWindow(sdl_backend::sdlOf(&static_cast<WindowPrivate*>(window->wd_Private)->system));
    if (!x11_backend::connection) return false;
    xcb_map_window(x11_backend::connection, 1);
    free(xcb_get_input_focus_reply(x11_backend::connection, xcb_get_input_focus(x11_backend::connection), nullptr));
    // The error comes back among the events.
    WindowSystemEvent event;
    while (windowSystemPollEvent(&event)) {}
    return true;
}

TEST_F(DisplayOnX11, AProtocolErrorIsReportedAndIgnored) {
    ASSERT_EQ(openDisplay(160, 120, 0), 0);
    testing::internal::CaptureStderr();
    const bool sent = provokeBadWindowOnOurConnection();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sent);
    EXPECT_NE(err.find("tumbra: ignored X error 3 "), std::string::npos) << err;  // 3: BadWindow
    EXPECT_FALSE(windowSystemLost());
}

}  // namespace

int main(int argc, char** argv) {
    const char* driver = getenv("SDL_VIDEODRIVER");
    sdlAskedFor = driver && strcmp(driver, "x11") == 0;
    prepareTestProcess();
    std::string missing;
    if (!harness::startTestServer(&server, &missing)) return 1;
    // SDL's X11 driver when asked for, else the XCB backend.
    if (sdlAskedFor) setenv("SDL_VIDEODRIVER", "x11", 1);
    else unsetenv("SDL_VIDEODRIVER");
    if (missing.empty()) smallerModeAdded = addSmallerMode();
    testing::InitGoogleTest(&argc, argv);
    if (!missing.empty()) testing::AddGlobalTestEnvironment(new harness::MissingProgram(missing));
    int result = RUN_ALL_TESTS();
    stopXvfb(&server);
    return result;
}
