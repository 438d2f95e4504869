// The run of many songs: the list, the shard of it that is this run's, and
// the loop that keeps up to --songs renders going, each a child process that
// says its frames on a pipe of its own (--progress) and its reason for a
// failure on its standard error. The loop waits for all of them and for a
// stop in one poll().
#include "render/library_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "audio/playlist.h"
#include "render/core_share.h"
#include "render/exit_status.h"
#include "render/machine_cores.h"
#include "render/pending_file.h"
#include "render/sha256.h"
#include "render/stop_signals.h"
#include "text/shown_text.h"
#include "text/terminal_columns.h"

extern char** environ;

namespace {

constexpr int framesPerSecond = 25;
constexpr size_t reasonLimit = 4096;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void say(const std::string& line) {
    std::fprintf(stderr, "tumbra-render: %s\n", text::terminalText(line, reasonLimit).c_str());
}

struct Song {
    std::string input;
    std::string output;  // the video, or the folder of its frames
    std::string clash;   // the input of an earlier song with the same output
};

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool hasParentStep(const std::string& path) {
    size_t from = 0;
    for (;;) {
        const size_t slash = path.find('/', from);
        if (path.compare(from, slash == std::string::npos ? std::string::npos : slash - from, "..") == 0) return true;
        if (slash == std::string::npos) return false;
        from = slash + 1;
    }
}

// The path of `file` under `root`, the file's own name when it is not
// under it or would climb out of the output folder.
std::string relativeTo(const std::string& root, const std::string& file) {
    std::string prefix = root;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix != "/") prefix += '/';
    if (root != "." && file.compare(0, prefix.size(), prefix) == 0) {
        const std::string rest = file.substr(prefix.size());
        if (!rest.empty() && !hasParentStep(rest) && rest[0] != '/') return rest;
    }
    if (root == "." && !file.empty() && file[0] != '/' && !hasParentStep(file)) return file;
    return baseName(file);
}

std::string withoutEnding(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || dot == 0 || (slash != std::string::npos && dot <= slash + 1)) return path;
    return path.substr(0, dot);
}

std::vector<Song> listSongs(const RenderOptions& options) {
    std::vector<Song> songs;
    std::vector<std::string> keys;  // the file each song is, for doubles
    for (const std::string& input : options.inputs) {
        struct stat st {};
        const bool folder = stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        const std::string root = folder ? input : folderOf(input);
        for (const std::string& file : collectPlaylist({input}, &stopRequested)) {
            const std::string relative = folder || file != input ? relativeTo(root, file) : baseName(file);
            Song song;
            song.input = file;
            song.output = options.output + withoutEnding(relative) +
                          (options.format == "png" ? std::string() : "." + options.format);
            char* real = realpath(file.c_str(), nullptr);
            keys.push_back(real ? real : file);
            std::free(real);
            songs.push_back(song);
        }
    }
    // Sorted by output, and each file once: the same list on every machine
    // that is given the same inputs, whatever their order.
    std::vector<size_t> order(songs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (songs[a].output != songs[b].output) return strverscmp(songs[a].output.c_str(), songs[b].output.c_str()) < 0;
        return keys[a] < keys[b];
    });
    std::vector<Song> sorted;
    std::vector<std::string> sortedKeys;
    for (size_t i : order) {
        if (std::find(sortedKeys.begin(), sortedKeys.end(), keys[i]) != sortedKeys.end()) continue;
        if (!sorted.empty() && sorted.back().output == songs[i].output)
            songs[i].clash = sorted.back().clash.empty() ? sorted.back().input : sorted.back().clash;
        sorted.push_back(songs[i]);
        sortedKeys.push_back(keys[i]);
    }
    return sorted;
}

bool readCount(const char* text, long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && !*end && value >= 0 && value <= 1000000;
}

