// The start-up code in a real process: stop signals and the icon form.
#include <cstring>

#include "helper_run.h"

namespace {
using Helper = Child;
Helper startHelper(std::vector<std::string> args) { return startChild(STOP_HELPER, std::move(args)); }
int finish(Helper& helper) { return finishChild(helper); }

TEST(StartUp, StopSignalsRaiseCtrlCAndTheProgramEndsWithZero) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        Helper helper = startHelper({"-w", "800"});
        // The helper prints this from programMain, after the start-up code has run. A signal sent
        // too early could end the process by its default action.
        ASSERT_TRUE(readUntil(helper, "waiting\n")) << helper.seen;
        // The program name, -w and 800 make an argc of 3.
        EXPECT_NE(helper.seen.find("shell form: 3\n"), std::string::npos) << helper.seen;
        kill(helper.process.pid, signalNumber);
        EXPECT_TRUE(readUntil(helper, "got ctrl-c\n")) << strsignal(signalNumber) << ": " << helper.seen;
        int status = finish(helper);
        // WEXITSTATUS means something only after a normal exit, so death by the signal itself is
        // ruled out first.
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signalNumber);
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signalNumber);
    }
}

TEST(StartUp, DesktopLauncherStartsTheIconForm) {
    Helper helper = startHelper({"--desktop-entry", "file:///opt/My%20Apps/tumbra.desktop", "/music/song.desktop"});
    ASSERT_TRUE(readUntil(helper, "waiting\n")) << helper.seen;
    EXPECT_NE(helper.seen.find("icon form: [/opt/My Apps/tumbra.desktop] [/music/song.desktop]\n"), std::string::npos)
        << helper.seen;
    kill(helper.process.pid, SIGTERM);
    int status = finish(helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
}
