// Programs run by the tests as real processes, one kind of child for all of
// them: its words and environment, standard input from a file or from text,
// standard output and error into files (or stdout into a pipe, or all three
// on a pseudo-terminal), a working folder, a file-size limit, a process group
// of its own, another user, a time limit and a stop. A child is always
// reaped; one still running when its record goes is killed with its group.
// A function run in a forked child (runInChild) covers what a test must do
// as another process without a program of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace harness {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// How a child is started. Only `args` is needed; the rest keeps the test's
// own (environment, working folder) or a neutral default (stdin /dev/null).
struct Launch {
    std::vector<std::string> args;  // args[0] is the program's path (no PATH search)
    Environment environment;        // changes to the test's environment
    // stdout and stderr go to `output`.out and `output`.err; when empty, to a
    // private folder removed with the child.
    fs::path output;
    fs::path inputFile;                  // standard input; /dev/null when neither is set
    const std::string* input = nullptr;  // text fed through a pipe; must outlive the child
    fs::path workingFolder;
    long long fileSizeLimit = -1;   // bytes, as RLIMIT_FSIZE, when set
    long long openFilesLimit = -1;  // descriptors, as RLIMIT_NOFILE, when set
    bool ownGroup = false;          // a process group of its own, killed as one
    double interruptAfter = -1;     // run(): SIGINT after this many seconds
    std::optional<uid_t> user;      // as this uid and the gid of that number, no other groups (needs root)
    // The file run when it is not args[0]; then `args` is the whole argument
    // list, even an empty one.
    fs::path program;
    bool pipeOutput = false;  // stdout into Child::outputPipe in place of a file
    // All three streams on a fresh pseudo-terminal of `terminalColumns`
    // columns and 30 rows, the child's controlling terminal, in its foreground process group
    // under a stand-in for the shell (so job control works as under a real
    // shell); of the settings above only `inputFile` applies then (standard
    // input from it, the other two streams on the terminal).
    bool terminal = false;
    unsigned short terminalColumns = 120;
};

struct Child {
    pid_t pid = -1;     // the program
    pid_t leader = -1;  // a terminal child's stand-in shell, which ends as the program ended
    int status = -1;    // waitpid status once reaped
    fs::path out, err;
    int outputPipe = -1;                  // Launch::pipeOutput: the read end
    int terminal = -1, terminalEnd = -1;  // Launch::terminal: the test's end (non-blocking) and the child's
    pid_t group = -1;                     // its process group, when it has one of its own
    std::unique_ptr<TempDir> capture;
    std::thread feeder;

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept { swap(o); }
    Child& operator=(Child&& o) noexcept;
    ~Child();
    void swap(Child& o) noexcept;

    bool running();
    // Waits up to `seconds` (below 0: as long as it takes); false, and the
    // child killed, on a time-out.
    bool wait(double seconds = 30);
    void signal(int number);
    void kill();
    // SIGTERM for a child that should end on its own, killed after `grace`
    // seconds; its exit code.
    int stop(double grace = 10);
    // Whether anything of its process group still runs a second after it ended
    // (those are killed).
    bool leftBehind();
    bool exitedWith(int code) const;
    // The exit status the way a shell gives it: 128 + the signal that ended it.
    int exitCode() const;
    std::string describe() const;
    std::string output() const;
    std::string errors() const;
    // What the program wrote to its terminal since the last call.
    std::string readTerminal();
};

Child start(const Launch& launch);
// Waits until the child's standard output holds `text`; false when it ended
// without or the time is up.
bool waitForOutput(Child& child, const std::string& text, double seconds = 30);
// The common case: `args` with `env`, output into `stem`.out and .err, stdin
// from `input` (/dev/null when empty).
Child start(const std::vector<std::string>& args, const Environment& env, const fs::path& stem,
            const fs::path& input = {});

struct RunResult {
    int status = -1;  // exit status, 128 + signal, or -1 when killed at the time limit
    std::string out, err;
};

// Waits for the child's end, at most `seconds` (below 0: as long as it takes),
// and reads back what it wrote. `leftBehind` as Child::leftBehind.
RunResult finish(Child& child, double seconds = -1, bool* leftBehind = nullptr);
// Starts and finishes, with Launch::interruptAfter.
RunResult run(const Launch& launch, double seconds = -1, bool* leftBehind = nullptr);
// The common case, as start(args, env, stem): runs a command to its end
// and gives its exit status (-1 when it was killed at the time limit).
int run(const std::vector<std::string>& args, const Environment& env, const fs::path& stem, double seconds = 30);

// A program run the way a user runs it: `program` with `args` in a process
// group of its own, its output captured.
Child startProgram(const std::string& program, const std::vector<std::string>& args, Launch settings = {});
RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Launch settings = {},
                     bool* leftBehind = nullptr);

// Runs `body` in a forked child without exec (as `user` when given, which
// needs root); the value it gives is the child's exit code. Gives the
// child's waitpid status; a child that could not become the user exits 100.
int runInChild(const std::function<int()>& body, std::optional<uid_t> user = std::nullopt);

// The processes whose parent is `parent` and whose name (/proc/PID/comm) is
// `name`.
std::vector<pid_t> childProcesses(pid_t parent, const std::string& name);
// Runs the program like runProgram, looking at its children named
// `childName` every few milliseconds: `most` is the most seen at once.
RunResult runCountingChildren(const std::string& program, const std::vector<std::string>& args,
                              const std::string& childName, size_t& most, const Launch& settings = {});

// Whether `name` is a command found in PATH (a test that needs it skips
// with that reason when not).
bool haveProgram(const char* name);

// The processes whose environment holds `entry` ("NAME=value") whole: what
// a test's children, and theirs, left running when each was started with it.
std::vector<pid_t> processesWith(const std::string& entry);

}  // namespace harness
