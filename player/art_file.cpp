// The picture inside the music as a file for the desktop: see art_file.h.
#include "player/art_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "audio/embedded_cover.h"

namespace {

std::string askedFor;  // the music the file below was made for
std::string written;   // empty: that music holds no picture
unsigned made = 0;

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::string artFileFor(const std::string& music) {
    if (!askedFor.empty() && music == askedFor) return written;
    removeArtFile();
    askedFor = music;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return "";
    const CoverPicture cover = embeddedCover(music);
    if (cover.bytes.empty()) return "";
    const std::string path = std::string(runtime) + "/tumbra-player-" + std::to_string(getpid()) + "-cover-" +
                             std::to_string(++made) + (cover.jpeg ? ".jpg" : ".png");
    // O_EXCL and O_NOFOLLOW: a name already there, a link included, is
    // nothing of ours to write through.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    const bool whole = writeAll(fd, cover.bytes);
    if (close(fd) != 0 || !whole) {
        unlink(path.c_str());
        return "";
    }
    written = path;
    return written;
}

void removeArtFile() {
    if (!written.empty()) unlink(written.c_str());
    written.clear();
    askedFor.clear();
}
