// ffmpeg as a child process started with posix_spawn. SIGPIPE is ignored
// (stop_signals.h), so a write to an encoder that has gone fails with EPIPE
// instead of killing the renderer. The pipes are non-blocking on this side;
// the render loop waits for them in poll() together with the stop signals'
// descriptor, so a stalled ffmpeg cannot hold a stop request up.
#include "render/video_output.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "render/encoder_choice.h"
#include "audio/cover_file.h"
#include "render/stop_signals.h"

extern char** environ;

namespace {

constexpr int pipeBytes = 1 << 20;  // the usual limit for unprivileged processes

ssize_t sendSome(int fd, const void* data, size_t bytes, bool& failed) {
    if (failed || fd < 0) return -1;
    for (;;) {
        ssize_t n = write(fd, data, bytes);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        failed = true;
        return -1;
    }
}

// A copy of `bytes` in memory, at its start for whoever reads the
// descriptor; -1 when it cannot be made (the video then goes without it).
int memoryFile(const char* name, const std::string& bytes) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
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

bool startVideoOutput(VideoOutput& video, const std::string& ffmpeg, const std::string& target, int outputFd,
                      const RenderOptions& options, int sampleRate, int channels, const TrackTags& tags,
                      std::string& error) {
    video = VideoOutput{};
    const std::vector<std::string> videoCodec = videoEncoderArguments(options);
    const std::vector<std::string> audioCodec = audioEncoderArguments(options);
    if (videoCodec.empty() || audioCodec.empty()) {
        error = "no encoder settings for " + options.videoCodec + " and " + options.audioCodec;
        return false;
    }
    // On standard output, what ffmpeg says waits here until it is known
    // whether the reader went away: its "Broken pipe" would then be noise.
    if (options.toStdout && (video.messages = memfd_create("ffmpeg-messages", MFD_CLOEXEC)) < 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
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

    // -xerror: without it ffmpeg ends with status 0 even when it could not
    // write the file (a full disk, a file size limit) for some containers.
    // clang-format off
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-xerror", "-y",
        "-f", "rawvideo", "-pix_fmt", "yuv420p",
        "-s", std::to_string(options.width) + "x" + std::to_string(options.height),
        "-framerate", "25", "-i", "pipe:0",
        "-f", "f32le", "-ar", std::to_string(sampleRate), "-ac", std::to_string(channels), "-i", "pipe:3",
        "-map", "0:v:0", "-map", "1:a:0",
    };
    // clang-format on
    // The music comes in WAVE's order (audio_input.h); of 3 to 8 channels it
    // is named with the layout each count has in WAVE, FLAC and Vorbis,
    // which every encoder here takes (ffmpeg's own guess for 3 and 4, 2.1
    // and 4.0, is neither what the files hold nor what libopus takes).
    static const char* const layouts[] = {"3.0", "quad", "5.0", "5.1", "6.1", "7.1"};
    if (channels >= 3 && channels <= 8)
        args.insert(std::find(args.begin(), args.end(), "pipe:3") - 1, {"-ch_layout", layouts[channels - 3]});
    args.insert(args.end(), videoCodec.begin(), videoCodec.end());
    // What the frames are (yuv_frame.h), so that players convert them back right.
    args.insert(args.end(),
                {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"});
    args.insert(args.end(), audioCodec.begin(), audioCodec.end());
    // Each tag is one argument of ffmpeg's, never parsed by a shell.
    for (const auto& [key, value] :
         {std::pair<const char*, std::string>{"title", tags.title},
          {"artist", tags.artist},
          {"album", tags.album},
          {"track", tags.trackNumber > 0 ? std::to_string(tags.trackNumber) : std::string()}})
        if (!value.empty()) args.insert(args.end(), {"-metadata", std::string(key) + "=" + value});
    // The music's cover (its own picture, else one beside it) goes in as
    // the container holds one: MP4 as an attached picture (a video stream of
    // one frame, copied as it is), Matroska as an attachment; WebM takes
    // neither. It reaches ffmpeg as a memory file on descriptor 5, so that
    // the bytes looked at are the bytes written. The frames' settings above
    // name no stream, so the picture's copy is named after them.
    const CoverPicture cover = options.input.empty() || options.input == "-" || options.videoFormat == "webm"
                                   ? CoverPicture{}
                                   : coverOf(options.input);
    int coverFd = -1;
    if (!cover.bytes.empty()) coverFd = memoryFile("cover", cover.bytes);
    if (coverFd >= 0 && options.videoFormat == "mp4") {
        args.insert(std::find(args.begin(), args.end(), "-map"),
                    {"-f", cover.jpeg ? "jpeg_pipe" : "png_pipe", "-i", "pipe:5"});
        args.insert(args.end(), {"-map", "2:v:0", "-c:v:1", "copy", "-disposition:v:1", "attached_pic"});
    } else if (coverFd >= 0 && options.videoFormat == "matroska") {
        args.insert(args.end(), {"-attach", "file:/dev/fd/5", "-metadata:s:t:0",
                                 cover.jpeg ? "mimetype=image/jpeg" : "mimetype=image/png", "-metadata:s:t:0",
                                 cover.jpeg ? "filename=cover.jpg" : "filename=cover.png"});
    }
    // The muxers' random ids (Matroska's segment and track UIDs, and the
    // checksums over them) made fixed, so that the same render gives the same
    // bytes in every container.
    args.insert(args.end(), {"-fflags", "+bitexact", "-f", options.videoFormat,
                             options.toStdout ? std::string("pipe:1") : "file:" + absolutePath(target)});

    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, videoFds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, audioFds[0], 3);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, 4);
    if (video.messages >= 0) posix_spawn_file_actions_adddup2(&actions, video.messages, 2);
    // Last: made after every descriptor above, it is none of their targets,
    // while 5 may have been one of their sources.
    if (coverFd >= 0) posix_spawn_file_actions_adddup2(&actions, coverFd, 5);
    int result = posix_spawn(&video.encoder, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(videoFds[0]);
    close(audioFds[0]);
    if (coverFd >= 0) close(coverFd);
    if (result != 0) {
        close(videoFds[1]);
        close(audioFds[1]);
        if (video.messages >= 0) close(video.messages);
        video.messages = -1;
        video.encoder = -1;
        error = "cannot start " + ffmpeg + ": " + std::strerror(result);
        return false;
    }
    video.videoPipe = videoFds[1];
    video.audioPipe = audioFds[1];
    // A frame is megabytes: a larger pipe moves it in a few writes instead of
    // many small hand-offs between the two processes, and holds seconds of
    // the music, so that one pipe seldom runs dry while the other is fed.
    for (int fd : {video.videoPipe, video.audioPipe}) {
        fcntl(fd, F_SETPIPE_SZ, pipeBytes);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}

ssize_t sendVideoFrame(VideoOutput& video, const void* data, size_t bytes) {
    return sendSome(video.videoPipe, data, bytes, video.failed);
}

ssize_t sendVideoAudio(VideoOutput& video, const void* data, size_t bytes) {
    return sendSome(video.audioPipe, data, bytes, video.failed);
}

size_t unreadVideoBytes(const VideoOutput& video) {
    int unread = 0;
    if (video.videoPipe < 0 || ioctl(video.videoPipe, FIONREAD, &unread) != 0 || unread < 0) return 0;
    return size_t(unread);
}

void closeVideoAudio(VideoOutput& video) {
    if (video.audioPipe >= 0) close(video.audioPipe);
    video.audioPipe = -1;
}

void closeVideoFrames(VideoOutput& video) {
    if (video.videoPipe >= 0) close(video.videoPipe);
    video.videoPipe = -1;
}

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Waits up to `seconds` (below 0: as long as it takes) for ffmpeg to end by
// itself, then kills it; a stop signal kills it at once. Not SIGTERM:
// ffmpeg would then wait for its input threads, which wait for more frames.
// What is killed is thrown away, so nothing is lost. Gives the wait status,
// and whether ffmpeg ended by itself.
int waitEncoder(VideoOutput& video, double seconds, bool& endedByItself) {
    const double until = now() + seconds;
    int status = 0;
    endedByItself = true;
    // Readable once ffmpeg has ended; without it the end is looked for often.
    const int ended = int(syscall(SYS_pidfd_open, video.encoder, 0));
    for (;;) {
        const pid_t gone = waitpid(video.encoder, &status, WNOHANG);
        if (gone == video.encoder || (gone < 0 && errno != EINTR)) break;
        if (stopRequested) video.stopped = true;
        if (stopRequested || (seconds >= 0 && now() >= until)) {
            endedByItself = false;
            kill(video.encoder, SIGKILL);
            while (waitpid(video.encoder, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        pollfd waits[2] = {{stopSignalFd(), POLLIN, 0}, {ended, POLLIN, 0}};
        int timeout = ended >= 0 && stopSignalFd() >= 0 ? -1 : 20;
        if (seconds >= 0) {
            const int left = std::max(1, int((until - now()) * 1000) + 1);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        poll(waits, ended >= 0 ? 2 : 1, timeout);
    }
    if (ended >= 0) close(ended);
    video.encoder = -1;
    return status;
}

std::string howItEnded(int status) {
    if (WIFEXITED(status)) return "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (WIFSIGNALED(status)) return std::string("ffmpeg was stopped by signal ") + strsignal(WTERMSIG(status));
    return "ffmpeg stopped taking frames";
}

}  // namespace

bool encoderRunsAfter(const VideoOutput& video, double seconds) {
    if (video.encoder <= 0) return false;
    const double until = now() + seconds;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT: looked at, left for waitEncoder to reap.
        if (waitid(P_PID, id_t(video.encoder), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == EINTR;
        if (info.si_pid == video.encoder || stopRequested) return false;
        const double left = until - now();
        if (left <= 0) return true;
        pollfd stop = {stopSignalFd(), POLLIN, 0};
        poll(&stop, stopSignalFd() >= 0 ? 1 : 0, std::min(20, int(left * 1000) + 1));
    }
}

bool finishVideoOutput(VideoOutput& video, std::string& error) {
    closeVideoFrames(video);
    if (video.encoder < 0) return false;
    bool endedByItself = true;
    int status = waitEncoder(video, -1, endedByItself);
    if (!endedByItself) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !video.failed) return true;
    error = howItEnded(status);
    return false;
}

void abortVideoOutput(VideoOutput& video, std::string& error) {
    closeVideoFrames(video);
    if (video.encoder <= 0) return;
    // An encoder that stopped reading by itself is on its way out: a moment
    // for it to end tells why it failed.
    bool endedByItself = true;
    int status = waitEncoder(video, video.failed ? 1.0 : 0.0, endedByItself);
    if (video.failed && endedByItself) error = howItEnded(status);
}

void passOnEncoderMessages(VideoOutput& video, bool show) {
    if (video.messages < 0) return;
    if (show) {
        char buffer[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(video.messages, buffer, sizeof buffer, at)) > 0; at += n)
            (void)!write(STDERR_FILENO, buffer, size_t(n));
    }
    close(video.messages);
    video.messages = -1;
}
