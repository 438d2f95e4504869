// The stop signals: a flag and a self-pipe, both set from the handler (write
// is async-signal-safe; the pipe is non-blocking, so a full pipe cannot block
// the handler, and one byte in it is enough).
#include "render/stop_signals.h"

#include <cerrno>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

volatile sig_atomic_t stopRequested = 0;

namespace {

int stopPipe[2] = {-1, -1};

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
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);
}

int stopSignalFd() { return stopPipe[0]; }
