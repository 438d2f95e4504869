// tumbra-player: plays music and hosts the visualiser.
//
// One task waits on its public port and Ctrl-C (SIGINT, SIGTERM and SIGHUP
// arrive as Ctrl-C), for no longer than until the next block is due (see
// pacing.h); then it publishes the block being heard. The decoding thread
// keeps the ring filled, and the sound device's callback plays it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/main/workbench.h"
#include "player/audio_device.h"
#include "player/lag_meter.h"
#include "player/pacing.h"
#include "player/playback.h"
#include "player/player_options.h"
#include "player/plugin_host.h"
#include "player/sources.h"
#include "player/status_line.h"

namespace {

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
    std::thread producer;
    if (playerOptions.source != SourceKind::capture) producer = std::thread(produceFrames);
    startLagMeter(playerOptions.measureLagSeconds);

    ULONG portMask = pluginPortMask();
    for (;;) {
        ULONG got = waitForPacing(portMask | SIGBREAKF_CTRL_C);
        if (got & SIGBREAKF_CTRL_C) break;
        if (got & portMask) servePluginPort();
        int64_t now = monotonicNs();
        if (publishDue(now)) {
            uint64_t heard = heardFrame(now);
            publishBlock(heard);
            if (statusDue(now)) showStatus(heard, lastBlockPeak(), pluginConnected());
            if (finished(heard)) break;
        }
    }

    stopPlayback();
    if (producer.joinable()) producer.join();
    stopLagMeter();
    closeAudioDevice();
    closePluginPort();
    endStatus();
    reportLag();
    if (!producedAnything()) {
        playerMessage("tumbra-player: nothing could be played");
        return 1;
    }
    return 0;
}
