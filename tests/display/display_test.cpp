// openDisplay, closeDisplay and startDisplay on the offscreen driver: the
// full-screen clamp and depth rule, the window mode, every failure row
// (through the fault plan, in a probe process) and the mode-switch cycle.
#include <cstring>

#include "display/display.h"
#include "platform/cybergraphics/cybergraphics.h"
#include "platform/intuition/intuition_private.h"
#include "platform/sdl/sdl_window_system.h"
#include "platform/window_system_backends.h"
#include "startup/launch_options.h"
#include "startup/startup.h"
#include "test_support.h"

using namespace test_support;

namespace {

// What the window shows, as 0x00RRGGBB words read from its SDL surface.
std::vector<ULONG> windowPixels(Window* w, int width, int height) {
    // The surface belongs to the SDL window reached through wd_Private, so it is read here and not
    // freed.
    SDL_Surface* surface = SDL_GetWindowSurface(
        sdl_backend::sdlOf(&static_cast<WindowPrivate*>(w->wd_Private)->system));
    std::vector<ULONG> out(size_t(width) * height);
    // An empty result stands for failure, which the caller's size check catches. Without this
    // test, a surface smaller than the asked rectangle would be read past its end.
    if (!surface || surface->w < width || surface->h < height) return {};
    // Converts from whatever format the surface has. The output pitch of width * 4 packs the rows
    // without padding, so pixel (x, y) lies at y * width + x. The top byte is alpha, so compare
    // only the low 24 bits.
    SDL_ConvertPixels(width, height, surface->format->format, surface->pixels, surface->pitch, SDL_PIXELFORMAT_ARGB8888,
                      out.data(), width * 4);
    return out;
}

// The libraries stay open for the whole suite, while the launch options are reset before each test
// because openDisplay writes the opened size back into them. TearDown also runs after a failed
// ASSERT, so no display leaks into the next test; closing one that is already closed does nothing.
class OpenDisplay : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(openLibraries(), 0); }
    static void TearDownTestSuite() { closeLibraries(); }
    void SetUp() override { setDefaultLaunchOptions(); }
    void TearDown() override { closeDisplay(); }
};

// The size asked for and the size expected to open.
struct ClampCase {
    LONG width, height, openedWidth, openedHeight;
};

// The bound is 1280 for both sides, and each side is judged alone: 1281 x 1024 opens as 320 x
// 1024, and 1024 x 1281 as 1024 x 240. A side over the bound falls back to 320 or 240 rather than
// to 1280. Compared unsigned, -5 is a huge number, so it takes the fallback too.
TEST_F(OpenDisplay, FullScreenClampsEachSideAboveTheBoundUnsigned) {
    const ClampCase cases[] = {
        {1280, 1024, 1280, 1024}, {1281, 1024, 320, 1024}, {1024, 1281, 1024, 240},
        {1280, 1280, 1280, 1280}, {-5, 480, 320, 480},     {640, -1, 640, 240},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ASSERT_EQ(openDisplay(c.width, c.height, 1), 0);
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->Width, c.openedWidth);
        EXPECT_EQ(screen->Height, c.openedHeight);
        EXPECT_EQ(renderBitMap->Width, ULONG(c.openedWidth));
        EXPECT_EQ(renderBitMap->Rows, c.openedHeight);
        EXPECT_EQ(launchOptions.displayWidth, c.openedWidth);
        EXPECT_EQ(launchOptions.displayHeight, c.openedHeight);
        // Each case has to open from a closed display; TearDown covers only the last one.
        closeDisplay();
    }
}

TEST(CustomScreenDepth, ModesOutsideSixteenToThirtyTwoBitsGiveSixteen) {
    // Pairs of mode depth and expected screen depth, with 15 and 33 just outside the accepted
    // range.
    const std::pair<ULONG, ULONG> cases[] = {{8, 16}, {15, 16}, {16, 16}, {24, 24}, {32, 32}, {0, 16}, {33, 16}};
    for (auto [mode, depth] : cases) EXPECT_EQ(customScreenDepth(mode), depth) << mode;
}

