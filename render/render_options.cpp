// Command-line parsing for tumbra-render, with getopt_long: long options,
// their short aliases, "--name=value" and "--name value", "--" ending the
// options. Numbers are read strictly: a value with trailing junk, out of range
// or not finite is a mistake, not a zero. Not reentrant (getopt's globals).
#include "render/render_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <strings.h>
#include <vector>

#include "render/encoder_choice.h"
#include "text/shown_text.h"

// Turns the words of a command line into one RenderOptions, or gives false with a single message
// saying what is wrong. parseRenderOptions first lets getopt read every word, checking each value
// that can be judged alone, and only then tests the options against each other, so their order on
// the command line does not matter there. A run of many songs branches off to checkLibraryRun; a
// render of one song has its output kind and format settled in place. Both ways end in
// chooseEncoding, which needs those two settled. The usage text repeats by hand the ranges that
// the parser enforces, so a changed limit must be changed in both.
const char renderUsage[] =
    "Usage: tumbra-render INPUT -o OUTPUT [options]\n"
    "       tumbra-render --demo -o OUTPUT [options]\n"
    "       tumbra-render --stdin -o OUTPUT [options]\n"
    "       tumbra-render INPUT --state FILE [options]\n"
    "       tumbra-render INPUT... -o FOLDER/ [options]\n"
    "\n"
    "Renders the Tumbra visualisation of an audio file off-line, 25 frames for\n"
    "every second of music, as fast as the machine allows.\n"
    "\n"
    "INPUT is an audio file (WAV, FLAC, Ogg, Opus, MP3, ...) at 1000 to 384000 Hz,\n"
    "or - to read one from standard input; --demo renders the player's built-in\n"
    "demo track instead. OUTPUT ending in .mp4, .mkv or .webm\n"
    "is a video with the music in it (needs ffmpeg); another ending (.avi) is\n"
    "refused. OUTPUT - writes the video to standard output, as Matroska unless a\n"
    "format given with --format says otherwise, for a player to read as it comes:\n"
    "  tumbra-render song.flac -o - | ffplay -\n"
    "Any other OUTPUT is a folder that receives the frames as\n"
    "frame-000000.png, frame-000001.png, ... (end it with / to use a name with an\n"
    "ending as a folder). OUTPUT /dev/null draws every frame and writes none, to\n"
    "measure the drawing. Without -o, --state writes the scene states alone and\n"
    "no frame is drawn. Only one of -o -, --state - and --progress - can write to\n"
    "standard output; everything else the program says goes to standard error.\n"
    "\n"
    "The video and the --state file appear at their names only when the render\n"
    "is complete; a render that fails or is stopped leaves nothing there. Frames\n"
    "get their names in order, so the frames in the folder are always a complete\n"
    "run from frame-000000.png. Only a render killed with SIGKILL can leave\n"
    "frame-*.png.part files, and on a file system without unnamed files (no\n"
    "O_TMPFILE) a hidden .OUTPUT.tumbra-XXXXXX beside OUTPUT. When the reader of\n"
    "standard output goes away (| head), the render stops with exit status 141.\n"
    "\n"
    "A progress bar is drawn when standard error is a terminal; otherwise one\n"
    "line is written there for every tenth of the frames.\n"
    "\n"
    "Many songs: several INPUTs, folders (their audio files and those of their\n"
    "subfolders, in name order) and .m3u/.m3u8 playlists, with -o FOLDER/ make\n"
    "one video per song at FOLDER/<path under the input's folder>.mp4 (the\n"
    "ending from --format; png makes a folder of frames per song). Several\n"
    "songs are rendered at once, the largest files first, and the last ones\n"
    "take over the cores of those that ended; a song whose output is there\n"
    "is skipped (-y renders it again), one that fails is said with its\n"
    "reason and the rest go on. The exit status is 0 only when every song\n"
    "was rendered or skipped.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT   the video file (- for standard output) or the folder\n"
    "                        of PNG frames\n"
    "      --demo            render the demo track instead of INPUT\n"
    "      --stdin           read raw signed 16-bit little-endian stereo PCM at\n"
    "                        44100 Hz from standard input instead of INPUT\n"
    "      --size WxH        frame size in pixels (default 640x480); a frame that\n"
    "                        is not 4:3 shows more of the scene, unstretched\n"
    "      --stretch         stretch the visualiser's 4:3 picture to the frame\n"
    "                        instead, as its window does at such a size\n"
    "      --start SECONDS   begin this far into the music, 0 to 1000000 (default 0)\n"
    "      --duration SECONDS  render this much of the music, above 0 and up to\n"
    "                        1000000 (default: to the end)\n"
    "      --zoom Z          scale of the grid, -1000000 to 1000000 (default 1)\n"
    "      --tilt X,Z        view tilts in degrees about x and z, each -1000000 to\n"
    "                        1000000 (default 0,0)\n"
    "      --no-logo         leave out the spinning logo\n"
    "      --clear R,G,B     background colour, each 0-255 (default 0,0,0)\n"
    "      --state FILE      write the scene state of every frame as one JSON\n"
    "                        object per line (- for standard output)\n"
    "  -j, --jobs N          worker processes, 1 to 1024 (default: one per core\n"
    "                        for PNG frames and /dev/null; for a video two, three\n"
    "                        from 640x480 on, and more only while the\n"
    "                        encoder waits for frames)\n"
    "  -y, --force           overwrite an existing OUTPUT (-f is the same)\n"
    "  -n                    do not overwrite an existing OUTPUT (the default);\n"
    "                        of -y and -n the last one given counts\n"
    "      --format F        mkv, mp4 or webm for a video, png for frames (default:\n"
    "                        from OUTPUT's ending; mkv for -o -)\n"
    "      --video-codec C   h264, hevc, vp9 or av1 (ffmpeg's libx264, libx265,\n"
    "                        libvpx-vp9, libaom-av1: those it has)\n"
    "      --audio-codec C   aac, opus or flac\n"
    "                        mp4 holds h264, hevc, vp9 or av1 with aac or opus\n"
    "                        (default h264 + aac); mkv holds any of them (default\n"
    "                        h264 + flac); webm holds vp9 or av1 with opus\n"
    "                        (default vp9 + opus)\n"
    "      --crf N           quality, lower is better: 0 to 51 for h264 and hevc\n"
    "                        (default 18 and 22), 0 to 63 for vp9 and av1 (default\n"
    "                        30 and 32)\n"
    "      --preset NAME     speed against size: ultrafast, superfast, veryfast,\n"
    "                        faster, fast, medium, slow, slower or veryslow\n"
    "                        (default superfast), for every video codec\n"
    "      --audio-bitrate RATE  bit rate such as 192k: 16k to 512k for aac\n"
    "                        (default 192k), 6k to 510k for opus (default 160k);\n"
    "                        flac is lossless and takes none\n"
    "      --progress FILE   write the progress as key=value blocks, as ffmpeg's\n"
    "                        -progress does, at least once a second and at the end\n"
    "                        (- for standard output)\n"
    "      --songs N         songs rendered at once, 1 to 1024 (default: one for\n"
    "                        every 2 cores this run may use, every 6 for frames\n"
    "                        more than 576 pixels high)\n"
    "      --manifest FILE   append one JSON line for every song as it ends\n"
    "      --shard I/N       render only the songs whose place in the sorted list\n"
    "                        is I modulo N (default: from a Slurm job array)\n"
    "      --shard-count N   the N of a Kubernetes Indexed Job, whose index is\n"
    "                        in JOB_COMPLETION_INDEX\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Frame k shows the music at k/25 s as the visualiser would: it is drawn from\n"
    "the analysis of the frames before it. The same input always gives the same\n"
    "frames, bit for bit.\n";

