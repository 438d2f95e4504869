// Folders and playlists on the player's command line, turned into files by
// a walk on a thread of its own that feeds the list the decoding thread
// plays from. The thread keeps the main task's one wait free for stops and
// keys however long a folder or a playlist takes to read (a slow disk, a
// network folder, a tree of a hundred thousand files), which slices of the
// walk between the main task's waits could not promise: a single readdir or
// stat may take that long on its own.
#include "audio/playlist.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "audio/sound_file.h"
#include "player/status_line.h"
#include "text/shown_text.h"

namespace {

using FileId = std::pair<dev_t, ino_t>;

// What the walk has found, shared with the decoding thread and the keys.
struct List {
    std::mutex lock;
    std::condition_variable grown;
    std::vector<ListItem> files;
    bool complete = true;  // no walk is going on
};
List list;

// Where a path in the walk came from: named ones are taken as the user
// wrote them, a folder's own entries only when they look like audio.
enum class Origin { named, folder };

// The walk's own state; only its thread touches it, but for `stop`.
struct Walk {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::vector<std::string> arguments;
    std::vector<std::pair<FileId, std::string>> open;  // folders and playlists being expanded, outermost first
    int playlistDepth = 0;
    size_t playlistEntries = 0;
    bool entriesCut = false;     // the limit is reached: every playlist stops here
    bool depthSaid = false;      // the depth limit is said once a walk
    std::set<FileId> saidEmpty;  // folders said to hold no audio
    size_t found = 0;            // files given to the list
};
Walk walk;

std::string shown(const std::string& name) { return text::shownName(name); }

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
    return e == "m3u" || e == "m3u8" || e == "pls";
}

