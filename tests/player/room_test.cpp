// The producer's waits on the ring: woken by the device callback once there
// is room (and only then), by the clock's pace with no device, and released
// when playback stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "player/playback.h"

namespace {

using namespace std::chrono_literals;

// Fills the ring to `aheadFrames` in front of what was consumed.
void fillAhead() {
    static int16_t silence[aheadFrames * 2];
    uint64_t room = playbackRoom();
    writeFrames(silence, room);
    ASSERT_EQ(playbackRoom(), 0u);
}

TEST(RingRoom, TheCallbackWakesTheProducerOnceHalfTheWindowIsFree) {
    playback.usesDevice = true;
    fillAhead();
    auto waiting = std::async(std::launch::async, [] {
        bool ok = awaitRoom(1024);
        return std::make_pair(ok, playbackRoom());
    });
    // Nothing is consumed before the producer waits: one that starts late
    // would find the room already there and rightly not wait at all.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; playback.roomWanted.load() == 0;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the producer never waited";
        ASSERT_EQ(waiting.wait_for(1ms), std::future_status::timeout) << "woke with no room freed";
    }
    // The device takes a buffer at a time, as SDL's callback does.
    while (playbackRoom() < refillFrames) {
        ASSERT_EQ(waiting.wait_for(2ms), std::future_status::timeout) << "woke with too little room";
        playback.consumed += blockFrames;
        noteConsumed();
    }
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto [ok, room] = waiting.get();
    EXPECT_TRUE(ok);
    EXPECT_GE(room, refillFrames);
    // With room to spare it does not wait at all.
    EXPECT_TRUE(awaitRoom(1024));
}

TEST(RingRoom, WithNoDeviceTheWaitEndsWhenTheClockHasPlayedEverything) {
    playback.usesDevice = false;
    restartClock(44100);
    static int16_t silence[4410 * 2];
    writeFrames(silence, 4410);  // 100 ms
    ASSERT_TRUE(awaitDrained());
    EXPECT_GE(heardFrame(monotonicNs()), playback.written.load());
}

TEST(RingRoom, StoppingReleasesAWaitingProducer) {
    playback.usesDevice = true;
    fillAhead();
    auto waiting = std::async(std::launch::async, [] { return awaitRoom(1024); });
    ASSERT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
    stopPlayback();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(awaitRoom(1));
    playback.stopping = false;
}

}  // namespace
