// The host plug-in protocol: one 56-byte message sent twice, and the shared
// sample block whose address the host keeps in `hostSamples`.
#pragma once

#include "platform/exec/exec.h"

extern MsgPort* hostPort;
extern BYTE spareSignal;
extern BYTE hostSignal;
extern ULONG spareSignalMask;
extern ULONG hostSignalMask;
extern Task* ownTask;
extern UBYTE* registration;   // the 56 bytes in public memory, or null
extern MsgPort* replyPort;
extern UWORD hostAccepted;

// The slots offered to the host, in public memory (null until allocated).
// hostSamples holds the big-endian public address of the host's SampleBlock.
struct HostSlots {
    UBYTE hostSamples[4];
    UBYTE hostWordA[4];
    UBYTE hostWordB[4];
    UBYTE hostBuffer[260];
};
extern HostSlots* hostSlots;

constexpr CONST_STRPTR hostPortName = "AmigaAMP plugin port";
constexpr ULONG registrationLength = 56;
constexpr ULONG sampleBlockFrames = 512;
constexpr ULONG sampleBlockBytes = sampleBlockFrames * 4;

bool findHostPort();
bool allocateHostSignals();
bool registerWithHost();
void unregisterFromHost();

// The host's current block, 2048 bytes, or null when the slot is empty or
// does not resolve to a whole block.
const UBYTE* currentSampleBlock();
