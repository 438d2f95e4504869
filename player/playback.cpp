// The frame ring and the listening clock of the player.
#include "player/playback.h"

#include <algorithm>
#include <chrono>
#include <cstring>

Playback playback;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t heardFrame(int64_t nowNs) {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    int64_t elapsed = std::max<int64_t>(0, nowNs - playback.anchorNs);
    uint64_t h = playback.anchorFrame + uint64_t(elapsed) * uint64_t(playback.rate) / 1000000000u;
    return std::min(h, playback.heardLimit);
}

int currentRate() {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    return playback.rate;
}

uint64_t playbackRoom() {
    uint64_t w = playback.written.load(std::memory_order_relaxed);
    uint64_t reader = playback.usesDevice.load() ? playback.consumed.load()
                                                 : heardFrame(monotonicNs());
    uint64_t backlog = w > reader ? w - reader : 0;
    return backlog >= aheadFrames ? 0 : aheadFrames - backlog;
}

void restartClock(int rate) {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    uint64_t w = playback.written.load();
    playback.anchorNs = monotonicNs();
    playback.anchorFrame = w;
    playback.heardLimit = UINT64_MAX;
    playback.rate = rate;
}

void holdClock(bool hold) {
    std::lock_guard<std::mutex> lock(playback.clockLock);
    int64_t now = monotonicNs();
    int64_t elapsed = std::max<int64_t>(0, now - playback.anchorNs);
    uint64_t h = std::min(playback.anchorFrame + uint64_t(elapsed) * uint64_t(playback.rate) / 1000000000u,
                          playback.heardLimit);
    playback.anchorNs = now;
    playback.anchorFrame = h;
    playback.heardLimit = hold ? h : UINT64_MAX;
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
