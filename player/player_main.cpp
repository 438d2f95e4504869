// tumbra-player: plays music and hosts the visualiser.
//
// One task waits on its public port, a key from the terminal, a command from
// the session bus (MPRIS) and Ctrl-C (SIGINT, SIGTERM and SIGHUP arrive as
// Ctrl-C), for no longer than until the next block is due (see pacing.h);
// then it publishes the block being heard. From the start it is this wait
// that a stop reaches: the walk of the folders and playlists feeds the list
// on a thread of its own, the decoding thread keeps the ring filled from
// that list and carries out the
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
#include "audio/playlist.h"
#include "player/capture_source.h"
#include "player/plugin_host.h"
#include "player/sources.h"
#include "player/status_line.h"
#include "player/terminal_keys.h"
#include "text/shown_text.h"

namespace {

bool openSound() {
    std::string error;
    switch (playerOptions.source) {
    case SourceKind::capture:
        nameStream("Tumbra visualiser");
        if (openCaptureDevice(playerOptions.captureDevice, error)) {
            std::string source = pulseCaptureSource();
            if (source.empty()) source = audioDeviceName();
            startCaptureTrack(source);
            return true;
        }
        playerMessage("tumbra-player: cannot capture from %s: %s",
                      playerOptions.captureDevice.empty() ? "the default output"
                                                          : text::shownName(playerOptions.captureDevice).c_str(),
                      error.c_str());
        return false;
    default:
        if (playerOptions.source == SourceKind::demo) nameStream("demo track");
        if (playerOptions.source == SourceKind::stdinPcm) nameStream("standard input");
        if (!playerOptions.noAudio) {
            if (openPlaybackDevice(44100, error)) return true;
            // Playing on silently keeps the visualiser beside it moving.
            playerMessage("tumbra-player: no sound device: %s; playing silently (as with --no-audio)",
                          text::terminalText(error).c_str());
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

// and the walk of the folders and playlists ends.
struct WalkGuard {
    ~WalkGuard() { stopPlaylist(); }
};

}  // namespace

int programMain(int argc, char** argv) {
    if (argc < 1) return 0;  // no desktop form
    if (int r = parsePlayerOptions(argc, argv); r != 0) return r == 1 ? 0 : 2;
    if (playerOptions.listDevices) {
        listCaptureDevices();
        return 0;
    }
    nameApplication();
    // The walk feeds the list while the player plays; a stop ends it
    // wherever it is.
    WalkGuard walkGuard;
    if (playerOptions.source == SourceKind::files) startPlaylist(playerOptions.files);
    startControls(playerOptions.volume);
    // A capture is open before the port is offered, so that a port that
    // answers is a player that hears something: whoever waits for the port
    // (tumbra-follow) never meets a capture that is about to fail.
    const bool soundFirst = playerOptions.source == SourceKind::capture;
    if (soundFirst && !openSound()) return 1;
    if (!openPluginPort()) {
        if (soundFirst) closeAudioDevice();
        return 1;
    }
    if (!soundFirst && !openSound()) {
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
    bool stopped = false;  // by Ctrl-C or q, not by the end of the list
    for (;;) {
        ULONG got = waitForPacing(portMask | keyMask | busMask | SIGBREAKF_CTRL_C);
        if (got & SIGBREAKF_CTRL_C) {
            stopped = true;
            break;
        }
        if (got & portMask) servePluginPort();
        if (got & (keyMask | busMask)) {
            bool quit = false;
            if (got & keyMask)
                for (Key k : takeKeys()) quit = quit || !obey(k);
            if (got & busMask)
                for (const RemoteCommand& c : takeRemoteCommands()) quit = quit || !carryOut(c);
            if (quit) {
                stopped = true;
                break;
            }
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
    stopPlaylist();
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
    // A stop while the walk had found nothing yet is no failure.
    if (playerOptions.source == SourceKind::files && playlistSize() == 0) {
        if (stopped) return 0;
        playerMessage("tumbra-player: nothing to play");
        return 1;
    }
    // Nor is a stop before the first file's sound reached the device (the
    // sound server can take a second to start a stream): the files named as
    // failing, if any, have been said.
    if (!producedAnything() && !stopped) {
        playerMessage("tumbra-player: nothing could be played");
        return 1;
    }
    return 0;
}
