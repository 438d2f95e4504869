// Output checks. A video file is probed by starting it as a pending file
// rather than by guessing from permission bits.
#include "render/output_target.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "render/encoder_choice.h"
#include "render/video_output.h"
#include "text/shown_text.h"

namespace {

// Checks and opens the places a render writes to, and names or removes them at the end.
// prepareOutput fills an OutputTarget for a video or a folder of PNG frames, plus an optional
// state file; openStateLog then gives a stream onto that state file, and commitOutput puts the
// finished files at their names. Until commitOutput has set `complete`, destroying the target
// undoes the preparation. The frame file helpers recognise frames by name alone, both to refuse a
// folder in use and to clear one.
std::string reason(const std::string& path, int error) {
    return "cannot write " + text::quotedName(path) + ": " + std::strerror(error);
}

// mkdir -p, noting the folders it made.
bool makeFolders(const std::string& path, std::vector<std::string>& made, std::string& error) {
    // Tries each prefix that ends before a slash, then the whole path: "out/a/" gives "out",
    // "out/a" and "out/a/", the last skipped for its slash. Starting at 1 keeps the root of an
    // absolute path from becoming an empty part.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (!part.empty() && part.back() != '/') {
            if (mkdir(part.c_str(), 0777) == 0) {
                // Only folders that mkdir really made are noted, since the destructor removes the
                // noted ones. They stay noted when a later part fails.
                made.push_back(part);
            } else if (errno != EEXIST) {
                error = reason(path, errno);
                return false;
            }
        }
        if (at == std::string::npos) return true;
    }
}

// ".avi" of "out/z.avi": after the name's first character a dot, then one to
// five letters and digits, one of them a letter. "" when there is none.
std::string nameEnding(const std::string& path) {
    // A path that ends in '/' leaves an empty name here and so has no ending, which is how
    // "z.avi/" passes as a folder.
    const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // A dot in front marks a hidden name, not an ending.
    if (dot == std::string::npos || dot == 0 || name.size() - dot - 1 > 5) return "";
    bool letter = false;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
        letter = letter || std::isalpha(static_cast<unsigned char>(name[i]));
    }
    // Digits alone are no ending, so a folder called "take.2" can be made.
    return letter ? name.substr(dot) : "";
}

}  // namespace

FrameFile frameFileKind(const std::string& name) {
    // "frame-", six or more digits, ".png"; ".png.part" while being written
    size_t digits = 0;
    while (6 + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[6 + digits]))) ++digits;
    // rfind from position 0 tests the prefix only. "frame-00042.png" has five digits and is none
    // of ours.
    if (name.rfind("frame-", 0) != 0 || digits < 6) return FrameFile::none;
    std::string rest = name.substr(6 + digits);
    if (rest == ".png") return FrameFile::complete;
    if (rest == ".png.part") return FrameFile::partial;
    return FrameFile::none;
}

void removeFrameFiles(const std::string& folder, bool completeToo) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        FrameFile kind = frameFileKind(entry->d_name);
        // Files with other names are left alone, whatever completeToo says.
        if (kind == FrameFile::partial || (completeToo && kind == FrameFile::complete))
            unlink((folder + "/" + entry->d_name).c_str());
    }
    closedir(dir);
}

