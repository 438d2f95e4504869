// tumbra-render's encoder options as ffmpeg decodes their result: every
// codec and container the help lists, the quality, speed and bit rate
// reaching the encoder, the video on standard output, the --progress blocks,
// and the quiet stop when the reader of standard output goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "render_test_support.h"

namespace {

const std::string renderer = TUMBRA_RENDER;

// 0.4 s of a 440 Hz tone.
std::vector<int16_t> tone() {
    std::vector<int16_t> samples;
    for (int i = 0; i < 44100 * 4 / 10; ++i) {
        const auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / 44100)));
        samples.insert(samples.end(), {v, v});
    }
    return samples;
}

// Each stream's fields as ffprobe gives them, and the container's name.
struct Probe {
    std::vector<std::map<std::string, std::string>> streams;
    std::string format;
    std::string failure;
};

Probe probe(const fs::path& file) {
    RunResult run = runProgram("/usr/bin/env", {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                "stream=codec_type,codec_name,width,height,nb_read_frames,bit_rate:"
                                                "format=format_name",
                                                "-of", "compact", "file:" + file.string()});
    Probe p;
    if (run.status != 0) p.failure = run.err.empty() ? "ffprobe failed" : run.err;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::map<std::string, std::string> fields;
        std::istringstream parts(line);
        std::string kind, part;
        std::getline(parts, kind, '|');
        while (std::getline(parts, part, '|'))
            if (size_t eq = part.find('='); eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
        if (kind == "stream") p.streams.push_back(fields);
        if (kind == "format") p.format = fields["format_name"];
    }
    return p;
}

// The stream of `type` ("video", "audio"); empty when there is none.
std::map<std::string, std::string> streamOf(const Probe& p, const std::string& type) {
    for (const auto& s : p.streams)
        if (s.count("codec_type") && s.at("codec_type") == type) return s;
    return {};
}

// A decoded video of `frames` 64x48 frames in `video` and music in `audio`.
void expectVideo(const fs::path& file, const std::string& video, const std::string& audio, int frames) {
    const Probe p = probe(file);
    ASSERT_EQ(p.failure, "");
    ASSERT_EQ(p.streams.size(), 2u) << "streams of " << file;
    auto v = streamOf(p, "video"), a = streamOf(p, "audio");
    EXPECT_EQ(v["codec_name"], video);
    EXPECT_EQ(v["width"], "64");
    EXPECT_EQ(v["height"], "48");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
    EXPECT_EQ(a["codec_name"], audio);
    EXPECT_GT(std::atoi(a["nb_read_frames"].c_str()), 0) << "no music decoded";
}

// What the EBML header of a Matroska or WebM file says it is.
std::string docType(const std::string& bytes) {
    const size_t at = bytes.substr(0, 64).find("\x42\x82");
    if (at == std::string::npos || at + 3 > bytes.size()) return "";
    return bytes.substr(at + 3, size_t(static_cast<unsigned char>(bytes[at + 2]) & 0x7f));
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    return bytes;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::set<std::string> installedEncoders() {
    RunResult run = runProgram("/usr/bin/env", {"ffmpeg", "-hide_banner", "-encoders"});
    std::set<std::string> names;
    std::istringstream lines(run.out);
    for (std::string flags, name, rest; lines >> flags >> name && std::getline(lines, rest);) names.insert(name);
    return names;
}

const std::map<std::string, std::string> encoderOf = {
    {"h264", "libx264"}, {"hevc", "libx265"}, {"vp9", "libvpx-vp9"}, {"av1", "libaom-av1"},
    {"aac", "aac"},      {"opus", "libopus"}, {"flac", "flac"},
};

}  // namespace

