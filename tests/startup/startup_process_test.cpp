// Start-up run as a real process: the test build of the visualiser with a
// fault plan and a call trace, on SDL's offscreen video driver.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/display/x11_support.h"

namespace {

struct ProcessRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> trace;
};

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the visualiser with the given fault plan; no player is running, since
// XDG_RUNTIME_DIR is a fresh folder.
ProcessRun runVisualiser(const std::string& faults, std::vector<std::string> args = {}) {
    char pattern[] = "/tmp/tumbra-startup-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    auto out = dir / "out", err = dir / "err", trace = dir / "trace";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TUMBRA_FAULTS", faults.c_str(), 1);
        setenv("TUMBRA_TRACE", trace.c_str(), 1);
        freopen(out.c_str(), "w", stdout);
        freopen(err.c_str(), "w", stderr);
        std::vector<char*> argv{const_cast<char*>(TUMBRA_TESTBUILD)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ProcessRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = slurp(out);
    run.err = slurp(err);
    std::istringstream lines(slurp(trace));
    for (std::string line; std::getline(lines, line);) run.trace.push_back(line);
    std::filesystem::remove_all(dir);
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
        std::vector<std::string> closed;   // in closing order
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
    explicit Xvfb(const std::vector<std::string>& extra = {}) : server(x11_support::startXvfb("1024x768x24", extra)) {}
    x11_support::XServer server;
    std::string display = server.display;

    ~Xvfb() { x11_support::stopXvfb(&server); }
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
// its standard error goes to `err`.
pid_t startWithoutPlayer(const std::string& display, const std::filesystem::path& dir,
                         const std::filesystem::path& err = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen(err.c_str(), "w", stderr);
        execl(TUMBRA_TESTBUILD, TUMBRA_TESTBUILD, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Whether it ended within `tenths`; one still running then is killed.
bool endedWithin(pid_t pid, int tenths, int& status) {
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, tenths);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return ended;
}

}  // namespace

// A stop request while a requester waits for its button ends the program
// through the shutdown, and takes the requester down with it.
TEST(StartupProcess, AStopSignalEndsAShowingRequester) {
    Xvfb server;
    ASSERT_FALSE(server.display.empty()) << "cannot start Xvfb";
    char pattern[] = "/tmp/tumbra-requester-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    pid_t pid = startWithoutPlayer(server.display, dir);
    ASSERT_TRUE(waitFor([&] { return server.hasWindowNamed("AmigaAMP Plugin"); }, 100))
        << "the requester about the missing port never showed";
    kill(pid, SIGTERM);
    int status = -1;
    EXPECT_TRUE(endedWithin(pid, 100, status)) << "SIGTERM did not end the program while its requester showed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(waitFor([&] { return !server.hasWindowNamed("AmigaAMP Plugin"); }, 30))
        << "the requester stayed on the screen";
    std::filesystem::remove_all(dir);
}

// A server with only its built-in fonts (a minimal system without
// xfonts-base) cannot show SDL's box: the text requester says why.
TEST(StartupProcess, ARequesterWithoutFontsSaysWhyItIsText) {
    Xvfb server({"-fp", "built-ins"});
    ASSERT_FALSE(server.display.empty()) << "cannot start Xvfb";
    char pattern[] = "/tmp/tumbra-requester-XXXXXX";
    std::filesystem::path dir = mkdtemp(pattern);
    const auto err = dir / "err";
    pid_t pid = startWithoutPlayer(server.display, dir, err);
    int status = -1;
    ASSERT_TRUE(endedWithin(pid, 150, status)) << "a requester that cannot be shown waited for its button";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = slurp(err);
    EXPECT_NE(text.find("tumbra: no message box (the X server has no core font for its text; the package "
                        "xfonts-base provides them); the requester follows as text\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("AmigaAMP Plugin: Could not find message port!"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}
