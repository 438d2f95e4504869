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
#include "audio/playlist.h"
#include "audio/sound_file.h"
#include "player/status_line.h"
#include "text/shown_text.h"

namespace {

// Turns the listener's requests into shared state that the decoding thread and the sound output
// act on. Seeks and track steps work out a Jump from the place being heard, or from a jump still
// under way, store it as asked and interrupt the producer. The decoding thread picks it up with
// takeJump and ends it with jumpCarriedOut, both under jumpLock. Pause and seek holds reach the
// device or the clock under transportLock, and the volume becomes a fixed-point gain in the
// playback state.
enum class JumpState { none, asked, working };

std::mutex jumpLock;
JumpState jumpState = JumpState::none;
Jump jump;

std::mutex transportLock;  // pause and seek holds against clock and device restarts
std::atomic<bool> paused{false};
std::atomic<bool> stopped{false};
bool seeking = false;
std::atomic<bool> startTaken{false};
std::atomic<bool> refused{false};
std::atomic<int> volume{100};

bool adjustable() { return playerOptions.source == SourceKind::files || playerOptions.source == SourceKind::demo; }

// The gain is fixed point with 65536 as unity: 100 gives 65536, 50 gives 0.125 or 8192, and 0
// gives silence.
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
    // A jump not yet finished is the base, so quick key presses add up: two steps of 10 s from 60
    // s reach 80 s even if the first is still being decoded.
    if (jumpState != JumpState::none) {
        base = jump;
        return true;
    }
    Track t;
    uint64_t position;
    if (!listenerPlace(t, position)) return false;
    // Track numbers count from 1 and list places from 0, so number 0 becomes -1, a track outside
    // the list.
    base = {t.number - 1, position, t.rate, t.lengthFrames};
    return true;
}

// Needs jumpLock. A jump not yet taken is replaced, and one being worked on goes back to asked, so
// the latest request wins.
void ask(const Jump& j) {
    jump = j;
    jumpState = JumpState::asked;
    interruptProducer();  // the decoder may be waiting for room
}

enum class SeekKind { seconds, share, place };

void seek(SeekKind kind, double amount) {
    if (!adjustable()) return;
    std::lock_guard<std::mutex> lock(jumpLock);
    Jump base;
    if (!basePlace(base)) return;
    int64_t target = 0;
    switch (kind) {
    // Signed, since a step back can pass the start: 3 s minus 10 s at 44100 is -308700, which
    // becomes 0 below.
    case SeekKind::seconds: target = int64_t(base.position) + std::llround(amount * base.rate); break;
    case SeekKind::share:
        if (!base.lengthFrames) return;
        target = int64_t(base.position) + std::llround(amount * double(base.lengthFrames));
        break;
    case SeekKind::place: target = std::llround(amount * base.rate); break;
    }
    Jump to = base;
    to.position = uint64_t(std::max<int64_t>(0, target));
    if (base.lengthFrames && to.position >= base.lengthFrames) {
        // Past the end: what follows it.
        if (base.index < 0) return;
        to = {base.index + 1, 0, base.rate, 0};
    }
    if (to.index == base.index && to.position == base.position && jumpState == JumpState::none) return;
    ask(to);
}

}  // namespace

void startControls(int volumePercent) {
    volume = adjustable() ? std::clamp(volumePercent, 0, 100) : 100;
    setGain(volume);
}

bool listenerPlace(Track& track, uint64_t& position) {
    const uint64_t heard = heardFrame(monotonicNs());
    Track newest;
    // The jump's new entry is written but not heard yet; answering with it keeps the old place
    // from showing again until its first frame sounds.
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

void togglePause() { setPaused(!paused); }

void setPaused(bool pause) {
    std::lock_guard<std::mutex> lock(transportLock);
    if (!pause) stopped = false;
    if (paused == pause) return;
    paused = pause;
    applyPause();
}

void stopPlaying() {
    if (!canPause()) return;
    setPaused(true);
    stopped = true;
    seekTo(0);
}

bool playerStopped() { return stopped; }

bool canPause() { return playerOptions.source != SourceKind::capture; }
bool canSeek() { return adjustable(); }
bool canStepTracks() { return playerOptions.source == SourceKind::files; }

int playerVolume() { return volume; }

void changeVolume(int steps) { setVolume(volume + steps * volumeStep); }

void setVolume(int percent) {
    if (!adjustable()) return;
    volume = std::clamp(percent, 0, 100);
    setGain(volume);
}

void seekBy(double seconds) { seek(SeekKind::seconds, seconds); }
void seekByShare(double share) { seek(SeekKind::share, share); }
void seekTo(double seconds) { seek(SeekKind::place, seconds); }

void stepTrack(int step) {
    if (!canStepTracks()) return;
    std::lock_guard<std::mutex> lock(jumpLock);
    Jump base;
    if (!basePlace(base) || base.index < 0) return;
    // The size itself is allowed: one past the last place means the end of the list.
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
    // Cleared under the same lock that ask() holds, so a jump asked just afterwards raises a new
    // interruption that is not wiped out here.
    interruptionTaken();
    return true;
}

void jumpCarriedOut() {
    std::lock_guard<std::mutex> lock(jumpLock);
    // A newer jump asked during the work has set the state to asked and must survive this.
    if (jumpState == JumpState::working) jumpState = JumpState::none;
}

void holdForSeek(bool hold) {
    std::lock_guard<std::mutex> lock(transportLock);
    seeking = hold;
    // Ending a seek while paused leaves the clock held, because either reason is enough.
    if (!playback.usesDevice) holdClock(paused || seeking);
}

void reapplyPause() {
    std::lock_guard<std::mutex> lock(transportLock);
    applyPause();
}

bool startPlace(const std::string& name, int rate, uint64_t lengthFrames, bool asked, uint64_t& from) {
    // The exchange comes before `asked` is tested, so a first track reached by a jump uses up the
    // start too; later tracks leave `from` untouched.
    if (playerOptions.startSeconds <= 0 || startTaken.exchange(true) || asked) return true;
    const uint64_t place = uint64_t(std::llround(playerOptions.startSeconds * rate));
    if (lengthFrames && place >= lengthFrames) {
        playerMessage("tumbra-player: --start %s is past the end of %s, which lasts %s: give a time from 0 up to that",
                      playerOptions.startText.c_str(), text::shownName(name).c_str(),
                      soundTime(int64_t(lengthFrames), rate).c_str());
        refused = true;
        stopPlayback();
        return false;
    }
    from = place;
    return true;
}

bool startRefused() { return refused; }