// The combinations --help lists, each rendered and decoded; the container
// is what its ending says.
TEST(RenderEncoding, EveryCombinationTheHelpListsDecodes) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* ending;
        const char* docType;  // for Matroska and WebM
        std::vector<const char*> video, audio;
    } containers[] = {
        {"mp4", "", {"h264", "hevc", "vp9", "av1"}, {"aac", "opus"}},
        {"mkv", "matroska", {"h264", "hevc", "vp9", "av1"}, {"aac", "opus", "flac"}},
        {"webm", "webm", {"vp9", "av1"}, {"opus"}},
    };
    const std::set<std::string> installed = installedEncoders();
    TempFolder dir;
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, tone());
    int rendered = 0;
    for (const auto& c : containers) {
        for (const char* video : c.video) {
            for (const char* audio : c.audio) {
                const std::string name = std::string(video) + "-" + audio + "." + c.ending;
                SCOPED_TRACE(name);
                if (!installed.count(encoderOf.at(video)) || !installed.count(encoderOf.at(audio))) {
                    std::printf("this ffmpeg has no encoder for %s: not tried\n", name.c_str());
                    continue;
                }
                const fs::path out = dir.path / name;
                RunResult run = runProgram(renderer, {wav, "-o", out.string(), "--size", "64x48", "--duration", "0.2",
                                                      "--video-codec", video, "--audio-codec", audio});
                ASSERT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(withoutProgress(run.err), "") << "the encoder's chatter reached the terminal";
                expectVideo(out, video, audio, 5);
                if (*c.docType) EXPECT_EQ(docType(readFile(out)), c.docType);
                else EXPECT_EQ(readFile(out).substr(4, 4), "ftyp");
                ++rendered;
            }
        }
    }
    EXPECT_GT(rendered, 0);
    // Without a codec named, each container gets its own.
    const struct {
        const char* name;
        const char *video, *audio;
    } defaults[] = {{"d.mp4", "h264", "aac"}, {"d.mkv", "h264", "flac"}, {"d.webm", "vp9", "opus"}};
    for (const auto& d : defaults) {
        SCOPED_TRACE(d.name);
        const fs::path out = dir.path / d.name;
        RunResult run = runProgram(renderer, {wav, "-o", out.string(), "--size", "64x48", "--duration", "0.2"});
        ASSERT_EQ(run.status, 0) << run.err;
        expectVideo(out, d.video, d.audio, 5);
    }
}

// x264 writes its settings into the stream; the AAC stream's rate is measured.
TEST(RenderEncoding, QualitySpeedAndBitRateReachTheEncoder) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const struct {
        const char *crf, *preset, *bitrate;
        const char *crfSaid, *subme;
        int bits;
    } cases[] = {
        {"40", "ultrafast", "64k", "crf=40.0", "subme=0", 64000},
        {"12", "veryslow", "256000", "crf=12.0", "subme=10", 256000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        const fs::path out = dir.path / (std::string(c.preset) + ".mp4");
        RunResult run = runProgram(renderer, {"--demo", "-o", out.string(), "--size", "64x48", "--duration", "1",
                                              "--crf", c.crf, "--preset", c.preset, "--audio-bitrate", c.bitrate});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = readFile(out);
        EXPECT_NE(bytes.find(c.crfSaid), std::string::npos);
        EXPECT_NE(bytes.find(c.subme), std::string::npos);
        const double bits = std::atof(streamOf(probe(out), "audio")["bit_rate"].c_str());
        EXPECT_NEAR(bits, c.bits, c.bits * 0.25);
    }
}

// x264 writes other bytes for another count of threads, and by itself
// takes that count from the cores it may use: a render on one core and one
// on all of them must still give the same video, as songs of a library
// rendered on machines of different sizes do.
TEST(RenderEncoding, TheVideoIsTheSameOnAnyNumberOfCores) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two cores to compare with one";
    TempFolder dir;
    auto args = [&](const fs::path& out) {
        return std::vector<std::string>{"--demo", "--duration", "1", "--size", "640x480", "-o", out.string()};
    };
    std::vector<std::string> oneCore = {"-c", "0", renderer};
    for (const std::string& word : args(dir.path / "one.mp4")) oneCore.push_back(word);
    RunResult one = runProgram("/usr/bin/taskset", oneCore);
    ASSERT_EQ(one.status, 0) << one.err;
    RunResult all = runProgram(renderer, args(dir.path / "all.mp4"));
    ASSERT_EQ(all.status, 0) << all.err;
    const std::string bytes = readFile(dir.path / "one.mp4");
    EXPECT_NE(bytes.find(" threads=7 "), std::string::npos);
    EXPECT_TRUE(bytes == readFile(dir.path / "all.mp4"));
}

