// The devices that OpenDevice knows. Each is defined by its own folder.
#include <cstring>

#include "platform/exec/device.h"

extern const DeviceOps timerDeviceOps;  // platform/timer

namespace {
const DeviceOps* const devices[] = {&timerDeviceOps};
}

const DeviceOps* findDeviceOps(CONST_STRPTR name) {
    if (!name) return nullptr;
    for (const DeviceOps* ops : devices)
        if (ops && ops->name && std::strcmp(ops->name, name) == 0) return ops;
    return nullptr;
}
