// tumbra-render's outputs under everything that can end a render early: the
// renderer, ffmpeg or a worker killed, a stop signal while ffmpeg has
// stopped reading, a file size limit. The video and the --state file are at
// their names complete or not at all; PNG frames are a complete run from the
// first frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "render_test_support.h"

namespace {

const std::string renderer = TUMBRA_RENDER;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename());
    return names;
}

// Waits up to `seconds` for `ready()`.
template <typename Ready>
bool waitUntil(Ready ready, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The complete frame files of `folder` are frames 0 .. n-1, each a whole
// PNG; partial files remain only when `partialAllowed`. Gives n.
int expectCompleteRun(const fs::path& folder, bool partialAllowed) {
    std::vector<int> frames;
    for (const std::string& name : namesIn(folder)) {
        int k = -1;
        char rest[16] = {};
        if (std::sscanf(name.c_str(), "frame-%6d.png%15s", &k, rest) < 1) {
            ADD_FAILURE() << "unexpected file " << name;
            continue;
        }
        if (std::string(rest) == ".part") {
            EXPECT_TRUE(partialAllowed) << name << " was left";
            continue;
        }
        EXPECT_EQ(std::string(rest), "") << name;
        frames.push_back(k);
        Picture picture;
        EXPECT_TRUE(readPng(folder / name, picture)) << name << " is not a whole PNG";
    }
    std::sort(frames.begin(), frames.end());
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] != int(i)) {
            ADD_FAILURE() << "frame " << i << " is missing, frame " << frames[i] << " is there";
            break;
        }
    return int(frames.size());
}

