// The encoders and what each container takes. A container holds what its
// muxer in the ffmpeg of Debian 12 writes without "-strict experimental"
// (FLAC in MP4 needs it, so MP4 takes no FLAC) and what the WebM format
// allows (VP8/VP9/AV1 with Vorbis/Opus). The speed ladder is x264's preset
// names, mapped onto the VP9 and AV1 encoders' speed levels, so that one
// --preset means about the same for every codec.
#include "render/encoder_choice.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "text/shown_text.h"

extern char** environ;

namespace {

enum class Family { x26x, vpx, aom };

struct VideoCodec {
    const char* name;
    const char* encoder;
    Family family;
    int crfMost;  // the encoder's range is 0 to this
    int crfDefault;
};
// x264's CRF 18 is close to transparent; x265 reaches about the same at a
// few steps higher, and VP9 and AV1 count on a scale of 63.
constexpr VideoCodec videoCodecs[] = {
    {"h264", "libx264", Family::x26x, 51, 18},
    {"hevc", "libx265", Family::x26x, 51, 22},
    {"vp9", "libvpx-vp9", Family::vpx, 63, 30},
    {"av1", "libaom-av1", Family::aom, 63, 32},
};

struct AudioCodec {
    const char* name;
    const char* encoder;
    int kbpsLeast, kbpsMost, kbpsDefault;  // all 0: lossless, no bit rate
};
constexpr AudioCodec audioCodecs[] = {
    {"aac", "aac", 16, 512, 192},
    {"opus", "libopus", 6, 510, 160},
    {"flac", "flac", 0, 0, 0},
};

struct Container {
    const char* name;    // as --format and the help say it
    const char* format;  // ffmpeg's muxer
    const char* videoDefault;
    const char* audioDefault;
    const char* video[4];  // what it holds; unused places are null
    const char* audio[3];
};
constexpr Container containers[] = {
    {"mp4", "mp4", "h264", "aac", {"h264", "hevc", "vp9", "av1"}, {"aac", "opus", nullptr}},
    {"mkv", "matroska", "h264", "flac", {"h264", "hevc", "vp9", "av1"}, {"aac", "opus", "flac"}},
    {"webm", "webm", "vp9", "opus", {"vp9", "av1", nullptr, nullptr}, {"opus", nullptr, nullptr}},
};

struct Preset {
    const char* name;
    bool realtime;  // VP9's and AV1's realtime mode, else their "good" one
    int cpuUsed;    // their speed level, 0 (slowest) to 8
};
// VP9 has nothing faster than realtime at 8, so ultrafast is superfast there.
constexpr Preset presets[] = {
    {"ultrafast", true, 8}, {"superfast", true, 8}, {"veryfast", true, 7}, {"faster", true, 6},    {"fast", false, 4},
    {"medium", false, 3},   {"slow", false, 2},     {"slower", false, 1},  {"veryslow", false, 0},
};
constexpr const char defaultPreset[] = "superfast";

template <typename Entry, size_t n>
const Entry* named(const Entry (&table)[n], const std::string& name) {
    for (const Entry& e : table)
        if (name == e.name) return &e;
    return nullptr;
}

template <typename Entry, size_t n>
std::string nameList(const Entry (&table)[n], const char* last) {
    std::string list;
    for (size_t i = 0; i < n; ++i) list += std::string(i == 0 ? "" : i + 1 == n ? last : ", ") + table[i].name;
    return list;
}

std::string alternatives(const char* const* names, size_t n) {
    std::string list;
    size_t count = 0;
    while (count < n && names[count]) ++count;
    for (size_t i = 0; i < count; ++i) list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + names[i];
    return list;
}

bool holds(const char* const* names, size_t n, const std::string& codec) {
    for (size_t i = 0; i < n && names[i]; ++i)
        if (codec == names[i]) return true;
    return false;
}

const Container& containerOf(const RenderOptions& options) {
    for (const Container& c : containers)
        if (options.videoFormat == c.format) return c;
    return containers[1];
}

bool readBounded(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high) return false;
    value = v;
    return true;
}

std::string refusal(const char* option, const std::string& wants, const std::string& value) {
    return std::string(option) + " wants " + wants + ", not " + text::quotedName(value);
}

