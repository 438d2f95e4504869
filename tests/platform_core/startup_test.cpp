// The start-up code in a real process: stop signals and the icon form.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {
struct Helper {
    pid_t pid = -1;
    int out = -1;
    std::string seen;
};

Helper startHelper(std::vector<std::string> args) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    Helper helper;
    helper.pid = fork();
    if (helper.pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(STOP_HELPER)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(STOP_HELPER, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    helper.out = pipeFds[0];
    return helper;
}

// Reads the helper's output until `text` has appeared (or it ended).
bool readUntil(Helper& helper, const std::string& text) {
    char buffer[256];
    while (helper.seen.find(text) == std::string::npos) {
        ssize_t got = read(helper.out, buffer, sizeof buffer);
        if (got <= 0) return false;
        helper.seen.append(buffer, size_t(got));
    }
    return true;
}

int finish(Helper& helper) {
    int status = 0;
    EXPECT_EQ(waitpid(helper.pid, &status, 0), helper.pid);
    close(helper.out);
    return status;
}

TEST(StartUp, StopSignalsRaiseCtrlCAndTheProgramEndsWithZero) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        Helper helper = startHelper({"-w", "800"});
        ASSERT_TRUE(readUntil(helper, "waiting\n")) << helper.seen;
        EXPECT_NE(helper.seen.find("shell form: 3\n"), std::string::npos) << helper.seen;
        kill(helper.pid, signalNumber);
        EXPECT_TRUE(readUntil(helper, "got ctrl-c\n")) << strsignal(signalNumber) << ": " << helper.seen;
        int status = finish(helper);
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signalNumber);
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(signalNumber);
    }
}

TEST(StartUp, DesktopLauncherStartsTheIconForm) {
    Helper helper = startHelper({"--desktop-entry", "file:///opt/My%20Apps/tumbra.desktop", "/music/song.desktop"});
    ASSERT_TRUE(readUntil(helper, "waiting\n")) << helper.seen;
    EXPECT_NE(helper.seen.find("icon form: [/opt/My Apps/tumbra.desktop] [/music/song.desktop]\n"),
              std::string::npos)
        << helper.seen;
    kill(helper.pid, SIGTERM);
    int status = finish(helper);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
}
