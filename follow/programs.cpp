// Finding the programs tumbra-follow starts. Its own folder is that of
// /proc/self/exe, the executable itself and not a link to it, so a link to
// tumbra-follow elsewhere still finds its siblings. A PATH entry that is
// empty or relative is skipped: a program is never taken from whatever
// folder the caller happens to be in.
#include "follow/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "text/shown_text.h"

namespace {

bool runnable(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string ownFolder() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

}  // namespace

std::string findProgram(const std::string& name, std::string& where) {
    const std::string own = ownFolder();
    if (!own.empty() && runnable(own + "/" + name)) return own + "/" + name;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (folder.empty() || folder[0] != '/') continue;
        std::string candidate = std::string(folder) + "/" + name;
        if (runnable(candidate)) return candidate;
    }
    where = own.empty() ? "on PATH" : "beside " + text::shownName(own + "/tumbra-follow") + " or on PATH";
    return {};
}