// This run's shard: --shard, else a Slurm job array's or a Kubernetes
// Indexed Job's; count 1 when there is none. False with the reason.
bool chooseShard(const RenderOptions& options, long& index, long& count, std::string& error) {
    index = 0;
    count = 1;
    if (options.shardIndex >= 0) {
        index = options.shardIndex;
        count = options.shardCount;
        return true;
    }
    long id, total, first = 0, step = 1;
    const char* slurmId = std::getenv("SLURM_ARRAY_TASK_ID");
    const char* k8sIndex = std::getenv("JOB_COMPLETION_INDEX");
    if (slurmId && !options.shardCount) {
        // --array=FIRST-LAST[:STEP]: the tasks are FIRST, FIRST+STEP, ... A
        // list of ids (--array=1,4,9) is not such a row and is refused.
        const char* minimum = std::getenv("SLURM_ARRAY_TASK_MIN");
        const char* stride = std::getenv("SLURM_ARRAY_TASK_STEP");
        if (!readCount(slurmId, id) || !readCount(std::getenv("SLURM_ARRAY_TASK_COUNT"), total) || total < 1 ||
            (minimum && !readCount(minimum, first)) || (stride && (!readCount(stride, step) || step < 1)) ||
            id < first || (id - first) % step != 0 || (id - first) / step >= total) {
            error =
                "the Slurm job array's SLURM_ARRAY_TASK_ID, _COUNT, _MIN and _STEP do not make a shard (an "
                "array given as a list of ids is not taken); give --shard I/N";
            return false;
        }
        index = (id - first) / step;
        count = total;
        say("shard " + std::to_string(index) + "/" + std::to_string(count) + ", from the Slurm job array (task " +
            std::to_string(id) + ")");
        return true;
    }
    if (options.shardCount > 0) {
        if (!k8sIndex || !readCount(k8sIndex, id) || id >= options.shardCount) {
            error = "--shard-count wants the shard's index in JOB_COMPLETION_INDEX, from 0 to " +
                    std::to_string(options.shardCount - 1) + (k8sIndex ? ", not " + text::quotedName(k8sIndex) : "");
            return false;
        }
        index = id;
        count = options.shardCount;
        say("shard " + std::to_string(index) + "/" + std::to_string(count) + ", from JOB_COMPLETION_INDEX");
        return true;
    }
    if (k8sIndex) say("JOB_COMPLETION_INDEX is set but no --shard-count is given: every song is rendered here");
    return true;
}

