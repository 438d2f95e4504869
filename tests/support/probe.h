// A test program run once to its end with a fault plan, in a fresh runtime
// folder, its console, errors and call trace read back.
#pragma once

#include <string>
#include <vector>

namespace harness {

struct ProbeRun {
    int status = -1;                 // exit status, or -1 when it did not exit
    std::string console;             // stdout
    std::string errors;              // stderr
    std::vector<std::string> trace;  // the platform's trace lines
};

// Runs `program args...` with TUMBRA_FAULTS=faults; one still running after
// two minutes is killed.
ProbeRun runProbe(const std::string& program, const std::vector<std::string>& args, const std::string& faults);

}  // namespace harness
