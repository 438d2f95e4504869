// The player's one-line status on a terminal, and its messages.
#pragma once

#include <cstdint>

// Redraws the status line (track, position, level, plug-in) when standard
// output is a terminal; prints nothing otherwise.
void showStatus(uint64_t heard, int peakLevel, bool pluginConnected);
// Ends the status line, so that the shell prompt starts on a line of its own.
void endStatus();
// A line on stderr, clearing the status line first.
void playerMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
