// The player on the desktop's session bus as an MPRIS media player
// (org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player), so that media
// keys, the sound menu and playerctl can see and steer it.
//
// A thread of its own speaks to the bus through sd-bus: it answers property
// reads from the player's state and turns method calls into commands that
// the main task carries out, as it does keys. It wakes only for the bus and
// for the main task telling it that something changed. Without a session
// bus (or once the bus goes away) the player goes on without it, having said
// so once.
//
// Limits: no track list, no OpenUri, no playback rate but 1.
#pragma once

#include <vector>

#include "platform/exec/exec.h"

enum class RemoteAction { play, pause, playPause, stop, next, previous, seekBy, seekTo, setVolume, quit };

struct RemoteCommand {
    RemoteAction action;
    double amount = 0;  // seconds for the seeks, percent for the volume
};

// Starts the bus thread; `mask` is signalled on `mainTask` when commands come.
void startMpris(Task* mainTask, ULONG mask);
// Ends the thread and leaves the bus; safe to call twice.
void stopMpris();
std::vector<RemoteCommand> takeRemoteCommands();
// The main task's part: compares what the desktop was last told (status,
// track, volume, a seek) with the player's state and wakes the thread to
// tell what differs. Cheap when nothing did.
void noteMprisState();
