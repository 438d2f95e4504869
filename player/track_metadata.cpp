// A track's title, artist, album, length and cover, from the track record
// (its tags) and the folder the file lies in.
#include "player/track_metadata.h"

#include <dirent.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// In the order they are preferred when a folder holds several.
constexpr const char* coverNames[] = {"cover.jpg", "cover.png", "folder.jpg", "front.jpg"};

std::string folderOf(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::string coverBeside(const std::string& file) {
    char resolved[PATH_MAX];
    if (!realpath(folderOf(file).c_str(), resolved)) return "";
    const std::string folder = resolved;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return "";
    std::string found[std::size(coverNames)];
    while (dirent* entry = readdir(dir.get()))
        for (size_t i = 0; i < std::size(coverNames); ++i)
            if (found[i].empty() && strcasecmp(entry->d_name, coverNames[i]) == 0) found[i] = entry->d_name;
    for (const std::string& name : found)
        if (!name.empty()) return (folder == "/" ? "" : folder) + "/" + name;
    return "";
}

TrackMetadata describeTrack(const Track& track) {
    TrackMetadata m;
    m.title = track.tags.title.empty() ? track.name : track.tags.title;
    m.artist = track.tags.artist;
    m.album = track.tags.album;
    m.lengthFrames = track.lengthFrames;
    m.rate = track.rate;
    m.path = track.path == "-" ? "" : track.path;  // standard input in a list is no file
    if (!m.path.empty()) m.coverPath = coverBeside(m.path);
    return m;
}
