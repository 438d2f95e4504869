// How far a render is: the bar on standard error when it is a terminal, one
// line there for every tenth of the frames when it is not (a log, a
// pipe), and with --progress the key=value blocks of ffmpeg's -progress for
// a program to read.
#pragma once

#include <cstdint>
#include <string>

struct Progress {
    bool bar = false;    // standard error is a terminal
    bool lines = false;  // it is not
    int64_t total = 0;   // 0 until the analysis has ended
    int64_t done = 0;
    double startTime = 0;
    double lastDraw = -1;
    int tenthsSaid = 0;
    int feed = -1;  // the --progress stream
    bool ownFeed = false;
    double lastFeed = 0;
    int feedErrno = 0;  // of a write to it that failed
};

// Starts the count; with a --progress file ("-": standard output) opens it,
// or gives false with the reason.
bool startProgress(Progress& progress, const std::string& feedFile, std::string& error);
// Frames done so far; said as often as the kind of output wants it.
void updateProgress(Progress& progress, int64_t done);
// Looks at the clock only: the feed gets a block at least once a second even
// while no frame comes.
void tickProgress(Progress& progress);
// Draws the final state and ends the line, says the last tenth of a render
// that is `complete`, and ends the feed with progress=end.
void finishProgress(Progress& progress, int64_t done, bool complete);
