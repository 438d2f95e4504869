// The command line of tumbra-player.
#include "player/player_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

PlayerOptions playerOptions;

namespace {

const char* const usage =
    "Usage: tumbra-player [OPTION]... [FILE|FOLDER|PLAYLIST]...\n"
    "Plays music and hosts the Tumbra visualiser on the port \"AmigaAMP plugin port\".\n"
    "\n"
    "With FILEs (WAV, FLAC, Ogg Vorbis, Opus, MP3) it plays them in turn; a FOLDER\n"
    "stands for the audio files in it and its subfolders, in name order; a PLAYLIST\n"
    "(.m3u, .m3u8) for the files it lists, one a line, '#' lines left out, paths\n"
    "relative to the playlist's folder. A file that cannot be played is named on\n"
    "stderr and skipped. With no FILE and no other source it plays its built-in\n"
    "demo track.\n"
    "\n"
    "  --demo              play the built-in demo track (the default)\n"
    "  --capture [DEVICE]  follow what the desktop plays: the monitor of the default\n"
    "                      output, or the named capture device\n"
    "  --list-devices      list the capture devices and exit\n"
    "  --stdin             read raw signed 16-bit little-endian stereo PCM at\n"
    "                      44100 Hz from standard input (e.g. from ffmpeg or mpv)\n"
    "  --no-audio          use no sound device: the same pacing from a clock (also\n"
    "                      what happens, with a notice, when no device can be opened)\n"
    "  --loop              start the list of FILEs again after the last one\n"
    "  --shuffle           play the list of FILEs in a random order\n"
    "  --volume N          start at volume N, 0 to 100 (or N%; default 100)\n"
    "  --no-latency-correction\n"
    "                      publish the block SDL's buffering says is heard, without\n"
    "                      asking the sound server how far behind it plays\n"
    "  --measure-lag SECS  play for SECS seconds, then print how far the published\n"
    "                      block trailed the audio being heard, and exit\n"
#ifdef TUMBRA_PLAYER_TESTING
    "  --log-messages FILE (test build) record every message as it arrived\n"
    "  --accept-value N    (test build) the value written into accepted\n"
    "  --samples-outside   (test build) publish a sample address outside the arena\n"
#endif
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Keys, when standard input is a terminal:\n"
    "  space               pause or resume (a paused player offers silence)\n"
    "  left, right         seek back or forward 10 seconds\n"
    "  up, down            volume up or down\n"
    "  n, p                next or previous track\n"
    "  q                   quit\n"
    "\n"
    "While it plays, a status line on stderr shows the track, its place, whether it\n"
    "is paused and whether a visualiser is connected; when stderr is not a\n"
    "terminal, a line for each track as it starts instead.\n"
    "Ctrl-C ends the player; a visualiser still registered then reads silence.\n";

bool parseNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    if (!*text || *end || v < low || v > high) return false;
    value = v;
    return true;
}

// "80" or "80%".
bool parseVolume(const char* text, int& volume) {
    std::string t = text;
    if (!t.empty() && t.back() == '%') t.pop_back();
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    long v = std::strtol(t.c_str(), nullptr, 10);
    if (v > 100) return false;
    volume = int(v);
    return true;
}

int usageError(const char* what, const char* arg) {
    std::fprintf(stderr, "tumbra-player: %s: %s\nTry 'tumbra-player --help'.\n", what, arg);
    return 2;
}

}  // namespace

int parsePlayerOptions(int argc, char** argv) {
    PlayerOptions& o = playerOptions;
    bool sourceChosen = false;
    auto choose = [&](SourceKind kind, const char* arg) {
        if (sourceChosen && o.source != kind) return false;
        o.source = kind;
        sourceChosen = true;
        return true;
    };
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (onlyFiles || a[0] != '-' || !std::strcmp(a, "-")) {
            if (!choose(SourceKind::files, a)) return usageError("a file and another source", a);
            o.files.push_back(a);
        } else if (!std::strcmp(a, "--")) {
            onlyFiles = true;
        } else if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(usage, stdout);
            return 1;
        } else if (!std::strcmp(a, "--version")) {
            std::printf("tumbra-player %s\n", TUMBRA_VERSION);
            return 1;
        } else if (!std::strcmp(a, "--demo")) {
            if (!choose(SourceKind::demo, a)) return usageError("only one source at a time", a);
        } else if (!std::strcmp(a, "--stdin")) {
            if (!choose(SourceKind::stdinPcm, a)) return usageError("only one source at a time", a);
        } else if (!std::strcmp(a, "--capture")) {
            if (!choose(SourceKind::capture, a)) return usageError("only one source at a time", a);
            if (i + 1 < argc && argv[i + 1][0] != '-') o.captureDevice = argv[++i];
        } else if (!std::strcmp(a, "--list-devices")) {
            o.listDevices = true;
        } else if (!std::strcmp(a, "--no-audio")) {
            o.noAudio = true;
        } else if (!std::strcmp(a, "--loop")) {
            o.loop = true;
        } else if (!std::strcmp(a, "--shuffle")) {
            o.shuffle = true;
        } else if (!std::strcmp(a, "--volume")) {
            if (i + 1 >= argc || !parseVolume(argv[i + 1], o.volume))
                return usageError("--volume needs a number from 0 to 100", i + 1 < argc ? argv[i + 1] : "");
            ++i;
        } else if (!std::strcmp(a, "--no-latency-correction")) {
            o.latencyCorrection = false;
        } else if (!std::strcmp(a, "--measure-lag")) {
            long v;
            if (i + 1 >= argc || !parseNumber(argv[i + 1], 1, 86400, v))
                return usageError("--measure-lag needs a number of seconds", i + 1 < argc ? argv[i + 1] : "");
            o.measureLagSeconds = int(v);
            ++i;
#ifdef TUMBRA_PLAYER_TESTING
        } else if (!std::strcmp(a, "--log-messages")) {
            if (i + 1 >= argc) return usageError("--log-messages needs a file", a);
            o.logMessages = argv[++i];
        } else if (!std::strcmp(a, "--accept-value")) {
            long v;
            if (i + 1 >= argc || !parseNumber(argv[i + 1], 0, 0xFFFF, v))
                return usageError("--accept-value needs a number from 0 to 65535", a);
            o.acceptValue = uint16_t(v);
            ++i;
        } else if (!std::strcmp(a, "--samples-outside")) {
            o.samplesOutsideArena = true;
#endif
        } else {
            return usageError("unknown option", a);
        }
    }
    if (o.source == SourceKind::capture && o.noAudio)
        return usageError("--capture needs a sound device", "--no-audio");
    return 0;
}
