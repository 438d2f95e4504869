// A small program on the display code and the test platform, run by the
// tests with a fault plan: it opens what it is told, reports the handles on
// stderr ("state: ...") and closes everything, with markers in the trace.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/display.h"
#include "display/frame_timer.h"
#include "startup/launch_options.h"
#include "startup/startup.h"

static void mark(const char* text) {
    const char* path = getenv("TUMBRA_TRACE");
    if (!path) return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0) return;
    std::string line = std::string("== ") + text + "\n";
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

static void reportDisplay(int result) {
    fprintf(stderr, "state: result=%d glContext=%d screen=%d window=%d renderBitMap=%d size=%dx%d\n", result,
            glContext != nullptr, screen != nullptr, window != nullptr, renderBitMap != nullptr,
            int(launchOptions.displayWidth), int(launchOptions.displayHeight));
}

static void closeTwice() {
    closeDisplay();
    mark("closed");
    closeDisplay();
    mark("closed again");
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    setDefaultLaunchOptions();
    if (mode == "timer") {
        reportDisplay(openFrameTimer());
        mark("opened");
        closeFrameTimer();
        mark("closed");
        closeFrameTimer();
        mark("closed again");
        return 0;
    }
    if (openLibraries() != 0) return 3;
    mark("libraries open");
    if (mode == "open" && argc == 5) {
        reportDisplay(openDisplay(atoi(argv[2]), atoi(argv[3]), atoi(argv[4])));
        mark("opened");
        closeTwice();
    } else if (mode == "start") {
        reportDisplay(startDisplay());
        mark("opened");
        closeTwice();
    } else if (mode == "cycle") {
        // window -> full screen -> window -> closed, as the mode switches do it
        int a = openDisplay(640, 480, 0);
        closeDisplay();
        int b = openDisplay(640, 480, 1);
        closeDisplay();
        int c = openDisplay(640, 480, 0);
        mark("opened");
        closeTwice();
        reportDisplay(a | b | c);
    } else {
        return 2;
    }
    closeLibraries();
    return 0;
}
