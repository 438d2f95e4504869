// Every failure point of start-up, the display, the timer, the host link,
// picture loading and the mode switches, one row each: the test build of
// the visualiser runs as a process with that fault planned and a call
// trace, beside a real player where the row needs a host, and each row
// checks what a user and the system see afterwards:
//   - the console lines and the requester, exactly;
//   - what was released and in which order;
//   - nothing released twice, nothing left acquired, no descriptor left
//     open but the platform's own (read at _exit by a preloaded probe);
//   - the messages the host received;
//   - exit status 0, and no socket of a port left behind.
// Start-up rows run on SDL's offscreen driver (the requester goes to
// stderr); rows that switch modes run on an Xvfb of their own and press the
// keys with xdotool.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/player.h"
#include "tests/support/process.h"
#include "tests/support/trace.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"
#include "tests/support/release_lines.h"
#include "tests/support/skip.h"

namespace {

using harness::Environment;
using namespace releases;
namespace fs = std::filesystem;

enum class Host { none, player, rejecting, vanishing };

struct Row {
    const char* name;
    std::string faults;
    Lines args;  // the visualiser's command line after its name
    Host host;
    Lines keys;                   // pressed once the frame loop runs (needs Xvfb)
    std::string out;              // stdout, exactly
    std::string requester;        // "text [button]", or empty for none
    Lines released;               // release lines of the whole run, in order
    Lines verdicts;               // what the player made of each message it got
    bool palettePicture = false;  // run from a folder whose logo is a palette picture
};

const std::string initFailed = "Plugin initialisation failed! [Ok]";
const std::string timerFailed = "Cannot initialize timer! [Ok]";
const std::string noPort =
    "Could not find message port!\nAmigaAMP probably not running.\n\nStart a player first:\n"
    "tumbra-player FILE... plays music files,\ntumbra-player --capture follows the desktop's sound,\n"
    "or tumbra-follow starts that capture and this visualiser together. [Abort]";
const std::string noSignal = "Signal allocation failure! [Abort]";
const std::string rejected = "Plugin rejected by AmigaAMP!\nPerhaps there's another one running. [Abort]";
const std::string noWindow = "Cannot open any window\n";
const Lines registeredAndLeft = {"accepted", "unregistered"};

// The libraries closed after `failing` could not be opened.
Lines librariesBefore(const std::string& failing) {
    const Lines order = {"intuition", "graphics", "tinygl", "datatypes", "cybergraphics", "icon"};
    auto failed = std::find(order.begin(), order.end(), failing) - order.begin();
    Lines closed;
    for (const auto& line : libraries) {
        if (line == "DeleteMsgPort") {
            if (failed > 0) closed.push_back(line);  // intuition's port goes with intuition
            continue;
        }
        std::string name = line.substr(13, line.find('.') - 13);
        if (std::find(order.begin(), order.end(), name) - order.begin() < failed) closed.push_back(line);
    }
    return closed;
}

Row libraryRow(const char* name) {
    std::string n = name;
    return {name, "OpenLibrary:" + n + ".library",
            {},   Host::none,
            {},   "Cannot open " + n + ".library!\nCannot open libs!",
            "",   librariesBefore(n),
            {}};
}

// A failed reopen at a mode switch: the display the switch closed, what the
// failed opening gave back itself, then the shutdown with the host still
// registered (unregistration first) and a context that may still be held.
Lines failedSwitch(const Lines& closedBySwitch, const Lines& givenBack, bool contextHeld) {
    return opened + closedBySwitch + givenBack + hostLink + (contextHeld ? Lines{"tglDestroyContext"} : Lines{}) +
           timer + libraries;
}

// clang-format off
const Row rows[] = {
    // Libraries: one console line each, then "Cannot open libs!" without a line end.
    libraryRow("intuition"),
    libraryRow("graphics"),
    libraryRow("tinygl"),
    libraryRow("datatypes"),
    libraryRow("cybergraphics"),
    libraryRow("icon"),

    // The display at start-up.
    {"context", "tglCreateContext", {}, Host::none, {}, "Cannot initialize GL!\n" + noWindow, initFailed, libraries, {}},
    {"publicScreen", "LockPubScreen", {}, Host::none, {}, "Cannot find pub screen!\n" + noWindow, initFailed,
     Lines{"tglDestroyContext"} + libraries, {}},
    {"window", "OpenWindowTagList", {}, Host::none, {}, noWindow, initFailed,
     Lines{"UnlockPubScreen", "tglDestroyContext"} + libraries, {}},
    {"customScreen", "OpenScreenTagList", {"-fs"}, Host::none, {}, noWindow, initFailed,
     Lines{"UnlockPubScreen", "tglDestroyContext"} + libraries, {}},
    {"windowOnCustomScreen", "OpenWindowTagList", {"-fs"}, Host::none, {}, noWindow, initFailed,
     Lines{"CloseScreen", "UnlockPubScreen", "tglDestroyContext"} + libraries, {}},
    {"bitmap", "AllocBitMap", {}, Host::none, {}, "Cannot allocate memory for bitmap!\n" + noWindow, initFailed,
     Lines{"DeleteMsgPort", "CloseWindow", "UnlockPubScreen", "tglDestroyContext"} + libraries, {}},
    {"bitmapFullscreen", "AllocBitMap", {"-fs"}, Host::none, {}, "Cannot allocate memory for bitmap!\n" + noWindow,
     initFailed, Lines{"DeleteMsgPort", "CloseWindow", "CloseScreen", "UnlockPubScreen", "tglDestroyContext"} + libraries,
     {}},
    {"contextAttach", "tglAttachBitMap", {}, Host::none, {}, "Cannot create context!\n" + noWindow, initFailed,
     Lines{"FreeBitMap", "DeleteMsgPort", "CloseWindow", "UnlockPubScreen", "tglDestroyContext"} + libraries, {}},

    // The frame timer (CreateMsgPort 1 and 2 are intuition's and the window's).
    {"timerPort", "CreateMsgPort@3", {}, Host::player, {}, "", timerFailed, opened + windowDisplay + libraries, {}},
    {"timerRequest", "CreateIORequest", {}, Host::player, {}, "", timerFailed,
     opened + windowDisplay + Lines{"DeleteMsgPort"} + libraries, {}},
    {"timerDevice", "OpenDevice:timer.device", {}, Host::player, {}, "", timerFailed,
     opened + windowDisplay + Lines{"DeleteIORequest", "DeleteMsgPort"} + libraries, {}},

    // The host link (AllocSignal 1-3 are the ports of intuition, the window
    // and the timer; AllocVec 1 is the logo's pixel buffer).
    {"noPlayer", "", {}, Host::none, {}, "", noPort, opened + windowDisplay + timer + libraries, {}},
    {"hostPort", "FindPort", {}, Host::player, {}, "", noPort, opened + windowDisplay + timer + libraries, {}},
    {"firstSignal", "AllocSignal@4", {}, Host::player, {}, "", noSignal,
     opened + Lines{"FreeSignal 28"} + windowDisplay + timer + libraries, {}},
    {"secondSignal", "AllocSignal@5", {}, Host::player, {}, "", noSignal,
     opened + Lines{"FreeSignal 28"} + windowDisplay + timer + libraries, {}},
    {"bothSignals", "AllocSignal@4,AllocSignal@5", {}, Host::player, {}, "", noSignal,
     opened + windowDisplay + timer + libraries, {}},
    {"message", "AllocVec@2", {}, Host::player, {}, "", rejected, opened + bothSignals + windowDisplay + timer + libraries, {}},
    {"replyPort", "CreateMsgPort@4", {}, Host::player, {}, "", rejected, opened + bothSignals + windowDisplay + timer + libraries,
     {}},
    {"hostSlots", "AllocVec@3", {}, Host::player, {}, "", rejected, opened + hostLink + windowDisplay + timer + libraries, {}},
    {"hostRejects", "", {}, Host::rejecting, {}, "", rejected, opened + hostLink + windowDisplay + timer + libraries,
     registeredAndLeft},
    {"hostLeavesWithoutAnswer", "", {}, Host::vanishing, {}, "", rejected, opened + hostLink + windowDisplay + timer + libraries,
     {}},

    // Picture loading: reported on the console, the program goes on (here
    // to the missing player).
    {"pictureFile", "Open:PROGDIR:TumbraData/ZERLA.png", {}, Host::none, {},
     "Cannot open texture PROGDIR:TumbraData/ZERLA.png!\n", noPort, opened + windowDisplay + timer + libraries, {}},
    {"pictureObject", "NewDTObjectA", {}, Host::none, {}, "Cannot open picture!\nUnknown texture format!\n", noPort,
     opened + windowDisplay + timer + libraries, {}},
    {"pictureAttributes", "GetDTAttrsA", {}, Host::none, {}, "Error in datatype\nUnknown texture format!\n", noPort,
     opened + windowDisplay + timer + libraries, {}},
    {"pictureBuffer", "AllocVec@1", {}, Host::none, {}, "Can't allocate buffer\nUnknown texture format!\n", noPort,
     opened + windowDisplay + timer + libraries, {}},
    {"pictureRowBitmap", "AllocBitMap@2", {}, Host::none, {},
     "Can't allocate temporary bitmap\nUnknown texture format!\n", noPort, opened + windowDisplay + timer + libraries, {}, true},

    // A failed reopen at each mode switch ends the program through the
    // shutdown, without a requester.
    {"backdropContext", "tglCreateContext@2", {}, Host::player, {"b"}, "Cannot initialize GL!\n", "",
     failedSwitch(windowDisplay, {}, false), registeredAndLeft},
    {"backdropPublicScreen", "LockPubScreen@2", {}, Host::player, {"b"}, "Cannot find pub screen!\n", "",
     failedSwitch(windowDisplay, {}, true), registeredAndLeft},
    {"backdropWindow", "OpenWindowTagList@2", {}, Host::player, {"b"}, "", "",
     failedSwitch(windowDisplay, {"UnlockPubScreen"}, true), registeredAndLeft},
    {"backdropBitmap", "AllocBitMap@2", {}, Host::player, {"b"}, "Cannot allocate memory for bitmap!\n", "",
     failedSwitch(windowDisplay, {"DeleteMsgPort", "CloseWindow", "UnlockPubScreen"}, true), registeredAndLeft},
    {"backdropAttach", "tglAttachBitMap@2", {}, Host::player, {"b"}, "Cannot create context!\n", "",
     failedSwitch(windowDisplay, {"FreeBitMap", "DeleteMsgPort", "CloseWindow", "UnlockPubScreen"}, true),
     registeredAndLeft},

    {"fullscreenContext", "tglCreateContext@2", {}, Host::player, {"Tab"}, "Cannot initialize GL!\n", "",
     failedSwitch(windowDisplay, {}, false), registeredAndLeft},
    {"fullscreenPublicScreen", "LockPubScreen@2", {}, Host::player, {"Tab"}, "Cannot find pub screen!\n", "",
     failedSwitch(windowDisplay, {}, true), registeredAndLeft},
    {"fullscreenScreen", "OpenScreenTagList@1", {}, Host::player, {"Tab"}, "", "",
     failedSwitch(windowDisplay, {"UnlockPubScreen"}, true), registeredAndLeft},
    {"fullscreenWindow", "OpenWindowTagList@2", {}, Host::player, {"Tab"}, "", "",
     failedSwitch(windowDisplay, {"CloseScreen", "UnlockPubScreen"}, true), registeredAndLeft},
    {"fullscreenBitmap", "AllocBitMap@2", {}, Host::player, {"Tab"}, "Cannot allocate memory for bitmap!\n", "",
     failedSwitch(windowDisplay, {"DeleteMsgPort", "CloseWindow", "CloseScreen", "UnlockPubScreen"}, true),
     registeredAndLeft},
    {"fullscreenAttach", "tglAttachBitMap@2", {}, Host::player, {"Tab"}, "Cannot create context!\n", "",
     failedSwitch(windowDisplay, {"FreeBitMap", "DeleteMsgPort", "CloseWindow", "CloseScreen", "UnlockPubScreen"},
                  true),
     registeredAndLeft},

    {"windowAgainContext", "tglCreateContext@3", {}, Host::player, {"Tab", "Tab"}, "Cannot initialize GL!\n", "",
     failedSwitch(windowDisplay + opened + fullscreenDisplay, {}, false), registeredAndLeft},
    {"windowAgainPublicScreen", "LockPubScreen@3", {}, Host::player, {"Tab", "Tab"}, "Cannot find pub screen!\n", "",
     failedSwitch(windowDisplay + opened + fullscreenDisplay, {}, true), registeredAndLeft},
    {"windowAgainWindow", "OpenWindowTagList@3", {}, Host::player, {"Tab", "Tab"}, "", "",
     failedSwitch(windowDisplay + opened + fullscreenDisplay, {"UnlockPubScreen"}, true), registeredAndLeft},
    {"windowAgainBitmap", "AllocBitMap@3", {}, Host::player, {"Tab", "Tab"}, "Cannot allocate memory for bitmap!\n", "",
     failedSwitch(windowDisplay + opened + fullscreenDisplay, {"DeleteMsgPort", "CloseWindow", "UnlockPubScreen"}, true),
     registeredAndLeft},
    {"windowAgainAttach", "tglAttachBitMap@3", {}, Host::player, {"Tab", "Tab"}, "Cannot create context!\n", "",
     failedSwitch(windowDisplay + opened + fullscreenDisplay, {"FreeBitMap", "DeleteMsgPort", "CloseWindow", "UnlockPubScreen"},
                  true),
     registeredAndLeft},
};
// clang-format on

// Descriptors still open at _exit that are not the platform's own: stdio,
// the trace file, the stop-signal pipe, the public arena, the I/O thread's
// eventfd and, once the host was found, the one connection to it.
Lines strayDescriptors(const Lines& probe, const fs::path& dir, bool hostFound) {
    Lines stray;
    int sockets = 0, pipes = 0;
    for (const auto& line : probe) {
        std::string target = line.substr(line.find(' ') + 1);
        if (target == "/dev/null" || target.rfind(dir.string(), 0) == 0) continue;
        if (target.rfind("pipe:", 0) == 0 && ++pipes <= 2) continue;
        if (target.rfind("socket:", 0) == 0 && hostFound && ++sockets <= 1) continue;
        if (target.rfind("/memfd:tumbra-public", 0) == 0 || target == "anon_inode:[eventfd]") continue;
        stray.push_back(line);
    }
    return stray;
}

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultMatrix : public testing::TestWithParam<Row> {};

// The last lines of a trace, for a failure's message.
std::string traceTail(const fs::path& trace) {
    Lines lines = harness::readLines(trace);
    std::string tail;
    for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) tail += "  " + lines[i] + "\n";
    return tail;
}