// The music's tags become the video's, in every container, as written
// (a tag is one argument of ffmpeg's, so quotes and '=' in it are kept).
TEST(RenderEncoding, TheMusicsTagsBecomeTheVideos) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const fs::path music = dir.path / "tagged.flac";
    RunResult made = runProgram(
        "/usr/bin/env", {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.4", "-ac",
                         "2", "-metadata", "title=F\u00fcr \"Elise\" = 1", "-metadata", "artist=Ludwig; rm -rf x",
                         "-metadata", "album=Bagatelles", "-metadata", "track=3", music.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* ending : {"mp4", "mkv", "webm"}) {
        SCOPED_TRACE(ending);
        const fs::path out = dir.path / (std::string("tagged.") + ending);
        RunResult run = runProgram(renderer, {music.string(), "-o", out.string(), "--size", "64x48"});
        ASSERT_EQ(run.status, 0) << run.err;
        RunResult tags = runProgram(
            "/usr/bin/env", {"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,album,track", "-of",
                             "default=noprint_wrappers=1:nokey=0", "file:" + out.string()});
        std::string said = tags.out;
        std::transform(said.begin(), said.end(), said.begin(), [](char c) { return c == '\n' ? '|' : c; });
        for (const char* tag :
             {"title=F\u00fcr \"Elise\" = 1", "artist=Ludwig; rm -rf x", "album=Bagatelles", "track=3"}) {
            std::string lower = said;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            std::string want = tag;
            std::transform(want.begin(), want.end(), want.begin(), ::tolower);
            EXPECT_NE(lower.find("tag:" + want), std::string::npos) << tag << " in " << said;
        }
    }
}

// A cover beside the music (any case of cover.jpg) is the video's picture
// where the container takes one: an attached picture in MP4, an attachment
// in Matroska; WebM has none and renders as before.
TEST(RenderEncoding, ACoverBesideTheMusicIsTheVideosPicture) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    writeWav(dir.path / "song.wav", 44100, 2, tone());
    RunResult made = runProgram("/usr/bin/env",
                                {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "color=red:s=32x32",
                                 "-frames:v", "1", (dir.path / "Cover.JPG").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const auto& [ending, pictures] : {std::pair{"mp4", 1}, std::pair{"mkv", 1}, std::pair{"webm", 0}}) {
        SCOPED_TRACE(ending);
        const fs::path out = dir.path / (std::string("song.") + ending);
        RunResult run = runProgram(renderer, {(dir.path / "song.wav").string(), "-o", out.string(), "--size", "64x48"});
        ASSERT_EQ(run.status, 0) << run.err;
        RunResult streams = runProgram(
            "/usr/bin/env", {"ffprobe", "-v", "error", "-show_entries", "stream_disposition=attached_pic", "-of",
                             "csv=p=0", "file:" + out.string()});
        int attached = 0;
        for (size_t at = 0; (at = streams.out.find('1', at)) != std::string::npos; ++at) ++attached;
        EXPECT_EQ(attached, pictures) << streams.out;
        // The frames are still the first video stream, whole.
        auto frames = streamOf(probe(out), "video");
        EXPECT_EQ(frames["codec_name"], ending == std::string("webm") ? "vp9" : "h264");
        EXPECT_EQ(frames["nb_read_frames"], "10");
    }
}