TEST_F(OpenDisplay, CustomScreenTakesItsDepthFromThePublicModeAndTheBitMapFromThePublicBitMap) {
    // The reference depths are read before openDisplay, and the lock is given back first, so the
    // test holds none while the display opens.
    Screen* pub = LockPubScreen(nullptr);
    ASSERT_NE(pub, nullptr);
    const ULONG modeDepth = GetCyberIDAttr(CYBRIDATTR_DEPTH, GetVPModeID(&pub->ViewPort));
    const UBYTE publicBitMapDepth = pub->RastPort.BitMap->Depth;
    UnlockPubScreen(nullptr, pub);

    ASSERT_EQ(openDisplay(640, 480, 1), 0);
    // The two depths have different sources and may differ: the screen's follows the public mode
    // through customScreenDepth, the render bitmap's copies the public screen's bitmap.
    EXPECT_EQ(screen->RastPort.BitMap->Depth, customScreenDepth(modeDepth));
    EXPECT_EQ(renderBitMap->Depth, publicBitMapDepth);
    EXPECT_EQ(window->WScreen, screen);
}

TEST_F(OpenDisplay, WindowModeIsNeverClampedAndOpensAtTheLaunchPosition) {
    // Set after SetUp's defaults and before the open, which reads them.
    launchOptions.windowLeft = 100;
    launchOptions.windowTop = 50;
    // Both sides are over the full-screen bound of 1280 and would come out as 320 x 240 there.
    ASSERT_EQ(openDisplay(2000, 1500, 0), 0);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(window->Width, 2000);
    EXPECT_EQ(window->Height, 1500);
    EXPECT_EQ(window->LeftEdge, 100);
    EXPECT_EQ(window->TopEdge, 50);
    EXPECT_EQ(renderBitMap->Width, 2000u);
    EXPECT_EQ(launchOptions.displayWidth, 2000);
    EXPECT_EQ(launchOptions.displayHeight, 1500);
}

TEST_F(OpenDisplay, StartDisplayTakesTheWindowSignalAndMakesTheFixedSettings) {
    // startDisplay gives 1 for success, where openDisplay gives 0.
    ASSERT_EQ(startDisplay(), 1);
    // mp_SigBit is a bit number and the mask has that bit alone set: bit 5 would give 32.
    EXPECT_EQ(windowSignalMask, 1u << window->UserPort->mp_SigBit);
    // Zero is none of the expected values, so a query that writes nothing fails the test.
    GLint face = 0, parameter = 0, blendSource = 0, blendDestination = 0;
    glGetIntegerv(GL_COLOR_MATERIAL_FACE, &face);
    glGetIntegerv(GL_COLOR_MATERIAL_PARAMETER, &parameter);
    glGetIntegerv(GL_BLEND_SRC, &blendSource);
    glGetIntegerv(GL_BLEND_DST, &blendDestination);
    EXPECT_EQ(face, GL_FRONT);
    EXPECT_EQ(parameter, GL_DIFFUSE);
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    EXPECT_EQ(blendSource, GL_SRC_ALPHA);
    EXPECT_EQ(blendDestination, GL_ONE_MINUS_SRC_ALPHA);
}

