// The player's folder and playlist walk says what it meets through
// playerMessage, which in the player shares the line with its status; in
// the renderer it is a line of its own on standard error, under the
// renderer's name.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "player/status_line.h"

void playerMessage(const char* format, ...) {
    char line[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string text = line;
    if (text.compare(0, 15, "tumbra-player: ") == 0) text.replace(0, 13, "tumbra-render");
    std::fprintf(stderr, "%s\n", text.c_str());
}
