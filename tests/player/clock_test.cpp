// The listening clock driven the way SDL's callback drives it: one anchor a
// buffer, the buffer handed over before starting to play. It must reach the
// last frame after the device ran dry (or the player would never end), and
// stand there rather than run on into frames never played.
#include <gtest/gtest.h>

#include "player/playback.h"

namespace {

constexpr int64_t bufferNs = 512LL * 1000000000 / 44100;  // one 512-frame buffer

TEST(ListeningClock, ReachesTheLastFrameAfterTheDeviceRanDryAndStandsThere) {
    {
        std::lock_guard<std::mutex> lock(playback.clockLock);
        playback.rate = 44100;
    }
    const int buffers = 20;
    const uint64_t last = uint64_t(buffers) * blockFrames;
    uint64_t previous = 0, consumed = 0;
    anchorClock(0, 0, 0);
    int64_t endNs = 0;  // when the clock first says the last frame is heard
    for (int i = 0; i < buffers + 30; ++i) {
        const uint64_t c = consumed;
        consumed += i < buffers ? blockFrames : 0;
        const int64_t at = (i + 1) * bufferNs;
        anchorClock(at, previous, c);
        previous = c;
        for (int64_t t = at; t < at + bufferNs; t += 100000) {
            const uint64_t h = heardFrame(t);
            ASSERT_LE(h, last);
            if (h == last && endNs == 0) endNs = t;
        }
    }
    ASSERT_GT(endNs, 0);
    // The last buffer starts playing one buffer after it was handed over.
    EXPECT_NEAR(double(endNs), double((buffers + 2) * bufferNs), 200000.0);
    EXPECT_EQ(heardFrame(100 * bufferNs), last);
}

}  // namespace
