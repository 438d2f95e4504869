// tumbra-render: the visualisation of a piece of music, rendered off-line.
//
// The analysis runs first, front to back, exactly as the live loop ticks:
// frame k shows the state that the analyses of blocks 0 .. k-1 left, and then
// block k is analysed. The states are drawn afterwards by worker processes in
// parallel and gathered in order into PNG frames or ffmpeg.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/host_link.h"
#include "loop/analysis.h"
#include "render/audio_input.h"
#include "render/frame_workers.h"
#include "render/output_target.h"
#include "render/progress.h"
#include "render/render_options.h"
#include "render/state_log.h"
#include "render/video_output.h"
#include "startup/scene_state.h"

namespace {

constexpr int framesPerSecond = 25;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

volatile int interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

int fail(const std::string& reason) {
    std::fprintf(stderr, "tumbra-render: %s\n", reason.c_str());
    return exitFailure;
}

std::string inputName(const RenderOptions& options) {
    return options.demo ? std::string("the demo track") : "'" + options.input + "'";
}

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// The part of the music that is rendered.
struct Segment {
    int64_t startFrame = 0;
    int64_t frames = 0;          // of music
    int64_t videoFrames = 0;     // 25 a second, the last one may be partial
};

bool chooseSegment(const RenderOptions& options, const AudioInput& input, Segment& segment, std::string& error) {
    const double length = double(input.totalFrames) / input.rate;
    segment.startFrame = int64_t(options.start * input.rate + 0.5);
    if (segment.startFrame >= input.totalFrames) {
        char text[160];
        std::snprintf(text, sizeof text, "--start %g is past the end of %s (%.2f s long)", options.start,
                      inputName(options).c_str(), length);
        error = text;
        return false;
    }
    segment.frames = input.totalFrames - segment.startFrame;
    if (options.duration > 0)
        segment.frames = std::min(segment.frames, std::max<int64_t>(1, int64_t(options.duration * input.rate + 0.5)));
    segment.videoFrames = (segment.frames * framesPerSecond + input.rate - 1) / input.rate;
    return true;
}

// Frame k's block starts at sample k × rate / 25 of the rendered part.
int64_t blockStart(const Segment& segment, int rate, int64_t k) {
    return segment.startFrame + k * rate / framesPerSecond;
}

bool analyseMusic(const RenderOptions& options, AudioInput& input, const Segment& segment,
                  std::vector<SceneState>& states, FILE* stateLog, std::string& error) {
    sceneState = initialSceneState;
    sceneState.zoom = options.zoom;
    sceneState.tiltX = options.tiltX;
    sceneState.tiltZ = options.tiltZ;
    sceneState.showLogo = options.showLogo ? 1 : 0;

    BlockReader reader;
    reader.input = &input;
    if (!seekAudioInput(input, segment.startFrame)) {
        error = "cannot read " + inputName(options) + ": it cannot be read from " + std::to_string(options.start) + " s";
        return false;
    }
    reader.windowStart = segment.startFrame;
    states.resize(size_t(segment.videoFrames));
    UBYTE block[sampleBlockBytes];
    for (int64_t k = 0; k < segment.videoFrames; ++k) {
        if (interrupted) return false;
        states[size_t(k)] = sceneState;
        const int64_t at = blockStart(segment, input.rate, k);
        if (stateLog) {
            std::string line = formatStateLine(k, double(at) / input.rate, sceneState);
            std::fwrite(line.data(), 1, line.size(), stateLog);
        }
        if (!readBlockAt(reader, at, block)) {
            error = "cannot read " + inputName(options) + ": " + (input.file ? sf_strerror(input.file) : "read error");
            return false;
        }
        analyseSamples(block);
    }
    return true;
}

// The music of the rendered part, fed to ffmpeg from its own thread.
void feedAudio(VideoOutput* video, AudioInput* input, int64_t startFrame, int64_t frames) {
    constexpr int64_t chunk = 8192;
    std::vector<float> samples(size_t(chunk * input->channels));
    if (seekAudioInput(*input, startFrame)) {
        for (int64_t done = 0; done < frames;) {
            int64_t n = std::min(chunk, frames - done);
            if (!readAudioFloat(*input, samples.data(), n)) break;
            if (!writeVideoAudio(*video, samples.data(), size_t(n * input->channels))) break;
            done += n;
        }
    }
    closeVideoAudio(*video);
}

}  // namespace

