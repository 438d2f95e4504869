// The decoding thread of the player: files through the shared decoder (front
// to back, to where they stop decoding), raw PCM from standard input, or the
// demo track; it carries out the listener's jumps (next, previous, seek).
// Files come from the list as the walk of the folders makes it: where the
// thread gets ahead of the walk it waits for the next entry, still taking
// the listener's jumps and the stop.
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
#include "player/controls.h"
#include "audio/demo_track.h"
#include "player/playback.h"
#include "audio/sound_file.h"
#include "player/player_options.h"
#include "audio/playlist.h"
#include "player/status_line.h"
#include "text/shown_text.h"

namespace {

constexpr int chunkFrames = 1024;
std::atomic<int> playedCount{0};  // files (or stdin chunks) that gave frames

// Waits until the ring has room for a chunk; false when the player stops or
// the listener asks for a jump.
bool waitForRoom() { return awaitRoom(chunkFrames) && !jumpAsked(); }

// Waits until everything written so far has been heard, or a jump is asked.
void waitUntilHeard() { awaitDrained(); }

// From here on the clock paces playback, silently.
void fallBackToClock(int rate, const std::string& error) {
    playerMessage("tumbra-player: cannot play at %d Hz: %s; going on without sound", rate,
                  text::terminalText(error).c_str());
    closeAudioDevice();
    playback.usesDevice = false;
    restartClock(rate);
    reapplyPause();
}

// Plays at the file's own rate: the device (or the clock) follows it. The
// device is opened again for the first track as well, while nothing has
// been played, so that the sound server shows that track's name.
void switchRate(int rate) {
    const bool renamed = streamNameStale() && playback.written.load() == 0;
    if (rate == currentRate() && !renamed) return;
    if (!playback.usesDevice) {
        waitUntilHeard();
        restartClock(rate);
        reapplyPause();
        return;
    }
    std::string error;
    if (reopenPlaybackDevice(rate, error)) reapplyPause();
    else fallBackToClock(rate, error);
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops what is queued and not yet heard; the clock (with no device) stands
// until the frames of the new place follow.
void dropForJump() {
    holdForSeek(true);
    dropQueuedFrames();
    dropUnheard(playback.written.load());
}

// Moves `sound` to `target`: exactly where the samples allow it, otherwise
// by decoding forward (from the start, after opening the file again, to go
// back), never by a codec's own seek. False when the file cannot be opened
// again; a file that ends on the way is at its end.
bool moveTo(SoundFile& sound, const std::string& path, uint64_t target) {
    if (uint64_t(sound.decodedFrames) == target) return true;
    if (seekSoundFile(sound, int64_t(target))) return true;
    if (uint64_t(sound.decodedFrames) > target) {
        if (sound.fd < 0) return true;  // standard input cannot go back
        std::string reason;
        if (!openSoundFile(path, SoundSource::file, sound, reason)) {
            playerMessageWhenHeard("tumbra-player: %s: %s; skipped", text::shownName(path).c_str(), reason.c_str());
            return false;
        }
    }
    std::vector<int16_t> discard(size_t(chunkFrames) * 16 * size_t(sound.channels));
    while (uint64_t(sound.decodedFrames) < target && !playback.stopping && !jumpAsked()) {
        int64_t want = std::min<int64_t>(chunkFrames * 16, int64_t(target) - sound.decodedFrames);
        if (readSoundFile(sound, discard.data(), nullptr, want) <= 0) break;
    }
    return true;
}

enum class Outcome { played, failed, jumped };

// Plays list entry `index` from `from` up to where it stops decoding; a file
// that ends before it should is said on stderr with the place. A jump to
// another place in the same file is carried out here; one to another track
// ends the file with `next` set to it.
Outcome playFile(int index, const ListItem& item, uint64_t from, bool asked, Jump& next) {
    const std::string& path = item.path;
    SoundFile sound;
    std::string reason;
    auto skip = [&](Outcome o) {
        if (asked) jumpCarriedOut();
        holdForSeek(false);
        return o;
    };
    if (!openSoundFile(path, SoundSource::file, sound, reason)) {
        playerMessageWhenHeard("tumbra-player: %s: %s; skipped", text::shownName(path).c_str(), reason.c_str());
        return skip(Outcome::failed);
    }
    if (!soundRateSupported(sound.fileRate)) {
        playerMessageWhenHeard("tumbra-player: %s: unsupported format (%d channels at %d Hz); skipped",
                               text::shownName(path).c_str(), sound.channels, sound.fileRate);
        closeSoundFile(sound);
        return skip(Outcome::failed);
    }
    const TrackTags tags = withPlaylistTitle(sound.tags, item.title, item.artist);
    nameStream(tags.title.empty() ? baseName(path) : artistAndTitle(tags));
    switchRate(sound.rate);
    Track track;
    track.lengthFrames = sound.statedFrames > 0 ? uint64_t(sound.statedFrames) : 0;
    if (!startPlace(path, sound.rate, track.lengthFrames, asked, from)) {
        closeSoundFile(sound);
        return skip(Outcome::failed);
    }
    track.rate = sound.rate;
    track.name = baseName(path);
    track.path = path;
    track.tags = tags;
    track.number = index + 1;
    track.total = int(playlistSize());
    track.totalSoFar = !playlistComplete(0);
    track.firstPosition = from;
    track.asked = asked;
    startTrack(track);
    announceTrack(track);
    if (asked) jumpCarriedOut();
    bool opened = moveTo(sound, path, from);
    holdForSeek(false);
    if (!opened) return Outcome::failed;

    std::vector<int16_t> in(size_t(chunkFrames) * size_t(sound.channels));
    std::vector<int16_t> out(chunkFrames * 2);
    bool playedSome = false;
    for (;;) {
        if (!waitForRoom()) {
            Jump j;
            if (playback.stopping || !takeJump(j)) break;
            dropForJump();
            if (j.index != index) {
                next = j;
                closeSoundFile(sound);
                if (playedSome) ++playedCount;
                return Outcome::jumped;
            }
            Track at = track;
            at.firstPosition = j.position;
            at.seek = true;
            at.asked = true;
            startTrack(at);
            jumpCarriedOut();
            opened = moveTo(sound, path, j.position);
            holdForSeek(false);
            if (!opened) break;
            continue;
        }
        int64_t n = readSoundFile(sound, in.data(), nullptr, chunkFrames);
        if (n <= 0) break;
        mixToStereo(sound.stereo, in.data(), n, out.data());
        writeFrames(out.data(), uint64_t(n));
        playedSome = true;
    }
    if (sound.ended && !sound.endReason.empty())
        playerMessageWhenHeard("tumbra-player: %s: ended early, at %s: %s%s", text::shownName(path).c_str(),
                               soundEndTime(sound).c_str(), sound.endReason.c_str(), playedSome ? "" : "; skipped");
    if (playedSome) ++playedCount;
    closeSoundFile(sound);
    return playedSome ? Outcome::played : Outcome::failed;
}

// Entry `index` of the list, waiting while the walk goes on; notYet only
// when the player stops or the listener asks for a jump first.
ListEntry entryAt(int index, ListItem& item) {
    if (index < 0) return ListEntry::none;
    for (;;) {
        const ListEntry e = playlistEntry(size_t(index), item, 50);
        if (e != ListEntry::notYet || playback.stopping || jumpAsked()) return e;
    }
}

// A shuffle needs the whole list; any other order starts at once, though a
// list that is made quickly is whole before its first track, so that the
// track's total is known from the start.
bool awaitList() {
    for (int waited = 0; !playback.stopping; waited += 50) {
        if (playlistComplete(50)) return true;
        if (!playerOptions.shuffle && waited >= 250) return true;
    }
    return false;
}

// The list from its first entry to its end, following the listener's
// jumps; then, with --loop, again. After the last track the thread stays
// until it has been heard, so that a key can still go back.
void playFiles() {
    if (!awaitList()) return;
    if (playerOptions.shuffle) shufflePlaylist();
    int index = 0, direction = 1, playedBefore = 0;
    uint64_t from = 0;
    bool asked = false;
    while (!playback.stopping) {
        ListItem item;
        const ListEntry entry = entryAt(index, item);
        if (entry == ListEntry::none && asked) {
            // A jump past the last track ends the list.
            jumpCarriedOut();
            holdForSeek(false);
            break;
        }
        if (entry == ListEntry::none && playerOptions.loop && playedCount > playedBefore) {
            playedBefore = playedCount;
            index = 0;
            continue;
        }
        if (entry != ListEntry::ready) {
            // The end of the list: wait until it has been heard, unless the
            // listener goes back. Short of it (the walk goes on) the jump
            // asked is taken at once.
            if (entry == ListEntry::none) waitUntilHeard();
            Jump j;
            if (playback.stopping || !takeJump(j)) {
                if (entry == ListEntry::none && !jumpAsked()) break;
                continue;
            }
            dropForJump();
            index = j.index;
            from = j.position;
            asked = true;
            direction = 1;
            continue;
        }
        Jump next;
        Outcome o = playFile(index, item, from, asked, next);
        from = 0;
        asked = false;
        if (o == Outcome::jumped) {
            direction = next.index < index ? -1 : 1;
            index = next.index;
            from = next.position;
            asked = true;
        } else if (o == Outcome::failed) {
            // Going back past a file that cannot be played goes on back.
            index += direction;
            if (index < 0) index = 0, direction = 1;
        } else {
            index += 1;
            direction = 1;
        }
    }
}

void playDemo() {
    Track track;
    track.rate = demoRate;
    track.name = "demo track";
    uint64_t frame = 0;
    startPlace(track.name, demoRate, 0, false, frame);
    track.firstPosition = frame;
    startTrack(track);
    announceTrack(track);
    std::vector<int16_t> out(chunkFrames * 2);
    for (;;) {
        if (!waitForRoom()) {
            Jump j;
            if (playback.stopping || !takeJump(j)) break;
            dropForJump();
            frame = j.position;
            Track at = track;
            at.firstPosition = frame;
            at.seek = at.asked = true;
            startTrack(at);
            jumpCarriedOut();
            holdForSeek(false);
            continue;
        }
        synthesizeDemo(frame, out.data(), chunkFrames);
        writeFrames(out.data(), chunkFrames);
        frame += chunkFrames;
    }
}

void playStdin() {
    Track track;
    track.name = "standard input";
    track.rate = 44100;  // what --stdin reads, so that the time read counts on
    startTrack(track);
    announceTrack(track);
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

void startCaptureTrack(const std::string& source) {
    Track track;
    track.name = source;
    track.capture = true;
    track.rate = 44100;
    startTrack(track);
    announceTrack(track);
}

bool producedAnything() { return playerOptions.source != SourceKind::files || playedCount > 0; }
