// The status line: "track  01:23 / 04:56  [#####     ]  visualiser".
#include "player/status_line.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "player/playback.h"
#include "player/sound_file.h"

namespace {

std::mutex outputLock;
bool shown = false;
int terminal = -1;

bool onTerminal() {
    if (terminal < 0) terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return terminal == 1;
}

void clock(char* out, size_t size, uint64_t frames, int rate) {
    uint64_t s = rate > 0 ? frames / uint64_t(rate) : 0;
    std::snprintf(out, size, "%02llu:%02llu", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
}

}  // namespace

void showStatus(uint64_t heard, int peakLevel, bool pluginConnected) {
    if (!onTerminal()) return;
    Track track;
    if (!trackAt(heard, track)) return;
    char position[48], length[48] = "";
    clock(position, sizeof position, heard - track.startFrame, track.rate);
    if (track.lengthFrames) clock(length, sizeof length, track.lengthFrames, track.rate);
    char bar[21];
    int filled = peakLevel * 20 / 32768;
    for (int i = 0; i < 20; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[20] = 0;
    std::lock_guard<std::mutex> lock(outputLock);
    std::printf("\r\x1b[K%.40s  %s%s%s  [%s]  %s", track.name.c_str(), position,
                track.lengthFrames ? " / " : "", length, bar,
                pluginConnected ? "visualiser connected" : "waiting for a visualiser");
    std::fflush(stdout);
    shown = true;
}

void endStatus() {
    std::lock_guard<std::mutex> lock(outputLock);
    if (shown) std::printf("\n");
    std::fflush(stdout);
    shown = false;
}

void playerMessage(const char* format, ...) {
    std::lock_guard<std::mutex> lock(outputLock);
    if (shown) {
        std::printf("\r\x1b[K");
        std::fflush(stdout);
    }
    // Not while a decoder's chatter is being silenced on another thread.
    std::lock_guard<std::mutex> quiet(standardErrorLock);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
