// The event loop: waits for the four signals, handles window input, ticks.
#pragma once

void runFrameLoop();
