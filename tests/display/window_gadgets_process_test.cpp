// The window's drag bar and depth gadget as a user meets them: the
// visualiser (the test build, whose trace shows the button messages that
// reached the program) beside tumbra-player --no-audio, on an Xvfb with
// openbox managing the windows, the pointer driven with xdotool. Run once on
// the XCB backend and once on SDL's X11 driver (the ctest suffixes .xcb and
// .sdl).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"
#include "x11_support.h"

using namespace harness;
using namespace x11_support;

namespace {

bool onSdl() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && std::string(driver) == "x11";
}

// The strip's rows and the depth gadget's columns, as the manual gives them.
constexpr int stripRows = 20, depthColumns = 24;

class VisualiserGadgets : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "openbox"); }

    // `windowManagerSettings`: openbox's rc.xml, its defaults when empty.
    void start(const std::string& screen, std::vector<std::string> options,
               const std::string& windowManagerSettings = "") {
        if (!windowManagerSettings.empty()) {
            fs::create_directories(dir / "config/openbox");
            std::ofstream(dir / "config/openbox/rc.xml") << windowManagerSettings;
        }
        // Without auto-repeat, as the visualiser's key tests have it: a key
        // must not come twice on a loaded machine.
        server = startXvfb(screen, {"-r"});
        ASSERT_GT(server.pid, 0) << "cannot start Xvfb";
        const std::string folder = dir.path.string();
        environment = {{"DISPLAY", server.display},
                       {"HOME", folder},
                       {"XDG_CONFIG_HOME", folder + "/config"},
                       {"XDG_RUNTIME_DIR", folder},
                       {"LP_NUM_THREADS", "1"},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"SDL_VIDEODRIVER", onSdl() ? std::optional<std::string>("x11") : std::nullopt}};
        windowManager = harness::start({"/usr/bin/env", "openbox"}, environment, dir / "openbox");
        ASSERT_TRUE(waitUntil([&] { return windowManagerRunning(server.display); }, 10)) << readFile(windowManager.err);
        player = harness::start({TUMBRA_PLAYER, "--no-audio"}, environment, dir / "player");
        ASSERT_TRUE(playerListens(folder)) << readFile(player.err);
        Environment visualiserEnvironment = environment;
        visualiserEnvironment["TUMBRA_TRACE"] = trace.string();
        options.insert(options.begin(), TUMBRA_TESTBUILD);
        visualiser = harness::start(options, visualiserEnvironment, dir / "visualiser");
    }

    void TearDown() override {
        visualiser.kill();
        if (player.pid > 0) {
            kill(player.pid, SIGINT);
            player.wait(3);
        }
        windowManager.kill();
        stopXvfb(&server);
    }

    // Everything stopped, for the next case to start anew.
    void restart() {
        TearDown();
        fs::remove(trace);
        fs::remove_all(dir / "config");
        visualiser = Child{};
        player = Child{};
        windowManager = Child{};
    }

    // The visualiser's window once the window manager holds it and `wanted`
    // is true of it; id 0 when that does not come within 15 s.
    template <typename Wanted>
    XWindow windowWhen(Wanted wanted) {
        XWindow found;
        waitUntil(
            [&] {
                std::vector<XWindow> all = windowsNamed(server.display, "Tumbra");
                if (all.size() == 1 && all[0].framed && wanted(all[0])) found = all[0];
                return found.id != 0;
            },
            15);
        return found;
    }
    XWindow windowAt(int x, int y) {
        return windowWhen([&](const XWindow& w) { return w.x == x && w.y == y; });
    }

    // Each step apart, as a hand would (the program sees the pointer arrive
    // before it presses).
    void xdotool(const std::string& steps) {
        const std::string command = "DISPLAY=" + server.display + " xdotool " + steps;
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    void drag(int fromX, int fromY, int toX, int toY) {
        xdotool("mousemove " + std::to_string(fromX) + " " + std::to_string(fromY) +
                " sleep 0.3 mousedown 1 sleep 0.2" + " mousemove " + std::to_string((fromX + toX) / 2) + " " +
                std::to_string((fromY + toY) / 2) + " sleep 0.2 mousemove " + std::to_string(toX) + " " +
                std::to_string(toY) + " sleep 0.3 mouseup 1");
    }
    void click(int x, int y) {
        xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.3 click 1 sleep 0.2");
    }

    // The button messages the program was given.
    std::vector<std::string> buttonMessages() { return traceLines(lines(readFile(trace)), {"IDCMP_MOUSEBUTTONS"}); }

    TempDir dir{"gadgets"};
    fs::path trace = dir / "trace";
    XServer server;
    Environment environment;
    Child windowManager, player, visualiser;
};

const std::vector<std::string> viewDrag = {"IDCMP_MOUSEBUTTONS 0x68", "IDCMP_MOUSEBUTTONS 0xE8"};