namespace {

bool holdsFrames(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        // A partial frame counts too, so a folder left by an interrupted render is also refused
        // without --force.
        if (frameFileKind(entry->d_name) != FrameFile::none) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool prepareVideo(const RenderOptions& options, OutputTarget& target, std::string& error) {
    const std::string& path = options.output;
    std::string& ffmpeg = target.ffmpeg;
    ffmpeg = findInPath("ffmpeg");
    if (ffmpeg.empty()) {
        error = "ffmpeg is not installed, so " + text::quotedName(path) +
                " cannot be encoded; install ffmpeg, or write PNG frames instead: "
                "tumbra-render ... -o FOLDER";
        return false;
    }
    if (!checkEncodersInstalled(ffmpeg, options, error)) return false;
    // No pending file is started for standard output; target.video keeps its empty path, and
    // commitPendingFile takes that as nothing to do.
    if (options.toStdout) {
        // A video shown as text would only wreck the terminal.
        if (isatty(STDOUT_FILENO)) {
            error = "standard output is a terminal; pipe the video to a player (-o - | ffplay -) or name a file";
            return false;
        }
        return true;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        // A folder is refused even with --force.
        if (S_ISDIR(info.st_mode)) {
            error = "cannot write " + text::quotedName(path) + ": it is a folder";
            return false;
        }
        if (!options.force) {
            error = text::quotedName(path) + " exists already (use --force to overwrite it)";
            return false;
        }
    }
    // With `force` false the commit refuses to replace as well, so a file that appears at this
    // name during the render is kept.
    return createPendingFile(target.video, path, options.force, error);
}

bool prepareFolder(const RenderOptions& options, OutputTarget& target, std::string& error) {
    const std::string& path = options.output;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            error = "cannot write frames into " + text::quotedName(path) +
                    ": it is a file, not a folder (a video needs the ending .mp4, .mkv or .webm)";
            return false;
        }
        if (!options.force && holdsFrames(path)) {
            error = text::quotedName(path) + " holds frames already (use --force to replace them)";
            return false;
        }
    } else if (std::string ending = nameEnding(path); !ending.empty() && options.format.empty()) {
        // Reached only when stat finds nothing at the path and no --format was given: "z.avi"
        // looks like a mistyped video, and making a folder of that name would hide the mistake.
        error = "cannot tell what to write to " + text::quotedName(path) + ": " + text::shownName(ending) +
                " is no video container tumbra-render writes (" + videoEndings() +
                "); for a folder of PNG frames, end the name with '/'";
        return false;
    } else if (!makeFolders(path, target.madeFolders, error)) {
        return false;
    }
    // Checked for found and newly made folders alike: creating files in a folder takes both write
    // and search permission.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        error = reason(path, errno);
        return false;
    }
    return true;
}

}  // namespace

OutputTarget::~OutputTarget() {
    if (complete) return;
    // Innermost first, because rmdir removes only empty folders: "out/a" has to go before "out". A
    // folder that holds frames stays for the same reason.
    for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) rmdir(folder->c_str());
}

bool prepareOutput(const RenderOptions& options, OutputTarget& target, std::string& error) {
    bool ready = true;
    if (options.outputKind == OutputKind::video) ready = prepareVideo(options, target, error);
    if (options.outputKind == OutputKind::pngFolder) ready = prepareFolder(options, target, error);
    // Runs only once the main output is ready. The state file is always replaced, with or without
    // --force, and "-" needs no file.
    if (ready && !options.stateFile.empty() && options.stateFile != "-")
        ready = createPendingFile(target.state, options.stateFile, true, error);
    return ready;
}

FILE* openStateLog(const RenderOptions& options, OutputTarget& target, std::string& error) {
    if (options.stateFile == "-") return stdout;
    const PendingFile& state = target.state;
    FILE* log = nullptr;
    // In place means something other than a regular file, such as a pipe or a device, which is
    // opened by its path.
    if (state.inPlace) {
        log = std::fopen(state.path.c_str(), "w");
    } else {
        // Its own descriptor: the pending file's stays open to name the file.
        int fd = fcntl(state.fd, F_DUPFD_CLOEXEC, 0);
        // Closing the stream closes only the duplicate; state.fd has to live until the commit,
        // which may name the file through it.
        log = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (!log && fd >= 0) close(fd);
    }
    if (!log) error = reason(options.stateFile, errno);
    return log;
}

bool commitOutput(OutputTarget& target, std::string& error) {
    // Does nothing for a state file that was never started. The commit flushes no stream, so the
    // log must be written out before this.
    if (!commitPendingFile(target.state, error)) return false;
    // The state file already has its name by now, so a failed video takes it away again. One
    // written in place is spared, since it was there before the render.
    if (!commitPendingFile(target.video, error)) {
        // Neither, rather than a state file of a video that is not there.
        if (!target.state.inPlace) unlink(target.state.path.c_str());
        return false;
    }
    // From here on the destructor keeps the folders. For PNG frames without a state file this is
    // all the commit does.
    target.complete = true;
    return true;
}
