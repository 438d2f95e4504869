// Start-up run as a real process: the test build of the visualiser with a
// fault plan and a call trace, on SDL's offscreen video driver.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/visualiser.h"
#include "tests/support/trace.h"
#include "tests/support/xvfb.h"
#include "tests/support/skip.h"

namespace {

struct ProcessRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> trace;
};

// Runs the visualiser with the given fault plan; no player is running, since
// XDG_RUNTIME_DIR is a fresh folder.
ProcessRun runVisualiser(const std::string& faults, std::vector<std::string> args = {}) {
    harness::TempDir dir("startup");
    const std::filesystem::path trace = dir / "trace";
    args.insert(args.begin(), TUMBRA_TESTBUILD);
    harness::Child child = harness::start(args, harness::offscreenVisualiser(dir.path, trace, faults),
                                          dir / "visualiser");
    child.wait(120);  // one that hangs is killed, and shows as killed
    ProcessRun run;
    run.status = child.exitCode();
    run.out = child.output();
    run.err = child.errors();
    run.trace = harness::lines(harness::readFile(trace));
    return run;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& trace, const std::string& prefix) {
    std::vector<std::string> found;
    for (auto& l : trace)
        if (l.rfind(prefix, 0) == 0) found.push_back(l);
    return found;
}

}  // namespace

TEST(StartupProcess, EachMissingLibraryClosesWhatOpened) {
    struct Case {
        const char* library;
        std::vector<std::string> closed;  // in closing order
    };
    const std::string d = "CloseLibrary datatypes.library", t = "CloseLibrary tinygl.library",
                      i = "CloseLibrary intuition.library", c = "CloseLibrary cybergraphics.library",
                      g = "CloseLibrary graphics.library";
    const Case cases[] = {
        {"intuition.library", {}},
        {"graphics.library", {i}},
        {"tinygl.library", {i, g}},
        {"datatypes.library", {t, i, g}},
        {"cybergraphics.library", {d, t, i, g}},
        {"icon.library", {d, t, i, c, g}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.library);
        ProcessRun run = runVisualiser(std::string("OpenLibrary:") + k.library);
        EXPECT_EQ(run.status, 0);
        std::string name = k.library;
        EXPECT_EQ(run.out, "Cannot open " + name + "!\nCannot open libs!");
        EXPECT_EQ(linesStartingWith(run.trace, "CloseLibrary"), k.closed);
    }
}

namespace {

// An Xvfb of this test's own (one that really takes this test's clients).
struct Xvfb {
    explicit Xvfb(const std::vector<std::string>& extra = {}) : server(harness::startXvfb("1024x768x24", extra)) {}
    harness::XServer server;
    std::string display = server.display;

    ~Xvfb() { harness::stopXvfb(&server); }
    bool hasWindowNamed(const std::string& name) const {
        std::string command = "DISPLAY=" + display + " xwininfo -root -tree 2>/dev/null | grep -q '\"" + name + "\"'";
        return std::system(command.c_str()) == 0;
    }
};

bool waitFor(auto condition, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        if (condition()) return true;
        usleep(100000);
    }
    return condition();
}

// Starts the visualiser on `display` with no player (the port is missing);
// its standard output and error go to `dir`/visualiser.out and .err.
harness::Child startWithoutPlayer(const std::string& display, const std::filesystem::path& dir) {
    return harness::start({TUMBRA_TESTBUILD},
                          {{"DISPLAY", display},
                           {"SDL_VIDEODRIVER", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"XDG_RUNTIME_DIR", dir.string()}},
                          dir / "visualiser");
}

// Whether it ended within `tenths`; one still running then is killed.
bool endedWithin(harness::Child& child, int tenths, int& status) {
    bool ended = child.wait(tenths / 10.0);
    status = child.status;
    return ended;
}

}  // namespace

// A stop request while a requester waits for its button ends the program
// through the shutdown, and takes the requester down with it.
TEST(StartupProcess, AStopSignalEndsAShowingRequester) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xwininfo");
    Xvfb server;
    ASSERT_FALSE(server.display.empty()) << "cannot start Xvfb";
    harness::TempDir dir("requester");
    harness::Child child = startWithoutPlayer(server.display, dir.path);
    ASSERT_TRUE(waitFor([&] { return server.hasWindowNamed("AmigaAMP Plugin"); }, 100))
        << "the requester about the missing port never showed";
    child.signal(SIGTERM);
    int status = -1;
    EXPECT_TRUE(endedWithin(child, 100, status)) << "SIGTERM did not end the program while its requester showed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitFor([&] { return !server.hasWindowNamed("AmigaAMP Plugin"); }, 30))
        << "the requester stayed on the screen";
}

// A server with only its built-in fonts (a minimal system without
// xfonts-base) still shows the box: it needs no more than "fixed".
TEST(StartupProcess, ARequesterNeedsOnlyTheServersBuiltInFont) {
    SKIP_WITHOUT_PROGRAMS("Xvfb", "xwininfo");
    Xvfb server({"-fp", "built-ins"});
    ASSERT_FALSE(server.display.empty()) << "cannot start Xvfb";
    harness::TempDir dir("requester");
    harness::Child child = startWithoutPlayer(server.display, dir.path);
    const auto err = child.err;
    EXPECT_TRUE(waitFor([&] { return server.hasWindowNamed("AmigaAMP Plugin") || !child.running(); }, 100));
    EXPECT_TRUE(child.running()) << harness::readFile(err);
    child.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(endedWithin(child, 100, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(harness::readFile(err).find("no message box"), std::string::npos) << harness::readFile(err);
}

// Text from outside (here the environment) that reaches a message is quoted
// or shown with '?', never passed to the terminal: a runtime folder and a
// display name that would set the title and clear the screen.
TEST(StartupProcess, OutsideTextInMessagesCannotSteerTheTerminal) {
    harness::TempDir dir("outside-text");
    const struct {
        const char* what;
        harness::Environment env;
        std::string said;
    } cases[] = {
        {"runtime folder",
         {{"XDG_RUNTIME_DIR", dir.path.string() + "/\033]0;x\a"},
          {"SDL_VIDEODRIVER", "offscreen"},
          {"DISPLAY", std::nullopt}},
         "cannot make the folder $'" + dir.path.string() + "/\\033]0;x\\a/tumbra' for public ports"},
        {"display name",
         {{"XDG_RUNTIME_DIR", dir.path.string()}, {"SDL_VIDEODRIVER", std::nullopt}, {"DISPLAY", ":99\033[2J\a"}},
         "cannot open the display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        harness::Environment env = c.env;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        harness::Child child = harness::start({TUMBRA_TESTBUILD}, env, dir / "visualiser");
        ASSERT_TRUE(child.wait(60));
        const std::string said = child.output() + child.errors();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find_first_of("\033\a"), std::string::npos) << said;
    }
}
