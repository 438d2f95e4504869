// Where the frames go: checked and made ready before any frame is drawn, so
// that a render never runs for minutes to fail at its output, and put in
// place only when the render is complete.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "render/pending_file.h"
#include "render/render_options.h"

struct OutputTarget {
    std::string ffmpeg;                    // its path, for a video
    PendingFile video;                     // the video being written
    PendingFile state;                     // the --state file, unless on standard output
    std::vector<std::string> madeFolders;  // made for the PNG frames, outermost first
    bool complete = false;

    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    // Unless complete: the pending files go (their destructors), and so do
    // the folders made for the frames that are still empty.
    ~OutputTarget();
};

// For a video: ffmpeg must be in PATH with the encoders named, the file
// must not exist unless `force`, and it is started as a pending file beside
// its name; a video to standard output needs it to be no terminal. For a PNG
// folder: it is created with its parents when missing, must be writable,
// and must hold no frames yet unless `force`; a name with an ending that is
// no video container (z.avi) is refused unless it is a folder already, ends
// in '/' or --format png says so. A render to nowhere or of the states alone has nothing here to
// prepare. The --state file is started as a pending file. Gives false
// with the reason.
bool prepareOutput(const RenderOptions& options, OutputTarget& target, std::string& error);

// A stream for the --state lines (standard output for "-"); null with the
// reason when it cannot be opened.
FILE* openStateLog(const RenderOptions& options, OutputTarget& target, std::string& error);

// Puts the state file and the video at their names, once all is written.
bool commitOutput(OutputTarget& target, std::string& error);

enum class FrameFile { none, complete, partial };
// "frame-000042.png" is complete, "frame-000042.png.part" is being written.
FrameFile frameFileKind(const std::string& name);
// Removes the partial frame files of a folder, and with `completeToo` the
// complete ones as well.
void removeFrameFiles(const std::string& folder, bool completeToo);
