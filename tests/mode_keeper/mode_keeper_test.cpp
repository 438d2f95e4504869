// Full screen in a mode of its own, then the visualiser dies: SIGKILL,
// SIGSEGV and SIGABRT, on the XCB backend and on SDL's X11 driver. The
// desktop's mode must come back (the mode keeper sets it), and nothing of
// the run may stay. A stop the visualiser hears gives the mode back itself,
// and the keeper then ends without a word.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"
#include "tests/support/xorg.h"

namespace {

namespace fs = std::filesystem;

// The mode the server's first CRTC shows now ("640x480"), as xrandr says.
std::string currentMode(const std::string& display, const fs::path& stem) {
    harness::run({"/usr/bin/xrandr", "--current"}, {{"DISPLAY", display}}, stem, 10);
    for (const std::string& line : harness::readLines(stem.string() + ".out"))
        if (line.find('*') != std::string::npos) {
            const size_t start = line.find_first_not_of(' ');
            return line.substr(start, line.find(' ', start) - start);
        }
    return "";
}

struct Case {
    const char* backend;  // "xcb" or "sdl"
    int signal;
    const char* name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What the keeper's descriptors lead to ("pipe:[..]", "socket:[..]"), found
// among the processes marked with `entry` by its program's name.
std::vector<std::string> keeperDescriptors(const std::string& entry) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& d : fs::directory_iterator("/proc", error)) {
        std::ifstream in(d.path() / "environ", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.find(entry + '\0') == std::string::npos) continue;
        if (fs::read_symlink(d.path() / "exe", error).filename() != "tumbra-mode-keeper") continue;
        for (const auto& fd : fs::directory_iterator(d.path() / "fd", error))
            found.push_back(fd.path().filename().string() + " " + fs::read_symlink(fd.path(), error).string());
    }
    return found;
}

class ModeKeeper : public testing::TestWithParam<Case> {};

}  // namespace

// An Xorg at 1280x1024, a player, and the visualiser full screen at 640x480.
struct Stage {
    harness::TempDir dir{"mode-keeper"};
    harness::XorgDummy xorg;
    fs::path runtime = dir / "runtime";
    fs::path trace = dir / "vis.trace";
    harness::Player player;
    harness::Child v;

    std::string mode() { return currentMode(xorg.display, dir / "xrandr"); }
    size_t keeperAndVisualiser() { return harness::processesWith("TUMBRA_TRACE=" + trace.string()).size(); }
    // Empty when full screen; else why not.
    std::string start(const std::string& backend) {
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        if (mode() != "1280x1024") return "the desktop is at " + mode();
        if (!player.start(TUMBRA_PLAYER, runtime, dir / "player")) return "the player did not start";
        harness::Environment env{
            {"DISPLAY", xorg.display},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"TUMBRA_TRACE", trace.string()},
            {"SDL_AUDIODRIVER", "dummy"},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"SDL_VIDEODRIVER", backend == "sdl" ? std::optional<std::string>("x11") : std::nullopt}};
        v = harness::start({TUMBRA_TESTBUILD, "-fs", "-w", "640", "-h", "480"}, env, dir / "vis");
        harness::waitUntil(
            [&] {
                return (harness::countLines(trace, "BltBitMapRastPort") >= 2 && mode() == "640x480") || !v.running();
            },
            30);
        if (!v.running()) return "the visualiser ended: " + v.describe() + "\n" + v.errors();
        if (mode() != "640x480") return "never full screen at 640x480";
        return "";
    }
};

TEST_P(ModeKeeper, TheDesktopModeComesBack) {
    const Case& c = GetParam();
    SKIP_WITHOUT_PROGRAMS("xrandr");
    Stage s;
    if (!s.xorg.start(s.dir.path, {"1280x1024", "1024x768", "800x600", "640x480"})) GTEST_SKIP() << s.xorg.whyNot;
    // No core files of the killed visualiser.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const std::string why = s.start(c.backend);
    ASSERT_EQ(why, "");
    // The keeper holds its pipe, stderr and its own X connection: nothing
    // of the visualiser's (the host's socket, display memory).
    const std::vector<std::string> held = keeperDescriptors("TUMBRA_TRACE=" + s.trace.string());
    ASSERT_FALSE(held.empty()) << "no mode keeper runs";
    EXPECT_LE(held.size(), 3u) << testing::PrintToString(held);
    for (const std::string& fd : held) EXPECT_EQ(fd.find("memfd"), std::string::npos) << fd;

    s.v.signal(c.signal);
    ASSERT_TRUE(s.v.wait(30));
    EXPECT_TRUE(harness::waitUntil([&] { return s.mode() == "1280x1024"; }, 10))
        << "the display stayed at " << s.mode() << "\n"
        << s.v.errors();
    EXPECT_TRUE(harness::waitUntil([&] { return s.keeperAndVisualiser() == 0; }, 10)) << "the mode keeper did not end";
    const bool heard = c.signal == SIGTERM;
    EXPECT_EQ(s.v.errors().find("tumbra-mode-keeper:") == std::string::npos, heard) << s.v.errors();
    EXPECT_EQ(s.v.errors().find("tumbra: cannot start"), std::string::npos) << s.v.errors();
    EXPECT_TRUE(s.player.stop());
}

// Tab leaves full screen: the visualiser gives the mode back and ends the
// keeper, which so cannot later undo a mode the user sets meanwhile.
TEST(ModeKeeper, LeavingFullScreenEndsTheKeeper) {
    SKIP_WITHOUT_PROGRAMS("xrandr", "xdotool");
    for (const char* backend : {"xcb", "sdl"}) {
        SCOPED_TRACE(backend);
        Stage s;
        if (!s.xorg.start(s.dir.path, {"1280x1024", "1024x768", "800x600", "640x480"})) GTEST_SKIP() << s.xorg.whyNot;
        const std::string why = s.start(backend);
        ASSERT_EQ(why, "");
        ASSERT_EQ(s.keeperAndVisualiser(), 2u);
        ASSERT_EQ(harness::run({"/usr/bin/xdotool", "mousemove", "100", "100", "key", "Tab"},
                               {{"DISPLAY", s.xorg.display}}, s.dir / "xdotool", 10),
                  0);
        EXPECT_TRUE(harness::waitUntil([&] { return s.mode() == "1280x1024"; }, 10)) << s.mode();
        EXPECT_TRUE(harness::waitUntil([&] { return s.keeperAndVisualiser() == 1; }, 10))
            << "the keeper still runs in a window";
        EXPECT_TRUE(s.v.running()) << s.v.describe() << "\n" << s.v.errors();
        s.v.signal(SIGTERM);
        EXPECT_TRUE(s.v.wait(30));
        EXPECT_TRUE(s.v.exitedWith(0)) << s.v.describe() << "\n" << s.v.errors();
        EXPECT_TRUE(s.player.stop());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ModeKeeper,
                         testing::Values(Case{"xcb", SIGKILL, "xcb_SIGKILL"}, Case{"xcb", SIGSEGV, "xcb_SIGSEGV"},
                                         Case{"xcb", SIGABRT, "xcb_SIGABRT"}, Case{"xcb", SIGTERM, "xcb_SIGTERM"},
                                         Case{"sdl", SIGKILL, "sdl_SIGKILL"}, Case{"sdl", SIGSEGV, "sdl_SIGSEGV"},
                                         Case{"sdl", SIGABRT, "sdl_SIGABRT"}, Case{"sdl", SIGTERM, "sdl_SIGTERM"}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
