// The 1/25 s frame timer on timer.device's E-clock unit.
#pragma once

#include "platform/exec/exec.h"
#include "platform/timer/timer.h"

struct FrameTimer {
    MsgPort* timerPort;
    timerequest* timerRequest;
    BYTE timerOpenError;
    ULONG eclockFrequency;
    ULONG timerSignalMask;
};

extern FrameTimer frameTimer;

int openFrameTimer();  // 1 or 0
void armFrameTimer();
void closeFrameTimer();
