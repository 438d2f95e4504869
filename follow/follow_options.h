// The command line of tumbra-follow: its own --help and --version, and
// every other word for the visualiser.
#pragma once

#include <string>
#include <vector>

// 0: go on, with the visualiser's words in `visualiserArgs`; 1: done (help
// or version printed).
int parseFollowOptions(int argc, char** argv, std::vector<std::string>& visualiserArgs);
