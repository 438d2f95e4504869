// The cover picture of a music file, inside it or beside it: see cover_file.h.
#include "audio/cover_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace {

// In the order they are preferred when a folder holds several.
constexpr const char* coverNames[] = {"cover.jpg", "cover.png", "folder.jpg", "front.jpg"};

// "music/a.mp3" gives "music", "a.mp3" gives "." and "/a.mp3" gives "/", so the result is never
// empty.
std::string folderOf(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// No cover is this large; a file that is cannot be meant as one.
constexpr off_t largestCover = off_t(32) << 20;

std::string pictureBytes(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO under a cover's name would wait for a writer; the S_ISREG
    // test then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    std::string bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= largestCover) {
        bytes.resize(size_t(info.st_size));
        size_t got = 0;
        // A read may return less than asked, so it repeats until the size from fstat is reached;
        // if the file has shrunk or a read fails, the resize drops the unfilled tail.
        for (ssize_t n; got < bytes.size() && (n = read(fd, bytes.data() + got, bytes.size() - got)) > 0;)
            got += size_t(n);
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

}  // namespace

std::string coverBeside(const std::string& file) {
    char resolved[PATH_MAX];
    // The folder is resolved, not the file, so a symlinked track gets the cover beside the link.
    if (!realpath(folderOf(file).c_str(), resolved)) return "";
    const std::string folder = resolved;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return "";
    std::string found[std::size(coverNames)];
    // readdir gives no useful order, so the whole folder is read first, one slot per name; of
    // "Cover.jpg" and "cover.jpg" the first one met stays.
    while (dirent* entry = readdir(dir.get()))
        for (size_t i = 0; i < std::size(coverNames); ++i)
            if (found[i].empty() && strcasecmp(entry->d_name, coverNames[i]) == 0) found[i] = entry->d_name;
    for (const std::string& name : found)
        if (!name.empty()) return (folder == "/" ? "" : folder) + "/" + name;
    return "";
}

CoverPicture coverOf(const std::string& file) {
    CoverPicture cover = embeddedCover(file);
    if (!cover.bytes.empty()) return cover;
    const std::string beside = coverBeside(file);
    if (beside.empty()) return cover;
    cover.bytes = pictureBytes(beside);
    // The bytes decide, not the extension: a PNG named cover.jpg leaves jpeg false.
    const std::string kind = pictureKind(cover.bytes);
    if (kind.empty()) cover.bytes.clear();
    cover.jpeg = kind == "jpeg";
    return cover;
}
