// The analysis of the music, front to back, exactly as the live loop ticks:
// frame k shows the state that the analyses of blocks 0 .. k-1 left, and then
// block k is analysed. Frame k's block starts at sample k × rate / 25 of the
// rendered part, and there are as many frames as start within it. It goes
// one frame at a time, so that the frames can be drawn while it runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "render/audio_input.h"
#include "render/render_options.h"
#include "state/scene_state.h"

constexpr int framesPerSecond = 25;

// The part of the music that is rendered; its length is known once it has
// been decoded.
struct Segment {
    int64_t startFrame = 0;
    int64_t limit = INT64_MAX;  // frames wanted (--duration)
    int64_t frames = 0;         // of music, once `finished`
    int64_t videoFrames = 0;    // 25 a second, the last one may be partial; so far
    bool finished = false;
};

struct MusicAnalysis {
    const RenderOptions* options = nullptr;
    AudioInput* input = nullptr;
    BlockReader reader;
    FILE* stateLog = nullptr;  // the --state lines go here as the states come
    Segment segment;
    SceneState scene;  // the state the blocks so far left
};

// The part to render: the options' --start and --duration in the input's
// frames.
Segment chooseSegment(const RenderOptions& options, int rate);
// Sets the scene state up as the options say and decodes up to the start
// of the part. False with the reason (such as a start past the end).
bool startAnalysis(MusicAnalysis& analysis, const RenderOptions& options, AudioInput& input, FILE* stateLog,
                   std::string& error);

enum class AnalysisStep { frame, finished, failed };
// The next frame's state (`frame`, with segment.videoFrames counting it), or
// the end: then segment.frames is the length of the part, its sound all
// decoded. `failed` gives the reason in `error`: the input's, or the state
// log's.
AnalysisStep analyseNextFrame(MusicAnalysis& analysis, SceneState& state, std::string& error);

// Frames of the part's sound that have been decoded so far.
int64_t soundDecoded(const MusicAnalysis& analysis);
