// exec: the device frame (I/O requests). The devices themselves live in
// their own folders (platform/timer) and are listed in
// platform/libraries/devices.cpp.
//
// A request's state is its message type: NT_MESSAGE while the device holds
// it, NT_REPLYMSG once completeIO has replied it. Both are read and written
// under execLock, since completion comes from the device's thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/exec/device.h"
#include "platform/exec/exec_internal.h"
#include "platform/fault/fault.h"

constexpr BYTE IOERR_OPENFAIL = -1;
constexpr BYTE IOERR_NOCMD = -3;

namespace {
size_t largestRequest();

bool pending(IORequest* request) {
    std::lock_guard guard(execLock);
    return request->io_Message.mn_Node.ln_Type == NT_MESSAGE;
}
}

IORequest* CreateIORequest(MsgPort* replyPort, ULONG size) {
    if (!replyPort || size < 32 || PLATFORM_FAILS("CreateIORequest")) return nullptr;
    size_t bytes = std::max<size_t>({size, sizeof(IORequest), largestRequest()});
    auto request = static_cast<IORequest*>(std::calloc(1, bytes));
    if (!request) return nullptr;
    request->io_Message.mn_Node.ln_Type = NT_REPLYMSG;  // idle: WaitIO returns at once
    request->io_Message.mn_ReplyPort = replyPort;
    request->io_Message.mn_Length = UWORD(size > 0xFFFF ? 0xFFFF : size);
    PLATFORM_TRACE("CreateIORequest");
    return request;
}

void DeleteIORequest(IORequest* request) {
    if (!request) return;
    {
        std::lock_guard guard(execLock);
        removeFromPort(request->io_Message.mn_ReplyPort, &request->io_Message);
    }
    PLATFORM_TRACE("DeleteIORequest");
    std::free(request);
}

BYTE OpenDevice(CONST_STRPTR name, ULONG unit, IORequest* request, ULONG flags) {
    if (!request) return IOERR_OPENFAIL;
    const DeviceOps* ops = name ? findDeviceOps(name) : nullptr;
    if (!ops || PLATFORM_FAILS("OpenDevice", name)) {
        request->io_Error = IOERR_OPENFAIL;
        return IOERR_OPENFAIL;
    }
    request->io_Device = nullptr;
    BYTE error = ops->open(request, unit, flags);
    request->io_Error = error;
    if (error == 0 && !request->io_Device) {
        request->io_Error = IOERR_OPENFAIL;  // a device that forgot its base is not open
        return IOERR_OPENFAIL;
    }
    if (error == 0) PLATFORM_TRACE("OpenDevice %s", name);
    return error;
}

void CloseDevice(IORequest* request) {
    if (!request || !request->io_Device) return;
    const DeviceOps* ops = request->io_Device->dd_Ops;
    PLATFORM_TRACE("CloseDevice %s", ops ? ops->name : "?");
    if (ops && ops->close) ops->close(request);
    request->io_Device = nullptr;
    request->io_Unit = nullptr;
}

void SendIO(IORequest* request) {
    if (!request) return;
    {
        std::lock_guard guard(execLock);
        request->io_Message.mn_Node.ln_Type = NT_MESSAGE;
        request->io_Error = 0;
    }
    const DeviceOps* ops = request->io_Device ? request->io_Device->dd_Ops : nullptr;
    if (!ops || !ops->beginIO) {
        request->io_Error = request->io_Device ? IOERR_NOCMD : IOERR_OPENFAIL;
        completeIO(request);
        return;
    }
    ops->beginIO(request);
}

void completeIO(IORequest* request) { ReplyMsg(&request->io_Message); }

IORequest* CheckIO(IORequest* request) {
    if (!request) return nullptr;
    return pending(request) ? nullptr : request;
}

BYTE WaitIO(IORequest* request) {
    if (!request) return IOERR_OPENFAIL;
    MsgPort* port = request->io_Message.mn_ReplyPort;
    PLATFORM_TRACE("WaitIO");
    while (pending(request)) {
        if (!port) return request->io_Error;  // nowhere to be told; should not happen
        Wait(1u << port->mp_SigBit);
    }
    std::lock_guard guard(execLock);
    removeFromPort(port, &request->io_Message);
    return request->io_Error;
}

namespace {
size_t largestRequest() {
    static const size_t largest = [] {
        size_t most = 0;
        for (const char* name : {"timer.device"})
            if (const DeviceOps* ops = findDeviceOps(name)) most = std::max(most, ops->requestSize);
        return most;
    }();
    return largest;
}
}
