// The notices of a public port's connection: each one datagram of 16 bytes,
// four big-endian words, its kind and then up to three values. Platform
// internal: for exec's public ports, the fuzz targets and the platform's own
// tests. How the notices are used, and who may send which, is said in
// public_ports.cpp.
//
//   hello   (both ways, once)  arena base, arena size, protocol version; carries the arena fd
//   putMsg  (peer -> owner)    message address, sending task id
//   reply   (owner -> peer)    message address
//   signal  (owner -> peer)    task id, signal mask (bits 16-31 only)
#pragma once

#include <cstddef>

#include "platform/exec/types.h"

enum NoticeKind : ULONG { noticeHello = 1, noticePutMsg = 2, noticeReply = 3, noticeSignal = 4 };
constexpr size_t noticeBytes = 16;
// The version a hello names; a hello of any other is refused.
constexpr ULONG protocolVersion = 1;

struct Notice {
    ULONG kind = 0, a = 0, b = 0, c = 0;
};

// `bytes` holds noticeBytes.
void encodeNotice(const Notice& n, UBYTE* bytes);
Notice decodeNotice(const UBYTE* bytes);

// The greeting that opens a connection, sent with the arena's descriptor.
Notice helloNotice(ULONG arenaBase, ULONG arenaSize);
// Whether `n` is a greeting of this protocol (its descriptor aside).
bool isHello(const Notice& n);