bool makeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Makes the run's output folder; false with the reason when there cannot be
// one at that name.
bool outputFolderThere(const std::string& output, std::string& error) {
    const std::string folder = output.substr(0, output.find_last_not_of('/') + 1);  // "" for "/"
    struct stat st {};
    if (makeFolders(output) && stat(folder.empty() ? "/" : folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "cannot make the folder " + text::quotedName(output) + ": a file of that name is there";
        return false;
    }
    error = "cannot make the folder " + text::quotedName(output) + ": " + std::strerror(errno);
    return false;
}

// Takes away a folder of frames and the files in it.
void removeFolder(const std::string& folder) {
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) unlink((folder + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(folder.c_str());
}

// Where a song's PNG frames go until they are all there.
std::string pendingFolder(const std::string& output) { return hiddenNameBeside(output, ".tumbra-part"); }

// The video's SHA-256, or that of a folder's frames one after the other
// in the order of their names; "" when it cannot be read.
std::string outputHash(const std::string& output, bool frames) {
    Sha256 hash;
    if (!frames) return hashFile(hash, output) ? finishHex(hash) : std::string();
    std::vector<std::string> names;
    if (DIR* d = opendir(output.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "frame-", 6) == 0) names.push_back(e->d_name);
        closedir(d);
    } else {
        return "";
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        if (!hashFile(hash, output + "/" + n)) return "";
    return finishHex(hash);
}

std::string jsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Ended {
    const Song* song = nullptr;
    const char* status = "";
    std::string reason;
    int64_t frames = 0;
    double seconds = 0;
    std::string hash;
};

// One song's render under way.
struct Running {
    const Song* song = nullptr;
    pid_t pid = -1;
    int errorPipe = -1;     // its standard error
    int progressPipe = -1;  // its --progress
    std::string said;       // of its standard error, what came so far
    std::string feed;       // an unfinished line of the progress
    int64_t frames = 0;
    double started = 0;
};

struct Run {
    const RenderOptions* options = nullptr;
    int manifest = -1;
    bool manifestFailed = false;
    size_t total = 0;  // songs of this shard
    size_t rendered = 0, skipped = 0, failed = 0;
    double started = 0;
    double musicDone = 0;     // seconds of music of the songs rendered
    size_t finishedHere = 0;  // rendered or failed in this run
    bool bar = false;
    double lastDraw = 0;
    std::vector<Running> running;
    CoreShare share;  // the cores of each running song
};

void clearBar(Run& run) {
    if (run.bar) (void)!write(STDERR_FILENO, "\r\x1b[K", 4);
}

void drawBar(Run& run) {
    const double t = now();
    if (!run.bar || t - run.lastDraw < 0.25) return;
    run.lastDraw = t;
    const double elapsed = t - run.started;
    double music = run.musicDone;
    std::string current;
    for (const Running& r : run.running) {
        music += double(r.frames) / framesPerSecond;
        current += (current.empty() ? "" : ", ") + baseName(r.song->input);
    }
    const size_t done = run.rendered + run.skipped + run.failed;
    std::string left = "--:--";
    if (run.finishedHere > 0) {
        const long s = std::lround(elapsed * double(run.total - done) / double(run.finishedHere));
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
        left = text;
    }
    char head[160];
    std::snprintf(head, sizeof head, "%zu/%zu songs  %.2f music-h/h  %s left  now: ", done, run.total,
                  elapsed > 0 ? music / elapsed : 0.0, left.c_str());
    // One row of the terminal, the last column free (a character there makes
    // some terminals wrap): the songs under way give way first.
    const size_t width = text::terminalColumns(STDERR_FILENO) - 1;
    const std::string names = text::terminalText(current, 200);
    const std::string line = "\r" + std::string(text::cutToColumns(std::string(head) + names, width)) + "\x1b[K";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

void record(Run& run, const Ended& e) {
    if (e.status[0] == 'r') ++run.rendered;
    else if (e.status[0] == 's') ++run.skipped;
    else ++run.failed;
    if (e.status[0] != 's') ++run.finishedHere;
    const double music = double(e.frames) / framesPerSecond;
    if (e.status[0] == 'r') run.musicDone += music;
    clearBar(run);
    const size_t done = run.rendered + run.skipped + run.failed;
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(run.total) + "] " + e.status + " " +
                       text::quotedName(e.song->input);
    if (e.status[0] != 'f') line += " -> " + text::quotedName(e.song->output);
    if (!e.reason.empty()) line += ": " + e.reason;
    say(line);
    if (run.manifest < 0 || run.manifestFailed) return;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ",\"music_seconds\":%.2f,\"frames\":%lld,\"seconds\":%.3f", music,
                  static_cast<long long>(e.frames), e.seconds);
    const std::string json = "{\"input\":" + jsonText(e.song->input) + ",\"output\":" + jsonText(e.song->output) +
                             ",\"status\":\"" + e.status + "\",\"reason\":" + jsonText(e.reason) + numbers +
                             ",\"sha256\":" + jsonText(e.hash) + "}\n";
    // One write of the whole line, appended: a line is there whole or not at
    // all, even with other runs on this machine appending to the same file.
    // Not so across machines on NFS, whose clients append at the end as each
    // last saw it: there every machine needs a manifest of its own.
    const ssize_t n = write(run.manifest, json.data(), json.size());
    if (n != ssize_t(json.size())) {
        // A full disk takes part of a line: cut it off again, or the next
        // run's first line would be glued to it.
        const off_t end = n > 0 ? lseek(run.manifest, 0, SEEK_CUR) : -1;
        if (end >= n && n > 0) (void)!ftruncate(run.manifest, end - n);
        run.manifestFailed = true;
        say("cannot write " + text::quotedName(run.options->manifestFile) + ": " +
            std::strerror(n < 0 ? errno : ENOSPC));
    }
}

// Whether a start failed for want of what the run itself holds (descriptors,
// processes, memory): the songs under way give it back as they end.
bool forWantOfRoom(int error) { return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM; }

// Starts the render of `song`; false with the reason, and `later` when the
// song itself is not at fault and may start once another song has ended.
bool startSong(Run& run, const Song& song, int cores, std::string& error, bool& later) {
    const RenderOptions& options = *run.options;
    later = false;
    const bool frames = options.format == "png";
    const std::string target = frames ? pendingFolder(song.output) : song.output;
    if (!makeFolders(target)) {
        error = "cannot make the folder of " + text::quotedName(target) + ": " + std::strerror(errno);
        return false;
    }
    if (frames) removeFolder(target);  // what a killed run left
    std::vector<std::string> words = {"tumbra-render"};
    words.insert(words.end(), options.songOptions.begin(), options.songOptions.end());
    words.insert(words.end(), {"--format", options.format, "--progress", "/dev/fd/3", "-o", target});
    if (options.force && !frames) words.push_back("-y");
    words.insert(words.end(), {"--", song.input});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The song's first part of the cores, and the word through which the
    // run grows it (core_share.h), given as descriptor 4.
    std::string share = "TUMBRA_RENDER_CORES=" + std::to_string(cores);
    std::string shareFd = "TUMBRA_RENDER_SHARE_FD=4";
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TUMBRA_RENDER_CORES=", 20) != 0 && std::strncmp(*e, "TUMBRA_RENDER_SHARE_FD=", 23) != 0)
            envp.push_back(*e);
    envp.push_back(share.data());
    if (run.share.fd >= 0) envp.push_back(shareFd.data());
    envp.push_back(nullptr);

    int errorPipe[2], progressPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        later = forWantOfRoom(errno);
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(progressPipe, O_CLOEXEC) != 0) {
        later = forWantOfRoom(errno);
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(errorPipe[0]);
        close(errorPipe[1]);
        return false;
    }
    // A stop that came between the fork and the exec would reach the run's
    // own handler in the child and be lost with it: the child takes it only
    // once its handlers are the defaults, and the render's own from its start.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, &before);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        defaultStopSignals();
        if (stopRequested) _exit(exitInterrupted);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // A render left without its run would go on alone.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(exitFailure);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        dup2(progressPipe[1], 3);
        if (run.share.fd >= 0) dup2(run.share.fd, 4);  // above 9: not one of those just placed
        execve("/proc/self/exe", argv.data(), envp.data());
        const char message[] = "tumbra-render: cannot start the render of the song\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(127);
    }
    const int forkErrno = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(errorPipe[1]);
    close(progressPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        close(progressPipe[0]);
        later = forWantOfRoom(forkErrno);
        error = std::string("cannot start a render: ") + std::strerror(forkErrno);
        return false;
    }
    Running r;
    r.song = &song;
    r.pid = pid;
    r.errorPipe = errorPipe[0];
    r.progressPipe = progressPipe[0];
    r.started = now();
    run.running.push_back(r);
    return true;
}