TEST_F(OpenDisplay, AFrameCopiedIntoTheWindowIsTheBitMapClippedToBothSidesUnderItsGadgetStrip) {
    ASSERT_EQ(openDisplay(64, 48, 0), 0);
    for (ULONG y = 0; y < renderBitMap->Rows; ++y)
        for (ULONG x = 0; x < renderBitMap->Width; ++x) {
            // Gives each position its own colour, so a shifted or swapped row or column shows. At
            // x = 10, y = 3: red 40, green 15, blue 10 ^ 3 = 9, hence 0xFF280F09. The largest
            // values, 252 and 235, still fit their bytes.
            const ULONG pixel = 0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | ((x ^ y) & 0xFF);
            memcpy(renderBitMap->Pixels + y * renderBitMap->Stride + x * 4, &pixel, 4);
        }
    // Larger than the bitmap and the window: only what exists is copied.
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, 4000, 4000, 0xC0);
    std::vector<ULONG> shown = windowPixels(window, 64, 48);
    ASSERT_EQ(shown.size(), 64u * 48u);
    // Under the gadget strip across the window's top (the drag bar, and the
    // depth gadget at its right-hand end).
    const WindowSystemWindow* system = &static_cast<WindowPrivate*>(window->wd_Private)->system;
    // The loop below splits the rows at gadgetStripHeight, so the window's strip must really be
    // that high.
    ASSERT_EQ(system->gadgets.height, gadgetStripHeight);
    const BitMap strip = gadgetStripBitMap(system);
    ASSERT_EQ(strip.Width, 64u);
    for (ULONG y = 0; y < 48; ++y)
        for (ULONG x = 0; x < 64; ++x) {
            ULONG expected;
            // The strip covers the bitmap's top rows and does not push them down: below it, window
            // row y still shows bitmap row y.
            if (y < ULONG(gadgetStripHeight)) memcpy(&expected, strip.Pixels + y * strip.Stride + x * 4, 4);
            else memcpy(&expected, renderBitMap->Pixels + y * renderBitMap->Stride + x * 4, 4);
            ASSERT_EQ(shown[y * 64 + x] & 0xFFFFFF, expected & 0xFFFFFF) << x << "," << y;
        }
}

// ---- failure rows, each in a probe process with its fault planned ----

struct FailureRow {
    const char* name;
    // The call that is made to fail, handed to the probe as its fault plan.
    const char* faults;
    const char* mode;  // "open" or "start"
    // Used only by the "open" rows; "start" takes no arguments.
    int fullscreen;
    const char* console;      // everything on stdout
    // In the order they must appear; unused places are null and end the list.
    const char* released[4];  // trace lines expected between opening and the probe's first mark
    const char* neverOpened;  // a trace line that must not appear before the mark
};

// The text after the 7 characters of "state: ", or empty when the probe reported nothing, which
// then fails the comparison.
std::string displayState(const ProbeRun& run) {
    for (const std::string& line : lines(run.errors))
        if (line.rfind("state: ", 0) == 0) return line.substr(7);
    return "";
}

// The trace before the mark, without the mark itself; the whole trace when the mark is missing.
std::vector<std::string> until(const std::vector<std::string>& trace, const std::string& mark) {
    long at = indexOf(trace, "== " + mark);
    return std::vector<std::string>(trace.begin(), at < 0 ? trace.end() : trace.begin() + at);
}

