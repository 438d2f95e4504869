// The requester's box on X, with the real visualiser (test build): no box
// and no process outlives the program when a stop meets the box at any
// moment of its setting up or showing, a box answers its keys, and its text
// and button label read on every depth an X server offers.
//
// The stops are spread over the time it takes the box to appear, in
// several lanes at once, each with an Xvfb, a runtime folder and a host of
// its own. Every run marks its processes by a trace path of its own in
// their environment, so that anything left of a run (a box's child process)
// is found by that mark.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

// After gtest, whose names Xlib's macros (None, Bool) would take.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using harness::Environment;

constexpr int lanes = 4;
constexpr int runsPerLane = 25;  // 100 runs of each case

// The ids of the windows titled as the requester on the lane's server.
std::vector<Window> boxes(const harness::Xvfb& xvfb, const fs::path& stem) {
    harness::run({"/usr/bin/xwininfo", "-root", "-tree"}, xvfb.environment(), stem, 10);
    std::vector<Window> ids;
    for (const std::string& line : harness::readLines(stem.string() + ".out"))
        if (line.find("\"AmigaAMP Plugin\"") != std::string::npos) ids.push_back(std::stoul(line, nullptr, 16));
    return ids;
}

struct Lane {
    harness::TempDir dir{"requester"};
    fs::path runtime = dir / "runtime";
    fs::path hostLog = dir / "host.log";
    harness::Xvfb xvfb;
    harness::Child host;
    harness::Player player;
    harness::Child accepted;  // the visualiser that holds the player's place
    std::vector<std::string> faults;

    Lane() {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    ~Lane() {
        accepted.kill();
        host.kill();
        player.process.kill();
    }
    fs::path trace(int run) const { return dir / ("run" + std::to_string(run) + ".trace"); }
    Environment env(int run, bool onX) const {
        Environment e{{"XDG_RUNTIME_DIR", runtime.string()},
                      {"TUMBRA_TRACE", trace(run).string()},
                      {"TUMBRA_FAULTS", std::nullopt},
                      {"TUMBRA_DELAYS", std::nullopt},
                      {"SDL_AUDIODRIVER", "dummy"}};
        if (onX) {
            for (const auto& [k, v] : xvfb.environment()) e[k] = v;
        } else {
            e["SDL_VIDEODRIVER"] = "offscreen";
            e["DISPLAY"] = std::nullopt;
            e["WAYLAND_DISPLAY"] = std::nullopt;
        }
        return e;
    }
    harness::Child visualiser(int run, bool onX = true) const {
        return harness::start({TUMBRA_TESTBUILD}, env(run, onX), dir / ("run" + std::to_string(run)));
    }
    long registrations() const {
        const auto lines = harness::readLines(hostLog);
        return std::count(lines.begin(), lines.end(), "registration");
    }
    // After the run's visualiser was asked to stop: it ends with status 0,
    // and neither a box on the screen nor a process of the run is left.
    void expectNothingLeft(harness::Child& v, int run, int stopSignal = 0) {
        const std::string what = "run " + std::to_string(run) + ": ";
        if (!v.wait(10)) faults.push_back(what + "still running 10 s after the stop");
        // A stop before the program has its handlers ends it by the signal.
        else if (!v.exitedWith(0) && !(WIFSIGNALED(v.status) && WTERMSIG(v.status) == stopSignal))
            faults.push_back(what + v.describe() + "\n" + v.errors());
        v.kill();
        const fs::path stem = dir / "windows";
        if (!harness::waitUntil([&] { return boxes(xvfb, stem).empty(); }, 2))
            faults.push_back(what + "a requester box stayed on the screen");
        const auto left = harness::processesWith("TUMBRA_TRACE=" + trace(run).string());
        if (!left.empty()) faults.push_back(what + std::to_string(left.size()) + " process(es) of the run left");
        // Kept from the next runs: what is left goes now.
        for (pid_t pid : left) kill(pid, SIGKILL);
        harness::waitUntil([&] { return boxes(xvfb, stem).empty(); }, 5);
    }
};

// Runs `body` on `lanes` lanes at once; each lane's faults, then all of them.
template <class Prepare, class Body>
void inLanes(Prepare prepare, Body body) {
    std::vector<std::unique_ptr<Lane>> all;
    for (int i = 0; i < lanes; ++i) {
        all.push_back(std::make_unique<Lane>());
        ASSERT_TRUE(all.back()->xvfb.start(all.back()->dir.path, "1024x768x24")) << "Xvfb did not start";
        ASSERT_TRUE(prepare(*all.back()));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < lanes; ++i)
        threads.emplace_back([&, i] {
            for (int run = 0; run < runsPerLane; ++run) body(*all[size_t(i)], run, i * runsPerLane + run);
        });
    for (auto& t : threads) t.join();
    size_t shown = 0;
    for (const auto& lane : all)
        for (const std::string& fault : lane->faults)
            if (shown++ < 10) ADD_FAILURE() << fault;
    EXPECT_EQ(shown, 0u) << "runs that left something behind, of " << lanes * runsPerLane;
}

// The stop of each run lands at its own moment in [0, span) ms.
int delayOf(int index, int spanMs) { return (index * 37 % 100) * spanMs / 100; }

}  // namespace

