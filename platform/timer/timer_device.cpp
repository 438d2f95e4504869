// timer.device on CLOCK_MONOTONIC, with one worker thread that completes
// requests when their time has come.
//
// Units: UNIT_MICROHZ and UNIT_VBLANK take tv_secs/tv_micro as a duration;
// UNIT_ECLOCK takes them as one 64-bit count of E-clock ticks (tv_secs the
// high word). The E-clock runs at 1 GHz: one tick is a nanosecond of the
// monotonic clock, so ReadEClock gives the nanoseconds since boot. Commands:
// TR_ADDREQUEST (completes after the duration, counted from SendIO) and
// TR_GETSYSTIME (the wall clock, at once); anything else completes at once
// with IOERR_NOCMD. Not implemented: UNIT_WAITUNTIL, UNIT_WAITECLOCK,
// TR_SETSYSTIME and AbortIO (exec has none); a request still outstanding
// when the last user closes the device completes with IOERR_ABORTED.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/exec/device.h"
#include "platform/fault/fault.h"
#include "platform/timer/timer.h"

extern const DeviceOps timerDeviceOps;

namespace {
constexpr BYTE IOERR_OPENFAIL = -1;
constexpr BYTE IOERR_ABORTED = -2;
constexpr BYTE IOERR_NOCMD = -3;
constexpr UWORD TR_GETSYSTIME = 10;
constexpr ULONG eclockHz = 1000000000u;

using Clock = std::chrono::steady_clock;

struct Pending {
    Clock::time_point due;
    IORequest* request;
};

// The worker's state is on the heap and never destroyed: a process that
// exits with the device open (exit() from anywhere) must neither abort in
// ~thread nor hang destroying a condition variable the worker waits on.
struct TimerState {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Pending> pending;  // kept sorted by due time
};
TimerState& state = *new TimerState;
std::mutex& timerLock = state.lock;
std::condition_variable& timerChanged = state.changed;
std::vector<Pending>& pendingRequests = state.pending;
std::thread* worker = nullptr;
bool stopping = false;
int users = 0;
Unit* const unitIds[3] = {reinterpret_cast<Unit*>(uintptr_t(1)), reinterpret_cast<Unit*>(uintptr_t(2)),
                          reinterpret_cast<Unit*>(uintptr_t(3))};

Device timerDevice = {{{nullptr, nullptr, NT_DEVICE, 0, const_cast<char*>("timer.device")}, 50, 0, 0}, &timerDeviceOps};

void runWorker() {
    std::unique_lock lock(timerLock);
    while (!stopping) {
        if (pendingRequests.empty()) {
            timerChanged.wait(lock);
            continue;
        }
        const Clock::time_point due = pendingRequests.front().due;
        if (Clock::now() < due) {
            timerChanged.wait_until(lock, due);
            continue;
        }
        IORequest* request = pendingRequests.front().request;
        pendingRequests.erase(pendingRequests.begin());
        lock.unlock();
        completeIO(request);
        lock.lock();
    }
}

Clock::duration durationOf(const timerequest* request, Unit* unit) {
    const ULONG secs = request->tr_time.tv_secs, micro = request->tr_time.tv_micro;
    if (unit == unitIds[UNIT_ECLOCK]) {
        unsigned __int128 ticks = (static_cast<unsigned __int128>(secs) << 32) | micro;
        unsigned __int128 ns = ticks * 1000000000u / eclockHz;
        constexpr unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX);
        return std::chrono::nanoseconds(int64_t(ns > limit ? limit : ns));
    }
    return std::chrono::seconds(secs) + std::chrono::microseconds(micro);
}

BYTE timerOpen(IORequest* request, ULONG unit, ULONG flags) {
    if (unit > UNIT_ECLOCK) return IOERR_OPENFAIL;
    std::lock_guard guard(timerLock);
    if (users++ == 0) {
        stopping = false;
        worker = new std::thread(runWorker);
    }
    request->io_Device = &timerDevice;
    request->io_Unit = unitIds[unit];
    ++timerDevice.dd_Library.lib_OpenCnt;
    return 0;
}

void timerClose(IORequest* request) {
    std::vector<Pending> orphans;
    std::thread* finished = nullptr;
    {
        std::lock_guard guard(timerLock);
        if (users == 0) return;
        --timerDevice.dd_Library.lib_OpenCnt;
        if (--users > 0) return;
        stopping = true;
        orphans.swap(pendingRequests);
        finished = worker;
        worker = nullptr;
    }
    timerChanged.notify_all();
    if (finished) {
        finished->join();
        delete finished;
    }
    for (Pending& p : orphans) {
        p.request->io_Error = IOERR_ABORTED;
        completeIO(p.request);
    }
}

void timerBeginIO(IORequest* request) {
    auto* tr = reinterpret_cast<timerequest*>(request);
    switch (request->io_Command) {
    case TR_ADDREQUEST: {
        PLATFORM_TRACE("SendIO timer.device");
        const Clock::time_point due = Clock::now() + durationOf(tr, request->io_Unit);
        {
            std::lock_guard guard(timerLock);
            auto at = std::upper_bound(pendingRequests.begin(), pendingRequests.end(), due,
                                       [](Clock::time_point t, const Pending& p) { return t < p.due; });
            pendingRequests.insert(at, Pending{due, request});
        }
        timerChanged.notify_all();
        return;
    }
    case TR_GETSYSTIME: {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tr->tr_time.tv_secs = ULONG(now.tv_sec);
        tr->tr_time.tv_micro = ULONG(now.tv_nsec / 1000);
        completeIO(request);
        return;
    }
    default:
        request->io_Error = IOERR_NOCMD;
        completeIO(request);
        return;
    }
}
}  // namespace

extern const DeviceOps timerDeviceOps = {"timer.device", timerOpen, timerClose, timerBeginIO, sizeof(timerequest)};

Device* TimerBase = nullptr;

ULONG ReadEClock(EClockVal* dest) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ticks = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
    if (dest) {
        dest->ev_hi = ULONG(ticks >> 32);
        dest->ev_lo = ULONG(ticks);
    }
    return eclockHz;
}
