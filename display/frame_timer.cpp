// The 1/25 s frame timer: one timer.device request on the E-clock unit,
// sent again at every tick.
#include "display/frame_timer.h"

// The -1 marks the device as not open; closeFrameTimer closes it only when this field is 0.
FrameTimer frameTimer = {nullptr, nullptr, -1, 0, 0};

namespace {
constexpr ULONG timerRequestSize = 40;
constexpr ULONG framesPerSecond = 25;
}

int openFrameTimer() {
    frameTimer.timerPort = CreateMsgPort();
    if (!frameTimer.timerPort) return 0;
    frameTimer.timerRequest = reinterpret_cast<timerequest*>(CreateIORequest(frameTimer.timerPort, timerRequestSize));
    if (!frameTimer.timerRequest) return 0;
    frameTimer.timerOpenError = OpenDevice("timer.device", UNIT_ECLOCK, &frameTimer.timerRequest->tr_node, 0);
    if (frameTimer.timerOpenError != 0) return 0;
    // ReadEClock is called through TimerBase, so the base must be set before the frequency can be
    // read.
    TimerBase = frameTimer.timerRequest->tr_node.io_Device;
    EClockVal scratch;
    frameTimer.eclockFrequency = ReadEClock(&scratch);
    frameTimer.timerSignalMask = 1u << frameTimer.timerPort->mp_SigBit;
    return 1;
}

// There is a single request, so it must have come back from the device before it is filled in and
// sent again.
void armFrameTimer() {
    IORequest* request = &frameTimer.timerRequest->tr_node;
    request->io_Flags = 0;
    request->io_Command = TR_ADDREQUEST;
    frameTimer.timerRequest->tr_time.tv_secs = 0;
    // On the E-clock unit the two time fields hold the high and low halves of a tick count, not
    // seconds and microseconds. At 709379 ticks a second this asks for 28375.
    frameTimer.timerRequest->tr_time.tv_micro = frameTimer.eclockFrequency / framesPerSecond;
    SendIO(request);
}

void closeFrameTimer() {
    // A request still with the device has to come back before the device is closed and its memory
    // freed.
    if (frameTimer.timerRequest) WaitIO(&frameTimer.timerRequest->tr_node);
    if (frameTimer.timerOpenError == 0) {
        CloseDevice(&frameTimer.timerRequest->tr_node);
        frameTimer.timerOpenError = -1;
        TimerBase = nullptr;
    }
    if (frameTimer.timerRequest) {
        DeleteIORequest(&frameTimer.timerRequest->tr_node);
        frameTimer.timerRequest = nullptr;
    }
    if (frameTimer.timerPort) {
        DeleteMsgPort(frameTimer.timerPort);
        frameTimer.timerPort = nullptr;
    }
    frameTimer.timerSignalMask = 0;
}
