// The command line of tumbra-render: what each option sets, and the mistakes
// it refuses with a reason instead of rendering something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/render_options.h"

namespace {

// Runs the parser on a plain list of words. There is no program name in front: the first word is
// already an option or an input. `words` is taken by value because the parser wants writable
// `char*`; the copy keeps the tables' const rows untouched and holds the text only until this call
// returns.
bool parse(std::vector<std::string> words, RenderOptions& options, std::string& error) {
    std::vector<char*> argv;
    // Each pointer leads into a string of `words`, so the vector must not grow or be reordered
    // from here on. No null pointer closes `argv` as it does for `main`: the count passed below is
    // the only bound.
    for (auto& w : words) argv.push_back(w.data());
    return parseRenderOptions(int(argv.size()), argv.data(), options, error);
}

}  // namespace

// Two command lines go through the same `o`: a minimal one for the defaults, then one that gives
// nearly every option a value different from its default. The second has `--demo` and no input. As
// an input beside `--demo` is refused, it can pass only if the "song.flac" left in `o` by the
// first parse does not count.
TEST(RenderOptions, DefaultsAndEveryOption) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse({"song.flac", "-o", "frames"}, o, error)) << error;
    EXPECT_EQ(o.input, "song.flac");
    EXPECT_EQ(o.outputKind, OutputKind::pngFolder);
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    // A negative duration stands for none given. It cannot be typed, since `--duration` refuses
    // anything that is not above 0, so it is never mistaken for a real length.
    EXPECT_LT(o.duration, 0);
    EXPECT_TRUE(o.showLogo);

    // Both spellings of a value are mixed on purpose, `--duration=2` and `--start 1.5`. The values
    // "-0.5" and "-" begin with a dash and must still be taken as the value of the option before
    // them, not as options of their own.
    ASSERT_TRUE(
        parse({"--demo", "--output=out.MKV", "--size", "1920x1080", "--start", "1.5", "--duration=2", "--zoom", "-0.5",
               "--tilt", "10,-20.5", "--no-logo", "--clear", "255,0,17", "--state", "-", "-j", "3", "--force"},
              o, error))
        << error;
    EXPECT_TRUE(o.demo);
    EXPECT_EQ(o.outputKind, OutputKind::video);
    // The ending is matched whatever its case, so "out.MKV" counts as mkv. What is stored is the
    // container's name, "matroska", not the ending that was typed.
    EXPECT_EQ(o.videoFormat, "matroska");
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_DOUBLE_EQ(o.start, 1.5);
    EXPECT_DOUBLE_EQ(o.duration, 2.0);
    EXPECT_FLOAT_EQ(o.zoom, -0.5f);
    // "10,-20.5" is split at the comma: the first number goes to `tiltX`, the second to `tiltZ`,
    // with its sign kept.
    EXPECT_FLOAT_EQ(o.tiltX, 10.0f);
    EXPECT_FLOAT_EQ(o.tiltZ, -20.5f);
    EXPECT_FALSE(o.showLogo);
    // 255 is the highest value a colour part may have; 256 is among the refused ones further down.
    // The first and last of the three parts are checked, which shows that "255,0,17" is stored in
    // the order given.
    EXPECT_EQ(o.clear[0], 255);
    EXPECT_EQ(o.clear[2], 17);
    // The dash is kept as typed and means standard output. That is allowed here because the video
    // goes to a file; with `-o -` as well it would be refused.
    EXPECT_EQ(o.stateFile, "-");
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.force);
}

