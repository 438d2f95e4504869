// Setting up the test process itself for in-process platform tests.
#include "tests/support/in_process.h"

#include <stdlib.h>

#include "tests/support/files.h"
#include "tests/support/trace.h"

namespace harness {

std::string& traceFile() {
    static std::string path;
    return path;
}

void prepareTestProcess() {
    // Kept to the end of the process: the platform may write the trace until exit.
    char pattern[] = "/tmp/tumbra-display-test-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) abort();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("XDG_RUNTIME_DIR", folder, 1);
    traceFile() = std::string(folder) + "/trace";
    setenv("TUMBRA_TRACE", traceFile().c_str(), 1);
}

std::vector<std::string> traceLines() { return lines(readFile(traceFile())); }

void useCompositor(const std::string& socket) {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("TUMBRA_WINDOW_SYSTEM");
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
}

}  // namespace harness
