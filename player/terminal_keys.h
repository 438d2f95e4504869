// Keys from the terminal for the player. When standard input is a terminal
// and the player runs in its foreground, the terminal goes into raw mode (no
// line editing, no echo; Ctrl-C and Ctrl-Z work as ever) and a thread reads
// the keys and signals the main task.
//
// The terminal's own modes come back on every way out: at stopKeys (every
// end of the program, the stop signals included, goes through it), in the
// handler of a crash signal before that signal goes on, and while the player
// is stopped with Ctrl-Z (raw again when it is back in the foreground).
// Limits: SIGKILL leaves the terminal raw, as it does for every program.
#pragma once

#include <vector>

#include "platform/exec/exec.h"

enum class Key {
    pause,
    seekBack,
    seekForward,
    seekBackLong,      // Shift+left
    seekForwardLong,   // Shift+right
    seekBackShare,     // Page Down
    seekForwardShare,  // Page Up
    trackStart,        // Home
    trackEnd,          // End
    volumeUp,
    volumeDown,
    next,
    previous,
    quit
};

// False, with nothing changed, when standard input is not a terminal or the
// player is not in its foreground.
bool startKeys(Task* mainTask, ULONG keyMask);
// Ends the reader and gives the terminal its modes back; safe to call twice.
void stopKeys();
// The keys read since the last call, in order.
std::vector<Key> takeKeys();
