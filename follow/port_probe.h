// Whether a player owns the visualiser's port, asked without becoming its
// peer.
#pragma once

#include <string>

enum class PortState { owned, absent, unreachable };

// `why` says what is wrong when the port is unreachable.
PortState probeHostPort(std::string& why);