bool looksLikeAudioFile(const std::string& name) {
    // libsndfile's, then what only libavformat reads.
    static const char* const extensions[] = {"wav",  "wave", "flac", "ogg", "oga", "opus", "mp3", "mp2", "aif",
                                             "aiff", "aifc", "au",   "snd", "w64", "caf",  "wv",  "m4a", "m4b",
                                             "aac",  "alac", "ape",  "wma", "mka", "tta",  "mpc", "ac3", "dts"};
    const std::string e = lowerExtension(name);
    for (const char* x : extensions)
        if (e == x) return true;
    return false;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// What a playlist says of its next entry.
struct EntryTitle {
    std::string title;
    std::string artist;
};

// "Artist - Title", the form players write, or a title alone.
EntryTitle splitTitle(const std::string& text) {
    const size_t dash = text.find(" - ");
    if (dash == std::string::npos || dash == 0 || dash + 3 == text.size()) return {text, ""};
    return {text.substr(dash + 3), text.substr(0, dash)};
}

void addFile(const std::string& path, const EntryTitle& title = {}) {
    std::lock_guard<std::mutex> lock(list.lock);
    list.files.push_back({path, title.title, title.artist});
    ++walk.found;
    list.grown.notify_all();
}

void add(const std::string& path, Origin origin, const EntryTitle& title = {});

void addFolder(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) {
        playerMessage("tumbra-player: %s: cannot read the folder: %s; skipped", shown(path).c_str(),
                      std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (walk.stop) break;
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return strverscmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string& n : names) {
        if (walk.stop) return;
        add(joined(path, n), Origin::folder);
    }
}

// "file:///a%20b" to "/a b"; other addresses are not files.
bool localPath(std::string& line) {
    size_t scheme = line.find("://");
    if (scheme == std::string::npos || line.find('/') < scheme) return true;
    if (line.compare(0, 7, "file://") != 0) return false;
    std::string path;
    size_t from = 7;
    if (line.compare(7, 10, "localhost/") == 0) from = 16;
    for (size_t i = from; i < line.size(); ++i) {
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

// The whole playlist, when it is a regular file within the size limit. The
// open does not wait (a FIFO under a playlist's name would block it for
// ever), and what it opened is looked at again, since the path may have
// changed since the walk looked.
bool readPlaylist(const std::string& path, std::string& content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        playerMessage("tumbra-player: %s: cannot read the playlist: %s; skipped", shown(path).c_str(),
                      std::strerror(errno));
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        playerMessage("tumbra-player: %s: cannot read the playlist: %s; skipped", shown(path).c_str(),
                      std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        playerMessage("tumbra-player: %s: it is %s, not a playlist file; skipped", shown(path).c_str(),
                      fileKindName(st.st_mode));
        ok = false;
    }
    char buffer[65536];
    while (ok && !walk.stop) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            playerMessage("tumbra-player: %s: cannot read the playlist: %s; skipped", shown(path).c_str(),
                          std::strerror(errno));
            ok = false;
        }
        if (n <= 0) break;
        if (content.size() + size_t(n) > playlistLargestBytes) {
            playerMessage("tumbra-player: %s: the playlist is larger than %zu MiB; skipped", shown(path).c_str(),
                          playlistLargestBytes >> 20);
            ok = false;
            break;
        }
        content.append(buffer, size_t(n));
    }
    close(fd);
    return ok && !walk.stop;
}

// A path written on Windows: "C:\..." cannot be found here; "\Music\a.flac"
// (the root of the playlist's drive) and "..\b\c.mp3" are taken from the
// playlist's own folder with '/' for '\'. A name that exists as written
// (a back-slash is a valid character in a name here) stays as it is.
enum class WindowsPath { none, converted, drive };
WindowsPath fromWindows(const std::string& folder, std::string& entry) {
    const bool drive = entry.size() >= 3 && std::isalpha(static_cast<unsigned char>(entry[0])) && entry[1] == ':' &&
                       (entry[2] == '\\' || entry[2] == '/');
    if (drive) return WindowsPath::drive;
    if (entry.find('\\') == std::string::npos) return WindowsPath::none;
    struct stat st {};
    if (stat((entry[0] == '/' ? entry : joined(folder, entry)).c_str(), &st) == 0) return WindowsPath::none;
    const bool driveRoot = entry[0] == '\\';
    std::replace(entry.begin(), entry.end(), '\\', '/');
    // The drive's root is the playlist's folder: the folder the playlist
    // and its music were copied to from that drive.
    const size_t from = driveRoot ? entry.find_first_not_of('/') : 0;
    if (from == std::string::npos) entry.assign(1, '.');
    else if (from > 0) entry.erase(0, from);
    return WindowsPath::converted;
}

// One entry of a playlist, within the limits of all playlists together;
// false once those are reached, so that the playlist stops there.
bool addEntry(const std::string& playlist, const std::string& folder, std::string entry, size_t lineNumber,
              const EntryTitle& title) {
    if (walk.entriesCut) return false;
    if (walk.playlistEntries == playlistMostEntries) {
        playerMessage("tumbra-player: %s: more than %zu entries in the playlists; the rest are left out",
                      shown(playlist).c_str(), playlistMostEntries);
        walk.entriesCut = true;
        return false;
    }
    ++walk.playlistEntries;
    if (entry.size() >= PATH_MAX) {
        playerMessage("tumbra-player: %s: line %zu: %s: longer than any path; skipped", shown(playlist).c_str(),
                      lineNumber, shown(entry).c_str());
        return true;
    }
    if (!localPath(entry)) {
        playerMessage("tumbra-player: %s: %s: streams are not played; skipped", shown(playlist).c_str(),
                      shown(entry).c_str());
        return true;
    }
    if (fromWindows(folder, entry) == WindowsPath::drive) {
        playerMessage("tumbra-player: %s: %s: a path on a Windows drive, which is not here; skipped",
                      shown(playlist).c_str(), shown(entry).c_str());
        return true;
    }
    add(entry[0] == '/' ? entry : joined(folder, entry), Origin::named, title);
    return true;
}

// Each line of the playlist in turn, with its number; the line is trimmed
// and a byte-order mark before the first is dropped.
template <typename Take>
void forEachLine(const std::string& content, Take take) {
    size_t lineNumber = 0;
    for (size_t at = 0; at < content.size() && !walk.stop;) {
        size_t end = content.find('\n', at);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        line.erase(0, start == std::string::npos ? line.size() : start);
        if (!take(line, lineNumber)) return;
    }
}

// "#EXTINF:123,Artist - Title" names the entry after it; the attributes
// some players put before the comma may hold commas in quotes.
bool extinfTitle(const std::string& line, EntryTitle& title) {
    if (strncasecmp(line.c_str(), "#EXTINF:", 8) != 0) return false;
    bool quoted = false;
    for (size_t i = 8; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ',' && !quoted) {
            const size_t from = line.find_first_not_of(" \t", i + 1);
            title = from == std::string::npos ? EntryTitle{} : splitTitle(line.substr(from));
            return true;
        }
    }
    return false;
}