int main(int argc, char** argv) {
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(argc - 1, argv + 1, options, error)) {
        std::fprintf(stderr, "tumbra-render: %s\nTry 'tumbra-render --help' for more.\n", error.c_str());
        return exitUsage;
    }
    if (options.help) {
        std::fputs(renderUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("tumbra-render %s\n", TUMBRA_VERSION);
        return 0;
    }

    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onInterrupt;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    AudioInput input;
    if (!openAudioInput(options.input, options.demo, input, error)) return fail(error);
    Segment segment;
    std::string ffmpeg;
    FILE* stateLog = nullptr;
    bool ready = chooseSegment(options, input, segment, error) && prepareOutput(options, ffmpeg, error);
    if (ready && options.stateFile == "-") {
        stateLog = stdout;
    } else if (ready && !options.stateFile.empty()) {
        stateLog = std::fopen(options.stateFile.c_str(), "w");
        if (!stateLog) {
            error = "cannot write '" + options.stateFile + "': " + std::strerror(errno);
            ready = false;
        }
    }
    if (!ready) {
        closeAudioInput(input);
        return fail(error);
    }
    std::vector<SceneState> states;
    bool analysed = analyseMusic(options, input, segment, states, stateLog, error);
    if (stateLog) {
        bool logWritten = std::fflush(stateLog) == 0 && !std::ferror(stateLog);
        int logErrno = errno;
        if (stateLog != stdout && std::fclose(stateLog) != 0) logWritten = false;
        if (analysed && !logWritten)
            return fail("cannot write '" + options.stateFile + "': " + std::strerror(logErrno ? logErrno : EIO));
    }
    closeAudioInput(input);
    if (interrupted) return exitInterrupted;
    if (!analysed) return fail(error);

    const bool video = options.outputKind == OutputKind::video;
    // With --force, frames of an earlier, longer render would pass for this
    // one's: they go, now that nothing can stop the render from starting.
    if (!video && options.force) removeFrameFiles(options.output, true);
    int workers = options.jobs > 0 ? options.jobs : availableCores();
    workers = int(std::clamp<int64_t>(workers, 1, segment.videoFrames));
    FramePool pool;
    if (!startFramePool(pool, workers, options, states, video ? std::string() : options.output, error))
        return fail(error);

    VideoOutput output;
    AudioInput music;
    std::thread audioFeeder;
    if (video) {
        if (!openAudioInput(options.input, options.demo, music, error)) {
            stopFramePool(pool);
            return fail(error);
        }
        if (!startVideoOutput(output, ffmpeg, options.output, options.videoFormat, options.width, options.height,
                              music.rate, music.channels, error)) {
            stopFramePool(pool);
            return fail(error);
        }
        audioFeeder = std::thread(feedAudio, &output, &music, segment.startFrame, segment.frames);
    }

    Progress progress;
    startProgress(progress, segment.videoFrames);
    FrameWait outcome = FrameWait::ready;
    int64_t done = 0;
    const size_t frameBytes = pool.frameBytes;
    for (; done < segment.videoFrames; ++done) {
        outcome = waitForFrame(pool, done, interrupted);
        if (outcome != FrameWait::ready) break;
        if (video && !writeVideoFrame(output, framePixels(pool, done), frameBytes)) {
            outcome = FrameWait::failed;
            break;
        }
        releaseFrame(pool, done);
        updateProgress(progress, done + 1);
    }

    if (outcome != FrameWait::ready) {
        finishProgress(progress, done);
        stopFramePool(pool);
        // Frames written so far stay; one cut off while written goes.
        if (!video) removeFrameFiles(options.output, false);
        if (video) {
            // The encoder's own message, if any, is on standard error already.
            bool encoderFailed = output.failed;
            abortVideoOutput(output);
            audioFeeder.join();
            closeAudioInput(music);
            unlink(options.output.c_str());
            if (encoderFailed && outcome != FrameWait::interrupted)
                fail("ffmpeg stopped taking frames; '" + options.output + "' was not written");
        }
        return outcome == FrameWait::interrupted ? exitInterrupted : exitFailure;
    }

    finishProgress(progress, done);
    bool workersOk = finishFramePool(pool);
    if (video) {
        bool encoded = finishVideoOutput(output, error);
        audioFeeder.join();
        closeAudioInput(music);
        if (!encoded) {
            unlink(options.output.c_str());
            return fail(error + "; '" + options.output + "' was not written");
        }
    }
    if (!workersOk) return exitFailure;
    return 0;
}
