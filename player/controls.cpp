// Pause, volume and jumps between the main task and the decoding thread.
//
// Paused, the sound device gets no more frames (its callbacks stop) or the
// clock stands still, and the publisher offers silence. The volume is a
// gain on the frames as they are read from the ring, so that both the
// device and the visualiser get what is heard; its steps follow a cubic
// curve, which sounds even to the ear.
#include "player/controls.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "player/audio_device.h"
#include "player/player_options.h"
#include "player/playlist.h"

namespace {

enum class JumpState { none, asked, working };

std::mutex jumpLock;
JumpState jumpState = JumpState::none;
Jump jump;

std::mutex transportLock;  // pause and seek holds against clock and device restarts
std::atomic<bool> paused{false};
bool seeking = false;
std::atomic<int> volume{100};

bool adjustable() { return playerOptions.source == SourceKind::files || playerOptions.source == SourceKind::demo; }

void setGain(int percent) {
    const double g = std::pow(percent / 100.0, 3.0);
    playback.gain.store(int(std::lround(g * 65536.0)));
}

// Needs transportLock.
void applyPause() {
    if (playerOptions.source == SourceKind::capture) return;
    if (playback.usesDevice) pauseAudioDevice(paused);
    else holdClock(paused || seeking);
}

// Where the next key starts from; needs jumpLock.
bool basePlace(Jump& base) {
    if (jumpState != JumpState::none) {
        base = jump;
        return true;
    }
    Track t;
    uint64_t position;
    if (!listenerPlace(t, position)) return false;
    base = {t.number - 1, position, t.rate, t.lengthFrames};
    return true;
}

void ask(const Jump& j) {
    jump = j;
    jumpState = JumpState::asked;
    interruptProducer();  // the decoder may be waiting for room
}

}  // namespace

void startControls(int volumePercent) {
    volume = adjustable() ? std::clamp(volumePercent, 0, 100) : 100;
    setGain(volume);
}

bool listenerPlace(Track& track, uint64_t& position) {
    const uint64_t heard = heardFrame(monotonicNs());
    Track newest;
    if (newestTrack(newest) && newest.asked && newest.startFrame > heard) {
        track = newest;
        position = newest.firstPosition;
        return true;
    }
    if (!trackAt(heard, track)) return false;
    position = track.firstPosition + (heard - track.startFrame);
    if (track.lengthFrames) position = std::min(position, track.lengthFrames);
    return true;
}

bool playerPaused() { return paused; }

void togglePause() {
    std::lock_guard<std::mutex> lock(transportLock);
    paused = !paused;
    applyPause();
}

int playerVolume() { return volume; }

void changeVolume(int steps) {
    if (!adjustable()) return;
    volume = std::clamp(volume + steps * volumeStep, 0, 100);
    setGain(volume);
}

void seekBy(double seconds) {
    if (!adjustable()) return;
    std::lock_guard<std::mutex> lock(jumpLock);
    Jump base;
    if (!basePlace(base)) return;
    const int64_t delta = std::llround(seconds * base.rate);
    Jump to = base;
    to.position = uint64_t(std::max<int64_t>(0, int64_t(base.position) + delta));
    if (base.lengthFrames && to.position >= base.lengthFrames) {
        // Past the end: what follows it.
        if (base.index < 0) return;
        to = {base.index + 1, 0, base.rate, 0};
    }
    if (to.index == base.index && to.position == base.position && jumpState == JumpState::none) return;
    ask(to);
}

void stepTrack(int step) {
    if (playerOptions.source != SourceKind::files) return;
    std::lock_guard<std::mutex> lock(jumpLock);
    Jump base;
    if (!basePlace(base) || base.index < 0) return;
    const int total = int(playlistSize());
    ask({std::clamp(base.index + step, 0, total), 0, base.rate, 0});
}

bool jumpAsked() {
    std::lock_guard<std::mutex> lock(jumpLock);
    return jumpState == JumpState::asked;
}

bool takeJump(Jump& j) {
    std::lock_guard<std::mutex> lock(jumpLock);
    if (jumpState != JumpState::asked) return false;
    j = jump;
    jumpState = JumpState::working;
    interruptionTaken();
    return true;
}

void jumpCarriedOut() {
    std::lock_guard<std::mutex> lock(jumpLock);
    if (jumpState == JumpState::working) jumpState = JumpState::none;
}

void holdForSeek(bool hold) {
    std::lock_guard<std::mutex> lock(transportLock);
    seeking = hold;
    if (!playback.usesDevice) holdClock(paused || seeking);
}

void reapplyPause() {
    std::lock_guard<std::mutex> lock(transportLock);
    applyPause();
}
