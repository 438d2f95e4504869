// Prints the wire constants, one "name value" line each (values in decimal),
// for the scripts that speak the protocol by hand: the fuzz seeds and the
// hostile-peer benchmark. wire_constants.py builds and runs it, so that the
// scripts take their numbers from the same headers as the programs.
#include <cstdio>

#include "platform/exec/exec.h"
#include "platform/exec/notices.h"
#include "platform/exec/public_memory.h"
#include "platform/exec/public_message.h"
#include "wire/plugin_port.h"

namespace {
void print(const char* name, unsigned long value) { std::printf("%s %lu\n", name, value); }
}  // namespace

int main() {
    std::printf("hostPortName %s\n", hostPortName);
    print("NT_MESSAGE", NT_MESSAGE);
    print("NT_REPLYMSG", NT_REPLYMSG);
    print("connectingArenaBase", connectingArenaBase);
    print("ownerArenaBase", ownerArenaBase);
    print("noticeHello", noticeHello);
    print("noticePutMsg", noticePutMsg);
    print("noticeReply", noticeReply);
    print("noticeSignal", noticeSignal);
    print("noticeBytes", noticeBytes);
    print("protocolVersion", protocolVersion);
    print("messageHeaderBytes", public_message::headerBytes);
    print("sampleBlockFrames", sampleBlockFrames);
    print("sampleBlockBytes", sampleBlockBytes);
    print("registrationLength", registrationLength);
    print("bufferSlotBytes", bufferSlotBytes);
    using namespace registration_layout;
    print("offType", offType);
    print("offReplyPort", offReplyPort);
    print("offLength", offLength);
    print("offSpareSignalMask", offSpareSignalMask);
    print("offTask", offTask);
    print("offWordSlotA", offWordSlotA);
    print("offWordSlotB", offWordSlotB);
    print("offAccepted", offAccepted);
    print("offHostSignalMask", offHostSignalMask);
    print("offBufferSlot", offBufferSlot);
    print("offReserved48", offReserved48);
    print("offSamplesSlot", offSamplesSlot);
    return 0;
}
