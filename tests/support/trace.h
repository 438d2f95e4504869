// The call trace of the test build (TUMBRA_TRACE) read back as lines.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// Lines of a call trace that start with one of `prefixes`, in order.
std::vector<std::string> traceLines(const std::vector<std::string>& trace, const std::vector<std::string>& prefixes);
// How many lines of the trace file start with `prefix`.
size_t countLines(const std::filesystem::path& trace, const std::string& prefix);

}  // namespace harness