std::vector<std::string> outputArgs(const fs::path& dir, bool video, std::vector<std::string> more) {
    std::vector<std::string> args = {"--demo", "-o", (dir / (video ? "song.mp4" : "frames")).string(), "--state",
                                     (dir / "state.jsonl").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What stands in `dir` after a render that did not complete: nothing for a
// video, for frames a folder with a complete run of them (or none at all).
void expectNothingComplete(const fs::path& dir, bool video, bool partialAllowed) {
    std::set<std::string> names = namesIn(dir);
    if (video) {
        EXPECT_EQ(names, std::set<std::string>{}) << "left: " << *names.begin();
        return;
    }
    EXPECT_FALSE(names.count("state.jsonl")) << "the state file of an unfinished render is there";
    names.erase("frames");
    EXPECT_EQ(names, std::set<std::string>{}) << "left: " << *names.begin();
    if (fs::exists(dir / "frames")) expectCompleteRun(dir / "frames", partialAllowed);
}

}  // namespace

TEST(RenderOutputs, AnEndedRenderLeavesNothingThatLooksComplete) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // stopWhileFfmpegStalls with frames: there is no ffmpeg, just the stop.
    enum class Blow { killRenderer, killFfmpeg, killWorker, stopWhileFfmpegStalls };
    const struct {
        const char* name;
        Blow blow;
        bool video;
        int signal;  // sent to the renderer or to the process named by `blow`
        int status;
        const char* said;  // in standard error
    } cases[] = {
        {"renderer killed, video", Blow::killRenderer, true, SIGKILL, 128 + SIGKILL, ""},
        {"renderer killed, frames", Blow::killRenderer, false, SIGKILL, 128 + SIGKILL, ""},
        {"ffmpeg killed", Blow::killFfmpeg, true, SIGKILL, 1, "ffmpeg was stopped by signal"},
        {"worker killed, video", Blow::killWorker, true, SIGKILL, 1, "a worker process was stopped by signal"},
        {"worker killed, frames", Blow::killWorker, false, SIGKILL, 1, "a worker process was stopped by signal"},
        {"SIGTERM while ffmpeg stalls", Blow::stopWhileFfmpegStalls, true, SIGTERM, 130, ""},
        {"SIGINT while ffmpeg stalls", Blow::stopWhileFfmpegStalls, true, SIGINT, 130, ""},
        {"SIGHUP while ffmpeg stalls", Blow::stopWhileFfmpegStalls, true, SIGHUP, 130, ""},
        {"SIGTERM, frames", Blow::stopWhileFfmpegStalls, false, SIGTERM, 130, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        Child run = startProgram(renderer, outputArgs(dir.path, c.video, {"--size", "1280x720", "-j", "2"}));
        // Under way: ffmpeg taking frames, or the first frames named.
        bool underWay = c.video ? waitUntil([&] { return !childProcesses(run.pid, "ffmpeg").empty(); }, 20)
                                : waitUntil([&] { return fs::exists(dir.path / "frames/frame-000002.png"); }, 20);
        if (underWay && c.video) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<pid_t> ffmpeg = childProcesses(run.pid, "ffmpeg");
        std::vector<pid_t> workers = childProcesses(run.pid, "tumbra-worker");
        EXPECT_TRUE(underWay);
        EXPECT_EQ(workers.size(), 2u);
        double seconds = 60;
        switch (c.blow) {
        case Blow::killRenderer: kill(run.pid, c.signal); break;
        case Blow::killFfmpeg:
            for (pid_t p : ffmpeg) kill(p, c.signal);
            break;
        case Blow::killWorker:
            if (!workers.empty()) kill(workers[0], c.signal);
            break;
        case Blow::stopWhileFfmpegStalls:
            for (pid_t p : ffmpeg) kill(p, SIGSTOP);
            // Long enough for the frame pipe to fill: the renderer then waits
            // for ffmpeg, which does not read.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            kill(run.pid, c.signal);
            // Well within a second when it works; for ever when it does not.
            seconds = 5;
            break;
        }
        bool leftBehind = true;
        RunResult result = finish(run, seconds, &leftBehind);
        ASSERT_NE(result.status, -1) << "still running " << seconds << " s later";
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        // Killed, the renderer cannot end its children: ffmpeg ends at the
        // end of its input, the workers with their parent.
        if (c.blow != Blow::killRenderer) { EXPECT_FALSE(leftBehind) << "a worker or ffmpeg outlived the renderer"; }
        expectNothingComplete(dir.path, c.video, c.blow == Blow::killRenderer);
    }
}

TEST(RenderOutputs, AFileSizeLimitFailsTheRenderAndLeavesNothing) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // Two seconds of music keep a 706 kB float copy for the video's sound;
    // the videos themselves are larger than 1.5 MB.
    const struct {
        const char* name;
        const char* output;
        long long limit;
        const char* failing;  // the file the message names
        const char* also;     // and what else it says
    } cases[] = {
        {"mp4", "song.mp4", 1'000'000, "song.mp4", "was not written"},
        {"matroska", "song.mkv", 1'000'000, "song.mkv", "was not written"},
        {"webm", "song.webm", 1'000'000, "song.webm", "was not written"},
        {"the music's copy", "song.mp4", 200'000, "cannot keep the music for the video", "File too large"},
        {"frames", "frames", 200'000, "frames/frame-", "File too large"},
        {"state file", "frames", 2'000, "state.jsonl", "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        Launch settings;
        settings.fileSizeLimit = c.limit;
        RunResult run = runProgram(renderer,
                                   {"--demo", "-o", (dir.path / c.output).string(), "--state",
                                    (dir.path / "state.jsonl").string(), "--size", "1280x720", "--duration", "2"},
                                   settings);
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string last = run.err.substr(
            run.err.rfind("tumbra-render:") == std::string::npos ? 0 : run.err.rfind("tumbra-render:"));
        EXPECT_NE(last.find(c.failing), std::string::npos) << run.err;
        EXPECT_NE(last.find(c.also), std::string::npos) << run.err;
        expectNothingComplete(dir.path, std::string(c.output) != "frames", false);
    }
}

TEST(RenderOutputs, AnEndingThatIsNoContainerIsRefusedUnlessAFolderIsMeant) {
    const struct {
        const char* name;
        const char* output;
        bool folderExists;
        int status;
        const char* said;
        const char* format = nullptr;
    } cases[] = {
        {"avi", "z.avi", false, 1, "z.avi': .avi is no video container tumbra-render writes (.mp4, .mkv, .webm)"},
        {"mov in a folder", "out/clip.MOV", false, 1, ".MOV is no video container"},
        {"avi meant as a folder", "z.avi/", false, 0, ""},
        {"avi said to be frames", "z.avi", false, 0, "", "png"},
        {"a folder that is there", "take.avi", true, 0, ""},
        {"no ending", "frames", false, 0, ""},
        {"digits are no ending", "frames.2", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const fs::path output = dir.path / c.output;
        if (c.folderExists) fs::create_directories(output);
        std::vector<std::string> args = {"--demo", "-o", output.string(), "--size", "32x32", "--duration", "0.2"};
        if (c.format) args.insert(args.end(), {"--format", c.format});
        RunResult run = runProgram(renderer, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(namesIn(dir.path), std::set<std::string>{}) << "a refused output made something";
        } else {
            EXPECT_EQ(expectCompleteRun(output, false), 5);
        }
    }
}

// The input is closed on this path too: under the sanitizer build a handle
// left open is a leak report, and this test sees its status and lines.
TEST(RenderOutputs, AStateFileThatCannotBeWrittenFailsCleanly) {
    TempFolder dir;
    const std::string wav = (dir.path / "music.wav").string();
    writeWav(wav, 44100, 2, std::vector<int16_t>(44100 * 2, 1000));
    const struct {
        const char* name;
        std::string state;
        long long limit;
        const char* said;
    } cases[] = {
        {"a full device", "/dev/full", -1, "cannot write '/dev/full': No space left on device"},
        {"a file size limit", (dir.path / "state.jsonl").string(), 3'000, "state.jsonl': File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch settings;
        settings.fileSizeLimit = c.limit;
        RunResult run = runProgram(
            renderer, {wav, "-o", (dir.path / "frames").string(), "--size", "32x32", "--state", c.state}, settings);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
        EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"music.wav"});
    }
}

TEST(RenderOutputs, ACompleteRenderReplacesOnlyWithForce) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    TempFolder dir;
    const fs::path video = dir.path / "song.mkv", state = dir.path / "state.jsonl";
    std::ofstream(video) << "earlier";
    std::ofstream(state) << "earlier";
    const std::vector<std::string> args = {"--demo", "-o",    video.string(), "--state", state.string(),
                                           "--size", "32x32", "--duration",   "0.2"};
    // -n is the default; of -y and -n, the last one given counts.
    for (std::vector<std::string> last : {std::vector<std::string>{}, {"-n"}, {"-y", "-n"}, {"--force", "-n"}}) {
        std::vector<std::string> words = args;
        words.insert(words.end(), last.begin(), last.end());
        RunResult refused = runProgram(renderer, words);
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find("exists already"), std::string::npos) << refused.err;
        EXPECT_EQ(readFile(video), "earlier");
        EXPECT_EQ(readFile(state), "earlier");
    }

    std::vector<std::string> forced = args;
    forced.insert(forced.end(), {"-n", "-y"});
    RunResult run = runProgram(renderer, forced);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(video).substr(0, 4), "\x1a\x45\xdf\xa3") << "not a Matroska file";
    const std::string lines = readFile(state);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"song.mkv", "state.jsonl"})) << "a hidden file is left";
    EXPECT_EQ(fs::status(video).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}
