// The header of a message that lies in public memory: the original
// platform's 20-byte big-endian layout, read and written in place by both
// processes of a public port. A Message of this process (timer requests,
// window messages) keeps the native layout of exec.h instead.
//
//   0  ln_Succ, 4 ln_Pred   (unused across processes)
//   8  ln_Type              NT_MESSAGE while sent, NT_REPLYMSG once replied
//   9  ln_Pri, 10 ln_Name   (unused)
//  14  mn_ReplyPort         the sender's reply port as a PublicPortId
//  18  mn_Length            the whole message in bytes, header included
#pragma once

#include "platform/exec/types.h"

namespace public_message {
constexpr ULONG offType = 8;
constexpr ULONG offReplyPort = 14;
constexpr ULONG offLength = 18;
constexpr ULONG headerBytes = 20;
}  // namespace public_message
