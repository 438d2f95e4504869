// The player's status and messages, all on stderr.
//
// On a terminal the status line (track number of total, name, position /
// length, volume, paused, whether a visualiser is connected) is redrawn in
// place, cut to the terminal's width; elsewhere (a log, a pipe) there is no
// status line, only a line as each track starts. Messages (a file skipped,
// a file that ends early) are lines of their own in both.
#pragma once

#include <cstdint>

// A line for each track heard to start since the last call.
void announceTracks(uint64_t heard);
// Redraws the status line; nothing when stderr is not a terminal.
void showStatus();
// Ends the status line, so that the shell prompt starts on a line of its own.
void endStatus();
// A line on stderr, clearing the status line first.
void playerMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
