// Folders and playlists on the player's command line, turned into files.
#include "player/playlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "player/status_line.h"

namespace {

using FileId = std::pair<dev_t, ino_t>;

// The dot must come after the last slash, or the folder in "a.b/song" would lend its "b/song" as
// an extension. tolower is given an unsigned char because a negative value, from a UTF-8 byte,
// would be undefined.
std::string lowerExtension(const std::string& name) {
    size_t dot = name.find_last_of('.');
    size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = name.substr(dot + 1);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool isPlaylist(const std::string& path) {
    const std::string e = lowerExtension(path);
    return e == "m3u" || e == "m3u8";
}

// Goes by the name alone and opens nothing; add asks it only about the contents of folders.
bool looksLikeAudioFile(const std::string& name) {
    static const char* const extensions[] = {"wav", "wave", "flac", "ogg", "oga", "opus", "mp3", "mp2",
                                             "aif", "aiff", "aifc", "au",  "snd", "w64",  "caf", "wv"};
    const std::string e = lowerExtension(name);
    for (const char* x : extensions)
        if (e == x) return true;
    return false;
}

// "a/b.m3u" gives "a", "b.m3u" gives "." and "/b.m3u" gives "/", so the result is never empty, as
// joined needs for its back().
std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Leaves "." out, so names stay "x.wav" and not "./x.wav", and adds no second slash after "music/"
// or "/".
std::string joined(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct Expansion {
    std::vector<std::string> files;
    // Holds only the chain now being expanded, not all that was seen, so a folder named twice is
    // played twice.
    std::set<FileId> open;  // folders and playlists being expanded, against loops
};

void add(Expansion& x, const std::string& path, bool fromFolder);

void addFolder(Expansion& x, const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) {
        playerMessage("tumbra-player: %s: cannot read the folder: %s; skipped", path.c_str(), std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    // Skips hidden names and, with them, "." and "..", which would lead straight back here.
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    // Closed before the recursion, so deep trees do not hold one open handle per level.
    closedir(d);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
    // Compared after the recursion, so audio found only in subfolders counts too.
    const size_t before = x.files.size();
    for (const std::string& n : names) add(x, joined(path, n), true);
    if (x.files.size() == before) playerMessage("tumbra-player: %s: no audio files in this folder", path.c_str());
}

// "file:///a%20b" to "/a b"; other addresses are not files.
bool localPath(std::string& line) {
    size_t scheme = line.find("://");
    // A slash before "://" means an ordinary path. It is returned as it is, so a "%20" in it stays
    // three characters.
    if (scheme == std::string::npos || line.find('/') < scheme) return true;
    if (line.compare(0, 7, "file://") != 0) return false;
    std::string path;
    size_t from = 7;
    // 16 is the slash after "localhost", which must stay as the start of the absolute path.
    if (line.compare(7, 10, "localhost/") == 0) from = 16;
    for (size_t i = from; i < line.size(); ++i) {
        // A '%' without two hex digits after it is kept, as in "100%.wav"; the check also means
        // stoi cannot throw.
        if (line[i] == '%' && i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
            path += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += line[i];
        }
    }
    line = path;
    return true;
}

void addPlaylist(Expansion& x, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        playerMessage("tumbra-player: %s: cannot read the playlist: %s; skipped", path.c_str(), std::strerror(errno));
        return;
    }
    const std::string folder = folderOf(path);
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        // With the mark left in, a first line "#EXTM3U" would not begin with '#' and would be
        // taken for a file.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line.erase(0, start);
        if (!localPath(line)) {
            playerMessage("tumbra-player: %s: %s: only files can be played; skipped", path.c_str(), line.c_str());
            continue;
        }
        // Passed as not from a folder, so a line may itself name a folder or another playlist.
        add(x, line[0] == '/' ? line : joined(folder, line), false);
    }
}

void add(Expansion& x, const std::string& path, bool fromFolder) {
    struct stat st {};
    // stat follows symbolic links, so a link to a parent folder gets that folder's identity and is
    // caught by the loop check below.
    const bool exists = stat(path.c_str(), &st) == 0;
    const bool folder = exists && S_ISDIR(st.st_mode);
    // A playlist inside a folder lists what the folder already gives.
    const bool playlist = exists && !folder && !fromFolder && isPlaylist(path);
    if (!folder && !playlist) {
        // In a folder only what looks like audio counts; named files are
        // played (or reported) whatever they are called.
        if (!fromFolder || (exists && S_ISREG(st.st_mode) && looksLikeAudioFile(path))) x.files.push_back(path);
        return;
    }
    // Device and inode, not the path, as one folder can be reached under many spellings.
    const FileId id{st.st_dev, st.st_ino};
    if (x.open.count(id)) {
        playerMessage("tumbra-player: %s: leads back to itself; followed once", path.c_str());
        return;
    }
    x.open.insert(id);
    if (folder) addFolder(x, path);
    else addPlaylist(x, path);
    // Taken out again once expanded, so a later mention that is no loop is followed.
    x.open.erase(id);
}

}  // namespace

std::vector<std::string> expandPlaylist(const std::vector<std::string>& arguments) {
    Expansion x;
    for (const std::string& a : arguments) {
        // Kept as a bare word, without a look at the disk.
        if (a == "-") x.files.push_back(a);
        else add(x, a, false);
    }
    return x.files;
}
