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
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loop/analysis.h"
#include "render/audio_input.h"
#include "render/frame_workers.h"
#include "render/output_target.h"
#include "render/png_frame.h"
#include "render/progress.h"
#include "render/render_options.h"
#include "render/state_log.h"
#include "render/stop_signals.h"
#include "render/video_output.h"
#include "startup/scene_state.h"
#include "wire/plugin_port.h"

namespace {

constexpr int framesPerSecond = 25;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

// Set by SIGINT, SIGTERM and SIGHUP.
const volatile sig_atomic_t& interrupted = stopRequested;

// The input is closed however main() ends.
struct InputCloser {
    AudioInput& input;
    ~InputCloser() {
        closeAudioInput(input);
        closeAudioSpool(input);
    }
};

int fail(const std::string& reason) {
    std::fprintf(stderr, "tumbra-render: %s\n", reason.c_str());
    return exitFailure;
}

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// The part of the music that is rendered; its length is known once it has
// been decoded.
struct Segment {
    int64_t startFrame = 0;
    int64_t limit = INT64_MAX;   // frames wanted (--duration)
    int64_t frames = 0;          // of music
    int64_t videoFrames = 0;     // 25 a second, the last one may be partial
};

void chooseSegment(const RenderOptions& options, int rate, Segment& segment) {
    segment.startFrame = int64_t(options.start * rate + 0.5);
    if (options.duration > 0) segment.limit = std::max<int64_t>(1, int64_t(options.duration * rate + 0.5));
}

// Decodes the music once, front to back, and runs the analysis over it:
// frame k's block starts at sample k × rate / 25 of the rendered part, and
// there are as many frames as start within it.
bool analyseMusic(const RenderOptions& options, AudioInput& input, Segment& segment,
                  std::vector<SceneState>& states, FILE* stateLog, std::string& error) {
    sceneState = initialSceneState;
    sceneState.zoom = options.zoom;
    sceneState.tiltX = options.tiltX;
    sceneState.tiltZ = options.tiltZ;
    sceneState.showLogo = options.showLogo ? 1 : 0;

    const int rate = input.rate;
    BlockReader reader;
    reader.input = &input;
    if (!advanceTo(reader, segment.startFrame)) {
        if (!input.failure.empty()) {
            error = input.failure;
        } else {
            char text[160];
            std::snprintf(text, sizeof text, "--start %g is past the end of %s (%s long)", options.start,
                          input.name.c_str(), soundTime(input.decoded, rate).c_str());
            error = text;
        }
        return false;
    }
    UBYTE block[sampleBlockBytes];
    for (int64_t k = 0;; ++k) {
        if (interrupted) return false;
        const int64_t offset = k * rate / framesPerSecond;
        if (offset >= segment.limit) break;
        const int64_t at = segment.startFrame + offset;
        if (!advanceTo(reader, at)) break;   // the end, or a failure said below
        states.push_back(sceneState);
        if (stateLog) {
            std::string line = formatStateLine(k, double(at) / rate, sceneState);
            std::fwrite(line.data(), 1, line.size(), stateLog);
        }
        if (!readBlockAt(reader, at, block)) break;
        analyseSamples(block);
    }
    // The video's sound runs to the end of the part, past the last block's start.
    if (input.failure.empty() && segment.limit != INT64_MAX) advanceTo(reader, segment.startFrame + segment.limit - 1);
    if (!input.failure.empty()) {
        error = input.failure;
        return false;
    }
    segment.frames = std::min(segment.limit, input.decoded - segment.startFrame);
    segment.videoFrames = int64_t(states.size());
    return true;
}

// The music of the rendered part, fed to ffmpeg from its own thread out of
// the copy kept while it was decoded.
void feedAudio(VideoOutput* video, const AudioInput* input, int64_t frames) {
    constexpr int64_t chunk = 8192;
    std::vector<float> samples(size_t(chunk * input->channels));
    for (int64_t done = 0; done < frames;) {
        int64_t n = std::min(chunk, frames - done);
        if (!readAudioSpool(*input, done, samples.data(), n)) break;
        if (!writeVideoAudio(*video, samples.data(), size_t(n * input->channels))) break;
        done += n;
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

    installStopSignals();

    const bool video = options.outputKind == OutputKind::video;
    AudioInput input;
    InputCloser inputCloser{input};
    if (!openAudioInput(options, input, error)) return fail(error);
    Segment segment;
    chooseSegment(options, input.rate, segment);
    // Everything written goes through `target`: until commitOutput at the
    // very end, leaving main() by any path throws it away.
    OutputTarget target;
    if (!prepareOutput(options, target, error)) return fail(error);
    if (video && !startAudioSpool(input, segment.startFrame,
                                  segment.limit == INT64_MAX ? INT64_MAX : segment.startFrame + segment.limit, error))
        return fail(error);
    FILE* stateLog = nullptr;
    if (!options.stateFile.empty() && !(stateLog = openStateLog(options, target, error))) return fail(error);
    std::vector<SceneState> states;
    bool analysed = analyseMusic(options, input, segment, states, stateLog, error);
    if (stateLog) {
        bool logWritten = std::fflush(stateLog) == 0 && !std::ferror(stateLog);
        int logErrno = errno;
        if (stateLog != stdout && std::fclose(stateLog) != 0 && logWritten) {
            logWritten = false;
            logErrno = errno;
        }
        if (analysed && !logWritten)
            return fail("cannot write '" + options.stateFile + "': " + std::strerror(logErrno ? logErrno : EIO));
    }
    closeAudioInput(input);   // the float copy for the video stays
    if (interrupted) return exitInterrupted;
    if (!analysed) return fail(error);
    // With --force, frames of an earlier, longer render would pass for this
    // one's: they go, now that nothing can stop the render from starting.
    if (!video && options.force) removeFrameFiles(options.output, true);
    int workers = options.jobs > 0 ? options.jobs : availableCores();
    workers = int(std::clamp<int64_t>(workers, 1, segment.videoFrames));
    FramePool pool;
    if (!startFramePool(pool, workers, options, states, video ? std::string() : options.output, error))
        return fail(error);

    VideoOutput output;
    std::thread audioFeeder;
    if (video) {
        // ffmpeg gets the pending file as its descriptor 4.
        if (!startVideoOutput(output, target.ffmpeg, pendingFileTarget(target.video, 4), target.video.fd,
                              options.videoFormat, options.width, options.height, input.rate, input.channels,
                              error)) {
            stopFramePool(pool);
            return fail(error);
        }
        audioFeeder = std::thread(feedAudio, &output, &input, segment.frames);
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
            outcome = output.stopped ? FrameWait::interrupted : FrameWait::failed;
            break;
        }
        // Frames take their names in order: those named are a complete run.
        if (!video && !placePngFrame(options.output, done, error)) {
            fail(error);
            outcome = FrameWait::failed;
            break;
        }
        releaseFrame(pool, done);
        updateProgress(progress, done + 1);
    }

    if (outcome != FrameWait::ready) {
        finishProgress(progress, done);
        stopFramePool(pool);
        // The frames named so far stay; the partial ones after them go.
        if (!video) removeFrameFiles(options.output, false);
        if (video) {
            // The encoder's own message, if any, is on standard error already.
            std::string why;
            abortVideoOutput(output, why);
            audioFeeder.join();
            if (output.failed && outcome != FrameWait::interrupted)
                fail((why.empty() ? "ffmpeg stopped taking frames" : why) + "; '" + options.output +
                     "' was not written");
        }
        return outcome == FrameWait::interrupted ? exitInterrupted : exitFailure;
    }

    finishProgress(progress, done);
    bool workersOk = finishFramePool(pool);
    if (video) {
        bool encoded = finishVideoOutput(output, error);
        audioFeeder.join();
        if (output.stopped) return exitInterrupted;
        if (!encoded) return fail(error + "; '" + options.output + "' was not written");
    }
    if (!workersOk) return exitFailure;
    // A stop that came at the very end still means no output.
    if (interrupted) return exitInterrupted;
    if (!commitOutput(target, error)) return fail(error);
    return 0;
}
