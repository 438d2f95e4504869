// The progress bar on standard error: frames done, frames per second and the
// time left. Shown only when standard error is a terminal.
#pragma once

#include <cstdint>

struct Progress {
    bool shown = false;
    int64_t total = 0;
    double startTime = 0;
    double lastDraw = -1;
};

void startProgress(Progress& progress, int64_t totalFrames);
void updateProgress(Progress& progress, int64_t done);
// Draws the final state and ends the line.
void finishProgress(Progress& progress, int64_t done);
