// Picking lines out of the test build's call trace.
#include "tests/support/trace.h"

#include "tests/support/files.h"

namespace harness {

std::vector<std::string> traceLines(const std::vector<std::string>& trace, const std::vector<std::string>& prefixes) {
    std::vector<std::string> kept;
    for (const auto& line : trace)
        for (const auto& p : prefixes)
            if (line.rfind(p, 0) == 0) {
                kept.push_back(line);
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

}  // namespace harness