void addM3u(const std::string& path, const std::string& content) {
    const std::string folder = folderOf(path);
    EntryTitle title;  // from the #EXTINF line before the entry
    forEachLine(content, [&](const std::string& line, size_t lineNumber) {
        if (line.empty()) return true;
        if (line[0] == '#') {
            EntryTitle t;
            if (extinfTitle(line, t)) title = t;
            return true;
        }
        const bool more = addEntry(path, folder, line, lineNumber, title);
        title = {};
        return more;
    });
}

// "[playlist]", then "FileN=", "TitleN=", "LengthN=", "NumberOfEntries=" and
// "Version=" lines; the entries are played by N, which need not be in order
// or without gaps (what NumberOfEntries says is not relied on).
void addPls(const std::string& path, const std::string& content) {
    struct Entry {
        std::string file;
        std::string title;
        size_t lineNumber = 0;
    };
    std::map<unsigned long, Entry> entries;
    bool header = false;
    forEachLine(content, [&](const std::string& line, size_t lineNumber) {
        if (line.empty() || line[0] == ';' || line[0] == '#') return true;
        if (!header) {
            header = strcasecmp(line.c_str(), "[playlist]") == 0;
            return header;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return true;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        for (const char* k : {"File", "Title"}) {
            const size_t n = std::strlen(k);
            if (key.size() <= n || strncasecmp(key.c_str(), k, n) != 0 ||
                key.find_first_not_of("0123456789", n) != std::string::npos)
                continue;
            Entry& e = entries[std::strtoul(key.c_str() + n, nullptr, 10)];
            if (*k == 'F') e.file = value, e.lineNumber = lineNumber;
            else e.title = value;
        }
        return true;
    });
    if (walk.stop) return;
    if (!header) {
        playerMessage("tumbra-player: %s: not a .pls playlist (no [playlist] line); skipped", shown(path).c_str());
        return;
    }
    const std::string folder = folderOf(path);
    for (const auto& [number, e] : entries) {
        if (walk.stop) return;
        if (e.file.empty()) continue;
        if (!addEntry(path, folder, e.file, e.lineNumber, e.title.empty() ? EntryTitle{} : splitTitle(e.title))) return;
    }
}

void addPlaylist(const std::string& path) {
    std::string content;
    if (!readPlaylist(path, content)) return;
    if (lowerExtension(path) == "pls") addPls(path, content);
    else addM3u(path, content);
}

// Expands a folder or a playlist unless it is one being expanded already.
void expand(const std::string& path, const struct stat& st, bool folder) {
    const FileId id{st.st_dev, st.st_ino};
    for (const auto& [openId, openName] : walk.open)
        if (openId == id) {
            if (folder)
                playerMessage("tumbra-player: %s: leads back to %s (a cycle of folders); followed once",
                              shown(path).c_str(), shown(openName).c_str());
            else
                playerMessage(
                    "tumbra-player: %s: lists %s, which leads back here (a cycle of playlists); "
                    "followed once",
                    shown(walk.open.back().second).c_str(), shown(path).c_str());
            return;
        }
    walk.open.emplace_back(id, path);
    if (folder) addFolder(path);
    else addPlaylist(path);
    walk.open.pop_back();
}

void add(const std::string& path, Origin origin, const EntryTitle& title) {
    if (walk.stop) return;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        const size_t before = walk.found;
        expand(path, st, true);
        // Said of the folder that was named, not of each folder in it.
        if (origin == Origin::named && walk.found == before && !walk.stop &&
            walk.saidEmpty.insert({st.st_dev, st.st_ino}).second)
            playerMessage("tumbra-player: %s: no audio files in this folder", shown(path).c_str());
        return;
    }
    if (origin == Origin::folder) {
        // In a folder only what looks like audio counts, and a playlist
        // there lists what the folder already gives.
        if (!exists || !looksLikeAudioFile(path)) return;
        if (S_ISREG(st.st_mode)) addFile(path);
        else
            playerMessage("tumbra-player: %s: it is %s, not a file; skipped", shown(path).c_str(),
                          fileKindName(st.st_mode));
        return;
    }
    if (exists && isPlaylist(path)) {
        if (!S_ISREG(st.st_mode)) {
            playerMessage("tumbra-player: %s: it is %s, not a playlist file; skipped", shown(path).c_str(),
                          fileKindName(st.st_mode));
            return;
        }
        if (walk.playlistDepth == playlistDeepest) {
            if (!walk.depthSaid)
                playerMessage("tumbra-player: %s: playlists nested more than %d deep; not followed",
                              shown(path).c_str(), playlistDeepest);
            walk.depthSaid = true;
            return;
        }
        ++walk.playlistDepth;
        expand(path, st, false);
        --walk.playlistDepth;
        return;
    }
    // A named file is played (or reported) whatever it is called.
    addFile(path, title);
}