namespace {

// `value` is written only on success, so a refused text leaves the caller's number as it was.
bool readDouble(const char* text, double& value) {
    // strtod reads nothing from an empty text and leaves `end` at its terminator, which would pass
    // the trailing-junk test below as 0.
    if (!text || !*text) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    double v = std::strtod(text, &end);
    // Each test catches something else: "1e999" sets errno, "1.5s" leaves `end` at the s, and
    // "inf" and "nan" are read without an error, so only isfinite refuses them.
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Accepts decimal whole numbers from `low` to `high`, both included. The bounds have to fit an
// int, since that is what makes the narrowing at the end lossless.
bool readInt(const char* text, long low, long high, int& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // A number too big for a long comes back clamped with errno set. "0x10" is refused too: in
    // base 10 the reading stops at the x.
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = int(v);
    return true;
}

// Splits "a<sep>b[<sep>c]" into exactly `count` parts.
bool splitList(const std::string& text, char separator, int count, std::string* parts) {
    size_t from = 0;
    for (int i = 0; i < count; ++i) {
        // The last part is not searched for a separator but takes all that is left. "640x480" with
        // 'x' and 2 gives "640" (at = 3, from = 4), then "480".
        size_t at = (i + 1 < count) ? text.find(separator, from) : std::string::npos;
        if (i + 1 < count && at == std::string::npos) return false;
        parts[i] = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        // Only the last part can still hold a separator, and then there were too many: "1,2,3,4"
        // split in 3 leaves "3,4" and is refused. An empty part passes here, as in "640x"; the
        // number readers refuse it.
        if (parts[i].find(separator) != std::string::npos) return false;
        // After the last part `at` is npos and the sum wraps to 0, which does no harm because the
        // loop ends there.
        from = at + 1;
    }
    return true;
}

// Upper and lower case count as the same, so "CLIP.MP4" ends with ".mp4". The text must be longer
// than the suffix: a name that is nothing but ".mp4" does not match.
bool endsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// `extension` keeps its dot for matching file names; `extension + 1` skips it and is the word
// --format takes. `format` is the container name stored in videoFormat, which can differ, as "mkv"
// and "matroska" do.
struct VideoExtension {
    const char* extension;
    const char* format;
};
// One row serves the output's ending, the --format words and the list in videoEndings, so a new
// container is added here; the --format message and the usage text name them separately.
constexpr VideoExtension videoExtensions[] = {
    {".mp4", "mp4"},
    {".mkv", "matroska"},
    {".webm", "webm"},
};

// The largest width or height --size takes. The message for a refused size spells the number out,
// so the two change together.
constexpr int maxSide = 8192;
// Longer than any recording, and short enough that a place in seconds stays
// an exact frame count at any rate the decoder takes.
constexpr double longestSeconds = 1'000'000;
// The same limit as longestSeconds, as the messages show it; a change to one needs the other.
const std::string secondsText = "1000000";

// Gives for example "--jobs wants a number from 1 to 1024, not" and then the quoted value. `value`
// must not be null, which holds for the options that use this, as getopt gives each of them a
// value.
std::string refusal(const char* option, const std::string& wants, const char* value) {
    return std::string(option) + " wants " + wants + ", not " + text::quotedName(value);
}

}  // namespace

// Gives ".mp4, .mkv, .webm", in the order of the table.
std::string videoEndings() {
    std::string list;
    for (const VideoExtension& v : videoExtensions) list += (list.empty() ? "" : ", ") + std::string(v.extension);
    return list;
}

namespace {

// The long-only options take values past any character, so that getopt's
// report of a value given to a flag ("--no-logo=1") names a long option.
// clang-format off
enum LongOnly : int {
    // These codes tie three places together: the row in longOptions, the case in
    // parseRenderOptions and, for an option that shapes a song, the entry in songSettings. Only
    // the first has a number and the rest count up from it, so new ones can go anywhere in the
    // list.
    optVersion = 256, optDemo, optStdin, optNoLogo, optState, optSize, optStart, optDuration, optZoom, optTilt,
    optClear, optStretch, optFormat, optVideoCodec, optAudioCodec, optCrf, optPreset, optAudioBitrate, optProgress,
    optSongs, optManifest, optShard, optShardCount,
};
// clang-format on

// "-" keeps the words in order (an input is returned as option 1) whatever
// POSIXLY_CORRECT says; ":" lets the messages below be the program's own.
constexpr char shortOptions[] = "-:ho:fynj:";
// The null third field makes getopt_long return the fourth, so a long option and its short alias
// reach the same case. The row of zeros ends the table both for getopt and for the loop in
// keepSongSetting.
constexpr option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, optVersion},
    {"demo", no_argument, nullptr, optDemo},
    {"stdin", no_argument, nullptr, optStdin},
    {"no-logo", no_argument, nullptr, optNoLogo},
    {"stretch", no_argument, nullptr, optStretch},
    {"force", no_argument, nullptr, 'f'},
    {"output", required_argument, nullptr, 'o'},
    {"state", required_argument, nullptr, optState},
    {"size", required_argument, nullptr, optSize},
    {"start", required_argument, nullptr, optStart},
    {"duration", required_argument, nullptr, optDuration},
    {"zoom", required_argument, nullptr, optZoom},
    {"tilt", required_argument, nullptr, optTilt},
    {"clear", required_argument, nullptr, optClear},
    {"jobs", required_argument, nullptr, 'j'},
    {"format", required_argument, nullptr, optFormat},
    {"video-codec", required_argument, nullptr, optVideoCodec},
    {"audio-codec", required_argument, nullptr, optAudioCodec},
    {"crf", required_argument, nullptr, optCrf},
    {"preset", required_argument, nullptr, optPreset},
    {"audio-bitrate", required_argument, nullptr, optAudioBitrate},
    {"progress", required_argument, nullptr, optProgress},
    {"songs", required_argument, nullptr, optSongs},
    {"manifest", required_argument, nullptr, optManifest},
    {"shard", required_argument, nullptr, optShard},
    {"shard-count", required_argument, nullptr, optShardCount},
    {nullptr, 0, nullptr, 0},
};

