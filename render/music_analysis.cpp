// The analysis loop of the renderer, cut into one call per frame.
#include "render/music_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wire/plugin_port.h"
#include "loop/analysis.h"
#include "render/state_log.h"
#include "text/shown_text.h"

// Turns decoded sound into one scene state per video frame. startAnalysis fixes the segment and
// moves the reader to its start; analyseNextFrame is then called until it returns something other
// than `frame`, each call handing out the current scene and feeding it one more block.
// MusicAnalysis carries the progress between calls and holds plain pointers to the options and the
// input, so both must outlive it.
Segment chooseSegment(const RenderOptions& options, int rate) {
    Segment segment;
    segment.startFrame = int64_t(options.start * rate + 0.5);
    // Without a duration the limit stays INT64_MAX, which means up to the end of the input. The
    // max keeps a tiny duration from rounding to nothing.
    if (options.duration > 0) segment.limit = std::max<int64_t>(1, int64_t(options.duration * rate + 0.5));
    return segment;
}

bool startAnalysis(MusicAnalysis& analysis, const RenderOptions& options, AudioInput& input, FILE* stateLog,
                   std::string& error) {
    analysis.options = &options;
    analysis.input = &input;
    analysis.stateLog = stateLog;
    analysis.segment = chooseSegment(options, input.rate);
    analysis.reader = BlockReader{};
    analysis.reader.input = &input;
    analysis.scene = initialSceneState;
    analysis.scene.zoom = options.zoom;
    analysis.scene.tiltX = options.tiltX;
    analysis.scene.tiltZ = options.tiltZ;
    analysis.scene.showLogo = options.showLogo ? 1 : 0;
    if (advanceTo(analysis.reader, analysis.segment.startFrame)) return true;
    if (!input.failure.empty()) {
        error = input.failure;
    } else {
        char start[32];
        std::snprintf(start, sizeof start, "%g", options.start);
        error = std::string("--start ") + start + " is past the end of " + input.name + " (" +
                soundTime(input.decoded, input.rate) + " long)";
    }
    return false;
}

namespace {

AnalysisStep finish(MusicAnalysis& analysis, std::string& error) {
    AudioInput& input = *analysis.input;
    Segment& segment = analysis.segment;
    // The video's sound runs to the end of the part, past the last block's start.
    if (input.failure.empty() && segment.limit != INT64_MAX)
        advanceTo(analysis.reader, segment.startFrame + segment.limit - 1);
    if (!input.failure.empty()) {
        error = input.failure;
        return AnalysisStep::failed;
    }
    // The input may end before the limit: a limit of 88200 with 50000 frames decoded past the
    // start gives 50000.
    segment.frames = std::min(segment.limit, input.decoded - segment.startFrame);
    segment.finished = true;
    return AnalysisStep::finished;
}

}  // namespace

AnalysisStep analyseNextFrame(MusicAnalysis& analysis, SceneState& state, std::string& error) {
    AudioInput& input = *analysis.input;
    Segment& segment = analysis.segment;
    if (segment.finished) return AnalysisStep::finished;
    const int rate = input.rate;
    const int64_t k = segment.videoFrames;
    // Computed from k each time, so the rounding at a rate not divisible by 25 never adds up. At
    // 44100 a duration of 0.1 gives a limit of 4410: offsets 0, 1764 and 3528 make frames, and
    // 5292 ends the part.
    const int64_t offset = k * rate / framesPerSecond;
    if (offset >= segment.limit) return finish(analysis, error);
    const int64_t at = segment.startFrame + offset;
    if (!advanceTo(analysis.reader, at)) return finish(analysis, error);  // the end, or a failure
    // Copied before this block is analysed, so frame 0 shows the scene as startAnalysis set it.
    state = analysis.scene;
    if (analysis.stateLog) {
        std::string line = formatStateLine(k, double(at) / rate, analysis.scene);
        if (std::fwrite(line.data(), 1, line.size(), analysis.stateLog) != line.size()) {
            error = "cannot write " + text::quotedName(analysis.options->stateFile) + ": " +
                    std::strerror(errno ? errno : EIO);
            return AnalysisStep::failed;
        }
    }
    UBYTE block[sampleBlockBytes];
    if (!readBlockAt(analysis.reader, at, block)) return finish(analysis, error);
    analyseSamples(analysis.scene, block);
    ++segment.videoFrames;
    return AnalysisStep::frame;
}

int64_t soundDecoded(const MusicAnalysis& analysis) {
    const Segment& segment = analysis.segment;
    // Adding the start to an unlimited INT64_MAX would overflow.
    const int64_t until = segment.limit == INT64_MAX ? INT64_MAX : segment.startFrame + segment.limit;
    // Zero while the reader is still short of the start.
    return std::max<int64_t>(0, std::min(analysis.input->decoded, until) - segment.startFrame);
}
