// The command line of tumbra-follow. Its own words are only the two long
// ones every program answers; everything else is the visualiser's, passed on
// in its order, since the visualiser's options (-w, -h, -fs, ...) are single
// words with a dash that a parser of ours would misread (-h is a height).
#include "follow/follow_options.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const usage =
    "Usage: tumbra-follow [VISUALISER OPTION]...\n"
    "Shows the Tumbra visualiser following what the desktop plays.\n"
    "\n"
    "When no player owns the port \"AmigaAMP plugin port\", tumbra-follow starts\n"
    "'tumbra-player --capture', which listens to the monitor of the default output\n"
    "(PipeWire or PulseAudio), waits until its port answers, and then runs the\n"
    "visualiser 'tumbra' with the options given here (-w, -h, -fs, -back, ...; see\n"
    "'man tumbra'). When the visualiser ends, the player started for it ends too;\n"
    "when that player ends first, so does the visualiser. A player that was already\n"
    "running is used and left running.\n"
    "\n"
    "Both programs are looked for beside tumbra-follow first, then on PATH.\n"
    "Ctrl-C, SIGTERM or SIGHUP end the visualiser, then the player started for it.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: the visualiser's; 1 when the player could not start capturing\n"
    "or failed while the visualiser ran, or a program could not be found; 128 + the\n"
    "signal when stopped before the visualiser started.\n";

}  // namespace

int parseFollowOptions(int argc, char** argv, std::vector<std::string>& visualiserArgs) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage, stdout);
            return 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tumbra-follow %s\n", TUMBRA_VERSION);
            return 1;
        }
    }
    visualiserArgs.assign(argv + 1, argv + argc);
    return 0;
}
