// The frame timer on timer.device's E-clock unit: the interval, collecting
// a completed request without blocking, and what closing waits for and
// releases.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "display/frame_timer.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Appends the line "== text" to the trace file, so a test can tell which traced calls came after a
// given point. O_APPEND puts the mark behind whatever the file already holds. A failed ASSERT here
// only leaves this helper; the calling test runs on.
void markTrace(const std::string& text) {
    int fd = open(traceFile().c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string line = "== " + text + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
    close(fd);
}

// Returns the trace lines that follow the mark. A missing mark gives an empty list, just as a mark
// with nothing after it does, so only a comparison with a non-empty list proves that the mark was
// found.
std::vector<std::string> traceAfter(const std::string& mark) {
    std::vector<std::string> all = traceLines();
    long at = indexOf(all, "== " + mark);
    return at < 0 ? std::vector<std::string>{} : std::vector<std::string>(all.begin() + at + 1, all.end());
}

TEST(FrameTimer, AnIntervalIsTheTruncatedTwentyFifthOfTheFrequencyAndCompletesOnItsOwn) {
    ASSERT_EQ(openFrameTimer(), 1);
    EXPECT_EQ(frameTimer.timerSignalMask, 1u << frameTimer.timerPort->mp_SigBit);
    EXPECT_EQ(TimerBase, frameTimer.timerRequest->tr_node.io_Device);
    const ULONG realFrequency = frameTimer.eclockFrequency;
    // The interval is frequency / 25 in whole ticks: 709379 / 25 = 28375.16 gives 28375, and 24 /
    // 25 gives 0, a request that must still complete. Only the stored frequency is changed.
    const std::pair<ULONG, ULONG> cases[] = {{709379, 28375}, {realFrequency, realFrequency / 25}, {24, 0}};
    for (auto [frequency, ticks] : cases) {
        SCOPED_TRACE(frequency);
        frameTimer.eclockFrequency = frequency;
        armFrameTimer();
        EXPECT_EQ(frameTimer.timerRequest->tr_node.io_Command, TR_ADDREQUEST);
        EXPECT_EQ(frameTimer.timerRequest->tr_time.tv_secs, 0u);
        EXPECT_EQ(frameTimer.timerRequest->tr_time.tv_micro, ticks);
        // The reply raises the port's signal; collecting it then does not block.
        EXPECT_EQ(Wait(frameTimer.timerSignalMask), frameTimer.timerSignalMask);
        EXPECT_NE(CheckIO(&frameTimer.timerRequest->tr_node), nullptr);
        // Collects the reply before the next round arms the same request again.
        EXPECT_EQ(WaitIO(&frameTimer.timerRequest->tr_node), 0);
    }
    // frameTimer is shared with the other tests here, so the made-up frequency must not stay in
    // it.
    frameTimer.eclockFrequency = realFrequency;
    closeFrameTimer();
}

TEST(FrameTimer, TheEClockTicksAtItsStatedFrequency) {
    EClockVal before, after;
    const ULONG frequency = ReadEClock(&before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ReadEClock(&after);
    // Joining both halves into 64 bits keeps the difference right when the low word wraps between
    // the two readings.
    const uint64_t ticks = ((uint64_t(after.ev_hi) << 32) | after.ev_lo) -
                           ((uint64_t(before.ev_hi) << 32) | before.ev_lo);
    // 50 ms is 1/20 s, so a rate of 709379 must give at least 35468 ticks.
    EXPECT_GE(ticks, uint64_t(frequency) / 20);  // at least the 50 ms slept
    EXPECT_LT(ticks, uint64_t(frequency) * 5);   // and not the seconds of a wrong rate
}

TEST(FrameTimer, ClosingWaitsForTheOutstandingRequestThenClosesTheDevice) {
    ASSERT_EQ(openFrameTimer(), 1);
    armFrameTimer();
    // Marked after arming, so the calls that sent the request stay out of the comparison below.
    markTrace("armed");
    const auto start = std::chrono::steady_clock::now();
    closeFrameTimer();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The request was not aborted: closing lasted until its 1/25 s was up.
    EXPECT_GE(waited, std::chrono::milliseconds(35));
    EXPECT_EQ(traceAfter("armed"),
              (std::vector<std::string>{"WaitIO", "CloseDevice timer.device", "DeleteIORequest", "DeleteMsgPort"}));
    EXPECT_EQ(frameTimer.timerPort, nullptr);
    EXPECT_EQ(frameTimer.timerRequest, nullptr);
    EXPECT_NE(frameTimer.timerOpenError, 0);
}

TEST(FrameTimerFailures, ClosingReleasesExactlyWhatTheOpeningCreated) {
    struct Case {
        // The call made to fail in the probe process; an empty string lets the opening succeed.
        const char* faults;
        int result;
        std::vector<std::string> closing;
    };
    const Case cases[] = {
        {"", 1, {"WaitIO", "CloseDevice timer.device", "DeleteIORequest", "DeleteMsgPort"}},
        {"OpenDevice:timer.device", 0, {"WaitIO", "DeleteIORequest", "DeleteMsgPort"}},
        {"CreateIORequest", 0, {"DeleteMsgPort"}},
        {"CreateMsgPort", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        ProbeRun run = runProbe(DISPLAY_PROBE, {"timer"}, c.faults);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_NE(run.errors.find("result=" + std::to_string(c.result)), std::string::npos) << run.errors;
        long opened = indexOf(run.trace, "== opened"), closed = indexOf(run.trace, "== closed");
        ASSERT_GE(opened, 0);
        ASSERT_GT(closed, opened);
        // Only the lines strictly between the two marks count as what the first close released.
        // After a failed OpenDevice the request is still waited for and deleted, but CloseDevice
        // must not appear.
        EXPECT_EQ(std::vector<std::string>(run.trace.begin() + opened + 1, run.trace.begin() + closed), c.closing);
        // The two marks are adjacent only if the second close traced no call at all.
        EXPECT_EQ(indexOf(run.trace, "== closed again"), closed + 1) << "the second close released something";
    }
}

}  // namespace
