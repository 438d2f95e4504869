// The player's status and messages, all on stderr.
//
// On a terminal the status line (track number of total, name, position /
// length, volume, paused, whether a visualiser is connected) is redrawn in
// place, cut to the terminal's width in display columns so that it never
// wraps; names in it and in every message are shown as text/shown_text.h
// shows them. Elsewhere (a log, a pipe) there is no status line, only a line
// as each track starts. Messages (a file skipped, a file that ends early) are
// lines of their own in both.
#pragma once

#include <cstdint>

#include "player/playback.h"

// The decoding thread runs ahead of what is heard; its lines wait until the
// listener gets there, so that they come in the order things are heard.
// A line at the frame written next: "Playing 2/5: ..." for a track start, or
// a message (a file skipped, a file that ended early).
void announceTrack(const Track& track);
void playerMessageWhenHeard(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the lines due by `heard`.
void printHeard(uint64_t heard);
// After a jump the frames from `from` on are not heard: track starts there
// are dropped, messages come at once.
void dropUnheard(uint64_t from);
// At the end: the messages still waiting (track starts not heard are not).
void printRest();
// Redraws the status line; nothing when stderr is not a terminal.
void showStatus();
// Ends the status line, so that the shell prompt starts on a line of its own.
void endStatus();
// A line on stderr, clearing the status line first.
void playerMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
