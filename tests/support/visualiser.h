// The environment a test gives a visualiser it starts as a program: no X or
// Wayland display (SDL's offscreen driver draws), the public ports of the
// test's own runtime folder, and the call trace in a file of the test's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/process.h"

namespace harness {

// FAULTS is the fault plan; none (the variable unset) when not given.
Environment offscreenVisualiser(const fs::path& runtimeDir, const fs::path& trace,
                                std::optional<std::string> faults = std::nullopt);

}  // namespace harness
