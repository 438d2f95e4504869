// The rule that starts video workers, driven by made-up machines: workers
// that draw at a given rate and an encoder that takes frames at another.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/worker_growth.h"

namespace {

// A render: each worker draws `drawFps` frames a second, all of them at most
// `machineFps` (the cores are busy), and the encoder takes `encoderFps`.
struct Machine {
    double drawFps, machineFps, encoderFps;
};

// Hands over `frames` frames as the render loop does; a worker asked for
// starts at once and has drawn a frame after `settleFrames` more frames.
// The encoder takes its first `fillFrames` as fast as they come (its
// threads fill up). Gives the workers at the end, from `workers`.
int play(WorkerGrowth& growth, Machine m, int maxWorkers, int frames = 3000, int settleFrames = 3, int fillFrames = 0,
         int workers = 2) {
    double now = 0;
    int unsettled = 0;
    for (int64_t handed = 1; handed <= frames; ++handed) {
        const double drawn = std::min(workers * m.drawFps, m.machineFps);
        const double taken = handed <= fillFrames ? 1e9 : m.encoderFps;
        const double gap = 1 / std::min(drawn, taken);
        // The encoder is done with a frame 1/taken after it came, and then
        // waits for the next.
        if (drawn < taken) encoderWaits(growth, now + 1 / taken);
        now += gap;
        frameCame(growth, now);
        if (unsettled > 0) --unsettled;
        if (wantAnotherWorker(growth, now, handed, unsettled == 0, workers, maxWorkers)) {
            ++workers;
            unsettled = settleFrames;
        }
    }
    return workers;
}

}  // namespace

TEST(WorkerGrowth, AWorkerComesOnlyWhileTheEncoderWaitsAndHelps) {
    const struct {
        const char* name;
        Machine machine;
        bool enabled;
        int maxWorkers;
        int workers;
    } cases[] = {
        {"two draw faster than the encoder takes", {60, 1e9, 100}, true, 15, 2},
        {"the encoder waits a fortieth of the time", {50, 1e9, 102.5}, true, 15, 2},
        {"the encoder waits a twelfth of the time", {50, 1e9, 109}, true, 15, 3},
        {"each worker helps until the encoder sets the pace", {30, 1e9, 110}, true, 15, 4},
        {"as many as may be", {30, 1e9, 110}, true, 3, 3},
        {"switched off (-j given)", {30, 1e9, 110}, false, 15, 2},
        // The frames come no faster with a third worker: no fourth is tried.
        {"the machine is busy", {30, 60, 110}, true, 15, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerGrowth growth;
        growth.enabled = c.enabled;
        EXPECT_EQ(play(growth, c.machine, c.maxWorkers), c.workers);
    }
}
TEST(WorkerGrowth, TheEncodersStartIsNotJudged) {
    // Two workers draw faster than the encoder keeps up with, but for its
    // first 60 frames it takes every frame at once.
    const Machine machine{60, 1e9, 100};
    WorkerGrowth judgedFromTheStart;
    judgedFromTheStart.enabled = true;
    EXPECT_GT(play(judgedFromTheStart, machine, 15, 3000, 3, 60), 2) << "the fixture shows nothing";
    WorkerGrowth judgedAfterIt;
    judgedAfterIt.enabled = true;
    judgedAfterIt.startFrames = 60;
    EXPECT_EQ(play(judgedAfterIt, machine, 15, 3000, 3, 60), 2);
    // Workers that are too few are still found out after the start.
    WorkerGrowth tooFew;
    tooFew.enabled = true;
    tooFew.startFrames = 60;
    EXPECT_EQ(play(tooFew, {30, 1e9, 110}, 15, 3000, 3, 60), 4);
}

TEST(WorkerGrowth, NothingIsJudgedWhileAWorkerStarts) {
    WorkerGrowth growth;
    growth.enabled = true;
    // A new worker's context takes long to start: the wait for its first
    // frame says nothing of the encoder.
    double now = 0;
    for (int i = 1; i <= 200; ++i) {
        encoderWaits(growth, now);
        now += 0.05;
        frameCame(growth, now);
        EXPECT_FALSE(wantAnotherWorker(growth, now, i, false, 2, 15));
    }
}

TEST(WorkerGrowth, MoreCoresLetGrowthThatStoppedGoOn) {
    // A third worker did not help on a busy machine, so growth stopped; then
    // the songs beside this one ended and their cores came free.
    WorkerGrowth growth;
    growth.enabled = true;
    ASSERT_EQ(play(growth, {30, 60, 110}, 15), 3);
    const Machine freed{30, 1e9, 110};
    WorkerGrowth stopped = growth;
    EXPECT_EQ(play(stopped, freed, 15, 3000, 3, 0, 3), 3) << "the fixture shows nothing";
    growthMayResume(growth);
    EXPECT_EQ(play(growth, freed, 15, 3000, 3, 0, 3), 4);
}
