// timer.device, E-clock unit, on a monotonic clock.
//
// The E-clock frequency is the clock's tick rate as this platform counts it.
// A TR_ADDREQUEST with an E-clock count (tv_secs the high word, tv_micro the
// low word) completes on its own after so many ticks and replies to the
// request's port, which raises the port's signal.
#pragma once

#include "platform/exec/exec.h"

constexpr ULONG UNIT_MICROHZ = 0;
constexpr ULONG UNIT_VBLANK = 1;
constexpr ULONG UNIT_ECLOCK = 2;
constexpr UWORD TR_ADDREQUEST = 9;

// The original platform calls this `struct timeval`; here that name belongs
// to POSIX (<sys/time.h>), so the record goes by its other platform name.
struct TimeVal {
    ULONG tv_secs;
    ULONG tv_micro;
};

struct timerequest {
    IORequest tr_node;
    TimeVal tr_time;
};

struct EClockVal {
    ULONG ev_hi;
    ULONG ev_lo;
};

// The device base, taken by the program from the opened request's io_Device.
extern Device* TimerBase;

// Writes the current E-clock count and gives the E-clock frequency.
ULONG ReadEClock(EClockVal* dest);