void walkArguments() {
    for (const std::string& a : walk.arguments) {
        if (walk.stop) break;
        if (a == "-") addFile(a);
        else add(a, Origin::named);
    }
    std::lock_guard<std::mutex> lock(list.lock);
    list.complete = true;
    list.grown.notify_all();
}

}  // namespace

void startPlaylist(const std::vector<std::string>& arguments) {
    stopPlaylist();
    {
        std::lock_guard<std::mutex> lock(list.lock);
        list.files.clear();
        list.complete = false;
    }
    walk.stop = false;
    walk.arguments = arguments;
    walk.open.clear();
    walk.playlistDepth = 0;
    walk.playlistEntries = 0;
    walk.entriesCut = false;
    walk.depthSaid = false;
    walk.saidEmpty.clear();
    walk.found = 0;
    walk.thread = std::thread(walkArguments);
}

void stopPlaylist() {
    walk.stop = true;
    if (walk.thread.joinable()) walk.thread.join();
}

ListEntry playlistEntry(size_t index, ListItem& item, int waitMs) {
    std::unique_lock<std::mutex> lock(list.lock);
    list.grown.wait_for(lock, std::chrono::milliseconds(waitMs),
                        [&] { return index < list.files.size() || list.complete; });
    if (index < list.files.size()) {
        item = list.files[index];
        return ListEntry::ready;
    }
    return list.complete ? ListEntry::none : ListEntry::notYet;
}

size_t playlistSize() {
    std::lock_guard<std::mutex> lock(list.lock);
    return list.files.size();
}

bool playlistComplete(int waitMs) {
    std::unique_lock<std::mutex> lock(list.lock);
    return list.grown.wait_for(lock, std::chrono::milliseconds(waitMs), [] { return list.complete; });
}

std::vector<std::string> collectPlaylist(const std::vector<std::string>& arguments, const volatile sig_atomic_t* stop) {
    startPlaylist(arguments);
    while (!playlistComplete(50) && !(stop && *stop)) {}
    stopPlaylist();
    std::lock_guard<std::mutex> lock(list.lock);
    std::vector<std::string> files;
    for (const ListItem& item : list.files) files.push_back(item.path);
    return files;
}

void shufflePlaylist() {
    std::mt19937 rng(std::random_device{}());
    std::lock_guard<std::mutex> lock(list.lock);
    std::shuffle(list.files.begin(), list.files.end(), rng);
}
