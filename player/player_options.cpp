// The command line of tumbra-player, read with getopt_long: long options,
// "--name=value" and "--name value", "--" ending the options, FILEs among
// them in their order. Not reentrant (getopt's globals).
#include "player/player_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

#include "text/shown_text.h"

// Turns the words of the command line into the one global PlayerOptions and prints the help, the
// version or the first usage error itself. Words are taken from left to right, and each option
// writes straight into the global, through small parsers that leave their target alone when they
// refuse a text. Only one kind of source may be picked; clashes that depend on two options are
// looked for after the last word, so their order does not matter. The parse has to run before the
// global is read, which holds just the defaults until then.
PlayerOptions playerOptions;

namespace {

// Printed with fputs, not as a format, so the "%" in "N%" stands for itself. A new option needs a
// line here as well as an entry in LongOption, in longOptions and in the switch of
// parsePlayerOptions.
const char* const usage =
    "Usage: tumbra-player [OPTION]... [FILE|FOLDER|PLAYLIST]...\n"
    "Plays music and hosts the Tumbra visualiser on the port \"AmigaAMP plugin port\".\n"
    "\n"
    "With FILEs (WAV, FLAC, Ogg Vorbis, Opus, MP3, AAC and ALAC in .m4a, WavPack,\n"
    "Monkey's Audio, WMA, ...; all played at 44.1 kHz) it plays them in turn; a\n"
    "FOLDER stands for the audio files in it and its subfolders, in name order; a\n"
    "PLAYLIST (.m3u, .m3u8: one a line, '#' lines left out; .pls: File1=, File2=,\n"
    "...) for the files it lists, paths relative to the playlist's folder (Windows\n"
    "paths without a drive letter too), titles from the tags, #EXTINF or TitleN=\n"
    "shown as \"artist \u2013 title\"; stream addresses (http://...) are skipped. A\n"
    "file that cannot be played is named on stderr and skipped. With no FILE and no\n"
    "other source it plays its built-in demo track.\n"
    "\n"
    "Playing starts while folders and playlists are still being read. A playlist\n"
    "over 16 MiB is skipped, one nested over 8 deep is not followed, and past\n"
    "250000 entries in all playlists the rest are left out.\n"
    "\n"
    "  --demo              play the built-in demo track (the default)\n"
    "  --capture [DEVICE]  follow what the desktop plays: the monitor of the default\n"
    "                      output, or the named capture device; the status line\n"
    "                      names the source and meters its level\n"
    "  --list-devices      list the capture devices and exit\n"
    "  --stdin             read raw signed 16-bit little-endian stereo PCM at\n"
    "                      44100 Hz from standard input (e.g. from ffmpeg or mpv)\n"
    "  --no-audio          use no sound device: the same pacing from a clock (also\n"
    "                      what happens, with a notice, when no device can be opened)\n"
    "  --loop              start the list of FILEs again after the last one\n"
    "  --shuffle           play the list of FILEs in a random order\n"
    "  --volume N          start at volume N, 0 to 100 (or N%; default 100)\n"
    "  --start TIME        start the first track TIME in: seconds (90, 12.5) or\n"
    "                      M:SS (1:30) or H:MM:SS; past the track's end is refused\n"
    "  --no-latency-correction\n"
    "                      play through SDL and publish the block its buffering\n"
    "                      says is heard, not the one the sound server's timing\n"
    "                      says leaves it\n"
    "  --measure-lag SECS  play for SECS seconds (1 to 86400), then print how far\n"
    "                      the published block trailed the audio being heard, and\n"
    "                      exit\n"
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
    "  shift+left, right   seek back or forward 60 seconds\n"
    "  page down, page up  seek back or forward a tenth of the track\n"
    "  home, end           the start of the track, the next track\n"
    "  up, down            volume up or down\n"
    "  n, p                next or previous track\n"
    "  q                   quit\n"
    "\n"
    "While it plays, a status line on stderr shows the track, its place, whether it\n"
    "is paused and whether a visualiser is connected; when stderr is not a\n"
    "terminal, a line for each track as it starts instead.\n"
    "On the desktop's session bus it is the MPRIS player \"tumbra\", so that media\n"
    "keys, the sound menu and playerctl see and steer it.\n"
    "Ctrl-C ends the player; a visualiser still registered then reads silence.\n";

// Base 0 lets strtol take hexadecimal and octal too: "0x10" is 16 and "010" is 8. A number too
// large for long comes back as LONG_MAX and fails the range test.
bool parseNumber(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 0);
    // An empty text leaves end at its closing zero, just as a good number does, so it needs a test
    // of its own; *end catches trailing letters, as in "10s".
    if (!*text || *end || v < low || v > high) return false;
    value = v;
    return true;
}

