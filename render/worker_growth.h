// How many workers a video needs: the encoder sets the pace, and a worker
// costs a GL context (tens of megabytes). A video starts with two workers
// (three from 640x480 on); one more starts only while the encoder has been
// waiting for frames, and no more once one more did not make the frames
// come faster. The encoder's first frames are not judged: it takes them in
// as fast as they come while its threads fill up, whatever the pace it
// keeps after. Plain arithmetic over the times it is given, so that it can
// be tested apart.
#pragma once

#include <cstdint>

struct WorkerGrowth {
    bool enabled = false;
    int64_t startFrames = 0;   // frames the encoder takes in before it keeps a pace
    double windowStart = -1;   // of the window being measured; below 0: none
    int64_t windowFrames = 0;  // frames handed over when it began
    double starved = 0;        // seconds in it during which the encoder had nothing
    double starvedSince = -1;  // the encoder's wait under way, if any
    double rateBefore = 0;     // frames a second before the last worker came; 0: none came
};

// The encoder has read everything (nothing unread in the pipe) and the
// next frame is not drawn yet; and the moment that frame has come.
void encoderWaits(WorkerGrowth& growth, double now);
void frameCame(WorkerGrowth& growth, double now);

// The render may have more workers than before (more cores came): growth
// that had stopped takes it up again, judging the next windows afresh.
void growthMayResume(WorkerGrowth& growth);

// After each frame handed over: whether to start one more worker now.
// `settled`: every worker has drawn a frame (a new one's first frames come
// late, while its context starts).
bool wantAnotherWorker(WorkerGrowth& growth, double now, int64_t handedOver, bool settled, int workers, int maxWorkers);
