// Output checks. A video file is probed by creating it (and removing it
// again) rather than by guessing from permission bits.
#include "render/output_target.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "render/video_output.h"

namespace {

std::string reason(const std::string& path, int error) {
    return "cannot write '" + path + "': " + std::strerror(error);
}

// mkdir -p
bool makeFolders(const std::string& path, std::string& error) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        std::string part = path.substr(0, at);
        if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = reason(path, errno);
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

}  // namespace

FrameFile frameFileKind(const std::string& name) {
    // "frame-", six or more digits, ".png"; ".png.part" while being written
    size_t digits = 0;
    while (6 + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[6 + digits]))) ++digits;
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
        if (frameFileKind(entry->d_name) != FrameFile::none) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool prepareVideo(const RenderOptions& options, std::string& ffmpeg, std::string& error) {
    const std::string& path = options.output;
    ffmpeg = findInPath("ffmpeg");
    if (ffmpeg.empty()) {
        error = "ffmpeg is not installed, so '" + path +
                "' cannot be encoded; install ffmpeg, or write PNG frames instead: "
                "tumbra-render ... -o FOLDER";
        return false;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = "cannot write '" + path + "': it is a folder";
            return false;
        }
        if (!options.force) {
            error = "'" + path + "' exists already (use --force to overwrite it)";
            return false;
        }
        if (access(path.c_str(), W_OK) != 0) {
            error = reason(path, errno);
            return false;
        }
        return true;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = reason(path, errno);
        return false;
    }
    close(fd);
    unlink(path.c_str());
    return true;
}

bool prepareFolder(const RenderOptions& options, std::string& error) {
    const std::string& path = options.output;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            error = "cannot write frames into '" + path +
                    "': it is a file, not a folder (a video needs the ending .mp4, .mkv or .webm)";
            return false;
        }
        if (!options.force && holdsFrames(path)) {
            error = "'" + path + "' holds frames already (use --force to replace them)";
            return false;
        }
    } else if (!makeFolders(path, error)) {
        return false;
    }
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        error = reason(path, errno);
        return false;
    }
    return true;
}

}  // namespace

bool prepareOutput(const RenderOptions& options, std::string& ffmpeg, std::string& error) {
    if (options.outputKind == OutputKind::video) return prepareVideo(options, ffmpeg, error);
    return prepareFolder(options, error);
}
