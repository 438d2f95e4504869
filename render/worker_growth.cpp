// The growth rule: a window of at least 0.3 s and eight frames;
// the encoder waiting for more than a twentieth of it asks for another
// worker (a video that loses a twentieth to waiting is a twentieth slower
// than its encoder can go). Windows begin after the encoder's start.
#include "render/worker_growth.h"

namespace {

constexpr double windowSeconds = 0.3;
constexpr int64_t windowMinFrames = 8;
constexpr double starvedShare = 0.05;
constexpr double helpedFactor = 1.05;  // a worker that brought less did not help

}  // namespace

void encoderWaits(WorkerGrowth& growth, double now) {
    if (growth.starvedSince < 0) growth.starvedSince = now;
}

void frameCame(WorkerGrowth& growth, double now) {
    if (growth.starvedSince < 0) return;
    if (growth.windowStart >= 0) {
        const double from = growth.starvedSince > growth.windowStart ? growth.starvedSince : growth.windowStart;
        if (now > from) growth.starved += now - from;
    }
    growth.starvedSince = -1;
}

void growthMayResume(WorkerGrowth& growth) {
    growth.enabled = true;
    growth.windowStart = -1;
    growth.rateBefore = 0;
}

bool wantAnotherWorker(WorkerGrowth& growth, double now, int64_t handedOver, bool settled, int workers,
                       int maxWorkers) {
    if (!growth.enabled) return false;
    if (!settled || handedOver < growth.startFrames) {
        growth.windowStart = -1;
        return false;
    }
    if (growth.windowStart < 0) {
        growth.windowStart = now;
        growth.windowFrames = handedOver;
        growth.starved = 0;
        return false;
    }
    const double elapsed = now - growth.windowStart;
    const int64_t frames = handedOver - growth.windowFrames;
    if (elapsed < windowSeconds || frames < windowMinFrames) return false;
    const double rate = double(frames) / elapsed;
    const bool starving = growth.starved > starvedShare * elapsed;
    growth.windowStart = -1;
    if (growth.rateBefore > 0) {
        // The first window after a worker came tells whether it helped.
        const bool helped = rate >= growth.rateBefore * helpedFactor;
        growth.rateBefore = 0;
        if (!helped) {
            growth.enabled = false;
            return false;
        }
    }
    if (!starving || workers >= maxWorkers) return false;
    growth.rateBefore = rate;
    return true;
}
