// The answers to "tumbra --help" and "tumbra --version". Only a command line
// of exactly that one word gets them; in any other command line the words
// are walked as options like every other word (and, being none, ignored).
#include "startup/info_words.h"

#include <cstring>

#include "platform/dos/dos.h"

#ifndef TUMBRA_VERSION
#define TUMBRA_VERSION "unknown"
#endif

namespace {
constexpr CONST_STRPTR usage =
    "Usage: tumbra [-w WIDTH] [-h HEIGHT] [-l LEFT] [-t TOP] [-fs] [-back] [-r RED] [-g GREEN] [-b BLUE]\n"
    "Draws the music that tumbra-player plays, as its plug-in on the port \"AmigaAMP plugin port\".\n"
    "\n"
    "  -w, -h      window or screen size (default 640 x 480)\n"
    "  -l, -t      window position (default 0, 0)\n"
    "  -fs         full screen (a screen of its own, at most 1280 wide and high)\n"
    "  -back       a backdrop window, kept below other windows\n"
    "  -r, -g, -b  clear colour, 0-255 each, larger values brighten further (default 0, 0, 0)\n"
    "\n"
    "Options are case-sensitive; unknown words are ignored; when an option is given\n"
    "twice, the last one counts. Escape in the window, or Ctrl-C, ends the program.\n"
    "tumbra --help shows this text, tumbra --version the version.\n";
}

bool answerInfoWords(int argc, char** argv) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        Printf("%s", usage);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        Printf("tumbra %s\n", TUMBRA_VERSION);
        return true;
    }
    return false;
}
