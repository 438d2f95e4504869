// tumbra-render: the visualisation of a piece of music, rendered off-line.
//
// The analysis runs front to back, exactly as the live loop ticks, and the
// states it leaves are drawn by worker processes in parallel and gathered in
// order into PNG frames, ffmpeg, or nowhere. For a video or a render to
// nowhere the drawing starts with the first state, while the analysis goes
// on; PNG frames are drawn only once the whole music has been analysed,
// since they replace an earlier render's frames (--force).
//
// One thread does all the renderer's own work: the analysis, handing the
// frames and the music to ffmpeg through non-blocking pipes, and starting
// workers; it waits for any of them in one poll().
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/prctl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "render/audio_input.h"
#include "render/core_share.h"
#include "render/exit_status.h"
#include "render/frame_workers.h"
#include "render/library_run.h"
#include "render/machine_cores.h"
#include "render/music_analysis.h"
#include "render/output_target.h"
#include "render/png_frame.h"
#include "render/progress.h"
#include "render/render_options.h"
#include "render/stop_signals.h"
#include "render/video_output.h"
#include "render/worker_growth.h"
#include "state/scene_state.h"
#include "text/shown_text.h"

namespace {

constexpr int videoStartWorkers = 2;
// From 640x480 on, a worker that shares the machine with the encoder draws
// a frame in about twice the time the encoder takes one: two workers are
// busy all the time, and the encoder waits whenever one is late, in bursts
// too short for the growth rule to see (bench/render).
constexpr int bigVideoStartWorkers = 3;
constexpr int64_t bigVideoPixels = 640 * 480;
constexpr int encoderStartFramesPerCore = 2;
constexpr int analysisBatch = 8;  // frames analysed between looks at the pipes
constexpr int64_t audioChunkFrames = 8192;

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

// Each name in a message is quoted where the message is made; anything in it
// that would still steer the terminal shows as '?', and a runaway message is cut.
constexpr size_t messageLimit = 4096;

// A failure that came of the reader of standard output going away is that
// stop, said once, and no failure.
int fail(const std::string& reason) {
    if (readerWentAway()) return readerGoneStatus();
    std::fprintf(stderr, "tumbra-render: %s\n", text::terminalText(reason, messageLimit).c_str());
    return exitFailure;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Flushes and closes the --state stream; false with the reason when its
// lines did not all get written.
bool closeStateLog(FILE* stateLog, const RenderOptions& options, std::string& error) {
    if (!stateLog) return true;
    bool written = std::fflush(stateLog) == 0 && !std::ferror(stateLog);
    int writeErrno = errno;
    if (stateLog != stdout && std::fclose(stateLog) != 0 && written) {
        written = false;
        writeErrno = errno;
    }
    if (!written)
        error = "cannot write " + text::quotedName(options.stateFile) + ": " +
                std::strerror(writeErrno ? writeErrno : EIO);
    return written;
}

enum class Outcome { complete, failed, stopped, readerGone };

// Everything of a render in progress that the loop below moves on.
struct Render {
    const RenderOptions* options = nullptr;
    FILE* stateLog = nullptr;  // open until the analysis ends
    MusicAnalysis analysis;
    std::vector<SceneState> states;  // all of them so far
    bool analysed = false;
    FramePool pool;
    bool video = false;
    VideoOutput output;
    int64_t handedOver = 0;     // frames given to ffmpeg, named, or dropped
    size_t frameBytesSent = 0;  // of frame `handedOver`
    std::vector<float> audio;   // a chunk of the music read from its copy
    size_t audioBytesLeft = 0;  // of `audio`, from its end
    int64_t audioFramesRead = 0;
    bool audioClosed = false;
    WorkerGrowth growth;
    bool followsShare = false;  // the run of many songs that started it grows its cores
    Progress progress;
    std::string error;  // said by the loop on failure, if not said yet
};

// Analyses up to a batch of frames; false when the music failed.
bool analyseSome(Render& render) {
    for (int i = 0; i < analysisBatch && !render.analysed; ++i) {
        SceneState state;
        AnalysisStep step = analyseNextFrame(render.analysis, state, render.error);
        if (step == AnalysisStep::failed) return false;
        if (step == AnalysisStep::finished) {
            render.analysed = true;
            render.progress.total = render.analysis.segment.videoFrames;
            FILE* stateLog = render.stateLog;
            render.stateLog = nullptr;
            if (!closeStateLog(stateLog, *render.options, render.error)) return false;
        } else {
            render.states.push_back(state);
        }
    }
    return true;
}

void publishStates(Render& render) {
    FramePool& pool = render.pool;
    while (pool.published < int64_t(render.states.size()) && stateRoom(pool) > 0)
        publishState(pool, render.states[size_t(pool.published)]);
    if (render.analysed && pool.published == int64_t(render.states.size())) endStates(pool);
    else shareStates(pool);
}

// More cores from the run of many songs (core_share.h): a video's workers
// follow the encoder up to the new number, other renders start them at once.
void followCoreShare(Render& render) {
    FramePool& pool = render.pool;
    if (!render.followsShare) return;
    const int share = std::min(coreShareNow(), pool.workerCapacity);
    if (share <= pool.maxWorkers) return;
    pool.maxWorkers = share;
    if (render.video) {
        growthMayResume(render.growth);
        return;
    }
    std::string ignored;
    while (int(pool.workers.size()) < pool.maxWorkers && addWorker(pool, ignored)) {}
}

// Hands over the frames that are there; false on a failure.
bool handOverFrames(Render& render) {
    FramePool& pool = render.pool;
    const RenderOptions& options = *render.options;
    while (render.handedOver < pool.published && frameReady(pool, render.handedOver)) {
        const int64_t k = render.handedOver;
        frameCame(render.growth, now());
        if (render.video) {
            const auto* pixels = static_cast<const unsigned char*>(framePixels(pool, k));
            ssize_t n = sendVideoFrame(render.output, pixels + render.frameBytesSent,
                                       pool.frameBytes - render.frameBytesSent);
            if (n < 0) return false;
            render.frameBytesSent += size_t(n);
            if (render.frameBytesSent < pool.frameBytes) return true;  // the pipe is full
            render.frameBytesSent = 0;
        } else if (pool.kind == FrameKind::png) {
            // Frames take their names in order: those named are a complete run.
            if (!placePngFrame(options.output, k, render.error)) return false;
        }
        releaseFrame(pool, k);
        ++render.handedOver;
        updateProgress(render.progress, render.handedOver);
        // A worker that cannot be started leaves the render as fast as it is.
        std::string ignored;
        if (wantAnotherWorker(render.growth, now(), render.handedOver, allWorkersDelivered(pool),
                              int(pool.workers.size()), pool.maxWorkers) &&
            !addWorker(pool, ignored))
            render.growth.enabled = false;
    }
    // The end of the frames is said at once, not when the music is in too:
    // an encoder that holds frames back (VP9 does, a second's worth) flushes
    // them only at the end of its input, and until then ffmpeg reads no more
    // sound, which a long tail of it would wait for.
    if (render.video && render.analysed && render.handedOver == int64_t(render.states.size()))
        closeVideoFrames(render.output);
    return true;
}

// Feeds the music decoded so far; false when ffmpeg has gone.
bool feedAudio(Render& render) {
    if (!render.video || render.audioClosed) return true;
    const AudioInput& input = *render.analysis.input;
    const size_t frameBytes = size_t(input.channels) * sizeof(float);
    for (;;) {
        if (render.audioBytesLeft == 0) {
            const int64_t decoded = render.analysed ? render.analysis.segment.frames : soundDecoded(render.analysis);
            const int64_t n = std::min(audioChunkFrames, decoded - render.audioFramesRead);
            if (n <= 0) {
                if (render.analysed) {
                    closeVideoAudio(render.output);
                    render.audioClosed = true;
                }
                return true;
            }
            render.audio.resize(size_t(audioChunkFrames) * size_t(input.channels));
            if (!readAudioSpool(input, render.audioFramesRead, render.audio.data(), n)) {
                render.error = std::string("cannot read back the music for the video: ") + std::strerror(errno);
                return false;
            }
            render.audioFramesRead += n;
            render.audioBytesLeft = size_t(n) * frameBytes;
            // The chunk sits at the start of the buffer; what is left of it
            // ends `audioBytesLeft` bytes after its start's offset.
            render.audio.resize(size_t(n) * size_t(input.channels));
        }
        const size_t size = render.audio.size() * sizeof(float);
        const char* from = reinterpret_cast<const char*>(render.audio.data()) + (size - render.audioBytesLeft);
        ssize_t n = sendVideoAudio(render.output, from, render.audioBytesLeft);
        if (n < 0) return false;
        if (n == 0) return true;
        render.audioBytesLeft -= size_t(n);
    }
}

// Waits for a frame, room in a pipe, or a stop; `busy` (more to analyse)
// only looks.
void waitForWork(Render& render, bool busy) {
    FramePool& pool = render.pool;
    pollfd waits[4];
    nfds_t count = 0;
    waits[count++] = {stopSignalFd(), POLLIN, 0};
    const bool frameThere = render.handedOver < pool.published && frameReady(pool, render.handedOver);
    if (!frameThere) {
        waits[count++] = {pool.notifyRead, POLLIN, 0};
        if (render.video && render.frameBytesSent == 0 && unreadVideoBytes(render.output) == 0)
            encoderWaits(render.growth, now());
    } else if (render.video) {
        waits[count++] = {render.output.videoPipe, POLLOUT, 0};
    }
    if (render.video && !render.audioClosed && render.audioBytesLeft > 0)
        waits[count++] = {render.output.audioPipe, POLLOUT, 0};
    // Without a stop pipe (it could not be made) the flag is looked at often.
    poll(waits, count, busy ? 0 : 100);
    takeNotifications(pool);
}

// False, with the reason, once the --progress stream could not be written.
bool progressWritten(Render& render) {
    if (!render.progress.feedErrno) return true;
    render.error = "cannot write " + text::quotedName(render.options->progressFile) + ": " +
                   std::strerror(render.progress.feedErrno);
    return false;
}

Outcome runRender(Render& render) {
    FramePool& pool = render.pool;
    double nextLookAtWorkers = 0;
    for (;;) {
        if (interrupted) return Outcome::stopped;
        if (readerWentAway()) return Outcome::readerGone;
        if (!render.analysed && !analyseSome(render)) return Outcome::failed;
        publishStates(render);
        followCoreShare(render);
        if (!handOverFrames(render)) return Outcome::failed;
        if (!feedAudio(render)) return Outcome::failed;
        if (render.analysed && render.handedOver == int64_t(render.states.size()) &&
            (!render.video || render.audioClosed))
            return Outcome::complete;
        // A worker that died sends nothing: it is looked for now and then.
        if (now() >= nextLookAtWorkers) {
            if (workerFailed(pool)) return interrupted ? Outcome::stopped : Outcome::failed;
            nextLookAtWorkers = now() + 0.1;
        }
        tickProgress(render.progress);
        if (!progressWritten(render)) return Outcome::failed;
        waitForWork(render, !render.analysed);
    }
}

// The --state lines alone: the music analysed, no frame drawn.
int renderStatesOnly(Render& render, OutputTarget& target) {
    while (!render.analysed) {
        if (interrupted) return exitInterrupted;
        if (readerWentAway()) return readerGoneStatus();
        if (!analyseSome(render)) return interrupted ? exitInterrupted : fail(render.error);
        updateProgress(render.progress, int64_t(render.states.size()));
        if (!progressWritten(render)) return fail(render.error);
    }
    finishProgress(render.progress, int64_t(render.states.size()), true);
    if (!progressWritten(render)) return fail(render.error);
    std::string error;
    if (interrupted) return exitInterrupted;
    if (readerWentAway()) return readerGoneStatus();
    if (!commitOutput(target, error)) return fail(error);
    return 0;
}

// Closes the --state stream of a render that ended early.
struct StateLogCloser {
    Render& render;
    ~StateLogCloser() {
        std::string ignored;
        closeStateLog(render.stateLog, *render.options, ignored);
        render.stateLog = nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The songs of a library run are this program started again through
    // /proc/self/exe, which ps and top would list as "exe".
    prctl(PR_SET_NAME, "tumbra-render");
    RenderOptions options;
    std::string error;
    if (!parseRenderOptions(argc - 1, argv + 1, options, error)) {
        std::fprintf(stderr, "tumbra-render: %s\nTry 'tumbra-render --help' for more.\n",
                     text::terminalText(error, messageLimit).c_str());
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

    takeCoreShare();
    installStopSignals();
    if (options.library) return runLibrary(options);
    if (options.toStdout || options.stateFile == "-" || options.progressFile == "-") watchStandardOutput();

    const bool video = options.outputKind == OutputKind::video;
    const bool png = options.outputKind == OutputKind::pngFolder;
    AudioInput input;
    InputCloser inputCloser{input};
    if (!openAudioInput(options, input, error)) return fail(error);
    // Everything written goes through `target`: until commitOutput at the
    // very end, leaving main() by any path throws it away.
    OutputTarget target;
    if (!prepareOutput(options, target, error)) return fail(error);
    if (video) {
        Segment part = chooseSegment(options, input.rate);
        if (!startAudioSpool(input, part.startFrame, part.limit == INT64_MAX ? INT64_MAX : part.startFrame + part.limit,
                             error))
            return fail(error);
    }
    FILE* stateLog = nullptr;
    if (!options.stateFile.empty() && !(stateLog = openStateLog(options, target, error))) return fail(error);

    Render render;
    render.options = &options;
    render.video = video;
    render.stateLog = stateLog;
    StateLogCloser stateLogCloser{render};
    if (!startProgress(render.progress, options.progressFile, error)) return fail(error);
    if (!startAnalysis(render.analysis, options, input, stateLog, error))
        return interrupted ? exitInterrupted : fail(error);
    if (options.outputKind == OutputKind::statesOnly) return renderStatesOnly(render, target);

    if (png) {
        while (!render.analysed) {
            if (interrupted) return exitInterrupted;
            if (!analyseSome(render)) return interrupted ? exitInterrupted : fail(render.error);
            tickProgress(render.progress);
            if (!progressWritten(render)) return fail(render.error);
        }
        // With --force, frames of an earlier, longer render would pass for
        // this one's: they go, now that nothing can stop the render from
        // starting.
        if (options.force) removeFrameFiles(options.output, true);
    }

    // Video: workers start at two (three from 640x480) and follow the encoder
    // (worker_growth.h); PNG frames and a render to nowhere keep every core
    // busy.
    int maxWorkers = options.jobs > 0 ? options.jobs : renderCores();
    // A song of a library run may be given every core in the end.
    render.followsShare = options.jobs == 0 && coreShareNow() > 0;
    int capacity = render.followsShare ? allowedCores() : maxWorkers;
    if (render.analysed) {
        maxWorkers = int(std::min<int64_t>(maxWorkers, render.analysis.segment.videoFrames));
        capacity = int(std::min<int64_t>(capacity, render.analysis.segment.videoFrames));
    }
    maxWorkers = std::max(1, maxWorkers);
    render.growth.enabled = video && options.jobs == 0;
    // ffmpeg's encoders run about one frame per thread and one and a half
    // threads per core (x264 at most 8, encoder_choice.h); with its input
    // queues it takes about two frames a core before it keeps a pace, fewer
    // for x264 on many cores, which only puts the first judgement later.
    render.growth.startFrames = int64_t(encoderStartFramesPerCore) * renderCores();
    const bool bigFrames = int64_t(options.width) * options.height >= bigVideoPixels;
    const int videoWorkers = bigFrames ? bigVideoStartWorkers : videoStartWorkers;
    const int startWorkers = render.growth.enabled ? std::min(videoWorkers, maxWorkers) : maxWorkers;
    const FrameKind kind = video ? FrameKind::yuv : png ? FrameKind::png : FrameKind::drawOnly;
    if (!startFramePool(render.pool, maxWorkers, capacity, options, kind, png ? options.output : std::string(), error))
        return fail(error);
    for (int i = 0; i < startWorkers; ++i) {
        if (!addWorker(render.pool, error)) {
            stopFramePool(render.pool);
            return fail(error);
        }
    }
    if (video) {
        // ffmpeg gets the pending file as its descriptor 4.
        if (!startVideoOutput(render.output, target.ffmpeg, pendingFileTarget(target.video, 4), target.video.fd,
                              options, input.rate, input.channels, input.sound.tags, error)) {
            stopFramePool(render.pool);
            return fail(error);
        }
        render.pool.closeInWorkers = {render.output.videoPipe, render.output.audioPipe};
    }

    Outcome outcome = runRender(render);
    if (render.progress.total == 0) render.progress.total = int64_t(render.states.size());
    // What a failed video is said to be.
    const std::string notWritten = options.toStdout ? "the video on standard output is incomplete"
                                                    : text::quotedName(options.output) + " was not written";

    if (outcome != Outcome::complete) {
        finishProgress(render.progress, render.handedOver, false);
        stopFramePool(render.pool);
        // The frames named so far stay; the partial ones after them go.
        if (png) removeFrameFiles(options.output, false);
        std::string why;
        if (video) abortVideoOutput(render.output, why);
        if (outcome == Outcome::readerGone || readerWentAway()) {
            passOnEncoderMessages(render.output, false);
            return readerGoneStatus();
        }
        passOnEncoderMessages(render.output, true);
        if (outcome == Outcome::stopped || interrupted) return exitInterrupted;
        if (video && render.output.failed) {
            // The encoder's own message, if any, is on standard error already.
            return fail((why.empty() ? "ffmpeg stopped taking frames" : why) + "; " + notWritten);
        }
        if (!render.error.empty()) return fail(render.error);
        return exitFailure;  // a worker said why
    }

    // ffmpeg finishes the file while the workers end.
    if (video) closeVideoFrames(render.output);
    bool workersOk = finishFramePool(render.pool);
    bool encoded = true;
    if (video) {
        // The encoder's last frames can take seconds: the feed goes on.
        while (encoderRunsAfter(render.output, 0.25)) tickProgress(render.progress);
        encoded = finishVideoOutput(render.output, error);
    }
    finishProgress(render.progress, render.handedOver, workersOk && encoded && !render.output.stopped);
    if (video) {
        if (readerWentAway()) {
            passOnEncoderMessages(render.output, false);
            return readerGoneStatus();
        }
        passOnEncoderMessages(render.output, true);
        if (render.output.stopped) return exitInterrupted;
        if (!encoded) return fail(error + "; " + notWritten);
    }
    if (!workersOk) return exitFailure;
    if (!progressWritten(render)) return fail(render.error);
    // A stop that came at the very end still means no output.
    if (interrupted) return exitInterrupted;
    if (readerWentAway()) return readerGoneStatus();
    if (!commitOutput(target, error)) return fail(error);
    return 0;
}