namespace {

RunResult ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    return runProgram("/usr/bin/env", args);
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        for (size_t k = 0; k < 4; ++k) out += i + k <= bytes.size() ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A Vorbis comment's picture: FLAC's PICTURE block, front cover, as text.
std::string pictureBlock(const std::string& png) {
    std::string block;
    auto number = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) block += char((v >> shift) & 0xFF);
    };
    number(3);
    number(9);
    block += "image/png";
    number(0);
    for (uint32_t v : {40u, 30u, 24u, 0u}) number(v);
    number(uint32_t(png.size()));
    return base64(block + png);
}

// The video's picture, bytes as the container holds them: MP4's attached
// picture and Matroska's attachment both read back as a second video stream.
std::string pictureOf(const fs::path& video, const fs::path& into) {
    fs::remove(into);
    ffmpeg({"-i", "file:" + video.string(), "-map", "0:v:1", "-c", "copy", "-f", "data", "file:" + into.string()});
    return fs::exists(into) ? readFile(into) : "";
}

}  // namespace

// The picture inside the music (ID3's APIC, FLAC's PICTURE, MP4's covr,
// Opus's METADATA_BLOCK_PICTURE) is the video's picture, bytes as they are,
// ahead of a cover beside the file; of several, the front cover. A picture
// inside that is neither JPEG nor PNG leaves the cover beside.
TEST(RenderEncoding, ThePictureInsideTheMusicIsTheVideosPicture) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const fs::path wav = dir.path / "tone.wav", front = dir.path / "front.png", other = dir.path / "other.jpg",
                   bmp = dir.path / "other.bmp", beside = dir.path / "music" / "Cover.JPG";
    fs::create_directory(dir.path / "music");
    writeWav(wav, 44100, 2, tone());
    for (const auto& [colour, file] :
         {std::pair{"blue:s=40x30", front}, {"green:s=24x24", other}, {"yellow:s=8x8", bmp}, {"red:s=32x32", beside}})
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", std::string("color=") + colour, "-frames:v", "1", file.string()}).status,
                  0);
    const std::string frontBytes = readFile(front), besideBytes = readFile(beside);
    const struct {
        const char* name;
        std::vector<std::string> made;  // ffmpeg's words after the tone
        std::string picture;
    } cases[] = {
        {"two.mp3",
         {"-i", other.string(), "-i", front.string(), "-map", "0", "-map", "1", "-map", "2", "-disposition:v",
          "attached_pic", "-metadata:s:v:0", "comment=Other", "-metadata:s:v:1", "comment=Cover (front)"},
         frontBytes},
        {"one.flac", {"-i", front.string(), "-map", "0", "-map", "1", "-disposition:v", "attached_pic"}, frontBytes},
        {"one.m4a",
         {"-i", front.string(), "-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"},
         frontBytes},
        {"one.opus",
         {"-c:a", "libopus", "-metadata", "METADATA_BLOCK_PICTURE=" + pictureBlock(frontBytes)},
         frontBytes},
        {"bitmap.mp3",
         {"-i", bmp.string(), "-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"},
         besideBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path music = dir.path / "music" / c.name;
        std::vector<std::string> made = {"-i", wav.string()};
        made.insert(made.end(), c.made.begin(), c.made.end());
        made.push_back(music.string());
        RunResult making = ffmpeg(made);
        ASSERT_EQ(making.status, 0) << making.err;
        for (const char* ending : {"mp4", "mkv"}) {
            SCOPED_TRACE(ending);
            const fs::path out = dir.path / (std::string("video.") + ending);
            RunResult run = runProgram(renderer, {music.string(), "-o", out.string(), "--size", "64x48", "-y"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string picture = pictureOf(out, dir.path / "picture");
            EXPECT_TRUE(picture == c.picture)
                << "a picture of " << picture.size() << " bytes, not of " << c.picture.size();
            EXPECT_EQ(streamOf(probe(out), "video")["codec_name"], "h264");
        }
    }
}

// An encoder that the installed ffmpeg lacks is named with those it has: a
// stand-in ffmpeg that lists only some.
TEST(RenderEncoding, AMissingEncoderIsNamedWithThoseThere) {
    TempFolder dir;
    const fs::path fake = dir.path / "bin" / "ffmpeg";
    fs::create_directories(fake.parent_path());
    // printf is the shell's own: PATH holds nothing else.
    std::ofstream(fake) << "#!/bin/sh\n"
                           "printf '%s\\n' 'Encoders:' ' V..... = Video' ' ------' \\\n"
                           "  ' V....D libx264              libx264 H.264 (codec h264)' \\\n"
                           "  ' V....D libvpx-vp9           libvpx VP9 (codec vp9)' \\\n"
                           "  ' A..... aac                  AAC (Advanced Audio Coding)' \\\n"
                           "  ' A....D flac                 FLAC (Free Lossless Audio Codec)'\n";
    fs::permissions(fake, fs::perms::owner_all);
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, tone());
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--video-codec", "av1"},
         "this ffmpeg cannot encode --video-codec av1 (it has no libaom-av1 encoder); it has h264, vp9\n"},
        {{"--audio-codec", "opus"},
         "this ffmpeg cannot encode --audio-codec opus (it has no libopus encoder); it has aac, flac\n"},
    };
    Launch settings;
    settings.environment["PATH"] = fake.parent_path().string();
    for (const auto& c : cases) {
        std::vector<std::string> args = {wav, "-o", (dir.path / "v.mkv").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult run = runProgram(renderer, args, settings);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, std::string("tumbra-render: ") + c.said);
    }
    EXPECT_FALSE(fs::exists(dir.path / "v.mkv"));
}

