// The command line of tumbra-follow: its own --help and --version, the
// music FILEs for a player it starts, and every other word for the
// visualiser.
#pragma once

#include <string>
#include <vector>

struct FollowWords {
    std::vector<std::string> visualiser;  // in their order
    std::vector<std::string> files;       // empty: follow the desktop's sound
};

// 0: go on with `words`; 1: done (help or version printed).
int parseFollowOptions(int argc, char** argv, FollowWords& words);
