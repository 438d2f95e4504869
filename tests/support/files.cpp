// Reading files whole and making private temporary folders.
#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace harness {

// Reads files through a string buffer and ties temporary folders to a scope: the constructor makes
// one and the destructor removes it. A file that cannot be opened reads as an empty string, which
// readLines turns into no lines at all.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TempDir::TempDir(const char* tag, const fs::path& base) {
    std::string pattern = (base / (std::string("tumbra-") + tag + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy that ends in a
    // null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (char* made = mkdtemp(buf.data())) path = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
}

}  // namespace harness
