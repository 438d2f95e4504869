// Platform-internal facts about public memory and public ports, for the
// platform's own tests, the player and the scripts. Not for the visualiser.
#pragma once

#include <string>

#include "platform/exec/types.h"

// This process's arena: its first public address (made on first use) and
// its size in bytes.
ULONG publicArenaBase();
ULONG publicArenaSize();
// The largest arena accepted from another process.
constexpr ULONG maxPeerArenaBytes = 64u << 20;

// The private folder that holds the public ports' sockets:
// "$XDG_RUNTIME_DIR/tumbra" when XDG_RUNTIME_DIR is set, else
// "/tmp/tumbra-<uid>". Made with mode 0700 on first use of a public port.
std::string publicPortDirectory();
