// Files that appear when complete. An unnamed file is given its name with
// linkat through /proc/self/fd, which needs no privilege; where /proc is not
// there the hidden name is used instead.
#include "render/pending_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include "render/sha256.h"
#include "text/shown_text.h"

namespace {

std::string reason(const std::string& path, int error) {
    // The file is made anew beside its name, so it is the folder that must
    // be writable, even where a file is there already.
    return "cannot write " + text::quotedName(path) + ": " + std::strerror(error) +
           (error == EACCES ? " (its folder must be writable)" : "");
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ".NAME.tumbra-" and six random letters, in NAME's folder.
std::string hiddenName(const std::string& path) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
        unsigned value = unsigned(getpid()) * 2654435761u ^ unsigned(clock());
        for (unsigned char& r : random) r = (unsigned char)(value >>= 5);
    }
    std::string ending = ".tumbra-";
    for (unsigned char r : random) ending += letters[r % (sizeof letters - 1)];
    return hiddenNameBeside(path, ending);
}

mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool createHidden(PendingFile& file, std::string& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName(file.path);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.fd = fd;
            file.hiddenPath = name;
            return true;
        }
        if (errno != EEXIST) {
            error = reason(file.path, errno);
            return false;
        }
    }
    error = reason(file.path, EEXIST);
    return false;
}

// Gives the file `name` without replacing anything there.
bool linkNoReplace(PendingFile& file, const std::string& name) {
    if (file.hiddenPath.empty())
        return linkat(AT_FDCWD, procPath(file.fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (renameat2(AT_FDCWD, file.hiddenPath.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without RENAME_NOREPLACE: link refuses a name taken too.
    if (link(file.hiddenPath.c_str(), name.c_str()) != 0) return false;
    unlink(file.hiddenPath.c_str());
    return true;
}

bool linkReplacing(PendingFile& file) {
    if (!file.hiddenPath.empty()) return rename(file.hiddenPath.c_str(), file.path.c_str()) == 0;
    // linkat never replaces: link to a hidden name first, then rename that.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName(file.path);
        if (linkat(AT_FDCWD, procPath(file.fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (rename(name.c_str(), file.path.c_str()) == 0) return true;
        int renameErrno = errno;
        unlink(name.c_str());
        errno = renameErrno;
        return false;
    }
    errno = EEXIST;
    return false;
}

}  // namespace

std::string hiddenNameBeside(const std::string& path, const std::string& ending) {
    constexpr size_t nameLimit = NAME_MAX;  // bytes of one name in a folder
    constexpr size_t hashLength = 12;
    const std::string base = baseOf(path);
    std::string name = "." + base + ending;
    if (name.size() > nameLimit) {
        // Its start, cut between characters, and the start of the whole
        // name's SHA-256: names that differ only at their ends stay apart.
        size_t keep = nameLimit - 2 - hashLength - ending.size();
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        Sha256 hash;
        addBytes(hash, base.data(), base.size());
        name = "." + base.substr(0, keep) + "-" + finishHex(hash).substr(0, hashLength) + ending;
    }
    return folderOf(path) + "/" + name;
}

PendingFile::~PendingFile() {
    if (!committed) discardPendingFile(*this);
}

bool createPendingFile(PendingFile& file, const std::string& path, bool replace, std::string& error) {
    discardPendingFile(file);
    file.path = path;
    file.replace = replace;
    file.inPlace = false;
    file.committed = false;

    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved)) file.path = resolved;
    }
    if (stat(file.path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            error = "cannot write " + text::quotedName(path) + ": it is a folder";
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            file.inPlace = true;
            return true;
        }
    }

    int fd = open(folderOf(file.path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat linked {};
        if (stat(procPath(fd).c_str(), &linked) == 0) {
            file.fd = fd;
            return true;
        }
        close(fd);  // no /proc: the file could never be named
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error = reason(path, errno);
        return false;
    }
    if (!createHidden(file, error)) return false;
    // Named files get the mode a new file gets, as the unnamed ones do.
    fchmod(file.fd, 0666 & ~currentUmask());
    return true;
}

std::string pendingFileTarget(const PendingFile& file, int childFd) {
    if (file.inPlace) return file.path;
    if (file.hiddenPath.empty()) return procPath(childFd);
    return file.hiddenPath;
}

bool commitPendingFile(PendingFile& file, std::string& error) {
    if (file.committed || file.path.empty()) return true;  // done, or never started
    bool linked = file.inPlace || (file.replace ? linkReplacing(file) : linkNoReplace(file, file.path));
    if (!linked) {
        int linkErrno = errno;
        error = linkErrno == EEXIST ? text::quotedName(file.path) + " appeared while it was written; it was kept"
                                    : reason(file.path, linkErrno);
        discardPendingFile(file);
        return false;
    }
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    file.hiddenPath.clear();
    file.committed = true;
    return true;
}

void discardPendingFile(PendingFile& file) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (!file.hiddenPath.empty()) unlink(file.hiddenPath.c_str());
    file.hiddenPath.clear();
}
