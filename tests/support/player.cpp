// Starting and stopping a real player for the tests.
#include "tests/support/player.h"

#include <signal.h>

#include <optional>

#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace harness {

// Runs a player as a child process and treats the appearance of its port socket as the sign that
// it is ready. Starting sets the log path that verdicts later reads, so start must come first.
// Stopping goes through the child's own signal and wait.
fs::path portSocket(const fs::path& runtimeDir) { return runtimeDir / "tumbra" / "AmigaAMP plugin port"; }

bool playerListens(const fs::path& runtimeDir, double seconds) {
    const fs::path socket = portSocket(runtimeDir);
    return waitUntil([&] { return fs::exists(socket); }, seconds);
}

bool Player::start(const std::string& program, const fs::path& runtimeDir, const fs::path& stem,
                   std::vector<std::string> extra, const Environment& moreEnv) {
    log = stem.string() + ".messages";
    std::vector<std::string> args{program, "--no-audio", "--log-messages", log.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Environment env{{"XDG_RUNTIME_DIR", runtimeDir.string()},
                    {"SDL_AUDIODRIVER", "dummy"},
                    {"TUMBRA_FAULTS", std::nullopt},
                    {"TUMBRA_TRACE", std::nullopt}};
    // The caller's entries come last and so replace the defaults above, including the two
    // variables that nullopt removes.
    for (const auto& [name, value] : moreEnv) env[name] = value;
    process = harness::start(args, env, stem);
    fs::path socket = portSocket(runtimeDir);
    // A player that dies ends the wait early; the second running() then turns that into false.
    return waitUntil([&] { return fs::exists(socket) || !process.running(); }) && process.running();
}

std::vector<std::string> Player::verdicts() const {
    std::vector<std::string> v;
    for (const auto& line : readLines(log)) {
        auto space = line.find(' ');
        // Drops the first word: "7 accepted" gives "accepted".
        v.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return v;
}

bool Player::stop() {
    process.signal(SIGTERM);
    // On time-out wait kills the player and gives false.
    return process.wait(20);
}

std::string withoutBusNotice(std::string said) {
    const size_t at = said.find("tumbra-player: no session bus");
    // Without a newline after the notice, npos + 1 wraps to 0 and the count becomes huge, so erase
    // removes everything to the end.
    if (at != std::string::npos) said.erase(at, said.find('\n', at) + 1 - at);
    return said;
}

}  // namespace harness
