// The status line: "[2/5] Artist – Title  1:23 / 4:56  vol 80%  paused
// visualiser connected" (the file's name where the tags give no title);
// with a capture, the device and a meter of the level heard.
#include "player/status_line.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "player/controls.h"
#include "player/playback.h"
#include "player/plugin_host.h"
#include "audio/sound_file.h"
#include "text/shown_text.h"
#include "text/terminal_columns.h"

namespace {

std::mutex outputLock;
bool shown = false;
int terminal = -1;

struct Due {
    uint64_t frame;
    bool isTrack;
    Track track;
    std::string text;
};
std::vector<Due> due;  // in the order made; frames never go down between jumps

bool onTerminal() {
    if (terminal < 0) terminal = isatty(STDERR_FILENO) ? 1 : 0;
    return terminal == 1;
}

std::string clock(uint64_t frames, int rate) {
    uint64_t s = rate > 0 ? frames / uint64_t(rate) : 0;
    char text[48];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                      (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
    else std::snprintf(text, sizeof text, "%llu:%02llu", (unsigned long long)(s / 60), (unsigned long long)(s % 60));
    return text;
}

// "120+" while the walk of the folders was still finding more.
std::string listTotal(const Track& t) { return std::to_string(t.total) + (t.totalSoFar ? "+" : ""); }

std::string place(const Track& t) {
    if (t.number <= 0) return "";
    return "[" + std::to_string(t.number) + "/" + listTotal(t) + "] ";
}

std::string formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    std::string text(size_t(size > 0 ? size : 0) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    return text;
}

// Needs outputLock.
void clearStatus() {
    if (!shown) return;
    std::fputs("\r\x1b[K", stderr);
    shown = false;
}

// Each name in a message is quoted where the message is made; whatever a
// message still carries that would steer the terminal is shown as '?' here,
// and a runaway message is cut.
constexpr size_t messageLimit = 4096;

// Needs outputLock; stderr is written with the decoder's silencing held off.
void writeLine(const std::string& line) {
    const std::string shownLine = text::terminalText(line, messageLimit);
    std::lock_guard<std::mutex> quiet(standardErrorLock);
    clearStatus();
    std::fputs(shownLine.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// "Artist – Title" when the tags (or the playlist) say, else the file's name.
// Tags are free text, shown as they read; a name is quoted as a name.
std::string shownTrack(const Track& t) {
    if (t.tags.title.empty()) return text::shownName(t.name);
    return text::terminalText(artistAndTitle(t.tags));
}

// The level of what was heard last, as a bar of RMS with the peak marked:
// "[=====  |  ] -18 dB" from -60 dB (empty) to full scale. At the
// gain, so that it shows what the visualiser gets.
std::string levelMeter(uint64_t heard) {
    constexpr uint64_t span = 2048;  // about the time between two status lines
    constexpr int width = 12;
    constexpr double floorDb = -60.0;
    static int16_t frames[span * 2];
    const uint64_t first = heard > span ? heard - span : 0;
    readFrames(first, frames, span);
    double sum = 0;
    int peak = 0;
    for (int16_t v : frames) {
        sum += double(v) * double(v);
        peak = std::max(peak, std::abs(int(v)));
    }
    const double rms = std::sqrt(sum / double(std::size(frames))) / 32768.0;
    auto db = [](double level) { return level > 0 ? 20.0 * std::log10(level) : -1000.0; };
    auto cells = [&](double level) {
        return std::clamp(int(std::lround((db(level) - floorDb) / -floorDb * width)), 0, width);
    };
    const int bar = cells(rms), mark = cells(peak / 32768.0);
    std::string meter = "[";
    for (int i = 0; i < width; ++i) meter += i < bar ? '=' : i + 1 == mark ? '|' : ' ';
    meter += "] ";
    if (db(rms) < floorDb) return meter + "silent";
    char number[16];
    std::snprintf(number, sizeof number, "%d dB", int(std::lround(db(rms))));
    return meter + number;
}

std::string trackLine(const Track& t) {
    if (t.capture) {
        std::string line = "Listening to " + text::shownName(t.name);
        return line + (pluginConnected() ? ", visualiser connected" : ", no visualiser yet");
    }
    std::string line = "Playing ";
    if (t.number > 0) line += std::to_string(t.number) + "/" + listTotal(t) + ": ";
    else line += "the ";
    line += shownTrack(t);
    if (t.lengthFrames) line += " (" + soundTime(int64_t(t.lengthFrames), t.rate) + ")";
    line += pluginConnected() ? ", visualiser connected" : ", no visualiser yet";
    return line;
}

}  // namespace

void announceTrack(const Track& track) {
    std::lock_guard<std::mutex> lock(outputLock);
    due.push_back({playback.written.load(), true, track, ""});
}

void playerMessageWhenHeard(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(outputLock);
    due.push_back({playback.written.load(), false, {}, text});
}

void printHeard(uint64_t heard) {
    std::lock_guard<std::mutex> lock(outputLock);
    size_t n = 0;
    while (n < due.size() && due[n].frame <= heard) {
        writeLine(due[n].isTrack ? trackLine(due[n].track) : due[n].text);
        ++n;
    }
    due.erase(due.begin(), due.begin() + long(n));
}

void dropUnheard(uint64_t from) {
    std::lock_guard<std::mutex> lock(outputLock);
    std::vector<Due> kept;
    for (Due& d : due) {
        if (d.frame < from) kept.push_back(std::move(d));
        else if (!d.isTrack) kept.push_back({from, false, {}, std::move(d.text)});
    }
    due.swap(kept);
}

void printRest() {
    std::lock_guard<std::mutex> lock(outputLock);
    for (const Due& d : due)
        if (!d.isTrack) writeLine(d.text);
    due.clear();
}

void showStatus() {
    if (!onTerminal()) return;
    Track track;
    uint64_t position;
    if (!listenerPlace(track, position)) return;
    std::string times = clock(position, track.rate);
    if (track.lengthFrames) times += " / " + clock(track.lengthFrames, track.rate);
    if (track.capture) times += "  " + levelMeter(heardFrame(monotonicNs()));
    std::string rest = "  " + times + "  vol " + std::to_string(playerVolume()) + "%";
    if (playerStopped()) rest += "  stopped";
    else if (playerPaused()) rest += "  paused";
    rest += pluginConnected() ? "  visualiser connected" : "  no visualiser";
    std::string head = place(track);
    // The name gives way first, then the end of the line; the last column
    // stays free, since a character there makes some terminals wrap.
    const size_t width = text::terminalColumns(STDERR_FILENO) - 1;
    const size_t fixed = text::displayColumns(head) + text::displayColumns(rest);
    std::string name = track.capture ? text::shownName(track.name) : shownTrack(track);
    if (fixed + text::displayColumns(name) > width)
        name = std::string(text::cutToColumns(name, width > fixed + 8 ? width - fixed - 1 : 8)) + "~";
    const std::string line(text::cutToColumns(head + name + rest, width));
    std::lock_guard<std::mutex> lock(outputLock);
    std::lock_guard<std::mutex> quiet(standardErrorLock);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    shown = true;
}

void endStatus() {
    std::lock_guard<std::mutex> lock(outputLock);
    if (shown) std::fputc('\n', stderr);
    std::fflush(stderr);
    shown = false;
}

void playerMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(outputLock);
    writeLine(text);
}
