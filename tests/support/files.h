// Files for the tests: whole files and their lines read back, and private
// temporary folders that are removed with everything in them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

// The whole file; empty when it cannot be read.
std::string readFile(const fs::path& path);
std::vector<std::string> readLines(const fs::path& path);

// A fresh folder of mode 0700, removed with everything in it. `path` is empty
// when it could not be made.
struct TempDir {
    fs::path path;
    // In $TMPDIR, or in `base` (a folder another user must reach: a private
    // $TMPDIR would keep it out).
    explicit TempDir(const char* tag, const fs::path& base = fs::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

// A TempDir of the render and packaging tests, all under one tag.
struct TempFolder : TempDir {
    TempFolder() : TempDir("render-test") {}
};

}  // namespace harness
