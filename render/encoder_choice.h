// How a video is encoded: the codecs each container holds, their defaults,
// the quality and speed settings, and the ffmpeg arguments that say so.
// One ffmpeg encoder stands for each codec name; whether the installed ffmpeg
// has it is asked only when a codec is named on the command line.
#pragma once

#include <string>
#include <vector>

#include "render/render_options.h"

// Checks the encoder options of a video against its container and fills in
// the container's defaults; false with the reason (naming the option and its
// range) when a value or a combination cannot be written.
bool chooseEncoding(RenderOptions& options, std::string& error);

// Threads of the H.264 encoder for frames of this height: a number of the
// frame's alone, never of the machine's cores, since x264 writes other bytes
// for every other thread count (a render must give the same video on every
// machine, alone or among other songs).
int h264Threads(int height);

// The ffmpeg output arguments for the video stream and for the music.
std::vector<std::string> videoEncoderArguments(const RenderOptions& options);
std::vector<std::string> audioEncoderArguments(const RenderOptions& options);

// When --video-codec or --audio-codec was given: asks `ffmpeg -encoders`
// whether it has the encoders chosen; false with the codecs it does have.
bool checkEncodersInstalled(const std::string& ffmpeg, const RenderOptions& options, std::string& error);
