// The decoding thread of the player: files through the shared decoder (front
// to back, to where they stop decoding), raw PCM from standard input, or the
// demo track.
#include "player/sources.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/audio_device.h"
#include "player/demo_track.h"
#include "player/playback.h"
#include "player/sound_file.h"
#include "player/player_options.h"
#include "player/status_line.h"

namespace {

constexpr int chunkFrames = 1024;
std::atomic<int> playedCount{0};   // files (or stdin chunks) that gave frames

// Waits until the ring has room for a chunk; false when the player stops.
bool waitForRoom() { return awaitRoom(chunkFrames); }

// Waits until everything written so far has been heard.
void waitUntilHeard() { awaitDrained(); }

// Plays at the file's own rate: the device (or the clock) follows it.
bool switchRate(int rate) {
    if (rate == currentRate()) return true;
    if (!playback.usesDevice) {
        waitUntilHeard();
        restartClock(rate);
        return true;
    }
    std::string error;
    if (reopenPlaybackDevice(rate, error)) return true;
    playerMessage("tumbra-player: cannot play at %d Hz: %s", rate, error.c_str());
    return false;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Any channel count to stereo: mono is duplicated, beyond two the first two
// (front left and right) are kept.
void toStereo(const int16_t* in, int channels, int frames, int16_t* out) {
    for (int i = 0; i < frames; ++i) {
        out[i * 2] = in[i * channels];
        out[i * 2 + 1] = in[i * channels + (channels > 1 ? 1 : 0)];
    }
}

// Plays a file up to where it stops decoding; a file that ends before it
// should is said on stderr with the place, and the list goes on.
void playFile(const std::string& path) {
    SoundFile sound;
    std::string reason;
    if (!openSoundFile(path, SoundSource::file, sound, reason)) {
        playerMessage("tumbra-player: %s: %s; skipped", path.c_str(), reason.c_str());
        return;
    }
    if (sound.rate < 1000 || sound.rate > 384000) {
        playerMessage("tumbra-player: %s: unsupported format (%d channels at %d Hz); skipped",
                      path.c_str(), sound.channels, sound.rate);
        closeSoundFile(sound);
        return;
    }
    if (!switchRate(sound.rate)) {
        closeSoundFile(sound);
        playback.stopping = true;
        return;
    }
    startTrack(baseName(path), sound.statedFrames > 0 ? uint64_t(sound.statedFrames) : 0, sound.rate);
    std::vector<int16_t> in(size_t(chunkFrames) * size_t(sound.channels));
    std::vector<int16_t> out(chunkFrames * 2);
    bool playedSome = false;
    while (waitForRoom()) {
        int64_t n = readSoundFile(sound, in.data(), nullptr, chunkFrames);
        if (n <= 0) break;
        toStereo(in.data(), sound.channels, int(n), out.data());
        writeFrames(out.data(), uint64_t(n));
        playedSome = true;
    }
    if (sound.ended && !sound.endReason.empty())
        playerMessage("tumbra-player: %s: ended early, at %s: %s%s", path.c_str(),
                      soundTime(sound.decodedFrames, sound.rate).c_str(), sound.endReason.c_str(),
                      playedSome ? "" : "; skipped");
    if (playedSome) ++playedCount;
    closeSoundFile(sound);
}

void playFiles() {
    do {
        int before = playedCount;
        for (const std::string& path : playerOptions.files) {
            if (playback.stopping) return;
            playFile(path);
        }
        if (playedCount == before) return;   // looping over nothing playable would spin
    } while (playerOptions.loop && !playback.stopping);
}

void playDemo() {
    startTrack("demo", 0, demoRate);
    std::vector<int16_t> out(chunkFrames * 2);
    uint64_t frame = 0;
    while (waitForRoom()) {
        synthesizeDemo(frame, out.data(), chunkFrames);
        writeFrames(out.data(), chunkFrames);
        frame += chunkFrames;
    }
}

void playStdin() {
    startTrack("standard input", 0, 44100);
    std::vector<unsigned char> bytes(chunkFrames * 4);
    std::vector<int16_t> out(chunkFrames * 2);
    size_t have = 0;
    while (waitForRoom()) {
        // Polled, so that the player can end while the pipe is quiet.
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t n = read(STDIN_FILENO, bytes.data() + have, bytes.size() - have);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (n < 0) playerMessage("tumbra-player: standard input: %s", std::strerror(errno));
            break;
        }
        have += size_t(n);
        size_t frames = have / 4;
        for (size_t i = 0; i < frames * 2; ++i)
            out[i] = int16_t(uint16_t(bytes[i * 2]) | uint16_t(bytes[i * 2 + 1]) << 8);
        writeFrames(out.data(), frames);
        std::memmove(bytes.data(), bytes.data() + frames * 4, have - frames * 4);
        have -= frames * 4;
        ++playedCount;
    }
}

}  // namespace

void produceFrames() {
    switch (playerOptions.source) {
    case SourceKind::files: playFiles(); break;
    case SourceKind::stdinPcm: playStdin(); break;
    case SourceKind::demo: playDemo(); break;
    case SourceKind::capture: break;
    }
    playback.producerDone = true;
}

bool producedAnything() {
    return playerOptions.source != SourceKind::files || playedCount > 0;
}
