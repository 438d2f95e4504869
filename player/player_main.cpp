// tumbra-player: plays music and hosts the visualiser.
//
// One task waits on its public port, a key from the terminal, a command from
// the session bus (MPRIS) and Ctrl-C (SIGINT, SIGTERM and SIGHUP arrive as
// Ctrl-C), for no longer than until the next block is due (see pacing.h);
// then it publishes the block being heard. The decoding thread keeps the ring filled and carries out the
// listener's jumps, and the sound device's callback plays it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/main/workbench.h"
#include "player/audio_device.h"
#include "player/controls.h"
#include "player/lag_meter.h"
#include "player/mpris.h"
#include "player/pacing.h"
#include "player/playback.h"
#include "player/player_options.h"
#include "player/playlist.h"
#include "player/plugin_host.h"
#include "player/sources.h"
#include "player/status_line.h"
#include "player/terminal_keys.h"

namespace {

bool openSound() {
    std::string error;
    switch (playerOptions.source) {
    case SourceKind::capture:
        if (openCaptureDevice(playerOptions.captureDevice, error)) return true;
        playerMessage("tumbra-player: cannot capture from %s: %s",
                      playerOptions.captureDevice.empty() ? "the default output" : playerOptions.captureDevice.c_str(),
                      error.c_str());
        return false;
    default:
        if (!playerOptions.noAudio) {
            if (openPlaybackDevice(44100, error)) return true;
            // Playing on silently keeps the visualiser beside it moving.
            playerMessage("tumbra-player: no sound device: %s; playing silently (as with --no-audio)", error.c_str());
            closeAudioDevice();
            playback.usesDevice = false;
        }
        restartClock(44100);
        return true;
    }
}

bool finished(uint64_t heard) {
    if (lagMeasurementDone()) return true;
    return playback.producerDone && heard >= playback.written.load();
}

// Keys come from the terminal unless standard input carries the sound.
bool keysWanted() {
    if (playerOptions.source == SourceKind::stdinPcm) return false;
    return std::find(playerOptions.files.begin(), playerOptions.files.end(), "-") == playerOptions.files.end();
}

// False for quit.
bool obey(Key key) {
    switch (key) {
    case Key::pause: togglePause(); break;
    case Key::seekBack: seekBy(-seekSeconds); break;
    case Key::seekForward: seekBy(seekSeconds); break;
    case Key::seekBackLong: seekBy(-longSeekSeconds); break;
    case Key::seekForwardLong: seekBy(longSeekSeconds); break;
    case Key::seekBackShare: seekByShare(-seekShare); break;
    case Key::seekForwardShare: seekByShare(seekShare); break;
    case Key::trackStart: seekTo(0); break;
    case Key::trackEnd: stepTrack(1); break;
    case Key::volumeUp: changeVolume(1); break;
    case Key::volumeDown: changeVolume(-1); break;
    case Key::next: stepTrack(1); break;
    case Key::previous: stepTrack(-1); break;
    case Key::quit: return false;
    }
    return true;
}

// The same for what comes from the desktop; false for quit.
bool carryOut(const RemoteCommand& c) {
    switch (c.action) {
    case RemoteAction::play: setPaused(false); break;
    case RemoteAction::pause: setPaused(true); break;
    case RemoteAction::playPause: togglePause(); break;
    case RemoteAction::stop: stopPlaying(); break;
    case RemoteAction::next: stepTrack(1); break;
    case RemoteAction::previous: stepTrack(-1); break;
    case RemoteAction::seekBy: seekBy(c.amount); break;
    case RemoteAction::seekTo: seekTo(c.amount); break;
    case RemoteAction::setVolume: setVolume(int(c.amount)); break;
    case RemoteAction::quit: return false;
    }
    return true;
}

// Whatever way programMain ends, the terminal gets its modes back.
struct KeysGuard {
    ~KeysGuard() { stopKeys(); }
};

}  // namespace

int programMain(int argc, char** argv) {
    if (argc < 1) return 0;  // no desktop form
    if (int r = parsePlayerOptions(argc, argv); r != 0) return r == 1 ? 0 : 2;
    if (playerOptions.listDevices) {
        listCaptureDevices();
        return 0;
    }
    if (playerOptions.source == SourceKind::files) {
        playerOptions.files = expandPlaylist(playerOptions.files);
        if (playerOptions.files.empty()) {
            playerMessage("tumbra-player: nothing to play");
            return 1;
        }
    }
    startControls(playerOptions.volume);
    if (!openPluginPort()) return 1;
    if (!openSound()) {
        closePluginPort();
        return 1;
    }
    BYTE keySignal = AllocSignal(-1);
    if (keySignal == -1) {
        playerMessage("tumbra-player: no free signal");
        closeAudioDevice();
        closePluginPort();
        return 1;
    }
    ULONG keyMask = 1u << keySignal;
    BYTE busSignal = AllocSignal(-1);
    ULONG busMask = busSignal == -1 ? 0 : 1u << busSignal;
    KeysGuard keysGuard;
    if (keysWanted()) startKeys(FindTask(nullptr), keyMask);
    if (busMask) startMpris(FindTask(nullptr), busMask);
    std::thread producer;
    if (playerOptions.source != SourceKind::capture) producer = std::thread(produceFrames);
    startLagMeter(playerOptions.measureLagSeconds);

    ULONG portMask = pluginPortMask();
    for (;;) {
        ULONG got = waitForPacing(portMask | keyMask | busMask | SIGBREAKF_CTRL_C);
        if (got & SIGBREAKF_CTRL_C) break;
        if (got & portMask) servePluginPort();
        if (got & (keyMask | busMask)) {
            bool quit = false;
            if (got & keyMask)
                for (Key k : takeKeys()) quit = quit || !obey(k);
            if (got & busMask)
                for (const RemoteCommand& c : takeRemoteCommands()) quit = quit || !carryOut(c);
            if (quit) break;
            showStatus();
            noteMprisState();
        }
        int64_t now = monotonicNs();
        if (publishDue(now)) {
            uint64_t heard = heardFrame(now);
            publishBlock(heard, playerPaused());
            printHeard(heard);
            if (statusDue(now)) {
                showStatus();
                noteMprisState();
            }
            if (finished(heard)) break;
        }
    }

    stopMpris();
    stopPlayback();
    if (producer.joinable()) producer.join();
    stopKeys();
    stopLagMeter();
    closeAudioDevice();
    closePluginPort();
    FreeSignal(keySignal);
    if (busSignal != -1) FreeSignal(busSignal);
    printHeard(heardFrame(monotonicNs()));
    printRest();
    endStatus();
    reportLag();
    if (startRefused()) return 2;
    if (!producedAnything()) {
        playerMessage("tumbra-player: nothing could be played");
        return 1;
    }
    return 0;
}
