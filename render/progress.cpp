// The bar redraws at most ten times a second, each a single write of one
// line with "\r". The feed's blocks are what ffmpeg writes for -progress,
// of the keys that mean something here: frames handed to the output, their
// rate, the time of the music they reach (25 frames a second) and the speed
// against it; a block comes every half second, so that one is there every
// second whatever the loop's pace.
#include "render/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "text/shown_text.h"
#include "text/terminal_columns.h"

namespace {

constexpr double feedInterval = 0.5;
constexpr int framesPerSecond = 25;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double rate(const Progress& p, double time) {
    const double elapsed = time - p.startTime;
    return elapsed > 0 ? double(p.done) / elapsed : 0;
}

std::string timeLeft(const Progress& p, double fps) {
    if (fps <= 0 || p.total <= 0) return "--:--";
    const long seconds = long(double(p.total - p.done) / fps + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}

void say(const char* line, int n, size_t size) {
    if (n > 0) (void)!write(STDERR_FILENO, line, size_t(n) < size ? size_t(n) : size - 1);
}

void drawBar(Progress& p, double time) {
    const double fps = rate(p, time);
    char figures[128];
    const int length = std::snprintf(figures, sizeof figures, " %lld/%lld frames  %.1f fps  %s left",
                                     static_cast<long long>(p.done), static_cast<long long>(p.total), fps,
                                     timeLeft(p, fps).c_str());
    // The line keeps to one row of the terminal with its last column free;
    // on a narrow one the bar gives way, then the end of the figures.
    const int width = int(text::terminalColumns(STDERR_FILENO)) - 1;
    const int barWidth = std::clamp(width - length - 2, 0, 30);
    const int filled = p.total > 0 ? int(double(p.done) / double(p.total) * barWidth) : barWidth;
    const int barColumns = barWidth > 0 ? barWidth + 2 : 0;  // with its brackets
    std::string line = "\r";
    if (barWidth > 0)
        line += "[" + std::string(size_t(filled), '#') + std::string(size_t(barWidth - filled), '-') + "]";
    line.append(figures, size_t(std::clamp(length, 0, std::max(0, width - barColumns))));
    line += "\x1b[K";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    p.lastDraw = time;
}

// The tenth reached, once; tenths passed while the total was still unknown
// are not said after it.
void sayTenth(Progress& p, double time) {
    if (p.total <= 0) return;
    const int tenth = int(p.done * 10 / p.total);
    if (tenth <= p.tenthsSaid) return;
    p.tenthsSaid = tenth;
    const double fps = rate(p, time);
    char line[160];
    int n = std::snprintf(line, sizeof line, "tumbra-render: %d%% (%lld/%lld frames, %.1f fps, %s left)\n", tenth * 10,
                          static_cast<long long>(p.done), static_cast<long long>(p.total), fps,
                          timeLeft(p, fps).c_str());
    say(line, n, sizeof line);
}

void writeFeed(Progress& p, double time, bool last) {
    if (p.feed < 0 || p.feedErrno) return;
    const double elapsed = time - p.startTime;
    const long long microseconds = static_cast<long long>(p.done) * (1000000 / framesPerSecond);
    const long long seconds = microseconds / 1000000;
    char block[320];
    const int n = std::snprintf(
        block, sizeof block,
        "frame=%lld\nfps=%.2f\nout_time_us=%lld\nout_time=%02lld:%02lld:%02lld.%06lld\nspeed=%.3gx\nprogress=%s\n",
        static_cast<long long>(p.done), rate(p, time), microseconds, seconds / 3600, seconds / 60 % 60, seconds % 60,
        microseconds % 1000000, elapsed > 0 ? double(microseconds) / 1e6 / elapsed : 0.0, last ? "end" : "continue");
    p.lastFeed = time;
    if (n <= 0 || size_t(n) >= sizeof block) return;
    for (size_t sent = 0; sent < size_t(n);) {
        const ssize_t w = write(p.feed, block + sent, size_t(n) - sent);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            p.feedErrno = w < 0 ? errno : EIO;
            return;
        }
        sent += size_t(w);
    }
}

}  // namespace

bool startProgress(Progress& progress, const std::string& feedFile, std::string& error) {
    progress = Progress{};
    progress.bar = isatty(STDERR_FILENO);
    progress.lines = !progress.bar;
    progress.startTime = progress.lastFeed = now();
    if (feedFile.empty()) return true;
    if (feedFile == "-") {
        progress.feed = STDOUT_FILENO;
        return true;
    }
    progress.feed = open(feedFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (progress.feed < 0) {
        error = "cannot write " + text::quotedName(feedFile) + ": " + std::strerror(errno);
        return false;
    }
    progress.ownFeed = true;
    return true;
}

void updateProgress(Progress& progress, int64_t done) {
    progress.done = done;
    tickProgress(progress);
}

void tickProgress(Progress& progress) {
    const double time = now();
    if (progress.bar && progress.total > 0 && time - progress.lastDraw >= 0.1) drawBar(progress, time);
    if (progress.lines) sayTenth(progress, time);
    if (time - progress.lastFeed >= feedInterval) writeFeed(progress, time, false);
}

void finishProgress(Progress& progress, int64_t done, bool complete) {
    progress.done = done;
    const double time = now();
    if (progress.bar) {
        drawBar(progress, time);
        (void)!write(STDERR_FILENO, "\n", 1);
        progress.bar = false;
    }
    if (progress.lines && complete) sayTenth(progress, time);
    progress.lines = false;
    writeFeed(progress, time, true);
    if (progress.ownFeed && close(progress.feed) != 0 && !progress.feedErrno) progress.feedErrno = errno;
    progress.feed = -1;
}
