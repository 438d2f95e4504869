// Platform-internal facts about public memory and public ports, for the
// platform's own tests, the player and the scripts. Not for the visualiser.
#pragma once

#include <string>

#include "platform/exec/types.h"

// This process's arena: its first public address (made on first use) and
// its size in bytes.
ULONG publicArenaBase();
ULONG publicArenaSize();
// Where arenas start: that of a process that connects to a public port,
// and that of a process that owns one.
constexpr ULONG connectingArenaBase = 0x10000000u;
constexpr ULONG ownerArenaBase = 0x40000000u;
// The largest arena accepted from another process.
constexpr ULONG maxPeerArenaBytes = 64u << 20;

// The private folder that holds the public ports' sockets:
// "$XDG_RUNTIME_DIR/tumbra" when XDG_RUNTIME_DIR is set, else
// "/tmp/tumbra-<uid>". Made with mode 0700 on first use of a public port.
std::string publicPortDirectory();
