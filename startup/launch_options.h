// Reading the launch options: set to their defaults first, then from the
// command line or the icon's tool types.
#pragma once

#include "state/launch_options.h"

void setDefaultLaunchOptions();
// The command-line walk: every word against all nine names, value words too.
void readCommandLine(int argc, char** argv);
// The tool-type walk over the start-up message's arguments.
struct WBStartup;
void readToolTypes(const WBStartup* startup);
