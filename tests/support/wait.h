// Waiting in the tests for something another process does: a condition
// polled until it holds or the time is up.
#pragma once

#include <chrono>
#include <functional>

namespace harness {

using Clock = std::chrono::steady_clock;

// Polls `ready` every 10 ms until it holds or `seconds` have passed.
bool waitUntil(const std::function<bool()>& ready, double seconds = 30);

}  // namespace harness
