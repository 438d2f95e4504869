// Where the player's frames come from: audio files (libsndfile), raw PCM on
// standard input, or the demo track. Runs on its own thread, staying a
// little ahead of the sound device; capture needs no thread (its device
// callback writes the frames).
#pragma once

#include <string>

// The thread's body: plays the chosen source to its end (or until the
// player stops), then sets playback.producerDone.
void produceFrames();
// The capture's one track, named after the source it listens to; it
// starts at the frame the device writes first.
void startCaptureTrack(const std::string& source);
// True when at least one file of the list could be played, or the source
// is not a list of files.
bool producedAnything();