TEST(RenderOptions, OutputKindFollowsTheEnding) {
    // An ending that is not a known container gives a folder of frames, not an error, so
    // "out.frames" is a folder. ".mp4" is a name without an ending, hence a folder too.
    // "/dev/null" counts only when spelled exactly so: with a slash behind it, it is a folder like
    // others.
    const struct {
        const char* output;
        OutputKind kind;
        const char* format;
    } cases[] = {
        {"a.mp4", OutputKind::video, "mp4"},       {"a.webm", OutputKind::video, "webm"},
        {"a.mkv", OutputKind::video, "matroska"},  {"frames", OutputKind::pngFolder, ""},
        {"out.frames", OutputKind::pngFolder, ""}, {".mp4", OutputKind::pngFolder, ""},
        {"/dev/null", OutputKind::nowhere, ""},    {"/dev/null/", OutputKind::pngFolder, ""},
    };
    for (const auto& c : cases) {
        // Fresh options for each row, so that the empty format expected for "frames" is not
        // checked against the "matroska" of the row before.
        RenderOptions o;
        std::string error;
        ASSERT_TRUE(parse({"in.wav", "-o", c.output}, o, error)) << c.output << ": " << error;
        EXPECT_EQ(o.outputKind, c.kind) << c.output;
        EXPECT_EQ(o.videoFormat, c.format) << c.output;
    }
    // --state without -o: the states alone.
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse({"in.wav", "--state", "s.jsonl"}, o, error)) << error;
    EXPECT_EQ(o.outputKind, OutputKind::statesOnly);
}

