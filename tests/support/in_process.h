// The environment of a test program whose tests call the platform in its own
// process: SDL's offscreen driver, a private XDG_RUNTIME_DIR and a trace file
// of its own. Set once in main, before any platform call reads it.
#pragma once

#include <string>
#include <vector>

namespace harness {

void prepareTestProcess();
// The trace file prepareTestProcess chose, and its lines so far.
std::string& traceFile();
std::vector<std::string> traceLines();

}  // namespace harness
