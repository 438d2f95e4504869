// The stop signals: a flag and a self-pipe, both set from the handler (write
// is async-signal-safe; the pipe is non-blocking, so a full pipe cannot block
// the handler, and one byte in it is enough). A reader that went away shows
// as the error poll() reports on the writing end of a pipe without readers.
#include "render/stop_signals.h"

#include <cerrno>
#include <initializer_list>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

volatile sig_atomic_t stopRequested = 0;

namespace {

int stopPipe[2] = {-1, -1};
bool outputWatched = false;

void onStopSignal(int) {
    const int saved = errno;
    stopRequested = 1;
    if (stopPipe[1] >= 0) (void)!write(stopPipe[1], "", 1);
    errno = saved;
}

}  // namespace

void installStopSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe[0] = stopPipe[1] = -1;
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A hang-up or an interrupt ignored when the program started (nohup,
        // a job that a shell without job control started in the background)
        // stays ignored, as whoever started it asked; a stop is always heard.
        struct sigaction before {};
        if (signal != SIGTERM && sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &stop, nullptr);
    }
}

void defaultStopSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) std::signal(signal, SIG_DFL);
    }
}

int stopSignalFd() { return stopPipe[0]; }

void watchStandardOutput() {
    struct stat info {};
    // Only a pipe or a socket loses its reader; a file or a terminal has none.
    outputWatched = fstat(STDOUT_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool readerWentAway() {
    if (!outputWatched) return false;
    // No events asked: only the error and hang-up that poll always reports.
    pollfd out = {STDOUT_FILENO, 0, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

int readerGoneStatus() {
    static bool said = false;
    if (!said) std::fputs("tumbra-render: stopped: the reader went away\n", stderr);
    said = true;
    return 128 + SIGPIPE;
}