// The options that shape each song's render, handed on to it as given; the
// output, the format and -y are the run's own choice for each song.
constexpr int songSettings[] = {optNoLogo, optStretch,     optSize, optStart,      optDuration,   optZoom,
                                optTilt,   optClear,       'j',     optVideoCodec, optAudioCodec, optCrf,
                                optPreset, optAudioBitrate};

// Writes the option back under its full long name, whatever way it was typed: "-j 4" becomes
// "--jobs" and "4", and the abbreviation "--dur 5" becomes "--duration" and "5". Repeated options
// are all kept in their order, so the later one still comes later.
void keepSongSetting(int c, const char* value, RenderOptions& options) {
    // Inputs and getopt's own codes for mistakes come through here as well; they are not in the
    // list and end here.
    if (std::find(std::begin(songSettings), std::end(songSettings), c) == std::end(songSettings)) return;
    for (const option* o = longOptions; o->name; ++o) {
        if (o->val != c) continue;
        options.songOptions.push_back(std::string("--") + o->name);
        // For a flag `value` is null, and a string cannot be built from that.
        if (o->has_arg == required_argument) options.songOptions.push_back(value);
        return;
    }
}

// The choices of a run of many songs, checked once all is read.
bool checkLibraryRun(RenderOptions& options, std::string& error) {
    // A single "-" among many files is enough to refuse the run.
    if (options.demo || options.rawStdin ||
        std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end()) {
        error = "many songs are read from files, folders and playlists, not from --demo or standard input";
        return false;
    }
    // The messages further down quote inputs[0], so an empty list has to be turned away before
    // them.
    if (options.inputs.empty()) {
        error = "no input given (audio files, folders or playlists)";
        return false;
    }
    if (!options.stateFile.empty() || !options.progressFile.empty()) {
        // When both were given, the message names --state.
        error = std::string(options.stateFile.empty() ? "--progress" : "--state") +
                " is for a render of one song, not of many";
        return false;
    }
    // The slash says that a folder of videos is meant, where one name
    // alone would be a folder of one song's frames.
    if (options.output.empty() || options.output.back() != '/' || options.output == "-" ||
        options.output == "/dev/null/") {
        // "/dev/null/" is refused by name because its final slash would otherwise pass it as a
        // folder. With several inputs the message quotes the first two, with one input that one
        // alone.
        error = (options.inputs.size() > 1 ? "more than one input given (" + text::quotedName(options.inputs[0]) +
                                                 " and " + text::quotedName(options.inputs[1]) + ")"
                                           : text::quotedName(options.inputs[0]) + " names many songs") +
                "; their videos go to a folder named with a final slash (-o FOLDER/)";
        return false;
    }
    // --shard has already checked its own pair, but a later --shard-count can lower the count:
    // "--shard 5/8 --shard-count 4" leaves index 5 of 4 and is caught here.
    if (options.shardCount > 0 && options.shardIndex >= options.shardCount) {
        error = "--shard wants I/N with I below N";
        return false;
    }
    // OUTPUT is a folder here and has no ending to tell the format, so without --format the songs
    // become mp4.
    if (options.format.empty()) options.format = "mp4";
    // Anything but png can be taken for a video because parseRenderOptions has refused unknown
    // formats before it calls this.
    options.outputKind = options.format == "png" ? OutputKind::pngFolder : OutputKind::video;
    // For "mkv" the second row matches and videoFormat becomes "matroska"; for png no row matches
    // and it stays as it was.
    for (const VideoExtension& v : videoExtensions)
        if (options.format == v.extension + 1) options.videoFormat = v.format;
    // parseRenderOptions returns with this function's result and never gets to its own test of the
    // size, so the test is needed here too. Frames in a PNG folder may have odd sides.
    if (options.outputKind == OutputKind::video && (options.width % 2 || options.height % 2)) {
        error = "a video needs an even width and height, not " + std::to_string(options.width) + "x" +
                std::to_string(options.height);
        return false;
    }
    return chooseEncoding(options, error);
}

