// Running a probe program with a fault plan and reading back what it left.
#include "tests/support/probe.h"

#include <sys/wait.h>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/trace.h"

namespace harness {

// Runs a program once in a temporary folder that serves as its runtime folder and also holds its
// trace and output. The results are copied into the returned record before the folder goes at the
// end of the scope. The status stays -1 after a signal or a time-out, but the output and trace are
// still read.
ProbeRun runProbe(const std::string& program, const std::vector<std::string>& args, const std::string& faults) {
    TempDir folder("probe");
    const fs::path trace = folder / "trace";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child = start(
        argv, {{"TUMBRA_FAULTS", faults}, {"TUMBRA_TRACE", trace.string()}, {"XDG_RUNTIME_DIR", folder.path.string()}},
        folder / "probe");
    ProbeRun run;
    if (child.wait(120) && WIFEXITED(child.status)) run.status = WEXITSTATUS(child.status);
    run.console = child.output();
    run.errors = child.errors();
    run.trace = lines(readFile(trace));
    return run;
}

}  // namespace harness
