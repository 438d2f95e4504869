// exec's side of a device, for the devices inside platform/ (timer.device).
// Not for the program: it uses OpenDevice/SendIO/WaitIO of exec.h.
#pragma once

#include "platform/exec/exec.h"

struct DeviceOps {
    const char* name;                                           // "timer.device"
    BYTE (*open)(IORequest* request, ULONG unit, ULONG flags);  // 0 on success; sets io_Device, io_Unit
    void (*close)(IORequest* request);
    void (*beginIO)(IORequest* request);  // start; the device calls completeIO when done
    size_t requestSize;                   // native size of this device's request record
};

// Every device known to OpenDevice (platform/libraries/devices.cpp).
const DeviceOps* findDeviceOps(CONST_STRPTR name);

// Called by a device, on any thread, when a request is done: marks it done
// and replies it to its mn_ReplyPort (which signals the port's task).
void completeIO(IORequest* request);
