// Programs run by the tests as real processes: arguments, a changed
// environment, stdin, stdout and stderr into files, a time limit, a stop
// signal. A child is always reaped; one still running at the end is killed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

struct Child {
    pid_t pid = -1;
    int status = -1;  // waitpid status once reaped
    fs::path out, err;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept { *this = std::move(o); }
    Child& operator=(Child&& o) noexcept;
    ~Child() { kill(); }

    bool running();
    // Waits up to `seconds`; false (and the child killed) on a time-out.
    bool wait(double seconds = 30);
    void signal(int number);
    void kill();
    bool exitedWith(int code) const;
    std::string describe() const;
    std::string output() const;
    std::string errors() const;
};

// Starts `args` with the test's environment changed by `env`, stdin from
// `input` (/dev/null when empty), stdout and stderr into `stem`.out and
// `stem`.err.
Child start(const std::vector<std::string>& args, const Environment& env, const fs::path& stem,
            const fs::path& input = {});

// Runs a command to its end and gives its exit status (-1 when it could not
// run or was killed at the time limit).
int run(const std::vector<std::string>& args, const Environment& env, const fs::path& stem, double seconds = 30);

// Whether `name` is a command found in PATH (a test that needs it skips
// with that reason when not).
bool haveProgram(const char* name);

}  // namespace harness
