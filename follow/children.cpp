// Starting and ending tumbra-follow's children.
//
// A child is made with fork and exec rather than posix_spawn, because it must
// ask for PR_SET_PDEATHSIG before exec: a tumbra-follow that is killed
// outright (SIGKILL, a crash) still takes its children along. The parent may
// already have died before the child asked; the child then ends at once. An
// exec that fails is reported back through a pipe that exec closes.
#include "follow/children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

sigset_t followSignals;
sigset_t maskAtStart;

}  // namespace

// A stop signal ignored at start (nohup's SIGHUP) stays ignored, here and
// in the children. SIGCHLD must not be: children that are never waited for
// would leave no status behind.
void blockFollowSignals() {
    signal(SIGCHLD, SIG_DFL);
    sigemptyset(&followSignals);
    sigaddset(&followSignals, SIGCHLD);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now;
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&followSignals, s);
    }
    sigprocmask(SIG_BLOCK, &followSignals, &maskAtStart);
}

bool startChild(const std::vector<std::string>& args, bool quietInput, ChildProcess& child, std::string& why) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (pid == 0) {
        // Only calls that are safe after fork from here on.
        close(report[0]);
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
        if (quietInput) {
            const int none = open("/dev/null", O_RDONLY);
            if (none >= 0 && none != STDIN_FILENO) {
                dup2(none, STDIN_FILENO);
                close(none);
            }
        }
        sigprocmask(SIG_SETMASK, &maskAtStart, nullptr);
        execv(argv[0], argv.data());
        const int error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    child.pid = pid;
    child.ended = false;
    if (got == ssize_t(sizeof error)) {
        waitpid(pid, &child.status, 0);
        child.ended = true;
        why = std::strerror(error);
        return false;
    }
    return true;
}

int waitForEvent(int milliseconds) {
    siginfo_t info;
    int got;
    if (milliseconds < 0) {
        got = sigwaitinfo(&followSignals, &info);
    } else {
        timespec limit{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
        got = sigtimedwait(&followSignals, &info, &limit);
    }
    return got == SIGINT || got == SIGTERM || got == SIGHUP ? got : 0;
}

void reapChildren(std::initializer_list<ChildProcess*> children) {
    for (ChildProcess* c : children) {
        if (c->pid <= 0 || c->ended) continue;
        pid_t got;
        do got = waitpid(c->pid, &c->status, WNOHANG);
        while (got < 0 && errno == EINTR);
        if (got == c->pid) c->ended = true;
    }
}

void endChild(ChildProcess& child, int signal, int graceMs) {
    if (child.pid <= 0 || child.ended) return;
    kill(child.pid, signal);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    for (;;) {
        reapChildren({&child});
        if (child.ended) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        waitForEvent(int(left));
    }
    kill(child.pid, SIGKILL);
    while (waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {}
    child.ended = true;
}

int shellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

std::string describeEnd(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) {
        const char* name = sigabbrev_np(WTERMSIG(waitStatus));
        return name ? std::string("killed by SIG") + name : "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    return "status " + std::to_string(shellStatus(waitStatus));
}
