// A real player started by the tests on its demo track, without sound,
// owning the port of a runtime folder and logging every message it is sent.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace harness {

// Where the platform keeps the public ports of a runtime folder.
fs::path portSocket(const fs::path& runtimeDir);
// Whether a player's port appears in the runtime folder within `seconds`.
bool playerListens(const fs::path& runtimeDir, double seconds = 10);

struct Player {
    Child process;
    fs::path log;

    // False when the player ended before its port appeared.
    bool start(const std::string& program, const fs::path& runtimeDir, const fs::path& stem,
               std::vector<std::string> extra = {}, const Environment& moreEnv = {});
    // The verdict of each message, in order ("accepted", "unregistered", ...).
    std::vector<std::string> verdicts() const;
    // SIGTERM, then up to 20 s for it to end.
    bool stop();
};

// The player's stderr without its one notice that no session bus is there
// (every run without a desktop session has it), for tests that count lines.
std::string withoutBusNotice(std::string said);

}  // namespace harness
