// Where the frames go: checked and made ready before any frame is drawn, so
// that a render never runs for minutes to fail at its output.
#pragma once

#include <string>

#include "render/render_options.h"

// For a video: ffmpeg must be in PATH (its path goes to `ffmpeg`), the file
// must not exist unless `force`, and its folder must be writable. For a PNG
// folder: it is created with its parents when missing, must be writable, and
// must hold no frames yet unless `force`. Changes nothing but creating the
// folder. Gives false with the reason.
bool prepareOutput(const RenderOptions& options, std::string& ffmpeg, std::string& error);

enum class FrameFile { none, complete, partial };
// "frame-000042.png" is complete, "frame-000042.png.part" is being written.
FrameFile frameFileKind(const std::string& name);
// Removes the partial frame files of a folder, and with `completeToo` the
// complete ones as well.
void removeFrameFiles(const std::string& folder, bool completeToo);
