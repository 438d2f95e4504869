/*
 * Runs signal allocation, waiting and timed waiting on real threads. The thread running the tests
 * is adopted as the main task before any test starts, so a Wait in a test body is the main task's,
 * while std::thread bodies act as other tasks. Tests of the event pump install fakePump, join
 * their senders and then remove it. Its counters in fake are never reset, so tests use lower
 * bounds or differences. Bits taken on the main task are freed at the end because later tests draw
 * on the same set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/exec/event_pump.h"
#include "platform/exec/exec.h"
#include "platform/exec/exec_internal.h"

namespace {
// As main() of the start-up code does: this thread is the main task.
const bool mainAdopted = (execAdoptMainThread(), true);

TEST(Signals, AllocSignalHandsOutSixteenUserSignalsOnce) {
    std::thread([] {  // a fresh task, with all of 16-31 free
        std::set<int> got;
        for (int i = 0; i < 16; ++i) {
            BYTE bit = AllocSignal(-1);
            ASSERT_GE(bit, 16);
            ASSERT_LE(bit, 31);
            got.insert(bit);
        }
        // The set drops duplicates, so sixteen results within 16-31 and a size of 16 mean that
        // each bit came exactly once.
        EXPECT_EQ(got.size(), 16u);
        EXPECT_EQ(AllocSignal(-1), -1) << "none left";
        EXPECT_EQ(CreateMsgPort(), nullptr) << "a port needs a signal";
        // Bit 20 is now the only free one, so the next open request must return it. That takes it
        // again, which is why asking for 20 by number then fails.
        FreeSignal(20);
        EXPECT_EQ(AllocSignal(-1), 20);
        EXPECT_EQ(AllocSignal(20), -1) << "already taken";
        for (int reserved : {0, 12, 15}) EXPECT_EQ(AllocSignal(reserved), -1);
        EXPECT_EQ(AllocSignal(32), -1);
        FreeSignal(12);  // the system's: ignored
        EXPECT_EQ(AllocSignal(12), -1);
    })
        .join();
}

TEST(Signals, WaitTakesOnlyTheAwaitedBitsAndWakesAcrossThreads) {
    // Fetched here because FindTask(nullptr) inside the lambda would give the sender's own task.
    Task* self = FindTask(nullptr);
    EXPECT_EQ(FindTask(nullptr), self);
    BYTE a = AllocSignal(-1), b = AllocSignal(-1);
    ASSERT_GE(a, 16);
    ASSERT_GE(b, 16);
    ULONG maskA = 1u << a, maskB = 1u << b;

    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Signal(self, maskB);  // not awaited: stays pending
        // Both bits go in one call: sent separately, the first could end the Wait before the
        // second arrived.
        Signal(self, maskA | SIGBREAKF_CTRL_C);
    });
    EXPECT_EQ(Wait(maskA | SIGBREAKF_CTRL_C), maskA | SIGBREAKF_CTRL_C);
    other.join();
    // A zero mask changes nothing, so SetSignal(0, 0) just reads the pending bits.
    EXPECT_EQ(SetSignal(0, 0) & (maskA | maskB), maskB) << "the received bits are cleared, others kept";
    EXPECT_EQ(Wait(maskB), maskB) << "a pending signal returns at once";
    EXPECT_EQ(SetSignal(0, 0) & maskB, 0u);

    // SetSignal returns the bits as they were before the call, hence 0 for the bit it raises.
    EXPECT_EQ(SetSignal(maskA, maskA) & maskA, 0u);
    EXPECT_EQ(Wait(maskA | maskB), maskA) << "SetSignal raises bits too";
    FreeSignal(a);
    FreeSignal(b);
}

TEST(Signals, NoWakeUpIsLostUnderManySenders) {
    Task* self = FindTask(nullptr);
    BYTE bit = AllocSignal(-1);
    ASSERT_GE(bit, 16);
    constexpr int senders = 8, each = 2000;
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                // Counting comes before signalling. The other way round, the waiter could take the
                // last signal, read 15999 of 16000 and sleep with nothing left to wake it.
                sent.fetch_add(1);
                Signal(self, 1u << bit);
            }
        });
    // A lost wake-up would leave this waiting for ever (the test times out).
    while (sent.load() < senders * each) Wait(1u << bit);
    // The loop can end before the last Signal call is made, so the senders are joined before the
    // bit is freed.
    for (auto& t : threads) t.join();
    FreeSignal(bit);
}

// A stand-in for the window system's wait: blocks until woken, sticky; a
// call that may not block counts as a pump of what has arrived.
struct FakePump {
    std::mutex lock;
    std::condition_variable cv;
    bool woken = false;
    int waits = 0, wakes = 0, polls = 0;
};
FakePump fake;
const EventPump fakePump = {
    [](int timeoutMs) {
        std::unique_lock guard(fake.lock);
        // A poll leaves woken alone, so a wake that has already arrived still ends the next
        // blocking call.
        if (timeoutMs == 0) {
            fake.polls++;
            return;
        }
        fake.waits++;
        // The wait releases the lock while it sleeps, which lets the wake callback set woken. A
        // negative timeout means no limit.
        if (timeoutMs < 0) fake.cv.wait(guard, [] { return fake.woken; });
        else fake.cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), [] { return fake.woken; });
        fake.woken = false;
    },
    [] {
        std::lock_guard guard(fake.lock);
        fake.wakes++;
        fake.woken = true;
        fake.cv.notify_all();
    },
};

TEST(Signals, MainTaskWaitsInTheEventPump) {
    Task* mainTask = execMainTask();
    ASSERT_EQ(FindTask(nullptr), mainTask);
    BYTE bit = AllocSignal(-1);
    execSetEventPump(&fakePump);
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Signal(mainTask, 1u << bit);
    });
    EXPECT_EQ(Wait(1u << bit), 1u << bit);
    other.join();
    execSetEventPump(nullptr);
    // Held to the end of the test, so nothing below may enter the pump on this thread: the mutex
    // is not recursive.
    std::lock_guard guard(fake.lock);
    EXPECT_GE(fake.waits, 1) << "Wait blocked in the pump";
    EXPECT_GE(fake.wakes, 1) << "Signal woke the pump";
    FreeSignal(bit);

    // Other tasks never call the pump.
    execSetEventPump(&fakePump);
    int wakesBefore = fake.wakes;
    std::thread([&] {
        Task* self = FindTask(nullptr);
        EXPECT_NE(self, mainTask);
        Signal(self, SIGBREAKF_CTRL_C);
        EXPECT_EQ(Wait(SIGBREAKF_CTRL_C), SIGBREAKF_CTRL_C);
    }).join();
    execSetEventPump(nullptr);
    EXPECT_EQ(fake.wakes, wakesBefore);
}

// A signal that is already set (a late frame tick) must not keep the window
// system's events from being read: every Wait pumps once first.
TEST(Signals, MainTaskWaitPumpsEvenWhenASignalIsAlreadySet) {
    ASSERT_EQ(FindTask(nullptr), execMainTask());
    BYTE bit = AllocSignal(-1);
    execSetEventPump(&fakePump);
    int pollsBefore;
    {
        std::lock_guard guard(fake.lock);
        pollsBefore = fake.polls;
    }
    for (int i = 0; i < 3; ++i) {
        // Raised again each round because Wait clears the bit it returns.
        SetSignal(1u << bit, 1u << bit);
        EXPECT_EQ(Wait(1u << bit), 1u << bit);
    }
    execSetEventPump(nullptr);
    {
        std::lock_guard guard(fake.lock);
        EXPECT_EQ(fake.polls - pollsBefore, 3);
    }
    FreeSignal(bit);
}

TEST(Signals, TimedWaitGivesUpWithZeroAndStillTakesWhatCame) {
    BYTE bit = AllocSignal(-1);
    for (bool withPump : {false, true}) {
        if (withPump) execSetEventPump(&fakePump);
        auto start = std::chrono::steady_clock::now();
        // Nobody sends yet, so only the time limit can end this call.
        EXPECT_EQ(TimedWait(1u << bit, 100), 0u);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(100));
        EXPECT_LT(waited, std::chrono::seconds(5));
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Signal(execMainTask(), 1u << bit);
        });
        // The limit is far above the sender's 20 ms, so the result must come from the signal.
        EXPECT_EQ(TimedWait(1u << bit, 10000), 1u << bit);
        other.join();
        execSetEventPump(nullptr);
    }
    FreeSignal(bit);
}
}