// The option word as it was typed, without an inline value.
std::string typedName(const char* word) {
    // "--size=5x5" becomes "--size". A word with a single dash is left whole, since "=" has no
    // special meaning to getopt there.
    std::string name = word;
    size_t equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) name.resize(equals);
    return name;
}

}  // namespace

// stat follows symbolic links, so a link to a folder counts as one. A playlist is known by its
// ending alone, whether or not the file exists.
bool namesManySongs(const std::string& input) {
    struct stat st {};
    if (input != "-" && stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    return endsWith(input, ".m3u") || endsWith(input, ".m3u8");
}

// `argv` holds the arguments without the program's name, and its strings have to stay in place
// during the call. `options` is reset and then filled as the words are read, so after a false it
// may hold part of the command line and should not be used.
bool parseRenderOptions(int argc, char** argv, RenderOptions& options, std::string& error) {
    options = RenderOptions{};
    bool haveInput = false;
    // `input` keeps the first INPUT while `inputs` gets them all. For "a.flac b.flac" `input`
    // stays "a.flac" and the second word turns the run into one of many songs. It has no failing
    // case: the result is true on each path.
    auto takeInput = [&](const char* word) {
        options.inputs.push_back(word);
        if (haveInput) {
            options.library = true;
            return true;
        }
        options.input = word;
        haveInput = true;
        return true;
    };

    // getopt wants the program's name first and reorders only this copy.
    std::vector<char*> words;
    // Room for the program's name in front and the null at the end: 3 arguments make 5 entries, of
    // which `count` is 4.
    words.reserve(size_t(argc) + 2);
    // An array rather than a literal, because getopt takes pointers to writable characters.
    static char programName[] = "tumbra-render";
    words.push_back(programName);
    for (int i = 0; i < argc; ++i) words.push_back(argv[i]);
    // Ends the list as argv[argc] does in main; `count` leaves it out.
    words.push_back(nullptr);
    const int count = int(words.size()) - 1;

    optind = 0;  // a fresh scan: glibc also forgets a half-read bundle of short options
    // Keeps getopt from printing messages of its own to standard error; the reason goes back in
    // `error` instead.
    opterr = 0;
    for (;;) {
        int longIndex = -1;
        const int c = getopt_long(count, words.data(), shortOptions, longOptions, &longIndex);
        // Inputs do not stop the scan, since each is returned as 1. It ends when the words run out
        // or at "--".
        if (c == -1) break;
        // Null for an option that takes no value, so only the cases of options with a required
        // value may read it.
        const char* value = optarg;
        const char* word = words[size_t(optind - 1)];
        // This comes before the value is checked, so a bad one does enter songOptions; the case
        // below then gives false, and the list is not to be used.
        keepSongSetting(c, value, options);
        switch (c) {
        case 1:
            if (!takeInput(value)) return false;
            break;
        case ':':
            // For a long option optopt holds its code from the table, such as 261 for --size,
            // which is no character to show. The message takes the typed word instead; for a short
            // one the letter is enough.
            if (std::strncmp(word, "--", 2) == 0)
                error = "option " + text::shownName(typedName(word)) + " needs a value";
            else error = "option " + text::shownName(std::string("-") + char(optopt)) + " needs a value";
            return false;
        case '?':
            // optopt is 0 when a long word matches no row and also when it shortens several, as
            // "--s" does. Both end in the last message, which quotes the whole word.
            if (optopt != 0 && std::strncmp(word, "--", 2) == 0)
                error = "option " + text::shownName(typedName(word)) + " takes no value";
            else if (optopt != 0) error = "unknown option " + text::quotedName(std::string("-") + char(optopt));
            else error = "unknown option " + text::quotedName(word);
            return false;
        // The scan goes on after --help, so a mistake elsewhere on the command line is still
        // reported.
        case 'h': options.help = true; break;
        case optVersion: options.version = true; break;
        case optDemo: options.demo = true; break;
        case optStdin: options.rawStdin = true; break;
        case optNoLogo: options.showLogo = false; break;
        case optStretch: options.stretch = true; break;
        // -y and -n as ffmpeg has them: the last one given counts.
        case 'f':
        case 'y': options.force = true; break;
        case 'n': options.force = false; break;
        // Judged after the loop, where an unknown word is refused for one song and for many alike.
        case optFormat: options.format = value; break;
        case optVideoCodec:
            options.videoCodec = value;
            // Lets a codec that was asked for be told from one that was merely left at its
            // default, even if the names are equal.
            options.videoCodecGiven = true;
            break;
        case optAudioCodec:
            options.audioCodec = value;
            options.audioCodecGiven = true;
            break;
        // Their ranges depend on the codec, which may come later: they are
        // checked once all is read (chooseEncoding).
        case optCrf: options.crfText = value; break;
        case optPreset: options.presetText = value; break;
        case optAudioBitrate: options.audioBitrateText = value; break;
        case optProgress:
            // An empty name stands for "not given" in the later checks, so "--progress=" would be
            // dropped without a word if it were not refused here. The same holds for the output
            // and the state file below.
            if (!*value) {
                error = "the progress file name is empty";
                return false;
            }
            options.progressFile = value;
            break;
        case 'o':
            if (!*value) {
                error = "the output name is empty";
                return false;
            }
            options.output = value;
            break;
        case optState:
            if (!*value) {
                error = "the state file name is empty";
                return false;
            }
            options.stateFile = value;
            break;
        case optSize: {
            std::string parts[2];
            // Odd sizes pass, because whether they are allowed depends on the output, which may
            // come later on the command line. The separator is a small x only.
            if (!splitList(value, 'x', 2, parts) || !readInt(parts[0].c_str(), 16, maxSide, options.width) ||
                !readInt(parts[1].c_str(), 16, maxSide, options.height)) {
                error = refusal("--size", "WIDTHxHEIGHT, each 16 to 8192", value);
                return false;
            }
            break;
        }
        case optStart:
            // The start may be 0, while the duration below must be above 0: a render of no music
            // is refused.
            if (!readDouble(value, options.start) || options.start < 0 || options.start > longestSeconds) {
                error = refusal("--start", "seconds from 0 to " + secondsText, value);
                return false;
            }
            break;
        case optDuration:
            if (!readDouble(value, options.duration) || options.duration <= 0 || options.duration > longestSeconds) {
                error = refusal("--duration", "seconds above 0, up to " + secondsText, value);
                return false;
            }
            break;
        case optZoom: {
            double zoom;
            // The range is tested on the double, before it is narrowed: "1e300" is finite there
            // but far too large for a float. Zero and negative scales are accepted.
            if (!readDouble(value, zoom) || std::fabs(zoom) > 1e6) {
                error = refusal("--zoom", "a number from -1000000 to 1000000", value);
                return false;
            }
            options.zoom = float(zoom);
            break;
        }
        case optTilt: {
            std::string parts[2];
            double x, z;
            // getopt takes the next word as the value even when it begins with a dash, so "--tilt
            // -20,30" gives x = -20 and z = 30. Both numbers are read and checked before either is
            // stored.
            if (!splitList(value, ',', 2, parts) || !readDouble(parts[0].c_str(), x) ||
                !readDouble(parts[1].c_str(), z) || std::fabs(x) > 1e6 || std::fabs(z) > 1e6) {
                error = refusal("--tilt", "X,Z in degrees, each -1000000 to 1000000", value);
                return false;
            }
            options.tiltX = float(x);
            options.tiltZ = float(z);
            break;
        }
        case optClear: {
            std::string parts[3];
            if (!splitList(value, ',', 3, parts) || !readInt(parts[0].c_str(), 0, 255, options.clear[0]) ||
                !readInt(parts[1].c_str(), 0, 255, options.clear[1]) ||
                !readInt(parts[2].c_str(), 0, 255, options.clear[2])) {
                error = refusal("--clear", "R,G,B, each 0 to 255", value);
                return false;
            }
            break;
        }
        case optSongs:
            if (!readInt(value, 1, 1024, options.songs)) {
                error = refusal("--songs", "a number from 1 to 1024", value);
                return false;
            }
            // Asking for --songs makes this a run of many songs even with a single INPUT, so
            // OUTPUT must then be a folder with a final slash. --manifest, --shard and
            // --shard-count do the same.
            options.library = true;
            break;
        case optManifest:
            if (!*value) {
                error = "the manifest file name is empty";
                return false;
            }
            options.manifestFile = value;
            options.library = true;
            break;
        case optShard: {
            std::string parts[2];
            if (!splitList(value, '/', 2, parts) || !readInt(parts[1].c_str(), 1, 1000000, options.shardCount) ||
                !readInt(parts[0].c_str(), 0, options.shardCount - 1, options.shardIndex)) {
                error = refusal("--shard", "I/N, N from 1 to 1000000 and I from 0 to N-1", value);
                return false;
            }
            options.library = true;
            break;
        }
        case optShardCount:
            // Sets the count alone and leaves shardIndex as it is, so the pair is compared again
            // in checkLibraryRun.
            if (!readInt(value, 1, 1000000, options.shardCount)) {
                error = refusal("--shard-count", "a number from 1 to 1000000", value);
                return false;
            }
            options.library = true;
            break;
        case 'j':
            if (!readInt(value, 1, 1024, options.jobs)) {
                error = refusal("--jobs", "a number from 1 to 1024", value);
                return false;
            }
            break;
        }
    }
    // Everything after "--" is input, even a word that begins with '-'.
    for (int i = optind; i < count; ++i)
        if (!takeInput(words[size_t(i)])) return false;
    // Returns before anything is required of INPUT and OUTPUT, so "--help" alone succeeds.
    if (options.help || options.version) return true;
    if (options.demo && (haveInput || options.rawStdin)) {
        error = std::string("give either ") + (options.rawStdin ? "--stdin" : "INPUT") + " or --demo, not both";
        return false;
    }
    // "- --stdin" says the same twice; another INPUT contradicts it.
    if (options.rawStdin && haveInput && options.input != "-") {
        error = "give either INPUT or --stdin, not both";
        return false;
    }
    // From here on standard input looks the same however it was asked for. Only `input` is set;
    // with --stdin alone `inputs` stays empty.
    if (options.rawStdin) options.input = "-";
    if (!options.demo && !haveInput && !options.rawStdin) {
        error = "no input given (an audio file, - for standard input, --stdin or --demo)";
        return false;
    }
    // The words must match exactly: "MP4" is refused here although an output's ending may be in
    // capitals, and so is "matroska". An empty format means none was given.
    const bool knownFormat = options.format.empty() || options.format == "png" ||
                             std::any_of(std::begin(videoExtensions), std::end(videoExtensions),
                                         [&](const VideoExtension& v) { return options.format == v.extension + 1; });
    if (!knownFormat) {
        error = refusal("--format", "mkv, mp4, webm or png", options.format.c_str());
        return false;
    }
    // Alone and without an output folder a folder or playlist is one input,
    // refused as the decoder finds it, as it always was.
    if (!options.output.empty() && options.output.back() == '/')
        for (const std::string& input : options.inputs)
            if (namesManySongs(input)) options.library = true;
    // Past this line there is at most one INPUT, since a second one sets `library`.
    if (options.library) return checkLibraryRun(options, error);
    // Standard output is one stream: two writers would mix their bytes.
    const std::pair<const char*, bool> stdoutWriters[] = {
        {"-o -", options.output == "-"},
        {"--state -", options.stateFile == "-"},
        {"--progress -", options.progressFile == "-"},
    };
    // Remembers the first option that writes to standard output, so that a second one can be named
    // together with it: "-o - --progress -" stops at the third entry with "-o -" remembered.
    const char* firstWriter = nullptr;
    for (auto [name, writes] : stdoutWriters) {
        if (!writes) continue;
        if (firstWriter) {
            error = std::string(firstWriter) + " and " + name +
                    " would both write to standard output; name a file for one of them";
            return false;
        }
        firstWriter = name;
    }
    // No picture is made in this case, so a --format has nothing to apply to and the size is not
    // tested for even sides.
    if (options.output.empty() && !options.stateFile.empty()) {
        options.outputKind = OutputKind::statesOnly;
        if (!options.format.empty()) {
            error = "--format is for an OUTPUT (-o)";
            return false;
        }
        return chooseEncoding(options, error);
    }
    if (options.output.empty()) {
        error = "no output given (-o VIDEO.mp4, -o FOLDER, -o /dev/null, -o - or --state FILE)";
        return false;
    }
    // Only the name "-" itself means standard output; "./-" is an ordinary name.
    if (options.output == "-") {
        // A stream of frames has no container to go in.
        if (options.format == "png") {
            error = "standard output takes no frames; name a folder or a video";
            return false;
        }
        options.toStdout = true;
    }
    if (!options.format.empty()) {
        // --format wins over the output's name: "-o clip.mkv --format mp4" makes an mp4, and "-o
        // clip.mp4 --format png" a folder called clip.mp4. It also comes before the test for
        // `nowhere`.
        options.outputKind = options.format == "png" ? OutputKind::pngFolder : OutputKind::video;
        for (const VideoExtension& v : videoExtensions)
            if (options.format == v.extension + 1) options.videoFormat = v.format;
    } else if (options.toStdout) {
        options.outputKind = OutputKind::video;
        options.videoFormat = "matroska";
    } else if (options.output == nowhere) {
        options.outputKind = OutputKind::nowhere;
    } else {
        // With no match outputKind keeps the default it got from the reset at the start. A final
        // slash prevents a match: "clip.mp4/" ends in "/", not in ".mp4".
        for (const VideoExtension& v : videoExtensions) {
            if (endsWith(options.output, v.extension)) {
                options.outputKind = OutputKind::video;
                options.videoFormat = v.format;
            }
        }
    }
    // The encoders' 4:2:0 chroma needs whole pixel pairs.
    if (options.outputKind == OutputKind::video && (options.width % 2 || options.height % 2)) {
        // "--size 641x480" gets here with 641 % 2 = 1. The test has to wait until outputKind is
        // settled, because the same size is accepted for PNG frames.
        error = "a video needs an even width and height, not " + std::to_string(options.width) + "x" +
                std::to_string(options.height);
        return false;
    }
    return chooseEncoding(options, error);
}