// Reads what a render said; false at the end of it.
bool readFrom(int& fd, std::string& into) {
    if (fd < 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        close(fd);
        fd = -1;
        return false;
    }
    into.append(buffer, size_t(n));
    if (into.size() > 65536) into.erase(0, into.size() - 65536);
    return true;
}

void takeFrames(Running& r) {
    for (size_t end; (end = r.feed.find('\n')) != std::string::npos;) {
        if (r.feed.compare(0, 6, "frame=") == 0) r.frames = std::atoll(r.feed.c_str() + 6);
        r.feed.erase(0, end + 1);
    }
}

constexpr std::string_view renderPrefix = "tumbra-render: ";

bool isRenderLine(const std::string& line) { return line.compare(0, renderPrefix.size(), renderPrefix) == 0; }

// A render's line of how far it is: "tumbra-render: 30% (...)".
bool isProgressLine(const std::string& line) {
    size_t at = renderPrefix.size();
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    return isRenderLine(line) && at > renderPrefix.size() && line.compare(at, 3, "% (") == 0;
}

// The last thing the render said, without its name: its reason. When that
// is only that ffmpeg failed, ffmpeg's own last line before it (such as "No
// space left on device") is the why, which the render passes through as
// ffmpeg wrote it; the render's lines of how far it is may come after it, as
// the frames already handed over are counted.
std::string reasonOf(const std::string& said) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < said.size();) {
        size_t end = said.find('\n', start);
        if (end == std::string::npos) end = said.size();
        if (end > start) lines.push_back(said.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) return "";
    std::string text = lines.back();
    if (isRenderLine(text)) text.erase(0, renderPrefix.size());
    if (text.compare(0, 6, "ffmpeg") == 0)
        for (size_t i = lines.size() - 1; i-- > 0;) {
            const std::string& line = lines[i];
            if (isProgressLine(line)) continue;
            if (isRenderLine(line)) break;  // the render's own, before ffmpeg's end
            if (line[0] == ' ') continue;   // "    Last message repeated 3 times"
            text += "; ffmpeg said: " + line;
            break;
        }
    return text::terminalText(text, reasonLimit);
}