// "80" or "80%".
bool parseVolume(const char* text, int& volume) {
    std::string t = text;
    if (!t.empty() && t.back() == '%') t.pop_back();
    // Digits only, so signs, spaces and a second '%' are refused. With three digits at most,
    // strtol cannot overflow and needs no end pointer: "100%" gives 100, "101" fails below, and a
    // lone "%" is empty by now.
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    long v = std::strtol(t.c_str(), nullptr, 10);
    if (v > 100) return false;
    volume = int(v);
    return true;
}

// "90", "12.5", "1:30", "1:02:03.5": seconds, with minutes and hours before
// them; each field after the first below 60. At most a day.
bool parseTime(const char* text, double& seconds) {
    double total = 0;
    const char* at = text;
    // Each round takes one field and shifts the earlier ones up by 60: "1:02:03.5" goes 1, 62,
    // 3723, and the fraction makes it 3723.5.
    for (int field = 0;; ++field) {
        const char* start = at;
        while (*at >= '0' && *at <= '9') ++at;
        const long digits = at - start;
        // The first field may have five digits, enough for 86400 plain seconds; later ones need
        // exactly two, so "1:5" is refused and cannot be taken for 1:05 or 1:50.
        if (digits == 0 || digits > 5 || (field > 0 && digits != 2)) return false;
        const double value = std::strtod(std::string(start, at).c_str(), nullptr);
        if (field > 0 && value >= 60) return false;
        total = total * 60 + value;
        // After the third field a colon is no longer consumed, so "1:02:03:04" is stopped by the
        // test for leftover text.
        if (*at == ':' && field < 2) {
            ++at;
            continue;
        }
        // A fraction ends the time, so it can only follow the last field: "1.5:00" is refused. Its
        // text keeps the dot, ".5", and is added as 0.5.
        if (*at == '.') {
            const char* fraction = at++;
            while (*at >= '0' && *at <= '9') ++at;
            // Nothing after the dot, as in "12.", is refused.
            if (at == fraction + 1) return false;
            total += std::strtod(std::string(fraction, at).c_str(), nullptr);
        }
        if (*at) return false;
        break;
    }
    // Tested on the sum, so 24:00:00 is still taken but 24:00:00.5 is not.
    if (total > 86400) return false;
    seconds = total;
    return true;
}

// Gives back parsePlayerOptions' code for a usage error, so that a caller can print and leave in
// one return statement.
int usageError(const char* what, const char* arg) {
    std::fprintf(stderr, "tumbra-player: %s: %s\nTry 'tumbra-player --help'.\n", what, text::shownName(arg).c_str());
    return 2;
}

// Shared by the missing and the malformed value, so both are answered with the same words.
constexpr const char* startRange = "--start needs a time from 0 to 24:00:00, as seconds or M:SS";

// Values past any character, so that none is taken for a short option.
// clang-format off
enum LongOption : int {
    // Counting from 256 also keeps clear of 1, which getopt_long returns for a FILE.
    optVersion = 256, optDemo, optStdin, optCapture, optListDevices, optNoAudio, optLoop, optShuffle, optVolume,
    optNoLatencyCorrection, optMeasureLag, optStart,
#ifdef TUMBRA_PLAYER_TESTING
    optLogMessages, optAcceptValue, optSamplesOutside,
#endif
};
// clang-format on

// "-" keeps FILEs in their order among the options (each returned as option
// 1) whatever POSIXLY_CORRECT says; ":" lets the messages be the player's own.
constexpr char shortOptions[] = "-:h";
// getopt_long also takes any unambiguous beginning of a name, "--vol 80" for instance, so a new
// name can make a shortened one that worked before ambiguous. The all-zero entry ends the table
// and must stay last.
constexpr option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {"demo", no_argument, nullptr, optDemo},
    {"stdin", no_argument, nullptr, optStdin},
    {"capture", optional_argument, nullptr, optCapture},
    {"list-devices", no_argument, nullptr, optListDevices},
    {"no-audio", no_argument, nullptr, optNoAudio},
    {"loop", no_argument, nullptr, optLoop},
    {"shuffle", no_argument, nullptr, optShuffle},
    {"volume", required_argument, nullptr, optVolume},
    {"no-latency-correction", no_argument, nullptr, optNoLatencyCorrection},
    {"measure-lag", required_argument, nullptr, optMeasureLag},
    {"start", required_argument, nullptr, optStart},
#ifdef TUMBRA_PLAYER_TESTING
    {"log-messages", required_argument, nullptr, optLogMessages},
    {"accept-value", required_argument, nullptr, optAcceptValue},
    {"samples-outside", no_argument, nullptr, optSamplesOutside},
