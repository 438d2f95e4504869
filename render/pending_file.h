// A file that appears at its name only once it is complete. It is written
// as an unnamed file in the folder of its name (O_TMPFILE) and linked in when
// done, so that a render stopped in any way, even by SIGKILL, leaves nothing
// at the name. Where the file system has no unnamed files it is written
// under a hidden name beside it, ".NAME.tumbra-XXXXXX", and renamed; only
// SIGKILL can leave such a file behind. A name that exists and is no regular
// file (a device, a pipe) cannot be replaced and is written in place.
#pragma once

#include <string>

struct PendingFile {
    std::string path;        // the name it gets when complete
    std::string hiddenPath;  // the hidden name while written; "" when unnamed
    int fd = -1;             // open for writing; -1 when written in place
    bool replace = false;    // whether a file at `path` may be replaced
    bool inPlace = false;
    bool committed = false;

    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Throws the file away unless it was committed.
    ~PendingFile();
};

// The hidden name beside `path` of what becomes it once complete:
// ".NAME" + `ending`, in NAME's folder. A NAME too long for that to be a
// file name (255 bytes) keeps its start and gets a short hash of the whole,
// so that two long names stay two hidden names.
std::string hiddenNameBeside(const std::string& path, const std::string& ending);

// Starts the file for `path`. A symbolic link is followed, so that the file
// it names is the one replaced. Gives false with the reason (naming `path`).
bool createPendingFile(PendingFile& file, const std::string& path, bool replace, std::string& error);
// A name through which another process that holds the file's descriptor as
// `childFd` writes the file: "/proc/self/fd/N" for an unnamed file, else the
// absolute hidden name, or `path` itself when written in place.
std::string pendingFileTarget(const PendingFile& file, int childFd);
// Puts the complete file at its name. Without `replace` a file that has
// appeared there meanwhile is kept, and the commit fails.
bool commitPendingFile(PendingFile& file, std::string& error);
// Throws the file away (nothing of it stays at any name).
void discardPendingFile(PendingFile& file);