// Gathers the render that has ended; nothing is said of one that a stop
// ended.
void finishSong(Run& run, Running& r) {
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {}
    takeFrames(r);
    const bool frames = run.options->format == "png";
    const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!done && stopRequested) {
        if (frames) removeFolder(pendingFolder(r.song->output));
        return;
    }
    Ended e;
    e.song = r.song;
    e.frames = r.frames;
    e.status = done ? "rendered" : "failed";
    if (done && frames) {
        // The frames take the song's name only once they are all there.
        const std::string pending = pendingFolder(r.song->output);
        const std::string old = hiddenNameBeside(r.song->output, ".tumbra-old");
        removeFolder(old);
        if (rename(r.song->output.c_str(), old.c_str()) != 0 && errno != ENOENT) {
            e.status = "failed";
            e.reason = "cannot replace " + text::quotedName(r.song->output) + ": " + std::strerror(errno);
        } else if (rename(pending.c_str(), r.song->output.c_str()) != 0) {
            e.status = "failed";
            e.reason = "cannot name " + text::quotedName(r.song->output) + ": " + std::strerror(errno);
        }
        removeFolder(old);
        if (e.status[0] == 'f') removeFolder(pending);
    } else if (struct stat st{}; !done && !frames && !run.options->force && lstat(r.song->output.c_str(), &st) == 0) {
        // Another run (a second one on the same folder, a shard given twice)
        // made the video meanwhile; a video only ever appears whole, so the
        // song is done, as it would have been skipped had it been there first.
        e.status = "skipped";
        e.reason = "the output appeared while it was rendered here; it was kept";
        e.frames = 0;
        e.hash = outputHash(r.song->output, frames);
    } else if (!done) {
        if (frames) removeFolder(pendingFolder(r.song->output));
        e.reason = WIFSIGNALED(status) ? std::string("the render ended by signal ") + strsignal(WTERMSIG(status))
                                       : reasonOf(r.said);
        if (e.reason.empty()) e.reason = "the render failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    }
    if (e.status[0] == 'r') e.hash = outputHash(r.song->output, frames);
    e.seconds = now() - r.started;
    record(run, e);
}

// The songs of a run are started largest file first, so that what is left
// at the end, when fewer songs than cores are running, is short songs and
// the cores stay busy until the end (24 songs of 20-60 s, 8 at once, in name
// order can leave a long song started last running alone). The size stands in for
// the length: it costs nothing to ask, and a library's files are mostly of
// one kind, whose size follows the music's length. Which songs a shard has
// and where each output goes do not depend on it.
void startLongestFirst(std::vector<const Song*>& songs) {
    std::vector<std::pair<off_t, const Song*>> sized;
    for (const Song* song : songs) {
        struct stat st {};
        sized.emplace_back(stat(song->input.c_str(), &st) == 0 ? st.st_size : 0, song);
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < songs.size(); ++i) songs[i] = sized[i].second;
}

}  // namespace