TEST_P(FaultMatrix, EndsThroughTheShutdown) {
    const Row& row = GetParam();
    harness::TempDir dir("faults");
    ASSERT_FALSE(dir.path.empty());
    fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    harness::Xvfb xvfb;
    Environment env{{"XDG_RUNTIME_DIR", runtime.string()},
                    {"TUMBRA_FAULTS", row.faults},
                    {"TUMBRA_TRACE", (dir / "trace").string()},
                    {"TUMBRA_EXIT_PROBE", (dir / "open-at-exit").string()},
                    {"SDL_AUDIODRIVER", "dummy"}};
    const char* preloaded = std::getenv("LD_PRELOAD");
    env["LD_PRELOAD"] = std::string(TUMBRA_EXIT_PROBE_LIBRARY) + (preloaded ? std::string(":") + preloaded : "");
#ifdef __SANITIZE_ADDRESS__
    // The probe is preloaded ahead of the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    if (row.keys.empty()) {
        env["SDL_VIDEODRIVER"] = "offscreen";
        env["DISPLAY"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
    } else {
        SKIP_WITHOUT_PROGRAMS("Xvfb", "xdotool");
        ASSERT_TRUE(xvfb.start(dir.path)) << "Xvfb did not start";
        for (auto& [k, v] : xvfb.environment()) env[k] = v;
    }

    harness::Player player;
    harness::Child otherHost;
    if (row.host == Host::player || row.host == Host::rejecting) {
        Lines extra;
        if (row.host == Host::rejecting) extra = {"--accept-value", "0"};
        // The player ends through _exit too: the probe runs its leak check.
        Environment probed{{"LD_PRELOAD", env["LD_PRELOAD"]},
                           {"TUMBRA_EXIT_PROBE", (dir / "player-open-at-exit").string()}};
        if (env.count("ASAN_OPTIONS")) probed["ASAN_OPTIONS"] = env["ASAN_OPTIONS"];
        ASSERT_TRUE(player.start(TUMBRA_PLAYER, runtime, dir / "player", extra, probed))
            << harness::readFile(dir / "player.err");
    } else if (row.host == Host::vanishing) {
        otherHost = harness::start({TUMBRA_TEST_HOST, "--vanish"}, {{"XDG_RUNTIME_DIR", runtime.string()}},
                                   dir / "host");
        ASSERT_TRUE(harness::waitUntil([&] { return fs::exists(harness::portSocket(runtime)); }));
    }

    std::string program = TUMBRA_TESTBUILD;
    if (row.palettePicture) {
        // PROGDIR: is the folder that holds the program: a copy of it beside
        // a palette logo.
        fs::path folder = dir / "program";
        for (const char* logo : {"TumbraData", "PirlowData"}) {
            fs::create_directories(folder / logo);
            fs::copy_file(TUMBRA_FIXTURES "/palette.png", folder / logo / "ZERLA.png");
        }
        program = (folder / "tumbra-testbuild").string();
        fs::copy_file(TUMBRA_TESTBUILD, program);
    }
    Lines args{program};
    args.insert(args.end(), row.args.begin(), row.args.end());
    harness::Child visualiser = harness::start(args, env, dir / "visualiser");

    const fs::path trace = dir / "trace";
    for (size_t i = 0; i < row.keys.size(); ++i) {
        // Each key once the loop is drawing: after start-up, and after the
        // reopen of the key before it.
        size_t attached = i + 1;
        ASSERT_TRUE(harness::waitUntil(
            [&] {
                auto lines = harness::readLines(trace);
                size_t seen = 0;
                for (const auto& l : lines) {
                    if (l.rfind("tglAttachBitMap", 0) == 0) ++seen;
                    if (seen == attached && l == "BltBitMapRastPort") return true;
                }
                return !visualiser.running();
            },
            60))
            << "the frame loop did not run; the trace ends:\n"
            << traceTail(trace) << "stderr:\n"
            << visualiser.errors();
        ASSERT_TRUE(visualiser.running()) << visualiser.describe() << "\n" << visualiser.errors();
        ASSERT_EQ(xvfb.xdotool({"mousemove", "200", "200", "key", row.keys[i]}), 0);
    }

    ASSERT_TRUE(visualiser.wait(60)) << "the visualiser did not end; stderr:\n" << visualiser.errors();
    EXPECT_TRUE(visualiser.exitedWith(0)) << visualiser.describe() << "\n" << visualiser.errors();
    EXPECT_EQ(visualiser.output(), row.out);

    std::string err = visualiser.errors();
    const std::string title = "AmigaAMP Plugin: ";
    size_t requesters = 0;
    for (size_t at = err.find(title); at != std::string::npos; at = err.find(title, at + 1)) ++requesters;
    if (row.requester.empty()) {
        EXPECT_EQ(requesters, 0u) << err;
    } else {
        EXPECT_EQ(requesters, 1u) << err;
        EXPECT_NE(err.find(title + row.requester + "\n"), std::string::npos) << err;
    }

    Lines traced = harness::readLines(trace);
    EXPECT_EQ(harness::traceLines(traced, releasePrefixes), row.released);
    EXPECT_EQ(unbalanced(traced), Lines{});

    bool hostFound = std::find(traced.begin(), traced.end(), "FindPort AmigaAMP plugin port") != traced.end();
    Lines openAtExit = harness::readLines(dir / "open-at-exit");
    EXPECT_FALSE(openAtExit.empty()) << "the exit probe saw no _exit";
    EXPECT_EQ(strayDescriptors(openAtExit, dir.path, hostFound), Lines{});

    if (row.host == Host::player || row.host == Host::rejecting) {
        EXPECT_TRUE(player.process.running()) << "the player ended: " << player.process.errors();
        EXPECT_EQ(player.verdicts(), row.verdicts);
        EXPECT_TRUE(player.stop());
        EXPECT_TRUE(player.process.exitedWith(0)) << player.process.describe() << "\n" << player.process.errors();
    }
    otherHost.signal(SIGTERM);
    otherHost.wait(10);
    // The visualiser owns no port; once the host is gone no socket is left.
    EXPECT_FALSE(fs::exists(harness::portSocket(runtime)));
    xvfb.stop();
}

INSTANTIATE_TEST_SUITE_P(EveryFailurePoint, FaultMatrix, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
