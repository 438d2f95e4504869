// ffmpeg as a child process started with posix_spawn. SIGPIPE is ignored by
// the caller, so a write to an encoder that has gone fails with EPIPE instead
// of killing the renderer.
#include "render/video_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int videoPipeBytes = 1 << 20;   // the usual limit for unprivileged processes

struct Codecs {
    const char* format;
    std::vector<std::string> video;
    std::vector<std::string> audio;
};

const Codecs codecTable[] = {
    {"mp4",
     {"-c:v", "libx264", "-preset", "superfast", "-crf", "18", "-movflags", "+faststart"},
     {"-c:a", "aac", "-b:a", "192k"}},
    {"matroska",
     {"-c:v", "libx264", "-preset", "superfast", "-crf", "18"},
     {"-c:a", "flac"}},
    {"webm",
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf", "30", "-b:v", "0"},
     {"-c:a", "libopus", "-b:a", "160k"}},
};

bool writeAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return path;
    return std::string(cwd.data()) + "/" + path;
}

}  // namespace

std::string findInPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string dirs = path;
    size_t from = 0;
    while (from <= dirs.size()) {
        size_t at = dirs.find(':', from);
        std::string dir = dirs.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + program;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return "";
}

bool startVideoOutput(VideoOutput& video, const std::string& ffmpeg, const std::string& path,
                      const std::string& format, int width, int height, int sampleRate, int channels,
                      std::string& error) {
    video = VideoOutput{};
    const Codecs* codecs = nullptr;
    for (const Codecs& c : codecTable)
        if (format == c.format) codecs = &c;
    if (!codecs) {
        error = "no encoder settings for the container '" + format + "'";
        return false;
    }
    int videoFds[2], audioFds[2];
    if (pipe2(videoFds, O_CLOEXEC) != 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(audioFds, O_CLOEXEC) != 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        close(videoFds[0]);
        close(videoFds[1]);
        return false;
    }

    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", std::to_string(width) + "x" + std::to_string(height),
        "-framerate", "25", "-i", "pipe:0",
        "-f", "f32le", "-ar", std::to_string(sampleRate), "-ac", std::to_string(channels), "-i", "pipe:3",
        "-map", "0:v:0", "-map", "1:a:0",
    };
    args.insert(args.end(), codecs->video.begin(), codecs->video.end());
    // What the frames are (yuv_frame.h), so that players convert them back right.
    args.insert(args.end(), {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709",
                             "-color_trc", "bt709"});
    args.insert(args.end(), codecs->audio.begin(), codecs->audio.end());
    args.insert(args.end(), {"-f", format, "file:" + absolutePath(path)});

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, videoFds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, audioFds[0], 3);
    int result = posix_spawn(&video.encoder, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(videoFds[0]);
    close(audioFds[0]);
    if (result != 0) {
        close(videoFds[1]);
        close(audioFds[1]);
        video.encoder = -1;
        error = "cannot start " + ffmpeg + ": " + std::strerror(result);
        return false;
    }
    video.videoPipe = videoFds[1];
    video.audioPipe = audioFds[1];
    // A frame is megabytes: a larger pipe moves it in a few writes instead of
    // many small hand-offs between the two processes.
    fcntl(video.videoPipe, F_SETPIPE_SZ, videoPipeBytes);
    return true;
}

bool writeVideoFrame(VideoOutput& video, const void* pixels, size_t bytes) {
    if (video.failed || !writeAll(video.videoPipe, pixels, bytes)) video.failed = true;
    return !video.failed;
}

bool writeVideoAudio(VideoOutput& video, const float* samples, size_t count) {
    return writeAll(video.audioPipe, samples, count * sizeof(float));
}

void closeVideoAudio(VideoOutput& video) {
    if (video.audioPipe >= 0) close(video.audioPipe);
    video.audioPipe = -1;
}

namespace {

int waitEncoder(VideoOutput& video) {
    int status = 0;
    while (waitpid(video.encoder, &status, 0) < 0 && errno == EINTR) {}
    video.encoder = -1;
    return status;
}

}  // namespace

bool finishVideoOutput(VideoOutput& video, std::string& error) {
    if (video.videoPipe >= 0) close(video.videoPipe);
    video.videoPipe = -1;
    if (video.encoder < 0) return false;
    int status = waitEncoder(video);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !video.failed) return true;
    if (WIFEXITED(status))
        error = "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    else if (WIFSIGNALED(status))
        error = std::string("ffmpeg was stopped by signal ") + strsignal(WTERMSIG(status));
    else
        error = "ffmpeg stopped taking frames";
    return false;
}

void abortVideoOutput(VideoOutput& video) {
    // Not SIGTERM: ffmpeg would then wait for its input threads, which wait
    // for more frames. The output is thrown away, so nothing is lost.
    if (video.videoPipe >= 0) close(video.videoPipe);
    video.videoPipe = -1;
    if (video.encoder > 0) {
        kill(video.encoder, SIGKILL);
        waitEncoder(video);
    }
}
