// Starting and ending the mode keeper (mode_keeper/tumbra_mode_keeper.cpp),
// the program installed beside the visualiser's executable.
//
// The keeper watches the read end of a pipe whose write end stays in this
// process, close-on-exec, for the process's life: whatever ends the
// visualiser closes it, and the keeper then sets back what the visualiser
// changed. It is started in a session of its own with the default signal
// handling and an empty signal mask, so that neither the terminal's
// signals nor the visualiser's handlers reach it.
//
// LIMITS
//   - One keeper at a time; a second keepDesktopModes while one runs does
//     nothing (it recorded the modes before the first switch).
//   - Waits up to 5 s for the keeper to record the modes (it asks the X
//     server a few questions); a keeper that has not by then is ended and
//     the switch goes on without it.
#include "platform/x11/mode_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/shown_text.h"

extern char** environ;

namespace x11_backend {

namespace {

pid_t keeper = -1;
int watchEnd = -1;  // the write end of the keeper's pipe; never written

std::string keeperPath() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "tumbra-mode-keeper";
    std::string path(self, size_t(length));
    return path.substr(0, path.rfind('/') + 1) + "tumbra-mode-keeper";
}

void endKeeper() {
    if (keeper > 0) {
        kill(keeper, SIGTERM);
        while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {}
    }
    keeper = -1;
    if (watchEnd >= 0) close(watchEnd);
    watchEnd = -1;
}

// Waits for the keeper's one byte; false on its end of file or the time-out.
bool keeperReady(int readyEnd) {
    pollfd ready{readyEnd, POLLIN, 0};
    int polled;
    do polled = poll(&ready, 1, 5000);
    while (polled < 0 && errno == EINTR);
    char byte = 0;
    return polled == 1 && read(readyEnd, &byte, 1) == 1 && byte == 'k';
}

}  // namespace

void keepDesktopModes() {
    if (keeper > 0) return;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    const std::string path = keeperPath();
    int watch[2], ready[2];
    if (pipe2(watch, O_CLOEXEC) != 0) return;
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(watch[0]);
        close(watch[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, watch[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(watch[0]);
    close(ready[1]);
    if (failed != 0) {
        close(watch[1]);
        close(ready[0]);
        std::fprintf(stderr,
                     "tumbra: cannot start %s (%s); should the visualiser die in full screen, the display keeps "
                     "its mode\n",
                     text::quotedName(path).c_str(), std::strerror(failed));
        return;
    }
    keeper = pid;
    watchEnd = watch[1];
    const bool recorded = keeperReady(ready[0]);
    close(ready[0]);
    if (!recorded) {
        endKeeper();
        std::fprintf(stderr,
                     "tumbra: %s did not record the display's modes; should the visualiser die in full screen, the "
                     "display keeps its mode\n",
                     text::quotedName(path).c_str());
    }
}

void releaseDesktopModes() { endKeeper(); }

}  // namespace x11_backend
