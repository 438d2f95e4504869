// Reading tumbra-render's manifest lines: only the flat objects it writes.
#include "tests/support/manifest.h"

#include <gtest/gtest.h>

#include "tests/support/files.h"

namespace harness {

// Splits each line into keys and values by searching for the quote and colon that end a key,
// without a general JSON parser.
std::vector<ManifestLine> readManifest(const std::filesystem::path& file) {
    std::vector<ManifestLine> lines;
    for (const std::string& line : readLines(file)) {
        ManifestLine fields;
        EXPECT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << file << ": " << line;
        // EXPECT_TRUE records a failure but does not return, so a malformed line must be skipped
        // here.
        if (line.size() <= 2 || line.front() != '{' || line.back() != '}') continue;
        size_t at = 1;
        while (at < line.size() - 1) {
            const size_t colon = line.find("\":", at);
            if (colon == std::string::npos) break;
            // In {"a":1,"b":"x"}, at is 1 and colon is 3, which gives the key a; end becomes 6,
            // the value is 1, and at moves to 7, the next key's quote.
            const std::string key = line.substr(at + 1, colon - at - 1);
            size_t end = colon + 2;
            if (line[end] == '"') {
                // A backslash skips the character after it, so an escaped quote does not end the
                // text.
                for (++end; end < line.size() && line[end] != '"'; ++end)
                    if (line[end] == '\\') ++end;
                ++end;
            } else {
                end = line.find_first_of(",}", end);
            }
            std::string value = line.substr(colon + 2, end - colon - 2);
            if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
            fields[key] = value;
            at = end + 1;
        }
        lines.push_back(fields);
    }
    return lines;
}

}  // namespace harness
