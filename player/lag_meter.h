// Measures the publishing lag: how far the block last published trails the
// frame being heard, sampled about once a millisecond at random moments.
#pragma once

void startLagMeter(int seconds);  // 0: no measurement
bool lagMeasurementDone();
void stopLagMeter();
// Prints the figures on stdout when a measurement ran.
void reportLag();
