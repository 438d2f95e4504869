// tumbra-player: plays music and hosts the visualiser.
//
// One task waits on three signals: its public port, a 5 ms tick from the
// pacing thread, and Ctrl-C (SIGINT, SIGTERM and SIGHUP arrive as Ctrl-C).
// Each tick publishes the block being heard; the decoding thread keeps the
// ring filled, and the sound device's callback plays it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/main/workbench.h"
#include "player/audio_device.h"
#include "player/lag_meter.h"
#include "player/playback.h"
#include "player/player_options.h"
#include "player/plugin_host.h"
#include "player/sources.h"
#include "player/status_line.h"

namespace {

constexpr auto tickInterval = std::chrono::milliseconds(5);
constexpr int ticksPerStatus = 40;

void pace(Task* mainTask, ULONG tickMask) {
    auto next = std::chrono::steady_clock::now();
    while (!playback.stopping) {
        next += tickInterval;
        std::this_thread::sleep_until(next);
        Signal(mainTask, tickMask);
    }
}

bool openSound() {
    std::string error;
    switch (playerOptions.source) {
    case SourceKind::capture:
        if (openCaptureDevice(playerOptions.captureDevice, error)) return true;
        playerMessage("tumbra-player: cannot capture from %s: %s",
                      playerOptions.captureDevice.empty() ? "the default output"
                                                          : playerOptions.captureDevice.c_str(),
                      error.c_str());
        return false;
    default:
        if (playerOptions.noAudio) {
            restartClock(44100);
            return true;
        }
        if (openPlaybackDevice(44100, error)) return true;
        playerMessage("tumbra-player: no sound device: %s\n"
                      "Run with --no-audio to play without sound.", error.c_str());
        return false;
    }
}

bool finished(uint64_t heard) {
    if (lagMeasurementDone()) return true;
    return playback.producerDone && heard >= playback.written.load();
}

}  // namespace

int programMain(int argc, char** argv) {
    if (argc < 1) return 0;   // no desktop form
    if (int r = parsePlayerOptions(argc, argv); r != 0) return r == 1 ? 0 : 2;
    if (playerOptions.listDevices) {
        listCaptureDevices();
        return 0;
    }
    if (!openPluginPort()) return 1;
    if (!openSound()) {
        closePluginPort();
        return 1;
    }
    BYTE tickSignal = AllocSignal(-1);
    if (tickSignal == -1) {
        playerMessage("tumbra-player: no free signal");
        closeAudioDevice();
        closePluginPort();
        return 1;
    }
    ULONG tickMask = 1u << tickSignal;
    std::thread producer;
    if (playerOptions.source != SourceKind::capture) producer = std::thread(produceFrames);
    std::thread pacer(pace, FindTask(nullptr), tickMask);
    startLagMeter(playerOptions.measureLagSeconds);

    ULONG portMask = pluginPortMask();
    for (int tick = 0;; ) {
        ULONG got = Wait(portMask | tickMask | SIGBREAKF_CTRL_C);
        if (got & SIGBREAKF_CTRL_C) break;
        if (got & portMask) servePluginPort();
        if (got & tickMask) {
            uint64_t heard = heardFrame(monotonicNs());
            publishBlock(heard);
            if (++tick % ticksPerStatus == 0) showStatus(heard, lastBlockPeak(), pluginConnected());
            if (finished(heard)) break;
        }
    }

    playback.stopping = true;
    pacer.join();
    if (producer.joinable()) producer.join();
    stopLagMeter();
    closeAudioDevice();
    closePluginPort();
    FreeSignal(tickSignal);
    endStatus();
    reportLag();
    if (!producedAnything()) {
        playerMessage("tumbra-player: nothing could be played");
        return 1;
    }
    return 0;
}
