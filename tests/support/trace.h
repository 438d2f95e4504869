// The call trace of the test build (TUMBRA_TRACE) read back as lines, and
// the lines picked, counted and found in it.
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
// How many of `all` are exactly `line` (a trace already read, unlike above).
long countLines(const std::vector<std::string>& all, const std::string& line);
// The position of the first line equal to `line` at or after `from`, or -1.
long indexOf(const std::vector<std::string>& all, const std::string& line, long from = 0);
// `text` cut into lines.
std::vector<std::string> lines(const std::string& text);

}  // namespace harness
