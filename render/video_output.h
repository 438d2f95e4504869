// A video file encoded by ffmpeg: raw frames go into its standard input, the
// music into a second pipe, and ffmpeg muxes both.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

struct VideoOutput {
    pid_t encoder = -1;
    int videoPipe = -1;     // raw 4:2:0 frames (yuv_frame.h)
    int audioPipe = -1;     // interleaved 32-bit float samples
    bool failed = false;
};

// The full path of an executable found in PATH, or "" when there is none.
std::string findInPath(const char* program);

// Starts ffmpeg for `path` in the container `format` ("mp4", "matroska",
// "webm"). ffmpeg is given an argument vector, never a shell line, and the
// output as a "file:" URL, so no file name can become an option or a
// protocol.
bool startVideoOutput(VideoOutput& video, const std::string& ffmpeg, const std::string& path,
                      const std::string& format, int width, int height, int sampleRate, int channels,
                      std::string& error);
// Writes one frame; false once ffmpeg has gone.
bool writeVideoFrame(VideoOutput& video, const void* pixels, size_t bytes);
// The music goes in from a thread of its own, which closes the audio pipe
// when it is done; ffmpeg reads both inputs as it needs them.
bool writeVideoAudio(VideoOutput& video, const float* samples, size_t count);
void closeVideoAudio(VideoOutput& video);
// Closes the frame pipe and waits for ffmpeg; false when it failed.
bool finishVideoOutput(VideoOutput& video, std::string& error);
// Stops ffmpeg at once (interrupted or failed render); the audio thread's
// writes then fail and it ends.
void abortVideoOutput(VideoOutput& video);
