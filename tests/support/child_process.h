// A child process as a plain record the tests pass around and stop
// themselves: its pid, where its output went, and its exit code the way a
// shell gives it (128 + the signal). Started and waited for by the harness
// of process.h; unlike harness::Child it is not killed when it goes out of
// scope, so a test owns its end.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace harness {

struct ChildProcess {
    pid_t pid = -1;
    std::string outPath, errPath;
    int status = -1;
};

// A fresh folder under $TMPDIR (or /tmp), mode 0700, left for the test to
// remove; empty when it could not be made.
std::string makeTempFolder(const char* tag);

// `env` entries replace or add to the test's own environment (an empty
// value removes the variable); stdin is /dev/null unless `stdinPath` names
// a file; stdout and stderr go to `outputStem`.out and .err.
ChildProcess startChild(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                        const std::string& outputStem, const std::string& stdinPath = "");

// Waits up to `seconds`; on time-out kills the child and gives false.
bool waitChild(ChildProcess& c, double seconds = 20);

int exitCode(const ChildProcess& c);

bool waitForPath(const std::string& path, double seconds = 10);

// Stops a child that should end on its own with SIGTERM; kills it after
// the grace time. Gives its exit code.
int stopChild(ChildProcess& c, double grace = 10);

}  // namespace harness
