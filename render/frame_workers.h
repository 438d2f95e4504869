// Worker processes that draw the frames in parallel. Each has its own GL
// context and its own copy of the scene state, set anew for every frame, so a
// frame never depends on which worker drew it. Worker i draws frames i, i + n,
// i + 2n, ...; the frames come back in order through slots in shared memory.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "render/render_options.h"
#include "startup/scene_state.h"

struct WorkerShared;

struct FramePool {
    std::vector<pid_t> workers;
    WorkerShared* shared = nullptr;
    size_t sharedBytes = 0;
    int slots = 0;
    size_t frameBytes = 0;    // of a frame that comes back (4:2:0, see yuv_frame.h)
};

// Starts `workerCount` workers over states[0 .. count). With `pngFolder` set
// the workers write the frames there themselves, under their partial names
// (png_frame.h), and a frame is ready once its file is complete; otherwise
// each frame comes back converted for the encoder (yuv_frame.h).
bool startFramePool(FramePool& pool, int workerCount, const RenderOptions& options,
                    const std::vector<SceneState>& states, const std::string& pngFolder, std::string& error);

enum class FrameWait { ready, failed, interrupted };

// Waits for frame k (taken in order 0, 1, 2, ...). `interrupted` is polled
// while waiting. On failure a worker has already printed its reason.
FrameWait waitForFrame(FramePool& pool, int64_t k, const volatile int& interrupted);
// The pixels of frame k after waitForFrame said ready (video only).
const void* framePixels(FramePool& pool, int64_t k);
// Hands frame k's slot back to the workers.
void releaseFrame(FramePool& pool, int64_t k);

// Waits for every worker to end; false when any failed.
bool finishFramePool(FramePool& pool);
// Ends the workers at once.
void stopFramePool(FramePool& pool);
