// A video file encoded by ffmpeg: raw frames go into its standard input, the
// music into a second pipe, and ffmpeg muxes both.
#pragma once

#include "audio/track_tags.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "render/render_options.h"

struct VideoOutput {
    pid_t encoder = -1;
    int videoPipe = -1;    // raw 4:2:0 frames (yuv_frame.h)
    int audioPipe = -1;    // interleaved 32-bit float samples
    bool failed = false;   // ffmpeg stopped reading frames
    bool stopped = false;  // a stop signal came while waiting for ffmpeg
    int messages = -1;     // what ffmpeg said, held back when it writes to standard output
};

// The full path of an executable found in PATH, or "" when there is none.
std::string findInPath(const char* program);

// Starts ffmpeg writing the video `options` describe (its container, size
// and encoding, encoder_choice.h) to `target`, or to standard output for
// -o -. `outputFd`, when not -1, is handed to ffmpeg as its
// descriptor 4, for a target such as "/proc/self/fd/4" (pending_file.h).
// ffmpeg is given an argument vector, never a shell line, the container
// explicitly (the target's name says nothing) and the target as a "file:"
// URL, so no file name can become an option or a protocol.
// The music's tags (title, artist, album, track number) become the video's.
bool startVideoOutput(VideoOutput& video, const std::string& ffmpeg, const std::string& target, int outputFd,
                      const RenderOptions& options, int sampleRate, int channels, const TrackTags& tags,
                      std::string& error);
// Frames and music go in through non-blocking pipes, each as far as ffmpeg
// takes them now, so that the renderer never waits on one pipe while ffmpeg
// waits on the other: the caller waits in poll() for either. These give the
// bytes written (0 when the pipe is full), or -1 once ffmpeg has gone (then
// `failed` is set).
ssize_t sendVideoFrame(VideoOutput& video, const void* data, size_t bytes);
ssize_t sendVideoAudio(VideoOutput& video, const void* data, size_t bytes);
// Bytes of frames in the pipe that ffmpeg has not read yet.
size_t unreadVideoBytes(const VideoOutput& video);
void closeVideoAudio(VideoOutput& video);
// No frames come after those sent: ffmpeg can finish the file.
void closeVideoFrames(VideoOutput& video);
// Waits up to `seconds` for ffmpeg to end, or for a stop signal; whether it
// still runs then. It is not reaped: finishVideoOutput does that.
bool encoderRunsAfter(const VideoOutput& video, double seconds);
// Closes the frame pipe and waits for ffmpeg; false when it failed, with
// the reason, or when a stop signal came first (`stopped`; ffmpeg is then
// killed).
bool finishVideoOutput(VideoOutput& video, std::string& error);
// Stops ffmpeg at once (interrupted or failed render); the audio thread's
// writes then fail and it ends. When ffmpeg had already failed, `error`
// says how it ended.
void abortVideoOutput(VideoOutput& video, std::string& error);
// What ffmpeg said while writing to standard output, onto standard error
// when `show`; dropped otherwise. Nothing to do for a video written to a file,
// where ffmpeg says it at once.
void passOnEncoderMessages(VideoOutput& video, bool show);