TEST_F(VisualiserGadgets, ADragOnTheDragBarMovesTheWindowAndStartsNoDragOfTheView) {
    start("1024x768x24", {"-l", "100", "-t", "100", "-w", "320", "-h", "240"});
    ASSERT_NE(windowAt(100, 100).id, 0u) << readFile(visualiser.err);

    drag(150, 110, 300, 300);
    EXPECT_NE(windowAt(250, 290).id, 0u) << "the window follows the pointer, by the window manager";
    // The depth gadget's neighbour: the drag bar's last column.
    drag(250 + 320 - depthColumns - 1, 290 + stripRows - 1, 250 + 320 - depthColumns + 39, 290 + stripRows + 29);
    EXPECT_NE(windowAt(290, 320).id, 0u);
    EXPECT_EQ(buttonMessages(), std::vector<std::string>{}) << "a press on the drag bar is the drag bar's";

    // Below the strip the same drag is the view's, and the window stays.
    drag(300, 320 + stripRows + 10, 400, 420);
    ASSERT_TRUE(waitUntil([&] { return buttonMessages().size() == 2; }, 5));
    EXPECT_EQ(buttonMessages(), viewDrag);
    EXPECT_NE(windowAt(290, 320).id, 0u);
}

// Under openbox's defaults a click on a window raises it before the press
// reaches the program; without that, only the gadget restacks.
TEST_F(VisualiserGadgets, TheDepthGadgetBringsACoveredWindowToTheFrontAndSendsItBackAgain) {
    struct Case {
        const char* what;
        std::string settings;
    };
    const Case cases[] = {
        {"openbox's defaults: a click raises", ""},
        {"a click only focuses",
         "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><mouse><context name=\"Client\">"
         "<mousebind button=\"Left\" action=\"Press\"><action name=\"Focus\"/></mousebind>"
         "</context></mouse></openbox_config>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start("1024x768x24", {"-l", "100", "-t", "100", "-w", "320", "-h", "240"}, c.settings);
        ASSERT_NE(windowAt(100, 100).id, 0u) << readFile(visualiser.err);
        // Over the window's middle, clear of its strip.
        ASSERT_NE(openOtherWindow(server.display, "other", 150, 150, 200, 150), 0u);
        auto stacking = [&](bool ahead) {
            return waitUntil(
                [&] {
                    std::vector<XWindow> ours = windowsNamed(server.display, "Tumbra");
                    std::vector<XWindow> other = windowsNamed(server.display, "other");
                    return ours.size() == 1 && other.size() == 1 &&
                           (ours[0].stackingIndex > other[0].stackingIndex) == ahead;
                },
                10);
        };
        ASSERT_TRUE(stacking(false)) << "the other window opens over the visualiser";
        // The keyboard back to the visualiser, without raising it: SDL drops
        // a click that gives its window the focus.
        xdotool("windowfocus " + std::to_string(windowAt(100, 100).id) + " sleep 0.2");

        const int gadgetX = 100 + 320 - depthColumns / 2, gadgetY = 100 + stripRows / 2;
        click(gadgetX, gadgetY);
        EXPECT_TRUE(stacking(true)) << "to the front";
        // SDL can raise a window but not lower one.
        if (!onSdl()) {
            click(gadgetX, gadgetY);
            EXPECT_TRUE(stacking(false)) << "to the back";
            click(gadgetX, gadgetY);
            EXPECT_TRUE(stacking(true)) << "to the front again";
        }
        EXPECT_EQ(buttonMessages(), std::vector<std::string>{}) << "a press on the depth gadget is the gadget's";
        EXPECT_NE(windowAt(100, 100).id, 0u) << "and moves nothing";
        restart();
    }
}

// A backdrop and a full-screen window have neither gadget: a drag across
// their top rows is the view's, and moves nothing.
TEST_F(VisualiserGadgets, TheBackdropAndFullScreenHaveNoStripAndTheirTopRowsDragTheView) {
    struct Case {
        const char* what;
        const char* screen;
        std::vector<std::string> options;
        const char* keys;  // typed once the window shows
        int x, y;          // where it stands
    };
    const Case cases[] = {
        {"a backdrop", "1024x768x24", {"-back", "-l", "100", "-t", "100", "-w", "320", "-h", "240"}, "", 100, 100},
        // The server's one mode is the size asked for, so full screen has it.
        {"full screen", "640x480x24", {"-w", "640", "-h", "480"}, "Tab", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.screen, c.options);
        ASSERT_NE(windowAt(c.x, c.y).id, 0u) << readFile(visualiser.err);
        if (*c.keys) {
            xdotool(std::string("mousemove 300 300 key ") + c.keys);
            ASSERT_NE(windowWhen([](const XWindow& w) { return w.fullscreen && w.x == 0 && w.width == 640; }).id, 0u);
        }
        drag(c.x + 50, c.y + 5, c.x + 200, c.y + 150);
        ASSERT_TRUE(waitUntil([&] { return buttonMessages().size() == 2; }, 5));
        EXPECT_EQ(buttonMessages(), viewDrag);
        EXPECT_NE(windowAt(c.x, c.y).id, 0u) << "the window stays where it is";
        restart();
    }
}

}  // namespace
