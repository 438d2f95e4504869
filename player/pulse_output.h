// Playback through a libpulse stream of the player's own, for a pulse
// server (PulseAudio, or PipeWire's pulse layer): a buffer large enough
// that neither the server nor the player wakes often, and the listening
// clock taken from the stream's own timing.
#pragma once

#include <string>

// Connects to the server the environment names (never starting one) and
// starts a stream at `rate` named `name`; false with the reason when no
// server answers or it refuses the stream.
bool openPulsePlayback(int rate, const std::string& name, std::string& error);
bool pulsePlaybackOpen();
void closePulsePlayback();
// Lets what was handed over play to the end, then plays at another rate.
bool reopenPulsePlayback(int rate, std::string& error);
// Corks or uncorks the stream: the server stops at once, the clock with it.
void pausePulsePlayback(bool paused);
// Drops what the ring holds and the server has not played yet: the frame
// written next plays next. Only the producer may call it.
void dropPulseQueue();
// The stream's name in the server's mixer, changed while it plays.
void renamePulseStream(const std::string& name);
// The sink the stream plays to, as the server names it.
std::string pulseSinkName();
