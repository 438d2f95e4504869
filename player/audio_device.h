// The sound device of the player: playback through a pulse stream of its
// own or SDL2, capture through SDL2, or no device at all (a clock paces
// playback).
#pragma once

#include <string>

// Each gives false with the reason in `error`.
bool openPlaybackDevice(int rate, std::string& error);
// `name` empty: the monitor of the default output when the sound server
// lists one, else the default capture device.
bool openCaptureDevice(const std::string& name, std::string& error);
void closeAudioDevice();
// Reopens playback at another rate once every frame written so far has been
// played.
bool reopenPlaybackDevice(int rate, std::string& error);
// Frames written but not yet handed to the playback device (or, with no
// device, not yet heard) are dropped: the frame written next plays next.
// Only the producer may call it.
void dropQueuedFrames();
// Pauses or resumes the playback device (SDL's callbacks stop, a pulse
// stream is corked); nothing without one.
void pauseAudioDevice(bool paused);
// One line per capture device, for --list-devices.
void listCaptureDevices();
// The name of the device in use, for the status line.
std::string audioDeviceName();
// Tells the sound server the player's name and icon; before any thread
// starts, since it sets the environment.
void nameApplication();
// The name the sound server shows for the stream (the track's title), made
// safe to show; a pulse stream of the player's own takes it at once, SDL's
// when the device is opened next.
void nameStream(const std::string& name);
// True when SDL's playback device is open under another name than the one
// asked for last.
bool streamNameStale();