// "192k" or "192000": a bit rate from `least` to `most` kbit/s, in bit/s.
bool readBitrate(const std::string& text, int least, int most, int& bits) {
    long value = 0;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        if (!readBounded(text.substr(0, text.size() - 1), least, most, value)) return false;
        bits = int(value * 1000);
        return true;
    }
    if (!readBounded(text, long(least) * 1000, long(most) * 1000, value)) return false;
    bits = int(value);
    return true;
}

// x264's own choice ("auto") is one and a half threads a core, at most one
// for two rows of macroblocks: 22 at 1080p on 15 cores. Beyond about eight
// a thread brings little speed and costs CPU and memory: 200 frames at
// 1920x1080, superfast, CRF 18, took 16.1 CPU-s and 739 MB with 22 threads,
// 13.7 CPU-s and 410 MB with 8 (bench/library, the encoder's threads),
// and songs rendered side by side, each with auto's threads, crowd the
// cores with threads that wait for each other. Four rows a thread keeps
// small frames as x264 would (one thread at 64x48).
constexpr int h264MostThreads = 8;
constexpr int h264RowsPerThread = 4;

}  // namespace

int h264Threads(int height) {
    const int rows = (height + 15) / 16;
    return std::clamp(rows / h264RowsPerThread, 1, h264MostThreads);
}

bool chooseEncoding(RenderOptions& options, std::string& error) {
    const std::pair<const char*, bool> given[] = {
        {"--video-codec", options.videoCodecGiven},
        {"--audio-codec", options.audioCodecGiven},
        {"--crf", !options.crfText.empty()},
        {"--preset", !options.presetText.empty()},
        {"--audio-bitrate", !options.audioBitrateText.empty()},
    };
    if (options.outputKind != OutputKind::video) {
        for (auto [option, set] : given) {
            if (set) {
                error = std::string(option) + " is for a video (an OUTPUT ending in .mp4, .mkv or .webm, or -o -)";
                return false;
            }
        }
        return true;
    }
    const Container& container = containerOf(options);
    if (!options.videoCodecGiven) options.videoCodec = container.videoDefault;
    if (!options.audioCodecGiven) options.audioCodec = container.audioDefault;
    const VideoCodec* video = named(videoCodecs, options.videoCodec);
    if (!video) {
        error = refusal("--video-codec", nameList(videoCodecs, " or "), options.videoCodec);
        return false;
    }
    const AudioCodec* audio = named(audioCodecs, options.audioCodec);
    if (!audio) {
        error = refusal("--audio-codec", nameList(audioCodecs, " or "), options.audioCodec);
        return false;
    }
    if (!holds(container.video, std::size(container.video), video->name)) {
        error = std::string(container.name) + " holds " + alternatives(container.video, std::size(container.video)) +
                " video, not " + video->name;
        return false;
    }
    if (!holds(container.audio, std::size(container.audio), audio->name)) {
        error = std::string(container.name) + " holds " + alternatives(container.audio, std::size(container.audio)) +
                " audio, not " + audio->name;
        return false;
    }

    long crf = video->crfDefault;
    if (!options.crfText.empty() && !readBounded(options.crfText, 0, video->crfMost, crf)) {
        error = refusal("--crf", "a number from 0 to " + std::to_string(video->crfMost) + " for " + video->name,
                        options.crfText);
        return false;
    }
    options.crf = int(crf);

    options.preset = options.presetText.empty() ? defaultPreset : options.presetText;
    if (!named(presets, options.preset)) {
        error = refusal("--preset", nameList(presets, " or "), options.preset);
        return false;
    }

    if (audio->kbpsMost == 0) {
        if (!options.audioBitrateText.empty()) {
            error = std::string("--audio-bitrate does not apply to ") + audio->name + ", which is lossless";
            return false;
        }
        options.audioBitrate = 0;
        return true;
    }
    int bits = audio->kbpsDefault * 1000;
    if (!options.audioBitrateText.empty() &&
        !readBitrate(options.audioBitrateText, audio->kbpsLeast, audio->kbpsMost, bits)) {
        error = refusal(
            "--audio-bitrate",
            std::to_string(audio->kbpsLeast) + "k to " + std::to_string(audio->kbpsMost) + "k for " + audio->name,
            options.audioBitrateText);
        return false;
    }
    options.audioBitrate = bits;
    return true;
}

