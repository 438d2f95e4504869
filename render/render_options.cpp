// Command-line parsing for tumbra-render. Numbers are read strictly: a value
// with trailing junk, out of range or not finite is a mistake, not a zero.
#include "render/render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char renderUsage[] =
    "Usage: tumbra-render INPUT -o OUTPUT [options]\n"
    "       tumbra-render --demo -o OUTPUT [options]\n"
    "       tumbra-render --stdin -o OUTPUT [options]\n"
    "       tumbra-render INPUT --state FILE [options]\n"
    "\n"
    "Renders the Tumbra visualisation of an audio file off-line, 25 frames for\n"
    "every second of music, as fast as the machine allows.\n"
    "\n"
    "INPUT is an audio file (WAV, FLAC, Ogg, Opus, MP3, ...), or - to read one\n"
    "from standard input; --demo renders the player's built-in demo track\n"
    "instead. OUTPUT ending in .mp4, .mkv or .webm\n"
    "is a video with the music in it (needs ffmpeg); another ending (.avi) is\n"
    "refused. Any other OUTPUT is a folder that receives the frames as\n"
    "frame-000000.png, frame-000001.png, ... (end it with / to use a name with an\n"
    "ending as a folder). OUTPUT /dev/null draws every frame and writes none, to\n"
    "measure the drawing. Without -o, --state writes the scene states alone and\n"
    "no frame is drawn.\n"
    "\n"
    "The video and the --state file appear at their names only when the render\n"
    "is complete; a render that fails or is stopped leaves nothing there. Frames\n"
    "get their names in order, so the frames in the folder are always a complete\n"
    "run from frame-000000.png. Only a render killed with SIGKILL can leave\n"
    "frame-*.png.part files, and on a file system without unnamed files (no\n"
    "O_TMPFILE) a hidden .OUTPUT.tumbra-XXXXXX beside OUTPUT.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTPUT   the video file or the folder of PNG frames\n"
    "      --demo            render the demo track instead of INPUT\n"
    "      --stdin           read raw signed 16-bit little-endian stereo PCM at\n"
    "                        44100 Hz from standard input instead of INPUT\n"
    "      --size WxH        frame size in pixels (default 640x480)\n"
    "      --start SECONDS   begin this far into the music (default 0)\n"
    "      --duration SECONDS  render this much of the music (default: to the end)\n"
    "      --zoom Z          scale of the grid (default 1)\n"
    "      --tilt X,Z        view tilts in degrees about x and z (default 0,0)\n"
    "      --no-logo         leave out the spinning logo\n"
    "      --clear R,G,B     background colour, each 0-255 (default 0,0,0)\n"
    "      --state FILE      write the scene state of every frame as one JSON\n"
    "                        object per line (- for standard output)\n"
    "  -j, --jobs N          worker processes (default: one per core for PNG\n"
    "                        frames and /dev/null; for a video two, and more\n"
    "                        only while the encoder waits for frames)\n"
    "  -f, --force           overwrite an existing OUTPUT\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and exit\n"
    "\n"
    "Frame k shows the music at k/25 s as the visualiser would: it is drawn from\n"
    "the analysis of the frames before it. The same input always gives the same\n"
    "frames, bit for bit.\n";