// A host that never answers the registration, then Escape: the stop ends the
// wait and meets the "rejected" requester as it is being set up.
TEST(RequesterBox, EscapeWhileAHostIsSilentLeavesNoBox) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xwininfo");
    inLanes(
        [](Lane& lane) {
            lane.host = harness::start({TUMBRA_TEST_HOST, "--silent-register", "--log", lane.hostLog.string()},
                                       {{"XDG_RUNTIME_DIR", lane.runtime.string()}}, lane.dir / "host");
            return harness::waitUntil([&] { return fs::exists(harness::portSocket(lane.runtime)); }, 10);
        },
        [](Lane& lane, int run, int index) {
            const long before = lane.registrations();
            harness::Child v = lane.visualiser(run);
            harness::waitUntil([&] { return lane.registrations() > before || !v.running(); }, 30);
            usleep(useconds_t(delayOf(index, 300)) * 1000);
            lane.xvfb.xdotool({"mousemove", "200", "200", "key", "Escape"});
            lane.expectNothingLeft(v, run);
        });
}

// A second visualiser, rejected by the player, and Ctrl-C within 1.2 s of
// its start: before, during and after its requester appears.
TEST(RequesterBox, CtrlCOnARejectedSecondVisualiserLeavesNoBox) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xwininfo");
    inLanes(
        [](Lane& lane) {
            if (!lane.player.start(TUMBRA_PLAYER, lane.runtime, lane.dir / "player")) return false;
            lane.accepted = lane.visualiser(-1, false);
            return harness::waitUntil(
                [&] {
                    const auto v = lane.player.verdicts();
                    return std::find(v.begin(), v.end(), "accepted") != v.end();
                },
                30);
        },
        [](Lane& lane, int run, int index) {
            harness::Child v = lane.visualiser(run);
            usleep(useconds_t(delayOf(index, 1200)) * 1000);
            v.signal(SIGINT);
            lane.expectNothingLeft(v, run, SIGINT);
        });
}

// The box answers Return (its first button) and Escape (its last); the
// program then goes on and ends by itself.
TEST(RequesterBox, ReturnAndEscapeAnswerIt) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool", "xwininfo");
    for (const char* key : {"Return", "Escape", "KP_Enter"}) {
        SCOPED_TRACE(key);
        Lane lane;
        ASSERT_TRUE(lane.xvfb.start(lane.dir.path, "1024x768x24"));
        harness::Child v = lane.visualiser(0);
        ASSERT_TRUE(harness::waitUntil([&] { return !boxes(lane.xvfb, lane.dir / "windows").empty(); }, 30))
            << v.errors();
        ASSERT_EQ(lane.xvfb.xdotool({"key", key}), 0);
        ASSERT_TRUE(v.wait(10)) << "the box did not take the key";
        EXPECT_TRUE(v.exitedWith(0)) << v.describe() << "\n" << v.errors();
        EXPECT_EQ(v.errors().find("no message box"), std::string::npos) << v.errors();
    }
}

namespace {

// The share of a window's pixels that are light and dark, in the rectangle
// given as fractions of its size; false when it cannot be read.
struct Shares {
    double light = 0, dark = 0;
};
bool shares(const std::string& display, Window window, double x0, double y0, double x1, double y1, Shares* out) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XWindowAttributes attributes;
    bool read = false;
    if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable) {
        const int left = int(x0 * attributes.width), top = int(y0 * attributes.height);
        const int width = int((x1 - x0) * attributes.width), height = int((y1 - y0) * attributes.height);
        if (XImage* image = XGetImage(d, window, left, top, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
            std::map<unsigned long, long> counts;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) ++counts[XGetPixel(image, x, y)];
            XDestroyImage(image);
            // The colormap says what each pixel shows, on any visual class.
            std::vector<XColor> colors;
            for (const auto& [pixel, n] : counts) colors.push_back(XColor{pixel, 0, 0, 0, 0, 0});
            XQueryColors(d, attributes.colormap, colors.data(), int(colors.size()));
            const double all = double(width) * height;
            for (const XColor& c : colors) {
                const double luma = (0.299 * c.red + 0.587 * c.green + 0.114 * c.blue) / 65535.0;
                const double share = double(counts[c.pixel]) / all;
                if (luma > 0.6) out->light += share;
                if (luma < 0.3) out->dark += share;
            }
            read = true;
        }
    }
    XCloseDisplay(d);
    return read;
}

}  // namespace

// Light and dark both, in the box and on its button (a label, a face), on
// servers of depth 15, 16, 24 and 30. A depth-8 server has no visual the
// visualiser can draw in: intuition does not open there, so no requester
// is shown and the reason is on stderr instead (XServerProcess tests it).
TEST(RequesterBox, ItReadsOnEveryDepth) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xwininfo");
    for (const char* screen : {"640x480x15", "640x480x16", "640x480x24", "640x480x30"}) {
        SCOPED_TRACE(screen);
        Lane lane;
        ASSERT_TRUE(lane.xvfb.start(lane.dir.path, screen)) << "Xvfb did not start";
        harness::Child v = lane.visualiser(0);
        std::vector<Window> ids;
        ASSERT_TRUE(harness::waitUntil([&] { return !(ids = boxes(lane.xvfb, lane.dir / "windows")).empty(); }, 30))
            << v.errors();
        // The whole box, and the middle of its lower part, where its one
        // button is: the label's strokes stand out from the face.
        Shares box, button;
        const bool readable = harness::waitUntil(
            [&] {
                box = button = Shares{};
                return shares(lane.xvfb.display, ids.front(), 0, 0, 1, 1, &box) &&
                       shares(lane.xvfb.display, ids.front(), 0.4, 0.55, 0.6, 0.85, &button) && box.light > 0.03 &&
                       box.dark > 0.03 && button.light > 0.03 && button.dark > 0.03;
            },
            5);
        EXPECT_TRUE(readable) << "box: light " << box.light << ", dark " << box.dark << "; button: light "
                              << button.light << ", dark " << button.dark;
    }
}
