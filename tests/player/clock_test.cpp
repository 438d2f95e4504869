// The listening clock with a sound server delay, driven the way the SDL
// callback drives it: one anchor a buffer, the buffer handed over before
// starting to play. The clock must still reach the last frame a delay after
// the device ran dry (or the player would never end), and a server that
// plays sooner than the model must not be held at the previous buffer.
#include <gtest/gtest.h>

#include "player/playback.h"

namespace {

constexpr int64_t bufferNs = 512LL * 1000000000 / 44100;  // one 512-frame buffer

// Callbacks one buffer apart for `buffers` buffers of frames, then
// `silentBuffers` with nothing left to take.
void feed(int buffers, int silentBuffers) {
    uint64_t previous = 0, consumed = 0;
    anchorClock(0, 0, 0, 0, true);
    for (int i = 0; i < buffers + silentBuffers; ++i) {
        uint64_t c = consumed;
        uint64_t take = i < buffers ? blockFrames : 0;
        consumed += take;
        anchorClock((i + 1) * bufferNs, previous, c, c + take);
        previous = c;
    }
}

TEST(ListeningClock, AServerThatPlaysSoonerRunsIntoTheBufferJustHandedOver) {
    {
        std::lock_guard<std::mutex> lock(playback.clockLock);
        playback.rate = 44100;
    }
    feed(20, 0);  // the newest anchor: frame 18 buffers in at 20 buffers' time
    const int64_t sooner = 5000000;
    setServerDelay(-sooner);
    int64_t at = 20 * bufferNs + bufferNs * 9 / 10;
    double expected = 18.0 * blockFrames + double(at - 20 * bufferNs + sooner) * 44100 / 1e9;
    EXPECT_GT(expected, 19.0 * blockFrames);
    EXPECT_NEAR(double(heardFrame(at)), expected, 2.0);
    setServerDelay(0);
}

TEST(ListeningClock, ReachesTheLastFrameAServerDelayAfterTheDeviceRanDry) {
    const int buffers = 20;
    const uint64_t last = uint64_t(buffers) * blockFrames;
    const int64_t delayNs = 50000000;  // longer than a buffer: older anchors are needed
    feed(buffers, 30);
    setServerDelay(0);
    int64_t endNs = 0;  // when the model plays the last frame
    for (int64_t t = 0; t < 60 * bufferNs; t += 100000)
        if (heardFrame(t) >= last) {
            endNs = t;
            break;
        }
    ASSERT_GT(endNs, 0);
    setServerDelay(delayNs);
    EXPECT_LT(heardFrame(endNs + delayNs - 2000000), last);
    EXPECT_EQ(heardFrame(endNs + delayNs + 200000), last);
    EXPECT_EQ(heardFrame(50 * bufferNs + delayNs), last);
    setServerDelay(0);
}

}  // namespace
