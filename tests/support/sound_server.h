// A PulseAudio of the test's own with two null sinks, "First" and
// "Desktop" (their monitors "Monitor of First", ...), the default output
// being the second (as a desktop may play on headphones, not on the first
// card): what a desktop's sound server offers a player or a capture,
// without the machine's server, cookie or settings. It ends with the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace harness {

struct SoundServer {
    Child process;
    Environment clients;  // what its clients need to find it
    fs::path dir;

    // False when it could not be started (the reason is in process.errors()).
    bool start(const fs::path& folder);
    // What pactl says ("list short sources", ...); empty when it fails.
    std::string pactl(const std::vector<std::string>& words) const;
    // The source that the one recording stream reads, by name; empty unless
    // there is exactly one.
    std::string recordedSource() const;
    // The value of property `key` of each playing stream ("application.name"),
    // from "pactl list sink-inputs", in the server's order.
    std::vector<std::string> streamProperty(const std::string& key) const;
};

}  // namespace harness
