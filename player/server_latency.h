// The sound server's own latency, asked of the server while the player
// plays through it, applied to the listening clock as its server delay.
#pragma once

// Starts asking (a thread); does nothing more when no server answers.
void startServerLatency();
void stopServerLatency();
