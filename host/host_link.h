// The host plug-in protocol: one 56-byte message sent twice, and the shared
// sample block whose address the host keeps in `hostSamples`. The layout both
// sides share is in wire/plugin_port.h.
#pragma once

#include "platform/exec/exec.h"
#include "wire/plugin_port.h"

extern MsgPort* hostPort;
extern BYTE spareSignal;
extern BYTE hostSignal;
extern ULONG spareSignalMask;
extern ULONG hostSignalMask;
extern Task* ownTask;
extern UBYTE* registration;  // the 56 bytes in public memory, or null
extern MsgPort* replyPort;
extern UWORD hostAccepted;

// The slots offered to the host, in public memory (null until allocated).
// hostSamples holds the big-endian public address of the host's SampleBlock.
struct HostSlots {
    UBYTE hostSamples[4];
    UBYTE hostWordA[4];
    UBYTE hostWordB[4];
    UBYTE hostBuffer[bufferSlotBytes];
};
extern HostSlots* hostSlots;

bool findHostPort();
bool allocateHostSignals();
bool registerWithHost();
void unregisterFromHost();

// The host's current block, 2048 bytes, or null when the slot is empty or
// does not resolve to a whole block.
const UBYTE* currentSampleBlock();
