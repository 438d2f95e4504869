// Waiting in the tests for something another process does: a condition
// polled until it holds or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace harness {

using Clock = std::chrono::steady_clock;

// Polls `ready` every 10 ms until it holds or `seconds` have passed.
bool waitUntil(const std::function<bool()>& ready, double seconds = 30);

// Waits until `path` exists (a socket or file another process makes).
bool waitForPath(const std::string& path, double seconds = 10);

}  // namespace harness
