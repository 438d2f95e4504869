// The contract between the visualiser (the plug-in, host/) and the programs
// that stand in for its host (tumbra-player, tumbra-render): the port's
// name, the 56-byte registration message and the sample block. Both sides
// include this and nothing of the other's.
//
// The registration travels as a public message (public_message.h) and keeps
// the original host's big-endian layout byte for byte, because the host reads
// and writes it in place from the plug-in's process. Every address in it is
// a 32-bit public address in the plug-in's public memory.
#pragma once

#include "platform/exec/public_message.h"
#include "platform/exec/types.h"

constexpr CONST_STRPTR hostPortName = "AmigaAMP plugin port";

// The host's sample block: sampleBlockFrames stereo frames, left then right,
// signed 16-bit big-endian.
constexpr ULONG sampleBlockFrames = 512;
constexpr ULONG sampleBlockBytes = sampleBlockFrames * 4;

constexpr ULONG registrationLength = 56;
// The plug-in's buffer slot, whose address the registration carries.
constexpr ULONG bufferSlotBytes = 260;

namespace registration_layout {
constexpr ULONG offType = public_message::offType;
constexpr ULONG offReplyPort = public_message::offReplyPort;
constexpr ULONG offLength = public_message::offLength;
constexpr ULONG offSpareSignalMask = public_message::headerBytes;
constexpr ULONG offTask = 24;
constexpr ULONG offWordSlotA = 28;
constexpr ULONG offWordSlotB = 32;
constexpr ULONG offAccepted = 36;
constexpr ULONG offHostSignalMask = 40;
constexpr ULONG offBufferSlot = 44;
constexpr ULONG offReserved48 = 48;
constexpr ULONG offSamplesSlot = 52;
static_assert(offSamplesSlot + 4 == registrationLength);

// What the unregistration clears, in the order it clears them: the host's
// hands on the plug-in. The header, `accepted` and the reserved words stay.
constexpr ULONG clearedFields[] = {offSamplesSlot, offSpareSignalMask, offTask,      offWordSlotA,
                                   offWordSlotB,   offHostSignalMask,  offBufferSlot};
}  // namespace registration_layout
