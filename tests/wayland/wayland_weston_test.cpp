// The Wayland backend on a compositor without wlroots' layer shell: a
// weston of the test's own (headless, its desktop shell), as GNOME is for
// the program. There a backdrop is a plain toplevel among the windows, not
// a background surface, stderr says why once, and it shows its frames
// (weston's screenshooter reads them back) from plain and display memory.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/graphics/graphics.h"
#include "platform/wayland/wayland_window_system.h"
#include "platform/window_system.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"
#include "tests/support/weston.h"
#include "tests/wayland/compositor_tests.h"

namespace {

using namespace compositor_tests;

harness::Weston* weston = nullptr;

// The view of the toplevel titled `title`; width 0 when weston shows none.
harness::WestonView toplevelTitled(const std::string& title) {
    harness::WestonView found;
    harness::waitUntil(
        [&] {
            for (const harness::WestonView& v : weston->views())
                if (v.role == "xdg_toplevel" && v.description.find("'" + title + "'") != std::string::npos) found = v;
            return found.width > 0;
        },
        5);
    return found;
}

// What the program writes to stderr while `body` runs.
template <typename Body>
std::string stderrOf(Body body) {
    harness::TempDir folder("stderr");
    const std::string path = (folder / "err").string();
    std::fflush(stderr);
    const int saved = dup(2);
    if (!std::freopen(path.c_str(), "w", stderr)) return "(stderr could not be captured)";
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return harness::readFile(path);
}

// The one-time line is the process's: this is the only test that opens a
// backdrop here.
TEST(WaylandWithoutLayerShell, ABackdropIsAPlainWindowThatShowsItsFramesAndStderrSaysWhyOnce) {
    std::string reason;
    ASSERT_TRUE(windowSystemStart(WindowSystemUse::Windows, &reason)) << reason;
    ASSERT_NE(wayland_backend::display, nullptr) << "the Wayland backend has the display";
    EXPECT_EQ(wayland_backend::layerShell, nullptr) << "weston offers no layer shell";
    ASSERT_TRUE(windowSystemStartEvents());

    constexpr int width = 200, height = 150;
    std::deque<WindowSystemWindow> records;
    auto openBackdrop = [&](const char* title) { return openWindow(records, title, width, height, true, 100, 80); };
    WindowSystemWindow* backdrop = nullptr;
    WindowSystemWindow* second = nullptr;
    const std::string said = stderrOf([&] {
        backdrop = openBackdrop("backdrop");
        second = openBackdrop("second backdrop");
    });
    ASSERT_NE(backdrop, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string why = "offers no background layer (zwlr_layer_shell_v1); the backdrop is a plain window";
    const size_t first = said.find(why);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(why, first + 1), std::string::npos) << "said once: " << said;
    windowSystemCloseWindow(second);

    // Frames from plain memory, then from display memory, each shown as it is.
    const struct {
        const char* name;
        ULONG flags;
    } cases[] = {{"plain memory", 0}, {"display memory", BMF_DISPLAYABLE}};
    int frameNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 2; ++i) {
            BitMap* frame = patternBitMap(width, height, c.flags, ++frameNumber);
            EXPECT_EQ(frame->DisplayMemory != nullptr, c.flags != 0);
            harness::WestonView view;
            std::vector<uint32_t> shot;
            harness::waitUntil(
                [&] {
                    presentAfterEvents(backdrop, frame, {0, 0, 0, 0, width, height});
                    view = toplevelTitled("backdrop");
                    shot = weston->screenshot(view.x, view.y, width, height);
                    return equalsBitMap(shot, frame);
                },
                10);
            EXPECT_TRUE(equalsBitMap(shot, frame)) << "the screenshot is frame " << frameNumber;
            EXPECT_EQ(view.layer, harness::westonWindowLayer) << "a toplevel among the windows";
            EXPECT_EQ(view.width, width);
            EXPECT_EQ(view.height, height);
            FreeBitMap(frame);
        }
    }
    for (const harness::WestonView& v : weston->views()) {
        if (v.layer != harness::westonBackgroundLayer) continue;
        EXPECT_EQ(v.role, "(null)") << "only the shell's own background there: " << v.description;
    }

    windowSystemCloseWindow(backdrop);
    windowSystemStopEvents();
    windowSystemStop();
}

}  // namespace

int main(int argc, char** argv) { return compositor_tests::runTestsOn(weston, argc, argv); }