TEST(RenderOptions, MistakesAreRefusedWithTheirReason) {
    // `reason` need only be a part of the message, so a short one such as "--size" pins just the
    // option that is blamed. Some values are chosen for how they could slip through: "640x48O"
    // ends in the letter O, 4294967297 is 2^32 + 1 and would pass as 1 job if cut to 32 bits, and
    // 1e400 is beyond what a double holds. A row should hold one mistake only, or another reason
    // may be reported first.
    const struct {
        std::vector<std::string> words;
        const char* reason;
    } cases[] = {
        {{"-o", "x"}, "no input"},
        {{"in.wav"}, "no output"},
        {{"in.wav", "--demo", "-o", "x"}, "not both"},
        {{"a.wav", "b.wav", "-o", "x"}, "more than one input"},
        // Many songs: a folder of videos, named with its slash, and only
        // the options that fit many songs.
        {{"a.m3u8", "-o", "x", "--songs", "2"},
         "'a.m3u8' names many songs; their videos go to a folder named with a final slash"},
        {{"a.wav", "-o", "x/", "--songs", "2", "--state", "s"}, "--state is for a render of one song"},
        {{"a.wav", "b.wav", "-o", "x/", "--progress", "p"}, "--progress is for a render of one song"},
        {{"--demo", "-o", "x/", "--songs", "2"}, "not from --demo or standard input"},
        {{"a.wav", "-", "-o", "x/"}, "not from --demo or standard input"},
        {{"a.wav", "b.wav", "-o", "x/", "--shard", "3/3"}, "--shard wants I/N, N from 1 to 1000000 and I from 0"},
        {{"a.wav", "b.wav", "-o", "x/", "--shard", "1"}, "--shard wants I/N"},
        {{"a.wav", "b.wav", "-o", "x/", "--songs", "0"}, "--songs wants a number from 1 to 1024"},
        {{"a.wav", "b.wav", "-o", "x/", "--format", "avi"}, "--format wants mkv, mp4, webm or png"},
        {{"a.wav", "b.wav", "-o", "x/", "--format", "webm", "--audio-codec", "aac"}, "webm"},
        {{"in.wav", "-o"}, "needs a value"},
        {{"in.wav", "-o", "x", "--size", "640"}, "--size"},
        {{"in.wav", "-o", "x", "--size", "640x480x2"}, "--size"},
        {{"in.wav", "-o", "x", "--size", "8x8"}, "--size"},
        {{"in.wav", "-o", "x", "--size", "640x48O"}, "--size"},
        {{"in.wav", "-o", "v.mp4", "--size", "641x480"}, "even"},
        {{"in.wav", "-o", "x", "--start", "-1"}, "--start"},
        {{"in.wav", "-o", "x", "--start", "nan"}, "--start"},
        {{"in.wav", "-o", "x", "--duration", "0"}, "--duration"},
        {{"in.wav", "-o", "x", "--zoom", "1.0x"}, "--zoom"},
        {{"in.wav", "-o", "x", "--tilt", "10"}, "--tilt"},
        {{"in.wav", "-o", "x", "--clear", "0,0,256"}, "--clear"},
        {{"in.wav", "-o", "x", "--clear", "0,0"}, "--clear"},
        {{"in.wav", "-o", "x", "--clear", "1,2,3,4"}, "--clear"},
        {{"in.wav", "-o", "x", "-j", "0"}, "--jobs"},
        {{"in.wav", "-o", "x", "--no-logo=1"}, "takes no value"},
        {{"in.wav", "-o", "x", "--fast"}, "unknown option '--fast'"},
        // Out of range before any conversion: the range is in the reason.
        {{"in.wav", "-o", "x", "--start", "1e15"}, "--start wants seconds from 0 to 1000000, not '1e15'"},
        {{"in.wav", "-o", "x", "--duration", "1e15"}, "--duration wants seconds above 0, up to 1000000, not '1e15'"},
        {{"in.wav", "-o", "x", "--duration", "1e400"}, "--duration wants seconds above 0, up to 1000000"},
        {{"in.wav", "-o", "x", "--size", "99999999999999999999x480"}, "--size wants WIDTHxHEIGHT, each 16 to 8192"},
        {{"in.wav", "-o", "x", "-j", "4294967297"}, "--jobs wants a number from 1 to 1024"},
        {{"in.wav", "-o", "x", "--zoom", "1e300"}, "--zoom wants a number from -1000000 to 1000000"},
        // A value or an option word that would steer the terminal is quoted.
        {{"in.wav", "-o", "x", "--start", "\033]0;t\a"}, "not $'\\033]0;t\\a'"},
        {{"in.wav", "-o", "x", "--\033[2J"}, "unknown option $'--\\033[2J'"},
        {{"in.wav", "-o", "-", "--format", "png"}, "standard output takes no frames; name a folder or a video"},
        // Two writers on standard output would mix their bytes.
        {{"in.wav", "-o", "-", "--state", "-"}, "-o - and --state - would both write to standard output"},
        {{"in.wav", "-o", "-", "--progress", "-"}, "-o - and --progress - would both write to standard output"},
        {{"in.wav", "--state", "-", "--progress=-"}, "--state - and --progress - would both"},
        {{"in.wav", "-o", "x", "--progress", ""}, "the progress file name is empty"},
        {{"in.wav", "-o", "x", "--format", "avi"}, "--format wants mkv, mp4, webm or png, not 'avi'"},
        // The encoder's settings: the range of the codec in the reason, and
        // what a container cannot hold.
        {{"in.wav", "-o", "v.mp4", "--crf", "52"}, "--crf wants a number from 0 to 51 for h264, not '52'"},
        {{"in.wav", "-o", "v.mkv", "--crf", "-1"}, "--crf wants a number from 0 to 51 for h264"},
        {{"in.wav", "-o", "v.webm", "--crf", "64"}, "--crf wants a number from 0 to 63 for vp9, not '64'"},
        {{"in.wav", "-o", "v.mkv", "--crf", "99999999999999999999", "--video-codec", "av1"},
         "--crf wants a number from 0 to 63 for av1"},
        {{"in.wav", "-o", "v.mkv", "--crf", "20.5"}, "--crf wants a number from 0 to 51"},
        {{"in.wav", "-o", "v.mkv", "--preset", "turbo"},
         "--preset wants ultrafast, superfast, veryfast, faster, fast, medium, slow, slower or veryslow, not 'turbo'"},
        {{"in.wav", "-o", "v.mkv", "--video-codec", "vp8"}, "--video-codec wants h264, hevc, vp9 or av1, not 'vp8'"},
        {{"in.wav", "-o", "v.mkv", "--audio-codec", "mp3"}, "--audio-codec wants aac, opus or flac, not 'mp3'"},
        {{"in.wav", "-o", "v.webm", "--video-codec", "h264"}, "webm holds vp9 or av1 video, not h264"},
        {{"in.wav", "-o", "-", "--format", "webm", "--audio-codec", "flac"}, "webm holds opus audio, not flac"},
        {{"in.wav", "-o", "v.webm", "--audio-codec", "aac"}, "webm holds opus audio, not aac"},
        {{"in.wav", "-o", "v.mp4", "--audio-codec", "flac"}, "mp4 holds aac or opus audio, not flac"},
        {{"in.wav", "-o", "v.mkv", "--audio-bitrate", "128k"},
         "--audio-bitrate does not apply to flac, which is lossless"},
        {{"in.wav", "-o", "v.mp4", "--audio-bitrate", "1M"}, "--audio-bitrate wants 16k to 512k for aac, not '1M'"},
        {{"in.wav", "-o", "v.mp4", "--audio-bitrate", "8k"}, "--audio-bitrate wants 16k to 512k for aac"},
        {{"in.wav", "-o", "v.webm", "--audio-bitrate", "511000"}, "--audio-bitrate wants 6k to 510k for opus"},
        {{"in.wav", "-o", "v.webm", "--audio-bitrate", "99999999999999999999k"}, "6k to 510k for opus"},
        {{"in.wav", "-o", "frames", "--crf", "20"}, "--crf is for a video"},
        {{"in.wav", "-o", "/dev/null", "--video-codec", "vp9"}, "--video-codec is for a video"},
        {{"in.wav", "--state", "s", "--preset", "fast"}, "--preset is for a video"},
    };
    for (const auto& c : cases) {
        // Options and error start empty for each row, so a reason left by the row before cannot
        // satisfy this one.
        RenderOptions o;
        std::string error;
        std::string line;
        for (auto& w : c.words) line += w + " ";
        EXPECT_FALSE(parse(c.words, o, error)) << line;
        // Refusing is not enough: the message must name the mistake this row makes, or a row could
        // pass because of some other check.
        EXPECT_NE(error.find(c.reason), std::string::npos) << line << "gave: " << error;
    }
}

