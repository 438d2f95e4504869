// The cover picture beside a music file: see cover_file.h.
#include "audio/cover_file.h"

#include <dirent.h>
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <iterator>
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
