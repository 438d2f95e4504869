// The exit statuses of tumbra-render, for one song and for a run of many
// alike (tumbra-render.1, EXIT STATUS).
#pragma once

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;  // 128 + SIGINT, as a shell reports a stopped command
