// The lag meter of `tumbra-player --measure-lag SECONDS`. The first half
// second is left out: the device and the decoder are still starting.
#include "player/lag_meter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "player/playback.h"
#include "player/plugin_host.h"

namespace {

// Samples on a thread of its own how far the published frame trails the heard one, and gathers
// sum, worst and count. These are plain variables, so stopLagMeter must join the thread before
// reportLag reads them. `done` is set when the loop ends, whether the time ran out or `running`
// was cleared.
std::thread meter;
std::atomic<bool> done{false};
std::atomic<bool> running{false};
int measuredSeconds = 0;
double sumMs = 0, worstMs = 0;
long samples = 0;

void measure(int seconds) {
    std::mt19937 rng(1);
    // Uneven waits of 0.5 to 1.5 ms keep the samples from falling into step with regular
    // publishing.
    std::uniform_int_distribution<int> jitter(500, 1500);
    auto start = std::chrono::steady_clock::now();
    auto from = start + std::chrono::milliseconds(500);
    auto until = from + std::chrono::seconds(seconds);
    while (running && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(jitter(rng)));
        if (std::chrono::steady_clock::now() < from) continue;
        uint64_t heard = heardFrame(monotonicNs());
        uint64_t published = publishedFrame();
        int rate = currentRate();
        // The frames are unsigned, so they are subtracted only when heard is ahead; 441 frames at
        // 44100 make 10 ms.
        double lagMs = heard > published ? double(heard - published) * 1000.0 / rate : 0.0;
        sumMs += lagMs;
        worstMs = std::max(worstMs, lagMs);
        ++samples;
    }
    done = true;
}

}  // namespace

void startLagMeter(int seconds) {
    if (seconds <= 0) return;
    measuredSeconds = seconds;
    running = true;
    meter = std::thread(measure, seconds);
}

bool lagMeasurementDone() { return done; }

void stopLagMeter() {
    running = false;
    if (meter.joinable()) meter.join();
}

void reportLag() {
    if (measuredSeconds == 0) return;
    std::printf("publishing lag over %d s: mean %.2f ms, worst %.2f ms (%ld samples)\n", measuredSeconds,
                samples ? sumMs / double(samples) : 0.0, worstMs, samples);
    std::fflush(stdout);
}
