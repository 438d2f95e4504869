// The command line of tumbra-render: what to render, where to, and how.
#pragma once

#include <string>
#include <vector>

enum class OutputKind {
    pngFolder,
    video,
    nowhere,     // -o /dev/null: every frame drawn, nothing written
    statesOnly,  // no -o, only --state: the music analysed, no frame drawn
};

struct RenderOptions {
    std::string input;  // an audio file, "-" for standard input, empty with --demo
    bool demo = false;
    bool rawStdin = false;  // --stdin: raw 16-bit stereo PCM at 44100 Hz on standard input
    std::string output;
    OutputKind outputKind = OutputKind::pngFolder;
    std::string videoFormat;  // "mp4", "matroska" or "webm" for a video
    std::string format;       // --format: "mkv", "mp4", "webm" or "png"; "" to follow the ending
    bool toStdout = false;    // -o -: the video on standard output
    // The encoding of a video (encoder_choice.h): the values as typed until
    // chooseEncoding checks them against the container and fills in its
    // defaults.
    std::string videoCodec;  // "h264", "hevc", "vp9" or "av1"
    std::string audioCodec;  // "aac", "opus" or "flac"
    bool videoCodecGiven = false;
    bool audioCodecGiven = false;
    std::string crfText, presetText, audioBitrateText;  // empty when not given
    int crf = -1;
    std::string preset;
    int audioBitrate = 0;      // bit/s; 0 for a lossless codec
    std::string progressFile;  // --progress: empty for none, "-" for standard output
    int width = 640;
    int height = 480;
    double start = 0.0;      // seconds into the music
    double duration = -1.0;  // seconds; below 0: to the end
    float zoom = 1.0f;
    float tiltX = 0.0f;
    float tiltZ = 0.0f;
    bool showLogo = true;
    bool stretch = false;      // the visualiser's 4:3 projection at any frame shape
    int clear[3] = {0, 0, 0};  // 0-255, as the visualiser's -r -g -b
    std::string stateFile;     // empty: none; "-": standard output
    int jobs = 0;              // worker processes; 0: as many as help (one per core at most)
    bool force = false;        // overwrite an existing output (-f, -y; -n takes it back)
    bool help = false;
    bool version = false;  // --version: print it and exit

    // Many songs in one run (library_run.h): several inputs, a folder or a
    // playlist among them, or one of the options below.
    bool library = false;
    std::vector<std::string> inputs;  // as given, in order
    int songs = 0;                    // --songs: at once; 0 to size from the cores
    std::string manifestFile;         // --manifest: JSON lines appended
    int shardIndex = -1;              // --shard I/N; -1: none given
    int shardCount = 0;               // N of --shard, or --shard-count
    // The options of one song's render as typed, each "--name" with its
    // value, for the render of each song.
    std::vector<std::string> songOptions;
};

// Fills `options` from the words after the program name. On a mistake gives
// false with a one-line reason in `error` (without the program name).
bool parseRenderOptions(int argc, char** argv, RenderOptions& options, std::string& error);
// Whether an input stands for many songs: a folder or a playlist.
bool namesManySongs(const std::string& input);

extern const char renderUsage[];

// The output that is a render to nowhere.
constexpr const char nowhere[] = "/dev/null";

// The endings of the video containers that are written, as a list for a
// message: ".mp4, .mkv, .webm".
std::string videoEndings();
