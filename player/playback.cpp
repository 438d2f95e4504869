// The frame ring and the listening clock of the player.
#include "player/playback.h"

#include <algorithm>
#include <chrono>
#include <cstring>

Playback playback;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// In whole seconds and the rest, so that a clock left running for weeks
// does not overflow.
int64_t extrapolate(const ClockAnchor& a, int64_t ns) {
    int64_t d = ns - a.ns;
    return int64_t(a.frame) + d / 1000000000 * playback.rate + d % 1000000000 * playback.rate / 1000000000;
}

}  // namespace

uint64_t heardFrame(int64_t nowNs) {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    const ClockAnchor& a = playback.anchor;
    // Before the anchor the clock stands at it.
    int64_t h = std::max<int64_t>(int64_t(a.frame), extrapolate(a, nowNs));
    return std::min(uint64_t(h), a.limit);
}

void anchorClock(int64_t ns, uint64_t frame, uint64_t limit) {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    playback.anchor = {ns, frame, limit};
}

int currentRate() {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    return playback.rate;
}

uint64_t playbackRoom() {
    uint64_t w = playback.written.load(std::memory_order_relaxed);
    uint64_t reader = playback.usesDevice.load() ? playback.consumed.load() : heardFrame(monotonicNs());
    uint64_t backlog = w > reader ? w - reader : 0;
    return backlog >= aheadFrames ? 0 : aheadFrames - backlog;
}

namespace {

// A waiter checks again after this long whatever happens: a stop that came
// without stopPlayback, a device that stopped calling back.
constexpr auto longestRoomWait = std::chrono::milliseconds(250);

bool waitForRoom(uint64_t want) {
    std::unique_lock<std::mutex> lock(playback.roomLock);
    bool ok = false;
    while (!playback.stopping && !playback.interrupted) {
        // Stored before the room is read: a callback that frees room after
        // the read sees the wish and wakes this wait (the lock keeps it from
        // doing so before the wait has begun).
        playback.roomWanted.store(want);
        uint64_t room = playbackRoom();
        if (room >= want) {
            ok = true;
            break;
        }
        std::chrono::nanoseconds wait = longestRoomWait;
        if (!playback.usesDevice.load()) {
            // The clock frees room at its rate: sleep until it has.
            int rate = std::max(currentRate(), 1);
            auto frees = std::chrono::nanoseconds(int64_t(want - room) * 1000000000 / rate + 1000000);
            wait = std::min<std::chrono::nanoseconds>(wait, frees);
        }
        playback.roomFreed.wait_for(lock, wait);
    }
    playback.roomWanted.store(0);
    return ok;
}

}  // namespace

bool awaitRoom(uint64_t frames) {
    frames = std::min(frames, aheadFrames);
    if (playback.stopping) return false;
    if (playbackRoom() >= frames) return true;
    return waitForRoom(std::max(frames, refillFrames));
}

bool awaitDrained() { return waitForRoom(aheadFrames); }

void noteConsumed() {
    // Pairs with the waiter's store of roomWanted before it reads the room.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    uint64_t want = playback.roomWanted.load();
    if (want == 0 || playbackRoom() < want) return;
    std::lock_guard<std::mutex> lock(playback.roomLock);
    playback.roomFreed.notify_all();
}

void stopPlayback() {
    playback.stopping = true;
    std::lock_guard<std::mutex> lock(playback.roomLock);
    playback.roomFreed.notify_all();
}

void interruptProducer() {
    std::lock_guard<std::mutex> lock(playback.roomLock);
    playback.interrupted = true;
    playback.roomFreed.notify_all();
}

void interruptionTaken() { playback.interrupted = false; }

void restartClock(int rate) {
    {
        std::lock_guard<std::mutex> lock(playback.clockLock);
        playback.rate = rate;
    }
    anchorClock(monotonicNs(), playback.written.load(), UINT64_MAX);
}

void holdClock(bool hold) {
    const int64_t now = monotonicNs();
    const uint64_t h = heardFrame(now);
    const uint64_t limit = hold ? h : UINT64_MAX;
    anchorClock(now, h, limit);
}

void writeFrames(const int16_t* frames, uint64_t count) {
    uint64_t w = playback.written.load(std::memory_order_relaxed);
    for (uint64_t done = 0; done < count;) {
        uint64_t at = (w + done) % ringFrames;
        uint64_t n = std::min(count - done, ringFrames - at);
        std::memcpy(playback.ring + at * 2, frames + done * 2, n * 4);
        done += n;
    }
    playback.written.store(w + count, std::memory_order_release);
}

void readFrames(uint64_t first, int16_t* out, uint64_t count) {
    uint64_t w = playback.written.load(std::memory_order_acquire);
    const int64_t gain = playback.gain.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t f = first + i;
        if (f >= w || f + ringFrames < w) {
            out[i * 2] = out[i * 2 + 1] = 0;
        } else {
            out[i * 2] = int16_t(playback.ring[(f % ringFrames) * 2] * gain / 65536);
            out[i * 2 + 1] = int16_t(playback.ring[(f % ringFrames) * 2 + 1] * gain / 65536);
        }
    }
}

void startTrack(Track track) {
    std::lock_guard<std::mutex> lock(playback.trackLock);
    track.startFrame = playback.written.load();
    track.id = ++playback.tracksMade;
    // Entries past this one were dropped unheard (a jump or a seek).
    auto& tracks = playback.tracks;
    while (!tracks.empty() && tracks.back().startFrame >= track.startFrame) tracks.pop_back();
    if (tracks.size() >= 1024) tracks.erase(tracks.begin(), tracks.begin() + 512);
    tracks.push_back(std::move(track));
}

bool newestTrack(Track& out) {
    std::lock_guard<std::mutex> lock(playback.trackLock);
    if (playback.tracks.empty()) return false;
    out = playback.tracks.back();
    return true;
}

bool trackAt(uint64_t frame, Track& out) {
    std::lock_guard<std::mutex> lock(playback.trackLock);
    bool found = false;
    for (const Track& t : playback.tracks) {
        if (t.startFrame > frame) break;
        out = t;
        found = true;
    }
    return found;
}
