// The devices that OpenDevice knows. Each is defined by its own folder.
#include <cstring>

#include "platform/exec/device.h"

// Weak until platform/timer is in the tree, so that the rest links meanwhile.
extern const DeviceOps timerDeviceOps __attribute__((weak));   // platform/timer

namespace {
const DeviceOps* const devices[] = {&timerDeviceOps};
}

const DeviceOps* findDeviceOps(CONST_STRPTR name) {
    if (!name) return nullptr;
    for (const DeviceOps* ops : devices)
        if (ops && ops->name && std::strcmp(ops->name, name) == 0) return ops;
    return nullptr;
}