std::vector<std::string> videoEncoderArguments(const RenderOptions& options) {
    const VideoCodec* video = named(videoCodecs, options.videoCodec);
    const Preset* preset = named(presets, options.preset);
    if (!video || !preset) return {};
    const std::string crf = std::to_string(options.crf);
    std::vector<std::string> args = {"-c:v", video->encoder};
    switch (video->family) {
    case Family::x26x:
        args.insert(args.end(), {"-preset", preset->name, "-crf", crf});
        if (std::strcmp(video->name, "h264") == 0)
            args.insert(args.end(), {"-threads", std::to_string(h264Threads(options.height))});
        // x265 writes its own notes past ffmpeg's log level.
        if (std::strcmp(video->name, "hevc") == 0) args.insert(args.end(), {"-x265-params", "log-level=error"});
        break;
    case Family::vpx:
        args.insert(args.end(), {"-deadline", preset->realtime ? "realtime" : "good", "-cpu-used",
                                 std::to_string(preset->cpuUsed), "-row-mt", "1", "-crf", crf, "-b:v", "0"});
        break;
    case Family::aom:
        args.insert(args.end(), {"-usage", preset->realtime ? "realtime" : "good", "-cpu-used",
                                 std::to_string(preset->cpuUsed), "-row-mt", "1", "-crf", crf, "-b:v", "0"});
        break;
    }
    if (options.videoFormat == "mp4") {
        // Apple's players take HEVC in MP4 only under this tag.
        if (std::strcmp(video->name, "hevc") == 0) args.insert(args.end(), {"-tag:v", "hvc1"});
        // A pipe cannot be sought back to write the index at the front: the
        // file then comes in fragments, each with its own.
        if (options.toStdout) args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov"});
        else args.insert(args.end(), {"-movflags", "+faststart"});
    }
    return args;
}

std::vector<std::string> audioEncoderArguments(const RenderOptions& options) {
    const AudioCodec* audio = named(audioCodecs, options.audioCodec);
    if (!audio) return {};
    std::vector<std::string> args = {"-c:a", audio->encoder};
    if (options.audioBitrate > 0) args.insert(args.end(), {"-b:a", std::to_string(options.audioBitrate)});
    return args;
}

namespace {

// The encoder names `ffmpeg -encoders` lists; false when it could not be run.
bool listEncoders(const std::string& ffmpeg, std::string& listing) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ffmpeg"), const_cast<char*>("-hide_banner"), const_cast<char*>("-encoders"),
                    nullptr};
    pid_t child = -1;
    const int result = posix_spawn(&child, ffmpeg.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (result != 0) {
        close(out[0]);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) listing.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a line of the listing, " V....D libx264   libx264 H.264 ...", names `encoder`.
bool listed(const std::string& listing, const char* encoder) {
    const std::string word = std::string(" ") + encoder + " ";
    for (size_t at = listing.find(word); at != std::string::npos; at = listing.find(word, at + 1)) {
        const size_t lineStart = listing.rfind('\n', at);
        const size_t flagsEnd = listing.find_first_not_of(' ', lineStart == std::string::npos ? 0 : lineStart + 1);
        // The encoder's name is the word right after the flags.
        if (flagsEnd != std::string::npos && listing.find(' ', flagsEnd) == at) return true;
    }
    return false;
}

template <typename Codec, size_t n>
bool checkOne(const std::string& listing, const Codec (&table)[n], const std::string& name, const char* option,
              std::string& error) {
    const Codec* chosen = named(table, name);
    if (!chosen || listed(listing, chosen->encoder)) return true;
    std::string have;
    for (const Codec& c : table)
        if (listed(listing, c.encoder)) have += std::string(have.empty() ? "" : ", ") + c.name;
    error = std::string("this ffmpeg cannot encode ") + option + " " + chosen->name + " (it has no " + chosen->encoder +
            " encoder); it has " + (have.empty() ? "none of them" : have);
    return false;
}

}  // namespace

bool checkEncodersInstalled(const std::string& ffmpeg, const RenderOptions& options, std::string& error) {
    if (!options.videoCodecGiven && !options.audioCodecGiven) return true;
    std::string listing;
    if (!listEncoders(ffmpeg, listing)) {
        error = "cannot ask " + text::quotedName(ffmpeg) + " which encoders it has";
        return false;
    }
    return (!options.videoCodecGiven || checkOne(listing, videoCodecs, options.videoCodec, "--video-codec", error)) &&
           (!options.audioCodecGiven || checkOne(listing, audioCodecs, options.audioCodec, "--audio-codec", error));
}