namespace {

bool readDouble(const char* text, double& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool readInt(const char* text, long low, long high, int& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    value = int(v);
    return true;
}

// Splits "a<sep>b[<sep>c]" into exactly `count` parts.
bool splitList(const std::string& text, char separator, int count, std::string* parts) {
    size_t from = 0;
    for (int i = 0; i < count; ++i) {
        size_t at = (i + 1 < count) ? text.find(separator, from) : std::string::npos;
        if (i + 1 < count && at == std::string::npos) return false;
        parts[i] = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (parts[i].find(separator) != std::string::npos) return false;
        from = at + 1;
    }
    return true;
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

struct VideoExtension {
    const char* extension;
    const char* format;
};
constexpr VideoExtension videoExtensions[] = {
    {".mp4", "mp4"}, {".mkv", "matroska"}, {".webm", "webm"},
};

constexpr int maxSide = 8192;

}  // namespace

std::string videoEndings() {
    std::string list;
    for (const VideoExtension& v : videoExtensions) list += (list.empty() ? "" : ", ") + std::string(v.extension);
    return list;
}

bool parseRenderOptions(int argc, char** argv, RenderOptions& options, std::string& error) {
    options = RenderOptions{};
    bool haveInput = false;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        if (optionsEnded || word.empty() || word[0] != '-' || word == "-") {
            if (haveInput) {
                error = "more than one input given ('" + options.input + "' and '" + word + "')";
                return false;
            }
            options.input = word;
            haveInput = true;
            continue;
        }
        if (word == "--") { optionsEnded = true; continue; }

        // "--name=value" and "--name value" alike.
        std::string name = word;
        const char* inlineValue = nullptr;
        size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = word.substr(0, equals);
            inlineValue = argv[i] + equals + 1;
        }
        auto takeValue = [&](const char*& value) {
            if (inlineValue) { value = inlineValue; return true; }
            if (i + 1 >= argc) { error = "option " + name + " needs a value"; return false; }
            value = argv[++i];
            return true;
        };
        auto flagOnly = [&]() {
            if (!inlineValue) return true;
            error = "option " + name + " takes no value";
            return false;
        };

        const char* value = nullptr;
        if (name == "-h" || name == "--help") {
            if (!flagOnly()) return false;
            options.help = true;
        } else if (name == "--version") {
            if (!flagOnly()) return false;
            options.version = true;
        } else if (name == "--demo") {
            if (!flagOnly()) return false;
            options.demo = true;
        } else if (name == "--stdin") {
            if (!flagOnly()) return false;
            options.rawStdin = true;
        } else if (name == "--no-logo") {
            if (!flagOnly()) return false;
            options.showLogo = false;
        } else if (name == "-f" || name == "--force") {
            if (!flagOnly()) return false;
            options.force = true;
        } else if (name == "-o" || name == "--output") {
            if (!takeValue(value)) return false;
            if (!*value) { error = "the output name is empty"; return false; }
            options.output = value;
        } else if (name == "--state") {
            if (!takeValue(value)) return false;
            if (!*value) { error = "the state file name is empty"; return false; }
            options.stateFile = value;
        } else if (name == "--size") {
            if (!takeValue(value)) return false;
            std::string parts[2];
            if (!splitList(value, 'x', 2, parts) || !readInt(parts[0].c_str(), 16, maxSide, options.width) ||
                !readInt(parts[1].c_str(), 16, maxSide, options.height)) {
                error = std::string("--size wants WIDTHxHEIGHT, each 16 to 8192, not '") + value + "'";
                return false;
            }
        } else if (name == "--start") {
            if (!takeValue(value)) return false;
            if (!readDouble(value, options.start) || options.start < 0) {
                error = std::string("--start wants seconds of 0 or more, not '") + value + "'";
                return false;
            }
        } else if (name == "--duration") {
            if (!takeValue(value)) return false;
            if (!readDouble(value, options.duration) || options.duration <= 0) {
                error = std::string("--duration wants seconds above 0, not '") + value + "'";
                return false;
            }
        } else if (name == "--zoom") {
            if (!takeValue(value)) return false;
            double zoom;
            if (!readDouble(value, zoom) || std::fabs(zoom) > 1e6) {
                error = std::string("--zoom wants a number, not '") + value + "'";
                return false;
            }
            options.zoom = float(zoom);
        } else if (name == "--tilt") {
            if (!takeValue(value)) return false;
            std::string parts[2];
            double x, z;
            if (!splitList(value, ',', 2, parts) || !readDouble(parts[0].c_str(), x) ||
                !readDouble(parts[1].c_str(), z) || std::fabs(x) > 1e6 || std::fabs(z) > 1e6) {
                error = std::string("--tilt wants X,Z in degrees, not '") + value + "'";
                return false;
            }
            options.tiltX = float(x);
            options.tiltZ = float(z);
        } else if (name == "--clear") {
            if (!takeValue(value)) return false;
            std::string parts[3];
            if (!splitList(value, ',', 3, parts) || !readInt(parts[0].c_str(), 0, 255, options.clear[0]) ||
                !readInt(parts[1].c_str(), 0, 255, options.clear[1]) ||
                !readInt(parts[2].c_str(), 0, 255, options.clear[2])) {
                error = std::string("--clear wants R,G,B, each 0 to 255, not '") + value + "'";
                return false;
            }
        } else if (name == "-j" || name == "--jobs") {
            if (!takeValue(value)) return false;
            if (!readInt(value, 1, 1024, options.jobs)) {
                error = std::string("--jobs wants a number from 1 to 1024, not '") + value + "'";
                return false;
            }
        } else {
            error = "unknown option '" + word + "'";
            return false;
        }
    }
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
    if (options.rawStdin) options.input = "-";
    if (!options.demo && !haveInput && !options.rawStdin) {
        error = "no input given (an audio file, - for standard input, --stdin or --demo)";
        return false;
    }
    if (options.output.empty() && !options.stateFile.empty()) {
        options.outputKind = OutputKind::statesOnly;
        return true;
    }
    if (options.output.empty()) {
        error = "no output given (-o VIDEO.mp4, -o FOLDER, -o /dev/null or --state FILE)";
        return false;
    }
    if (options.output == nowhere) {
        options.outputKind = OutputKind::nowhere;
        return true;
    }
    for (const VideoExtension& v : videoExtensions) {
        if (endsWith(options.output, v.extension)) {
            options.outputKind = OutputKind::video;
            options.videoFormat = v.format;
        }
    }
    // The encoders' 4:2:0 chroma needs whole pixel pairs.
    if (options.outputKind == OutputKind::video && (options.width % 2 || options.height % 2)) {
        error = "a video needs an even width and height, not " + std::to_string(options.width) + "x" +
                std::to_string(options.height);
        return false;
    }
    return true;
}