int runLibrary(const RenderOptions& options) {
    long shard = 0, shards = 1;
    std::string error;
    if (!chooseShard(options, shard, shards, error)) {
        say(error);
        return exitUsage;
    }
    const std::vector<Song> all = listSongs(options);
    if (stopRequested) return exitInterrupted;
    if (all.empty()) {
        say("no songs found in the inputs given");
        return exitFailure;
    }
    // An output folder that cannot be there is said once, not for every song.
    if (!outputFolderThere(options.output, error)) {
        say(error);
        return exitFailure;
    }
    std::vector<const Song*> songs;
    for (size_t i = 0; i < all.size(); ++i)
        if (long(i % size_t(shards)) == shard) songs.push_back(&all[i]);
    startLongestFirst(songs);

    Run run;
    run.options = &options;
    run.total = songs.size();
    run.started = now();
    run.bar = isatty(STDERR_FILENO);
    if (!options.manifestFile.empty()) {
        run.manifest = open(options.manifestFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (run.manifest < 0) {
            say("cannot write " + text::quotedName(options.manifestFile) + ": " + std::strerror(errno));
            return exitFailure;
        }
    }
    // Songs at once and the cores of each: the workers of all of them
    // together fit the cores this run may use.
    const int cores = allowedCores();
    int atOnce = options.songs > 0 ? options.songs : songsAtOnce(cores, options.height);
    atOnce = int(std::min<size_t>(size_t(atOnce), std::max<size_t>(1, songs.size())));
    const int songCores = std::max(1, cores / atOnce);
    say(std::to_string(songs.size()) + (songs.size() == 1 ? " song, " : " songs, ") + std::to_string(atOnce) +
        " at once, on the " + std::to_string(cores) + (cores == 1 ? " core" : " cores") + " this run may use");
    openCoreShare(run.share, songCores);

    // Songs the run can hold at once for now: fewer than atOnce on a machine
    // out of descriptors or processes, until a song ends.
    size_t room = size_t(atOnce);
    bool saidRoom = false;
    size_t next = 0;
    while (!stopRequested && (next < songs.size() || !run.running.empty())) {
        while (!stopRequested && next < songs.size() && run.running.size() < room) {
            const Song& song = *songs[next++];
            struct stat st {};
            Ended e;
            e.song = &song;
            bool later = false;
            if (!song.clash.empty()) {
                e.status = "failed";
                e.reason = "its output is that of " + text::quotedName(song.clash) + " too";
            } else if (!options.force && lstat(song.output.c_str(), &st) == 0) {
                e.status = "skipped";
                e.reason = "the output is there";
                e.hash = outputHash(song.output, options.format == "png");
            } else if (startSong(run, song, songCores, error, later)) {
                continue;
            } else if (later && !run.running.empty()) {
                // Not the song's fault: it waits for one under way to end.
                --next;
                room = run.running.size();
                if (!saidRoom) {
                    clearBar(run);
                    say("cannot start more than " + std::to_string(room) + " songs at once here (" + error +
                        "); the others wait for those to end");
                    saidRoom = true;
                }
                break;
            } else {
                e.status = "failed";
                e.reason = error;
            }
            record(run, e);
        }
        std::vector<pollfd> waits = {{stopSignalFd(), POLLIN, 0}};
        for (const Running& r : run.running) {
            waits.push_back({r.errorPipe, POLLIN, 0});
            waits.push_back({r.progressPipe, POLLIN, 0});
        }
        poll(waits.data(), nfds_t(waits.size()), run.bar ? 250 : 1000);
        for (size_t i = 0; i < run.running.size();) {
            Running& r = run.running[i];
            if (waits.size() > 1 + 2 * i && (waits[1 + 2 * i].revents || waits[2 + 2 * i].revents)) {
                if (waits[1 + 2 * i].revents) readFrom(r.errorPipe, r.said);
                if (waits[2 + 2 * i].revents) readFrom(r.progressPipe, r.feed);
                takeFrames(r);
            }
            if (r.errorPipe < 0 && r.progressPipe < 0) {
                finishSong(run, r);
                room = size_t(atOnce);
                run.running.erase(run.running.begin() + long(i));
                waits.erase(waits.begin() + long(1 + 2 * i), waits.begin() + long(3 + 2 * i));
            } else {
                ++i;
            }
        }
        // With no song left to start, the cores of those that ended go to
        // those still running.
        if (next == songs.size() && !run.running.empty())
            growCoreShare(run.share, std::max(songCores, cores / int(run.running.size())));
        drawBar(run);
    }
    // A stop: every render is told, and each leaves nothing of its own. One
    // that was stopped (SIGSTOP, a debugger let go) is woken to take it, as
    // a shell's kill does for a stopped job; else the run would wait for it
    // for good.
    for (Running& r : run.running) {
        kill(r.pid, SIGTERM);
        kill(r.pid, SIGCONT);
    }
    for (Running& r : run.running) {
        while (readFrom(r.errorPipe, r.said)) {}
        while (readFrom(r.progressPipe, r.feed)) {}
        finishSong(run, r);
    }
    run.running.clear();
    closeCoreShare(run.share);
    clearBar(run);
    if (run.manifest >= 0 && close(run.manifest) != 0 && !run.manifestFailed) {
        run.manifestFailed = true;
        say("cannot write " + text::quotedName(options.manifestFile) + ": " + std::strerror(errno));
    }
    say(std::to_string(run.rendered) + " rendered, " + std::to_string(run.skipped) + " skipped, " +
        std::to_string(run.failed) + " failed, of " + std::to_string(run.total) + " songs" +
        (stopRequested ? "; stopped before the rest" : ""));
    if (stopRequested) return exitInterrupted;
    return run.failed || run.manifestFailed ? exitFailure : 0;
}