TEST(RenderOptions, NamesThatLookLikeOptionsAfterTheEndMark) {
    RenderOptions o;
    std::string error;
    // After `--` a word with a leading dash is a file name. The options before the mark, here `-o
    // frames`, still count.
    ASSERT_TRUE(parse({"-o", "frames", "--", "-song.wav"}, o, error)) << error;
    EXPECT_EQ(o.input, "-song.wav");
    // `--help` is accepted alone, although a command line without an input or an output is
    // otherwise refused.
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
}

// What each container gets when nothing is said, what is said reaches the
// options, and -y and -n as ffmpeg has them: the last one given counts.
TEST(RenderOptions, EncodingFollowsTheContainerUnlessGiven) {
    // The default quality follows the video codec, not the container: 18 for h264, 22 for hevc, 30
    // for vp9, 32 for av1. A bitrate of 0 goes with flac, which has none to set. "96k" is 96 times
    // 1000, and a plain 128500 is taken as it is. `--crf 0` is a real setting, so it must not be
    // read as "not given" and replaced by 18. `--format` makes a video of "v.bin", whose ending
    // alone would mean a folder.
    const struct {
        std::vector<std::string> words;
        const char* format;
        const char* video;
        const char* audio;
        int crf;
        const char* preset;
        int audioBitrate;
    } cases[] = {
        {{"-o", "v.mp4"}, "mp4", "h264", "aac", 18, "superfast", 192000},
        {{"-o", "v.mkv"}, "matroska", "h264", "flac", 18, "superfast", 0},
        {{"-o", "v.webm"}, "webm", "vp9", "opus", 30, "superfast", 160000},
        {{"-o", "-"}, "matroska", "h264", "flac", 18, "superfast", 0},
        {{"-o", "-", "--format", "mp4"}, "mp4", "h264", "aac", 18, "superfast", 192000},
        {{"-o", "-", "--format=webm", "--video-codec", "av1"}, "webm", "av1", "opus", 32, "superfast", 160000},
        {{"-o", "v.bin", "--format", "mkv", "--video-codec", "hevc", "--audio-codec", "opus", "--audio-bitrate", "96k"},
         "matroska",
         "hevc",
         "opus",
         22,
         "superfast",
         96000},
        {{"-o", "v.mp4", "--crf", "0", "--preset", "veryslow", "--audio-bitrate", "128500"},
         "mp4",
         "h264",
         "aac",
         0,
         "veryslow",
         128500},
        {{"-o", "v.mkv", "--video-codec", "vp9", "--crf", "63", "--audio-codec", "aac", "--audio-bitrate", "512k"},
         "matroska",
         "vp9",
         "aac",
         63,
         "superfast",
         512000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"in.wav"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::string line;
        for (auto& w : words) line += w + " ";
        RenderOptions o;
        std::string error;
        ASSERT_TRUE(parse(words, o, error)) << line << ": " << error;
        EXPECT_EQ(o.outputKind, OutputKind::video) << line;
        EXPECT_EQ(o.videoFormat, c.format) << line;
        // Reads the output from the row's second word, so each row has to begin with `-o` and its
        // value.
        EXPECT_EQ(o.toStdout, c.words[1] == "-") << line;
        EXPECT_EQ(o.videoCodec, c.video) << line;
        EXPECT_EQ(o.audioCodec, c.audio) << line;
        EXPECT_EQ(o.crf, c.crf) << line;
        EXPECT_EQ(o.preset, c.preset) << line;
        EXPECT_EQ(o.audioBitrate, c.audioBitrate) << line;
    }

    RenderOptions o;
    std::string error;
    // `--format` wins over the ending: "a.mkv" becomes a folder of frames here.
    ASSERT_TRUE(parse({"in.wav", "-o", "a.mkv", "--format", "png"}, o, error)) << error;
    EXPECT_EQ(o.outputKind, OutputKind::pngFolder);
    // Short flags may be joined, and their letters count from left to right: "-yn" ends with n and
    // does not overwrite, "-ny" ends with y and does.
    const std::pair<std::vector<std::string>, bool> overwrite[] = {
        {{}, false},           {{"-y"}, true},   {{"-n"}, false}, {{"-y", "-n"}, false}, {{"-n", "-y"}, true},
        {{"-f", "-n"}, false}, {{"-yn"}, false}, {{"-ny"}, true}, {{"--force"}, true},
    };
    // All rows share the one `o`, so the true set by `-y` must not live on into the `-n` row after
    // it.
    for (const auto& [flags, force] : overwrite) {
        std::vector<std::string> words = {"in.wav", "-o", "v.mp4"};
        words.insert(words.end(), flags.begin(), flags.end());
        ASSERT_TRUE(parse(words, o, error)) << error;
        EXPECT_EQ(o.force, force) << words.back();
    }
}

// A run of many songs hands each song's render the settings as typed, and
// keeps its own choices (output, format, -y, the run's options) out of them.
TEST(RenderOptions, ManySongsHandTheirSettingsOn) {
    RenderOptions o;
    std::string error;
    ASSERT_TRUE(parse({"a.wav", "b.flac", "-o", "out/", "--size=320x240", "-j", "2", "--no-logo", "--crf", "20", "-y",
                       "--songs", "3", "--manifest", "m.jsonl", "--shard", "1/4"},
                      o, error))
        << error;
    // Two inputs and an output folder with its final slash make this a run of many songs. Without
    // the slash, the same two inputs are refused as more than one input.
    EXPECT_TRUE(o.library);
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.wav", "b.flac"}));
    // The settings keep their order but are brought to one spelling: `--size=320x240` becomes two
    // words and `-j` becomes `--jobs`. `-y`, `--songs`, `--manifest` and `--shard` are left out,
    // as is the output.
    EXPECT_EQ(o.songOptions,
              (std::vector<std::string>{"--size", "320x240", "--jobs", "2", "--no-logo", "--crf", "20"}));
    // Nothing on the command line names a format and a folder has no ending to tell it, so the
    // videos of many songs are mp4 by default.
    EXPECT_EQ(o.format, "mp4");
    EXPECT_EQ(o.outputKind, OutputKind::video);
    EXPECT_EQ(o.songs, 3);
    EXPECT_EQ(o.manifestFile, "m.jsonl");
    // Shards are counted from 0, so "1/4" is the second of four and "4/4" would be out of range.
    EXPECT_EQ(o.shardIndex, 1);
    EXPECT_EQ(o.shardCount, 4);
    EXPECT_TRUE(o.force);
    // One playlist is enough for a run of many songs, since its name alone says that it lists
    // several.
    ASSERT_TRUE(parse({"list.m3u", "-o", "out/"}, o, error)) << error;
    EXPECT_TRUE(o.library);
    // One song and a slash stays a folder of that song's frames.
    ASSERT_TRUE(parse({"a.wav", "-o", "frames/"}, o, error)) << error;
    // `o` still held true from the playlist above, so this also shows that the parse sets it back.
    EXPECT_FALSE(o.library);
    EXPECT_EQ(o.outputKind, OutputKind::pngFolder);
}