// -o - through a pipe, as a player reads it: the whole video and nothing
// else, Matroska unless --format says otherwise, fragmented MP4 for mp4.
TEST(RenderEncoding, StandardOutputCarriesTheVideoAlone) {
    if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, tone());
    const struct {
        std::vector<std::string> format;
        const char *video, *audio, *ending;
    } cases[] = {
        {{}, "h264", "flac", "mkv"},
        {{"--format", "mp4"}, "h264", "aac", "mp4"},
        {{"--format", "webm"}, "vp9", "opus", "webm"},
        {{"--format", "mkv", "--video-codec", "vp9", "--audio-codec", "opus"}, "vp9", "opus", "mkv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        Launch settings;
        settings.pipeOutput = true;
        std::vector<std::string> args = {
            wav, "-o", "-", "--size", "64x48", "--duration", "0.2", "--state", (dir.path / "state.jsonl").string()};
        args.insert(args.end(), c.format.begin(), c.format.end());
        Child child = startProgram(renderer, args, settings);
        const std::string bytes = readAll(child.outputPipe);
        RunResult run = finish(child, 60);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(withoutProgress(run.err), "");
        const fs::path file = dir.path / (std::string("out.") + c.ending);
        std::ofstream(file, std::ios::binary) << bytes;
        expectVideo(file, c.video, c.audio, 5);
        if (std::string(c.ending) == "mp4") {
            EXPECT_EQ(bytes.substr(4, 4), "ftyp");
            EXPECT_NE(bytes.find("moof"), std::string::npos) << "not fragmented";
        } else {
            EXPECT_EQ(docType(bytes), std::string(c.ending) == "webm" ? "webm" : "matroska");
        }
        EXPECT_EQ(harness::readFile(dir.path / "state.jsonl").size() > 0, true) << "the state file beside it";
        fs::remove(dir.path / "state.jsonl");
    }
    // A terminal would get a screenful of bytes: refused.
    Launch onTerminal;
    onTerminal.args = {renderer, wav, "-o", "-", "--size", "64x48"};
    onTerminal.terminal = true;
    Child shown = harness::start(onTerminal);
    std::string said;
    while (shown.running()) {
        said += shown.readTerminal();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    said += shown.readTerminal();
    EXPECT_EQ(shown.exitCode(), 1) << said;
    EXPECT_NE(said.find("standard output is a terminal"), std::string::npos) << said;
}

// `| head -c 100` on any of the streams on standard output: the render stops
// at once with the one line and 141, as a pipeline's program that SIGPIPE
// ended, and leaves no process and no file.
TEST(RenderEncoding, AReaderThatGoesAwayEndsTheRenderQuietly) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* name;
        std::vector<std::string> args;  // the output folder's name is appended where "@" stands
    } cases[] = {
        {"the video", {"--demo", "-o", "-", "--size", "320x240"}},
        {"the state lines", {"--demo", "--state", "-"}},
        {"the state lines of a video", {"--demo", "--state", "-", "-o", "@/v.mkv", "--size", "64x48"}},
        // A block comes every half second: the render must outlast the first,
        // which one worker at 320 x 240 no longer does on a fast machine.
        {"the progress blocks", {"--demo", "--progress", "-", "-o", "@/v.mp4", "--size", "1280x960", "-j", "1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.path.string() + a.substr(1) : a);
        Launch settings;
        settings.pipeOutput = true;
        Child child = startProgram(renderer, args, settings);
        std::string first;
        char buffer[100];
        for (ssize_t n; first.size() < 100 && (n = read(child.outputPipe, buffer, 100 - first.size())) > 0;)
            first.append(buffer, size_t(n));
        EXPECT_EQ(first.size(), 100u);
        close(child.outputPipe);
        child.outputPipe = -1;
        bool leftBehind = true;
        RunResult run = finish(child, 120, &leftBehind);
        EXPECT_EQ(run.status, 141) << run.err;
        EXPECT_EQ(withoutProgress(run.err), "tumbra-render: stopped: the reader went away\n");
        EXPECT_FALSE(leftBehind) << "a worker or ffmpeg outlived the renderer";
        EXPECT_EQ(namesIn(dir.path), std::set<std::string>{}) << "a file was left";
    }
}

// The blocks of ffmpeg's -progress, to standard output or a file: the same
// keys in the same order, a frame count that only grows, and a last block
// that says where the render ended.
TEST(RenderEncoding, ProgressBlocksAsFfmpegWritesThem) {
    TempFolder dir;
    const fs::path feed = dir.path / "progress.txt";
    std::ofstream(feed) << "an earlier run's blocks, longer than this one's would be...\n";
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "to a file" : "to standard output");
        const auto began = std::chrono::steady_clock::now();
        RunResult run = runProgram(
            renderer, {"--demo", "--duration", "4", "--size", "160x120", "-j", "1", "-o",
                       (dir.path / (toFile ? "b" : "a")).string(), "--progress", toFile ? feed.string() : "-"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string text = toFile ? readFile(feed) : run.out;
        if (toFile) { EXPECT_EQ(run.out, ""); }
        const std::regex block(
            "frame=([0-9]+)\nfps=[0-9]+\\.[0-9]{2}\nout_time_us=([0-9]+)\n"
            "out_time=([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6})\nspeed=[0-9.e+]+x\nprogress=(continue|end)\n");
        std::vector<std::smatch> blocks;
        size_t consumed = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
            EXPECT_EQ(size_t(it->position(0)), consumed) << "something between the blocks:\n" << text;
            consumed = size_t(it->position(0) + it->length(0));
            blocks.push_back(*it);
        }
        ASSERT_EQ(consumed, text.size()) << "not blocks only:\n" << text;
        ASSERT_FALSE(blocks.empty());
        long last = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const long frame = std::atol(blocks[i][1].str().c_str());
            EXPECT_GE(frame, last);
            last = frame;
            EXPECT_EQ(std::atol(blocks[i][2].str().c_str()), frame * 40000);
            EXPECT_EQ(blocks[i][4].str(), i + 1 == blocks.size() ? "end" : "continue");
        }
        EXPECT_EQ(last, 100);
        EXPECT_EQ(blocks.back()[3].str(), "00:00:04.000000");
        // At least one a second, counted loosely against the run's time.
        EXPECT_GE(double(blocks.size()), std::floor(seconds) - 1) << text;
    }
}
