// The command line of tumbra-follow. Its own words are only the two long
// ones every program answers. The visualiser's options (-w, -h, -fs, ...)
// are single words with a dash that a parser of ours would misread (-h is a
// height), so every word with a dash is the visualiser's, passed on in its
// order, and so is the word after one of its options that take a value;
// any other word, and every word after "--", is a music file. In the icon
// form (--desktop-entry ENTRY FILE..., as a desktop entry's %k %F gives
// it) the entry is the visualiser's and the rest are files.
#include "follow/follow_options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

const char* const usage =
    "Usage: tumbra-follow [VISUALISER OPTION]... [--] [FILE|FOLDER|PLAYLIST]...\n"
    "Shows the Tumbra visualiser following what the desktop plays, or the music\n"
    "given.\n"
    "\n"
    "When no player owns the port \"AmigaAMP plugin port\", tumbra-follow starts\n"
    "'tumbra-player --capture', which listens to the monitor of the default output\n"
    "(PipeWire or PulseAudio), or, given FILEs, 'tumbra-player FILE...', which plays\n"
    "them; it waits until the player's port answers, and then runs the visualiser\n"
    "'tumbra' with the options given here (-w, -h, -fs, -back, ...; see\n"
    "'man tumbra'). When the visualiser ends, the player started for it ends too;\n"
    "when that player ends first (the music played out), so does the visualiser. A\n"
    "player that was already running is used and left running; it cannot be given\n"
    "FILEs, so with FILEs tumbra-follow then starts nothing and says so.\n"
    "\n"
    "Words with a dash, and the value after -w, -h, -l, -t, -r, -g or -b, are the\n"
    "visualiser's; the others, and every word after '--', are FILEs.\n"
    "\n"
    "Both programs are looked for beside tumbra-follow first, then on PATH.\n"
    "Ctrl-C, SIGTERM or SIGHUP end the visualiser, then the player started for it.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: the visualiser's; 1 when the player could not start or failed\n"
    "while the visualiser ran, when FILEs were given while a player runs, or when a\n"
    "program could not be found; 128 + the signal when stopped before the\n"
    "visualiser started.\n";

// The visualiser's options that read the word after them (startup/launch_options.cpp).
constexpr const char* valueOptions[] = {"-w", "-h", "-l", "-t", "-r", "-g", "-b"};

bool takesValue(const char* word) {
    return std::any_of(std::begin(valueOptions), std::end(valueOptions),
                       [&](const char* option) { return std::strcmp(word, option) == 0; });
}

}  // namespace

int parseFollowOptions(int argc, char** argv, FollowWords& words) {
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
    words = FollowWords{};
    if (argc >= 2 && std::strcmp(argv[1], "--desktop-entry") == 0) {
        words.visualiser.assign(argv + 1, argv + std::min(argc, 3));
        if (argc > 3) words.files.assign(argv + 3, argv + argc);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--") == 0) {
            words.files.insert(words.files.end(), argv + i + 1, argv + argc);
            break;
        }
        if (word[0] != '-') {
            words.files.emplace_back(word);
            continue;
        }
        words.visualiser.emplace_back(word);
        if (takesValue(word) && i + 1 < argc) words.visualiser.emplace_back(argv[++i]);
    }
    return 0;
}
