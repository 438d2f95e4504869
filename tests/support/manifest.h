// tumbra-render's --manifest read back: one flat JSON object per line, each
// field's text as written, the quotes of a text taken off (escapes are kept
// as they are: the tests' names need none).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace harness {

using ManifestLine = std::map<std::string, std::string>;

// The file's lines in order; a line that is not such an object fails the
// test that reads it.
std::vector<ManifestLine> readManifest(const std::filesystem::path& file);

}  // namespace harness
