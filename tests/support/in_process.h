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
// The platform's calls of this process go to the Wayland compositor whose
// socket is `socket` (by path, so in any runtime folder), and to nothing
// else: no X display, no SDL driver or window system named.
void useCompositor(const std::string& socket);

}  // namespace harness