#endif
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Results go straight into playerOptions and nothing is put back: after an error it holds what was
// read up to there, and a second call would append to files.
int parsePlayerOptions(int argc, char** argv) {
    PlayerOptions& o = playerOptions;
    bool sourceChosen = false;
    auto choose = [&](SourceKind kind) {
        // The default source is already demo, so o.source alone cannot tell a choice from no
        // choice; sourceChosen can. The same kind may come again, which is how several FILEs get
        // in, but "--demo a.wav" is refused.
        if (sourceChosen && o.source != kind) return false;
        o.source = kind;
        sourceChosen = true;
        return true;
    };
    auto addFile = [&](char* file) {
        if (!choose(SourceKind::files)) return false;
        o.files.push_back(file);
        return true;
    };
    optind = 0;  // a fresh scan
    // Keeps getopt_long from printing errors of its own, as usageError reports them.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, shortOptions, longOptions, nullptr);
        // The end of the options: optind is now argc, or the word after "--".
        if (c == -1) break;
        // optind already points past what was just read, so this is the option's own word, or its
        // value when that came as a separate word.
        const char* word = argv[optind - 1];
        switch (c) {
        case 1:
            if (!addFile(optarg)) return usageError("a file and another source", optarg);
            break;
        case ':':
            // Only options that want a value get here, and each names its own.
            switch (optopt) {
            case optVolume: return usageError("--volume needs a number from 0 to 100", "");
            case optMeasureLag: return usageError("--measure-lag needs a number of seconds from 1 to 86400", "");
            case optStart: return usageError(startRange, "");
#ifdef TUMBRA_PLAYER_TESTING
            case optLogMessages: return usageError("--log-messages needs a file", word);
            case optAcceptValue: return usageError("--accept-value needs a number from 0 to 65535", word);
#endif
            default: return usageError("option needs a value", word);
            }
        case '?': return usageError("unknown option", word);
        // Returns at once, so the order counts: "--help --bogus" prints the help, "--bogus --help"
        // is a usage error.
        case 'h': std::fputs(usage, stdout); return 1;
        case optVersion: std::printf("tumbra-player %s\n", TUMBRA_VERSION); return 1;
        case optDemo:
            if (!choose(SourceKind::demo)) return usageError("only one source at a time", word);
            break;
        case optStdin:
            if (!choose(SourceKind::stdinPcm)) return usageError("only one source at a time", word);
            break;
        case optCapture:
            if (!choose(SourceKind::capture)) return usageError("only one source at a time", word);
            // The device may follow as the next word too, "--capture NAME",
            // as long as it does not look like an option.
            if (optarg) {
                o.captureDevice = optarg;
            } else if (optind < argc && argv[optind][0] != '-') {
                o.captureDevice = argv[optind++];
            }
            break;
        // Only noted, unlike the help and the version, so the words after it are still read and
        // checked.
        case optListDevices: o.listDevices = true; break;
        case optNoAudio: o.noAudio = true; break;
        case optLoop: o.loop = true; break;
        case optShuffle: o.shuffle = true; break;
        case optVolume:
            // Written straight to the option; when it is given twice, the later one wins.
            if (!parseVolume(optarg, o.volume)) return usageError("--volume needs a number from 0 to 100", optarg);
            break;
        case optNoLatencyCorrection: o.latencyCorrection = false; break;
        case optStart:
            if (!parseTime(optarg, o.startSeconds)) return usageError(startRange, optarg);
            // Also records that --start was given at all, which startSeconds cannot show for
            // "--start 0"; the last check relies on it.
            o.startText = optarg;
            break;
        case optMeasureLag: {
            long v;
            if (!parseNumber(optarg, 1, 86400, v))
                return usageError("--measure-lag needs a number of seconds from 1 to 86400", optarg);
            o.measureLagSeconds = int(v);
            break;
        }
#ifdef TUMBRA_PLAYER_TESTING
        case optLogMessages: o.logMessages = optarg; break;
        case optAcceptValue: {
            long v;
            if (!parseNumber(optarg, 0, 0xFFFF, v))
                return usageError("--accept-value needs a number from 0 to 65535", "--accept-value");
            // The range check above makes the narrowing to 16 bits lossless.
            o.acceptValue = uint16_t(v);
            break;
        }
        case optSamplesOutside: o.samplesOutsideArena = true; break;
#endif
        }
    }
    // After "--" every word is a FILE, even one that begins with '-'.
    for (int i = optind; i < argc; ++i)
        if (!addFile(argv[i])) return usageError("a file and another source", argv[i]);
    // Made after all words are read, so "--no-audio --capture" and "--capture --no-audio" get the
    // same answer.
    if (o.source == SourceKind::capture && o.noAudio) return usageError("--capture needs a sound device", "--no-audio");
    // Capture and standard input have no track to start inside; "--start 0" is refused with them
    // as well.
    if (!o.startText.empty() && (o.source == SourceKind::capture || o.source == SourceKind::stdinPcm))
        return usageError("--start needs FILEs or the demo", o.source == SourceKind::capture ? "--capture" : "--stdin");
    return 0;
}
