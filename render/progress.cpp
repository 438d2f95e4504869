// At most ten redraws a second, each a single write of one line with "\r".
#include "render/progress.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void draw(Progress& p, int64_t done, double time) {
    constexpr int barWidth = 30;
    const double elapsed = time - p.startTime;
    const double fps = elapsed > 0 ? double(done) / elapsed : 0;
    const int filled = p.total > 0 ? int(double(done) / double(p.total) * barWidth) : barWidth;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(barWidth - filled), '-');
    char left[32] = "--:--";
    if (fps > 0) {
        long seconds = long(double(p.total - done) / fps + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", seconds / 60, seconds % 60);
    }
    char line[160];
    int n = std::snprintf(line, sizeof line, "\r[%s] %lld/%lld frames  %.1f fps  %s left \x1b[K", bar.c_str(),
                          static_cast<long long>(done), static_cast<long long>(p.total), fps, left);
    if (n > 0) (void)!write(STDERR_FILENO, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    p.lastDraw = time;
}

}  // namespace

void startProgress(Progress& progress, int64_t totalFrames) {
    progress = Progress{};
    progress.shown = isatty(STDERR_FILENO);
    progress.total = totalFrames;
    progress.startTime = now();
}

void updateProgress(Progress& progress, int64_t done) {
    if (!progress.shown) return;
    double time = now();
    if (time - progress.lastDraw >= 0.1) draw(progress, done, time);
}

void finishProgress(Progress& progress, int64_t done) {
    if (!progress.shown) return;
    draw(progress, done, now());
    (void)!write(STDERR_FILENO, "\n", 1);
}
