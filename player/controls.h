// What the listener changes while the player plays: pause, volume and jumps
// (to another track of the list, or to another place in the track). The
// main task turns keys into these; the decoding thread carries out the
// jumps, since it alone writes frames.
#pragma once

#include <cstdint>
#include <string>

#include "player/playback.h"

constexpr double seekSeconds = 10;
constexpr double longSeekSeconds = 60;
constexpr double seekShare = 0.1;  // of the track's length
constexpr int volumeStep = 5;      // percent

struct Jump {
    int index = -1;         // place in the list; -1 for a track not from a list
    uint64_t position = 0;  // the track's frame to play from
    int rate = 44100;
    uint64_t lengthFrames = 0;  // 0: not known
};

void startControls(int volumePercent);

// The track being listened to and the place in it: the one heard now, or,
// right after a jump, the place jumped to. False before anything plays.
bool listenerPlace(Track& track, uint64_t& position);

bool playerPaused();
void togglePause();
void setPaused(bool pause);
// Stopped is paused at the start of the track, until played again.
void stopPlaying();
bool playerStopped();
// False where pause, seeks or the volume do not apply (what the desktop
// is told it can do).
bool canPause();
bool canSeek();
bool canStepTracks();
int playerVolume();
void changeVolume(int steps);
void setVolume(int percent);
// From the place being listened to (or the jump still on its way).
void seekBy(double seconds);
// A share of the track's length back or forward; nothing when the length
// is not known.
void seekByShare(double share);
// To a place in the track being listened to; past its end is the next one.
void seekTo(double seconds);
void stepTrack(int step);

// --start: the place the first track starts from, in its own frames, given
// its rate and length (0: not known); a track the listener jumped to
// (`asked`) keeps its place and uses the start up. False, with the reason
// said and the player stopping, when the place lies past the end;
// startRefused() then says so to the end.
bool startPlace(const std::string& name, int rate, uint64_t lengthFrames, bool asked, uint64_t& from);
bool startRefused();

// For the decoding thread. takeJump gives the jump asked last; until
// jumpCarriedOut it stays the place the next key starts from.
bool jumpAsked();
bool takeJump(Jump& jump);
void jumpCarriedOut();
// The clock (with no device) stands still while a seek decodes its way to
// its place, and while paused.
void holdForSeek(bool hold);
// Puts the pause back after the device was reopened or the clock restarted.
void reapplyPause();
