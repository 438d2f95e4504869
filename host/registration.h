// The byte layout of the 56-byte registration message, big-endian, shared by
// the plug-in (host/) and the player that answers it.
#pragma once

#include "platform/exec/types.h"

namespace registration_layout {
constexpr ULONG offType = 8;
constexpr ULONG offReplyPort = 14;
constexpr ULONG offLength = 18;
constexpr ULONG offSpareSignalMask = 20;
constexpr ULONG offTask = 24;
constexpr ULONG offWordSlotA = 28;
constexpr ULONG offWordSlotB = 32;
constexpr ULONG offAccepted = 36;
constexpr ULONG offHostSignalMask = 40;
constexpr ULONG offBufferSlot = 44;
constexpr ULONG offReserved48 = 48;
constexpr ULONG offSamplesSlot = 52;

// What the unregistration clears, in the order it clears them: the host's
// hands on the plug-in. The header, `accepted` and the reserved words stay.
constexpr ULONG clearedFields[] = {offSamplesSlot, offSpareSignalMask, offTask, offWordSlotA,
                                   offWordSlotB, offHostSignalMask, offBufferSlot};
}  // namespace registration_layout
