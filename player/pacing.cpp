// The player's publishing pace, on the main task's own timed wait: no
// thread of its own, one wake-up for each block it publishes.
//
// The wait counts whole milliseconds; it is cut at the millisecond below the
// due time and a block that is due within a millisecond is published at
// once, so that the blocks come on time on average and nothing spins.
#include "player/pacing.h"

#include <algorithm>

#include "player/playback.h"
#include "player/player_options.h"
#include "player/plugin_host.h"

namespace {

constexpr int64_t msNs = 1000000;
constexpr int64_t readIntervalNs = 5 * msNs;    // something reads the block
constexpr int64_t idleIntervalNs = 200 * msNs;  // only the status line does
constexpr int64_t statusIntervalNs = 200 * msNs;

int64_t lastPublishNs = INT64_MIN / 2;
int64_t lastStatusNs = INT64_MIN / 2;
// The pace's next block, on a grid of its interval so that blocks published
// a little early or late do not move the ones after them.
int64_t gridNs = 0;
int64_t gridIntervalNs = idleIntervalNs;

int64_t publishInterval() {
    bool read = pluginConnected() || playerOptions.measureLagSeconds > 0;
    return read ? readIntervalNs : idleIntervalNs;
}

// The pace's next block; a reader that just came gets one at once.
int64_t regularDueNs() {
    int64_t interval = publishInterval();
    if (interval != gridIntervalNs) {
        gridNs = std::min(gridNs, lastPublishNs + interval);
        gridIntervalNs = interval;
    }
    return gridNs;
}

// The pace's next block, or sooner the moment the last frame written is
// heard, though never sooner than the fast pace would.
int64_t nextDueNs(int64_t nowNs) {
    int64_t due = regularDueNs();
    if (playback.producerDone) {
        uint64_t written = playback.written.load();
        uint64_t heard = heardFrame(nowNs);
        int rate = std::max(currentRate(), 1);
        int64_t left = written > heard ? int64_t(written - heard) : 0;
        // A millisecond late, so that a wake-up cut early still finds the end.
        int64_t end = nowNs + left * 1000000000 / rate + msNs;
        due = std::min(due, std::max(end, lastPublishNs + readIntervalNs));
    }
    return due;
}

}  // namespace

ULONG waitForPacing(ULONG signals) {
    int64_t now = monotonicNs();
    int64_t left = nextDueNs(now) - now;
    ULONG ms = left <= msNs ? 0 : ULONG(std::min<int64_t>(left / msNs, 60000));
    return TimedWait(signals, ms);
}

bool publishDue(int64_t nowNs) {
    if (nowNs + msNs < nextDueNs(nowNs)) return false;
    lastPublishNs = nowNs;
    if (nowNs + msNs >= gridNs) {
        gridNs += gridIntervalNs;
        // More than a block behind (a stall, the first block): a new grid.
        if (gridNs <= nowNs + msNs) gridNs = nowNs + gridIntervalNs;
    }
    return true;
}

bool statusDue(int64_t nowNs) {
    if (nowNs + msNs < lastStatusNs + statusIntervalNs) return false;
    lastStatusNs = nowNs;
    return true;
}
