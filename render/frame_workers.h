// Worker processes that draw the frames in parallel. Each has its own GL
// context and sets the scene state anew for every frame, so a frame never
// depends on which worker drew it. Workers are started one at a time, also
// while the render runs, and take the next frame not yet taken; the frames
// come back in order through slots in shared memory.
//
// The scene states reach the workers through a ring in shared memory while
// the music is still being analysed: drawing starts with the first state.
// How many states there are is known only at the end of the analysis.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "render/render_options.h"
#include "state/scene_state.h"

struct WorkerShared;

enum class FrameKind {
    yuv,       // converted for the encoder (yuv_frame.h), handed back in a slot
    png,       // written by the worker as a PNG file under its partial name
    drawOnly,  // drawn and dropped
};

struct FramePool {
    std::vector<pid_t> workers;
    std::vector<bool> delivered;  // [worker]: it has drawn a frame
    int maxWorkers = 0;           // workers allowed now
    int workerCapacity = 0;       // workers the shared memory is made for: maxWorkers at most
    WorkerShared* shared = nullptr;
    size_t sharedBytes = 0;
    int slotsPerWorker = 0;  // slots a worker brings into use
    int maxSlots = 0;
    int ringSize = 0;       // states (and frames) in flight at most
    size_t frameBytes = 0;  // of a slot's frame (yuv only)
    int notifyRead = -1;    // a record for every frame drawn
    int notifyWrite = -1;
    FrameKind kind = FrameKind::drawOnly;
    std::string pngFolder;
    const RenderOptions* options = nullptr;
    std::vector<int> closeInWorkers;  // descriptors a new worker closes first
    sigset_t signalMask{};            // the renderer's, while a worker is forked
    int64_t published = 0;            // states handed to the workers
    int64_t released = 0;             // frames handed back to the workers
};

// Makes the shared memory for up to `capacity` workers and allows
// `maxWorkers` of them (raised later up to `capacity`); no worker runs yet.
bool startFramePool(FramePool& pool, int maxWorkers, int capacity, const RenderOptions& options, FrameKind kind,
                    const std::string& pngFolder, std::string& error);
// Starts one more worker (up to maxWorkers). The renderer must have no other
// threads: the worker is a fork of it.
bool addWorker(FramePool& pool, std::string& error);
// Whether every worker started so far has drawn a frame.
bool allWorkersDelivered(const FramePool& pool);

// States that can be published before the workers have drawn more.
int64_t stateRoom(const FramePool& pool);
// The state of the next frame; seen by the workers from shareStates on.
void publishState(FramePool& pool, const SceneState& state);
void shareStates(FramePool& pool);
// No states come after those published.
void endStates(FramePool& pool);

// Takes in the records of frames drawn since the last call (the read end
// `notifyRead` is non-blocking and turns readable when one comes).
void takeNotifications(FramePool& pool);
// Whether frame k (taken in order 0, 1, 2, ...) is there.
bool frameReady(FramePool& pool, int64_t k);
// The pixels of frame k after frameReady said so (yuv only).
const void* framePixels(FramePool& pool, int64_t k);
// Hands frame k's slot back to the workers.
void releaseFrame(FramePool& pool, int64_t k);
// A worker that failed: it has already printed its reason (or one is
// printed here for a worker killed by a signal).
bool workerFailed(FramePool& pool);

// Waits for every worker to end; false when any failed.
bool finishFramePool(FramePool& pool);
// Ends the workers at once.
void stopFramePool(FramePool& pool);
