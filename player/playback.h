// The player's audio pipeline between its parts: a ring of decoded stereo
// frames indexed by absolute frame number, and the clock that says which
// frame is being heard right now.
//
// One producer writes frames (the decoding thread, or the capture callback);
// the sound device's callback consumes them (or, with no device, a clock
// stands in for it); the publisher reads the block being heard. Frame
// numbers only grow, so a frame stays readable in the ring until the producer
// laps it, which it never does: it stays at most `aheadFrames` in front.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio/track_tags.h"
#include "wire/plugin_port.h"

constexpr uint64_t ringFrames = 1u << 17;            // about 3 s at 44.1 kHz
constexpr uint64_t aheadFrames = 1u << 13;           // decoded ahead of the device
constexpr int blockFrames = int(sampleBlockFrames);  // the published block is also the device's buffer
constexpr uint64_t refillFrames = aheadFrames / 2;

// An entry is made where a track starts and where a seek lands in it.
struct Track {
    uint64_t startFrame = 0;
    uint64_t lengthFrames = 0;  // 0 when unknown (stdin, capture, the demo)
    int rate = 0;
    std::string name;      // the file's own name, or what stands for the source
    std::string path;      // the file as the list gives it; empty when not a file
    TrackTags tags;        // the file's tags, the playlist's title and artist where the file has none
    bool capture = false;  // the sound of a capture device, named in `name`
    int number = 0;        // 1-based place in the list; 0: not from a list
    int total = 0;
    bool totalSoFar = false;     // the list was still growing when the track started
    uint64_t firstPosition = 0;  // the track's own frame at startFrame
    bool seek = false;           // made by a seek, not by a track starting
    bool asked = false;          // made by a jump the listener asked for
    uint64_t id = 0;             // set by startTrack, grows
};

struct ClockAnchor {
    int64_t ns;
    uint64_t frame;
    uint64_t limit;  // the clock stops here: the device has played nothing newer
};

struct Playback {
    int16_t ring[ringFrames * 2];
    std::atomic<uint64_t> written{0};   // frames the producer has stored
    std::atomic<uint64_t> consumed{0};  // frames handed to the sound device
    std::atomic<bool> stopping{false};
    std::atomic<bool> producerDone{false};
    std::atomic<bool> usesDevice{false};  // false: the clock paces playback
    std::atomic<int> gain{65536};         // applied as frames are read; 65536 is full level

    // The clock: heard(t) = frame + (t - ns) * rate, never past limit. The
    // device sets the anchor: SDL's callback each buffer, the player's own
    // pulse stream from the stream's timing each time it hands frames over
    // (the clock with no device sets one).
    std::mutex clockLock;
    ClockAnchor anchor{0, 0, 0};
    int rate = 44100;

    std::mutex trackLock;
    std::vector<Track> tracks;  // by startFrame
    uint64_t tracksMade = 0;

    // The producer blocks here while the ring is full: the device callback
    // (or, with no device, the clock's own pace) frees room.
    std::mutex roomLock;
    std::condition_variable roomFreed;
    std::atomic<uint64_t> roomWanted{0};   // frames of room a waiter needs; 0: none waits
    std::atomic<bool> interrupted{false};  // a jump is asked: waits for room end early
};

extern Playback playback;

int64_t monotonicNs();
// Frames the producer may still write before it is `aheadFrames` in front.
uint64_t playbackRoom();
// Blocks until the producer may write `frames` (at most aheadFrames) more.
// When it has to wait, it waits until at least `refillFrames` are free, so
// that it wakes a few times a second instead of once a chunk. False when
// the player stops.
bool awaitRoom(uint64_t frames);
// Blocks until every frame written so far is played: handed to the device,
// or with no device heard by the clock. False when the player stops.
bool awaitDrained();
// The device callback's part: wakes a waiting producer once its room is free.
void noteConsumed();
// Ends playback: stops the producer, also while it waits.
void stopPlayback();
// Ends the producer's current wait for room without stopping it: the
// listener asked for a jump. Waits end early until interruptionTaken().
void interruptProducer();
void interruptionTaken();
// The frame being heard at `nowNs`.
uint64_t heardFrame(int64_t nowNs);
// A new anchor. Takes clockLock.
void anchorClock(int64_t ns, uint64_t frame, uint64_t limit);
int currentRate();
// Restarts the clock at the frame being written next: used with no device
// and after the device was reopened at another rate.
void restartClock(int rate);
// Only for the clock (no device): stops it at the frame heard now, or lets
// it run on from where it stands.
void holdClock(bool hold);
// Appends frames (interleaved left/right) to the ring.
void writeFrames(const int16_t* frames, uint64_t count);
// Copies frames [first, first + count) out of the ring at the gain; frames
// not yet written read as silence.
void readFrames(uint64_t first, int16_t* out, uint64_t count);
// A new entry starting at the frame written next.
void startTrack(Track track);
// The track that frame belongs to; false before the first track.
bool trackAt(uint64_t frame, Track& out);
// The entry made last, heard or not.
bool newestTrack(Track& out);
