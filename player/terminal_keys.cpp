// Raw terminal input for the player, and the terminal's modes restored.
//
// Handlers run only async-signal-safe calls (tcsetattr, sigaction, raise,
// tcgetpgrp). A background player does not touch the terminal's modes (that
// would stop it with SIGTTOU, or change the shell's), and with SIGTTIN
// ignored a read from the background fails instead of stopping it.
#include "player/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

termios saved{}, raw{};
volatile sig_atomic_t keysOn = 0;  // raw mode wanted
volatile sig_atomic_t rawNow = 0;  // raw mode set
constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crashBefore[std::size(crashSignals)], stopBefore, continueBefore, ttinBefore;

std::thread reader;
int wake[2] = {-1, -1};
std::mutex keyLock;
std::vector<Key> keys;
Task* target = nullptr;
ULONG mask = 0;

bool inForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void restoreModes() {
    if (rawNow) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    rawNow = 0;
}

void setRaw() {
    if (keysOn && !rawNow && inForeground() && tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawNow = 1;
}

void onCrash(int signalNumber) {
    restoreModes();
    for (size_t i = 0; i < std::size(crashSignals); ++i)
        if (crashSignals[i] == signalNumber) sigaction(signalNumber, &crashBefore[i], nullptr);
    raise(signalNumber);  // delivered once the handler returns, to what was there before
}

void onStop(int) {
    const int e = errno;
    restoreModes();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine;
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP);  // stopped here until continued
    sigaction(SIGTSTP, &mine, nullptr);
    errno = e;
}

void onContinue(int) {
    const int e = errno;
    setRaw();
    errno = e;
}

void install(int signalNumber, void (*handler)(int), struct sigaction* before) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    a.sa_flags = SA_RESTART;
    sigaction(signalNumber, &a, before);
}

// Escape sequences of the keys: the arrows ESC [ A .. D and ESC O A .. D,
// with modifiers ESC [ 1 ; 2 C (Shift; others count as none) or, from
// rxvt, ESC [ c and ESC [ d for Shift; Home and End as ESC [ H, ESC [ F,
// ESC O H, ESC O F or ESC [ 1 ~ (7 ~), ESC [ 4 ~ (8 ~); Page Up and Down
// as ESC [ 5 ~ and ESC [ 6 ~. Other sequences are read to their end and
// left.
struct Decoder {
    int state = 0;  // 0 plain, 1 after ESC, 2 inside ESC [, 3 after ESC O
    int params[2] = {0, 0};
    int count = 0;  // parameters begun

    void escape(unsigned char final, std::vector<Key>& out) {
        const int modifier = count >= 2 ? params[1] : 1;
        const bool shift = modifier > 1 && ((modifier - 1) & 1);
        switch (final) {
        case 'A':
        case 'a': out.push_back(Key::volumeUp); break;
        case 'B':
        case 'b': out.push_back(Key::volumeDown); break;
        case 'C': out.push_back(shift ? Key::seekForwardLong : Key::seekForward); break;
        case 'D': out.push_back(shift ? Key::seekBackLong : Key::seekBack); break;
        case 'c': out.push_back(Key::seekForwardLong); break;
        case 'd': out.push_back(Key::seekBackLong); break;
        case 'H': out.push_back(Key::trackStart); break;
        case 'F': out.push_back(Key::trackEnd); break;
        case '~':
            switch (params[0]) {
            case 1:
            case 7: out.push_back(Key::trackStart); break;
            case 4:
            case 8: out.push_back(Key::trackEnd); break;
            case 5: out.push_back(Key::seekForwardShare); break;
            case 6: out.push_back(Key::seekBackShare); break;
            default: break;
            }
            break;
        default: break;
        }
    }

    void feed(unsigned char c, std::vector<Key>& out) {
        if (state == 1) {
            if (c == '[' || c == 'O') {
                state = c == '[' ? 2 : 3;
                params[0] = params[1] = 0;
                count = 0;
                return;
            }
            state = 0;  // a lone Escape: the byte after it stands for itself
        } else if (state == 2) {
            if (c >= '0' && c <= '9') {
                if (count == 0) count = 1;
                if (count <= 2) params[count - 1] = std::min(params[count - 1] * 10 + (c - '0'), 1000);
            } else if (c == ';') {
                count = std::max(count, 1) + 1;
            } else if (c >= 0x40 && c <= 0x7e) {
                state = 0;
                escape(c, out);
            }
            return;
        } else if (state == 3) {
            state = 0;
            if (c >= 0x40 && c <= 0x7e && c != 'a' && c != 'b' && c != 'c' && c != 'd') escape(c, out);
            return;
        }
        switch (c) {
        case 0x1b: state = 1; break;
        case ' ': out.push_back(Key::pause); break;
        case 'n':
        case 'N': out.push_back(Key::next); break;
        case 'p':
        case 'P': out.push_back(Key::previous); break;
        case 'q':
        case 'Q': out.push_back(Key::quit); break;
        default: break;
        }
    }
};

void readKeys() {
    Decoder decoder;
    for (;;) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
        int r = poll(p, 2, inForeground() ? -1 : 200);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || p[1].revents) return;
        if (r == 0) continue;
        if (!inForeground()) {
            // Another job's input: wait until the terminal is ours again.
            poll(&p[1], 1, 200);
            if (p[1].revents) return;
            continue;
        }
        if (!(p[0].revents & POLLIN)) return;  // the terminal has gone
        unsigned char bytes[64];
        ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
        if (n <= 0) return;
        std::vector<Key> got;
        for (ssize_t i = 0; i < n; ++i) decoder.feed(bytes[i], got);
        if (got.empty()) continue;
        {
            std::lock_guard<std::mutex> lock(keyLock);
            keys.insert(keys.end(), got.begin(), got.end());
        }
        Signal(target, mask);
    }
}

}  // namespace

bool startKeys(Task* mainTask, ULONG keyMask) {
    if (keysOn || !isatty(STDIN_FILENO) || !inForeground()) return false;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    if (pipe2(wake, O_CLOEXEC) != 0) return false;
    raw = saved;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    target = mainTask;
    mask = keyMask;
    for (size_t i = 0; i < std::size(crashSignals); ++i) install(crashSignals[i], onCrash, &crashBefore[i]);
    install(SIGTSTP, onStop, &stopBefore);
    install(SIGCONT, onContinue, &continueBefore);
    install(SIGTTIN, SIG_IGN, &ttinBefore);
    keysOn = 1;
    setRaw();
    reader = std::thread(readKeys);
    return true;
}

void stopKeys() {
    if (!keysOn) return;
    char byte = 1;
    ssize_t w = write(wake[1], &byte, 1);
    (void)w;
    if (reader.joinable()) reader.join();
    close(wake[0]);
    close(wake[1]);
    wake[0] = wake[1] = -1;
    // Modes first, then the handlers that would set them again.
    keysOn = 0;
    restoreModes();
    sigaction(SIGTSTP, &stopBefore, nullptr);
    sigaction(SIGCONT, &continueBefore, nullptr);
    sigaction(SIGTTIN, &ttinBefore, nullptr);
    for (size_t i = 0; i < std::size(crashSignals); ++i) sigaction(crashSignals[i], &crashBefore[i], nullptr);
}

std::vector<Key> takeKeys() {
    std::lock_guard<std::mutex> lock(keyLock);
    std::vector<Key> out;
    out.swap(keys);
    return out;
}
