// Picking lines out of the test build's call trace.
#include "tests/support/trace.h"

#include <algorithm>
#include <sstream>

#include "tests/support/files.h"

namespace harness {

std::vector<std::string> traceLines(const std::vector<std::string>& trace, const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const auto& line : trace)
        for (const auto& p : prefixes)
            if (line.rfind(p, 0) == 0) {
                kept.push_back(line);
                // A line is kept once however many prefixes it matches: with {"a", "ab"}, "abc" is
                // taken at "a" and "ab" is not tried.
                break;
            }
    return kept;
}

size_t countLines(const std::filesystem::path& trace, const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : readLines(trace))
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

long countLines(const std::vector<std::string>& all, const std::string& line) {
    return std::count(all.begin(), all.end(), line);
}

// `from` must not be negative, as it indexes the vector directly. One at or past the end gives -1,
// so a search may go on from the last hit plus one.
long indexOf(const std::vector<std::string>& all, const std::string& line, long from) {
    for (long i = from; i < long(all.size()); ++i)
        if (all[i] == line) return i;
    return -1;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    // A closing newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace harness