TEST(DisplayFailureRows, EachPrintsItsLineAndReleasesWhatItAcquired) {
    // clang-format off
    const FailureRow rows[] = {
        {"no GL context", "tglCreateContext", "open", 0, "Cannot initialize GL!\n", {}, "LockPubScreen"},
        {"no public screen", "LockPubScreen", "open", 0, "Cannot find pub screen!\n", {}, "OpenWindowTagList"},
        {"no custom screen", "OpenScreenTagList", "open", 1, "", {"UnlockPubScreen"}, "OpenWindowTagList"},
        {"no full-screen window", "OpenWindowTagList", "open", 1, "", {"CloseScreen", "UnlockPubScreen"},
         "AllocBitMap"},
        {"no window", "OpenWindowTagList", "open", 0, "", {"UnlockPubScreen"}, "OpenScreenTagList"},
        {"no bitmap", "AllocBitMap", "open", 1, "Cannot allocate memory for bitmap!\n",
         {"CloseWindow", "CloseScreen", "UnlockPubScreen"}, "tglAttachBitMap"},
        {"no attachment", "tglAttachBitMap", "open", 0, "Cannot create context!\n",
         {"FreeBitMap", "CloseWindow", "UnlockPubScreen"}, "CloseScreen"},
        {"start-up, no window", "OpenWindowTagList", "start", 0, "Cannot open any window\n", {"UnlockPubScreen"},
         "AllocBitMap"},
        {"start-up, no GL", "tglCreateContext", "start", 0, "Cannot initialize GL!\nCannot open any window\n", {},
         "LockPubScreen"},
    };
    // clang-format on
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {row.mode};
        // The probe accepts "open" only with exactly these three numbers and otherwise exits with
        // 2.
        if (std::string(row.mode) == "open") args = {"open", "640", "480", std::to_string(row.fullscreen)};
        ProbeRun run = runProbe(DISPLAY_PROBE, args, row.faults);
        // A failed open still ends the probe with status 0, as its result travels in the state
        // line.
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.console, row.console);
        // A failed open keeps the GL context, unless creating it was what failed; closeDisplay
        // destroys it later.
        const bool glHeld = std::string(row.faults) != "tglCreateContext";
        EXPECT_EQ(displayState(run), std::string("result=") + (std::string(row.mode) == "open" ? "-1" : "0") +
                                         " glContext=" + (glHeld ? "1" : "0") +
                                         " screen=0 window=0 renderBitMap=0 size=640x480");
        const std::vector<std::string> opening = until(run.trace, "opened");
        // Releases are looked for only after this mark, so calls made while opening the libraries
        // do not count.
        long from = indexOf(opening, "== libraries open");
        for (const char* line : row.released) {
            if (!line) break;
            long at = indexOf(opening, line, from);
            EXPECT_GE(at, 0) << "released: " << line;
            // The next search starts here, which makes the order of the releases part of the
            // check: window, then screen, then lock.
            from = at;
        }
        EXPECT_EQ(indexOf(opening, row.neverOpened), -1) << row.neverOpened;
        // The lock is dropped exactly as often as it was taken.
        EXPECT_EQ(countLines(opening, "LockPubScreen"), countLines(opening, "UnlockPubScreen"));
        // What is left is the context alone, and the second close releases nothing.
        const std::vector<std::string> afterClose = until(run.trace, "closed");
        long closedAt = indexOf(run.trace, "== closed");
        long againAt = indexOf(run.trace, "== closed again");
        ASSERT_GE(closedAt, 0);
        // Neighbouring marks mean that no traced call came between them.
        EXPECT_EQ(againAt, closedAt + 1) << "the second closeDisplay released something";
        EXPECT_EQ(countLines(afterClose, "tglDestroyContext"), glHeld ? 1 : 0);
        // Counted from the probe's start through its first close, so a handle released by the
        // failed open is not released again by closeDisplay.
        EXPECT_EQ(countLines(afterClose, "CloseWindow"), countLines(afterClose, "OpenWindowTagList"));
        EXPECT_EQ(countLines(afterClose, "CloseScreen"), countLines(afterClose, "OpenScreenTagList"));
    }
}

TEST(DisplayCycle, WindowFullScreenWindowCloseReleasesTheCustomScreenOnce) {
    ProbeRun run = runProbe(DISPLAY_PROBE, {"cycle"}, "");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.console, "");
    // The probe reports after closing, hence no handles. Its result is the three opens' results
    // ORed together, so 0 means that all of them succeeded.
    EXPECT_EQ(displayState(run), "result=0 glContext=0 screen=0 window=0 renderBitMap=0 size=640x480");
    // Only the middle of the three opens is full screen, while each opens a window.
    EXPECT_EQ(countLines(run.trace, "OpenScreenTagList"), 1);
    EXPECT_EQ(countLines(run.trace, "CloseScreen"), 1);
    EXPECT_EQ(countLines(run.trace, "OpenWindowTagList"), 3);
    EXPECT_EQ(countLines(run.trace, "CloseWindow"), 3);
    // Only the balance is checked, not how many contexts the cycle makes.
    EXPECT_EQ(countLines(run.trace, "tglCreateContext"), countLines(run.trace, "tglDestroyContext"));
    EXPECT_EQ(indexOf(run.trace, "== closed again"), indexOf(run.trace, "== closed") + 1);
}

}  // namespace
