// Starting, waiting for and stopping the tests' child processes. Everything
// the child needs (words, environment, open files) is made before the fork,
// so the child only moves descriptors and calls exec: the test process may
// have threads (an input feeder, the platform's own).
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/wait.h"

extern char** environ;

namespace harness {

namespace {

// The test's environment with `changes` made, as "NAME=value" words.
std::vector<std::string> environmentWith(const Environment& changes) {
    std::vector<std::string> words;
    for (char** e = environ; *e; ++e) {
        const char* equals = std::strchr(*e, '=');
        if (!equals) continue;
        // A changed variable is left out here whether it is set or removed, so its old value
        // cannot stand beside the new one.
        if (changes.count(std::string(*e, size_t(equals - *e)))) continue;
        words.emplace_back(*e);
    }
    for (const auto& [name, value] : changes)
        if (value) words.push_back(name + "=" + *value);
    return words;
}

// The pointers lead into the strings of `words`, which must stay alive and unchanged until exec.
// The closing null is how execve finds the end.
std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> list;
    for (auto& w : words) list.push_back(w.data());
    list.push_back(nullptr);
    return list;
}

// The order matters: after setuid to an ordinary user the process may no longer change its groups.
// The uid also serves as the group id.
bool becomeUser(uid_t uid) { return setgroups(0, nullptr) == 0 && setgid(gid_t(uid)) == 0 && setuid(uid) == 0; }

// In the forked child: everything but the standard streams already in place.
[[noreturn]] void execute(const Launch& launch, const char* program, char* const* argv, char* const* envp) {
    // Status 126 stands for a failed preparation and 127 for a failed exec, much as shells report
    // them.
    if (!launch.workingFolder.empty() && chdir(launch.workingFolder.c_str()) != 0) _exit(126);
    // A negative limit leaves the inherited one alone; 0 is a real limit.
    if (launch.fileSizeLimit >= 0) {
        rlimit limit{rlim_t(launch.fileSizeLimit), rlim_t(launch.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (launch.openFilesLimit >= 0) {
        rlimit limit{rlim_t(launch.openFilesLimit), rlim_t(launch.openFilesLimit)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (launch.user && !becomeUser(*launch.user)) _exit(126);
    // Only what the child opens itself is left open at its end.
    close_range(3, ~0u, 0);
    execve(program, argv, envp);
    _exit(127);
}

// Close-on-exec keeps the descriptor out of other programs started meanwhile; the copies dup2
// makes for the standard streams do not carry the flag.
int openOrDie(const char* path, int flags) {
    int fd = open(path, flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path);
        std::abort();
    }
    return fd;
}

// The stand-in shell of a terminal child: a session leader with the terminal
// as its controlling one, the program in a foreground group of its own; it
// reports the program's pid through `report` and ends as the program ended.
[[noreturn]] void standInShell(const Launch& launch, int slave, int report, const char* program, char* const* argv,
                               char* const* envp) {
    // Only a session leader can take a controlling terminal, so this comes before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // With the report pipe at 3, everything from 4 up can be closed in one call.
    dup2(report, 3);
    close_range(4, ~0u, 0);
    pid_t child = fork();
    if (child == 0) {
        close(3);
        setpgid(0, 0);
        // tcsetpgrp from a background group raises SIGTTOU, which would stop the program here. The
        // default comes back afterwards because an ignored signal stays ignored across exec.
        std::signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(0, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        if (!launch.inputFile.empty()) {
            const int in = open(launch.inputFile.c_str(), O_RDONLY | O_CLOEXEC);
            // Only stdin is replaced; output and errors stay on the terminal.
            if (in < 0 || dup2(in, 0) < 0) _exit(127);
        }
        execute(launch, program, argv, envp);
    }
    // Parent and child both set the group, so it is in place whichever of them runs first.
    setpgid(child, child);
    (void)!write(3, &child, sizeof child);
    close(3);
    int st = 0;
    while (waitpid(child, &st, 0) != child) {}
    if (WIFSIGNALED(st)) {
        // The shell dies of the same signal, so the status the test collects from it reads as the
        // program's own.
        std::signal(WTERMSIG(st), SIG_DFL);
        raise(WTERMSIG(st));
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 126);
}

}  // namespace

// Exchanges ownership field by field, so that after a move each descriptor, pid and thread still
// belongs to just one record.
void Child::swap(Child& o) noexcept {
    std::swap(pid, o.pid);
    std::swap(leader, o.leader);
    std::swap(status, o.status);
    std::swap(out, o.out);
    std::swap(err, o.err);
    std::swap(outputPipe, o.outputPipe);
    std::swap(terminal, o.terminal);
    std::swap(terminalEnd, o.terminalEnd);
    std::swap(group, o.group);
    std::swap(capture, o.capture);
    std::swap(feeder, o.feeder);
}

Child& Child::operator=(Child&& o) noexcept {
    // What this record held goes with the other one.
    swap(o);
    return *this;
}

// The kill comes first: a feeder blocked on a full pipe can end once the reader is gone, and only
// then can join return. Destroying a thread that is still joinable would end the test process.
Child::~Child() {
    kill();
    if (feeder.joinable()) feeder.join();
    for (int fd : {outputPipe, terminal, terminalEnd})
        if (fd >= 0) close(fd);
}

bool Child::running() {
    // Only a direct child can be waited for, and a terminal program is the shell's child, so the
    // shell is waited for in its place.
    const pid_t waited = leader > 0 ? leader : pid;
    if (waited <= 0) return false;
    int st;
    pid_t r = waitpid(waited, &st, WNOHANG);
    if (r == waited) {
        status = st;
        // Once reaped, the number may be given to another process; clearing it keeps later signals
        // from going there.
        pid = leader = -1;
        return false;
    }
    return r == 0;
}

// Negative seconds wait without limit. Otherwise running() is polled, and on time-out the child is
// killed, which still leaves a status behind although the result is false.
bool Child::wait(double seconds) {
    const pid_t waited = leader > 0 ? leader : pid;
    if (seconds < 0 && waited > 0) {
        int st = 0;
        while (waitpid(waited, &st, 0) < 0 && errno == EINTR) {}
        status = st;
        pid = leader = -1;
        return true;
    }
    if (!waitUntil([&] { return !running(); }, seconds)) {
        kill();
        return false;
    }
    return true;
}

void Child::signal(int number) {
    // A pid of 0 or -1 would make kill address a whole group or nearly every process. The signal
    // goes to the program alone, not to its group.
    if (pid > 0) ::kill(pid, number);
}

void Child::kill() {
    if (pid <= 0) return;
    ::kill(group > 0 ? -group : pid, SIGKILL);
    // Reaping fills in the status, so a child killed here later gives exit code 137, 128 + 9.
    while (waitpid(leader > 0 ? leader : pid, &status, 0) < 0 && errno == EINTR) {}
    pid = leader = -1;
}

int Child::stop(double grace) {
    signal(SIGTERM);
    wait(grace);
    return exitCode();
}

// Call it after the program has been reaped, since the program itself, even as a zombie, counts as
// a member of its group.
bool Child::leftBehind() {
    if (group <= 0) return false;
    // Children of the program keep its process group: give stragglers a
    // moment, then look.
    bool found = true;
    // Signal 0 only asks whether the group still exists; 20 looks 50 ms apart allow about a
    // second.
    for (int i = 0; i < 20 && found; ++i) {
        found = ::kill(-group, 0) == 0;
        if (found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (found) ::kill(-group, SIGKILL);
    return found;
}

bool Child::exitedWith(int code) const { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

int Child::exitCode() const {
    if (status == -1) return -1;  // not reaped
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGTERM, number 15, gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string Child::describe() const {
    if (status == -1) return "not ended";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "not ended";
}

// The file is read anew on each call, so this also works while the child is still writing.
std::string Child::output() const { return readFile(out); }
std::string Child::errors() const { return readFile(err); }

// Gives what has arrived so far: the terminal is non-blocking, so read fails instead of waiting
// when nothing is there.
std::string Child::readTerminal() {
    std::string got;
    char buffer[4096];
    for (ssize_t n; terminal >= 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
    return got;
}

Child start(const Launch& launch) {
    Child c;
    fs::path stem = launch.output;
    if (stem.empty() && !launch.terminal) {
        // The folder lives as long as the Child, so the captured output must be read before the
        // record goes.
        c.capture = std::make_unique<TempDir>("run");
        if (c.capture->path.empty()) {
            std::perror("a folder for a child's output");
            std::abort();
        }
        stem = c.capture->path / "run";
    }
    if (!stem.empty()) {
        c.out = stem.string() + ".out";
        c.err = stem.string() + ".err";
    }

    std::vector<std::string> words = launch.args;
    std::vector<std::string> env = environmentWith(launch.environment);
    std::vector<char*> argv = pointers(words), envp = pointers(env);
    // A separate program path lets args[0] differ from the file that is run. With no path given,
    // empty args make at(0) throw.
    const std::string program = launch.program.empty() ? launch.args.at(0) : launch.program.string();

    int feed[2] = {-1, -1}, piped[2] = {-1, -1};
    if (launch.input && pipe2(feed, O_CLOEXEC) != 0) std::abort();
    if (launch.pipeOutput && pipe2(piped, O_CLOEXEC) != 0) std::abort();

    if (launch.terminal) {
        winsize size{};
        size.ws_col = launch.terminalColumns;
        size.ws_row = 30;
        int report[2];
        if (openpty(&c.terminal, &c.terminalEnd, nullptr, nullptr, &size) != 0 || pipe2(report, O_CLOEXEC) != 0)
            std::abort();
        // The test keeps its own copy of the program's end, so the terminal does not hang up when
        // the program closes it.
        fcntl(c.terminal, F_SETFD, FD_CLOEXEC);
        fcntl(c.terminalEnd, F_SETFD, FD_CLOEXEC);
        c.leader = fork();
        if (c.leader == 0) standInShell(launch, c.terminalEnd, report[1], program.c_str(), argv.data(), envp.data());
        // With this copy closed, the read below sees end of file if the shell dies before
        // reporting; otherwise it would wait for good.
        close(report[1]);
        if (read(report[0], &c.pid, sizeof c.pid) != ssize_t(sizeof c.pid)) c.pid = -1;
        close(report[0]);
        fcntl(c.terminal, F_SETFL, O_NONBLOCK);
        return c;
    }

    int in = launch.input ? feed[0]
                          : openOrDie(launch.inputFile.empty() ? "/dev/null" : launch.inputFile.c_str(), O_RDONLY);
    int out = launch.pipeOutput ? piped[1] : openOrDie(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    int err = openOrDie(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    pid_t pid = fork();
    if (pid == 0) {
        // Set here and again in the parent, so the group exists before the program runs and before
        // kill can address it.
        if (launch.ownGroup) setpgid(0, 0);
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
        execute(launch, program.c_str(), argv.data(), envp.data());
    }
    if (launch.ownGroup) setpgid(pid, pid);
    // The parent's copies must go: an open write end would keep the reader of outputPipe from
    // seeing end of file, and an open read end would keep the feeder's write from failing.
    close(in);
    close(out);
    close(err);
    c.pid = pid;
    if (launch.ownGroup) c.group = pid;
    if (launch.pipeOutput) c.outputPipe = piped[0];
    if (launch.input) {
        // A program that stops reading must not end the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        // A thread does the writing because text larger than the pipe's buffer would block start.
        // It holds the text by reference, so that text must outlive the feeder.
        c.feeder = std::thread([fd = feed[1], &text = *launch.input] {
            for (size_t done = 0; done < text.size();) {
                ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += size_t(n);
            }
            // Closing the pipe is what gives the program its end of input.
            close(fd);
        });
    }
    return c;
}

Child start(const std::vector<std::string>& args, const Environment& env, const fs::path& stem, const fs::path& input) {
    Launch launch;
    launch.args = args;
    launch.environment = env;
    launch.output = stem;
    launch.inputFile = input;
    return start(launch);
}

bool waitForOutput(Child& child, const std::string& text, double seconds) {
    bool ended = false;
    waitUntil(
        [&] {
            ended = !child.running();
            return ended || child.output().find(text) != std::string::npos;
        },
        seconds);
    // Looks once more, so text written just before the child ended still counts.
    return child.output().find(text) != std::string::npos;
}

// Waits first, so the feeder can be joined and leftBehind does not count the program itself. After
// a time-out the status is -1, but the output so far is still returned.
RunResult finish(Child& child, double seconds, bool* leftBehind) {
    const bool ended = child.wait(seconds);
    if (child.feeder.joinable()) child.feeder.join();
    if (leftBehind) *leftBehind = child.leftBehind();
    RunResult result;
    result.status = ended ? child.exitCode() : -1;
    result.out = child.output();
    result.err = child.errors();
    return result;
}

RunResult run(const Launch& launch, double seconds, bool* leftBehind) {
    Child child = start(launch);
    if (launch.interruptAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(launch.interruptAfter));
        // The child has not been reaped yet, so its pid still belongs to it even if it has ended.
        child.signal(SIGINT);
    }
    return finish(child, seconds, leftBehind);
}

int run(const std::vector<std::string>& args, const Environment& env, const fs::path& stem, double seconds) {
    Child child = start(args, env, stem);
    return finish(child, seconds).status;
}

// Replaces any args in the settings and forces a group of its own, so that kill and leftBehind
// also reach the program's children.
Child startProgram(const std::string& program, const std::vector<std::string>& args, Launch settings) {
    settings.args = {program};
    settings.args.insert(settings.args.end(), args.begin(), args.end());
    settings.ownGroup = true;
    return start(settings);
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, Launch settings,
                     bool* leftBehind) {
    settings.args = {program};
    settings.args.insert(settings.args.end(), args.begin(), args.end());
    settings.ownGroup = true;
    // -1 waits without limit.
    return run(settings, -1, leftBehind);
}

// Gives the raw wait status, not an exit code: on Linux a body returning 3 yields 768, which
// WEXITSTATUS turns back into 3. A failed fork gives -1.
int runInChild(const std::function<int()>& body, std::optional<uid_t> user) {
    pid_t pid = fork();
    if (pid == 0) {
        if (user && !becomeUser(*user)) _exit(100);
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the test.
        _exit(body());
    }
    int status = -1;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

std::vector<pid_t> childProcesses(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // "PID (comm) STATE PPID ...": the name may hold spaces and brackets.
        std::string stat = readFile(entry.path() / "stat");
        // The last closing bracket ends the name: "42 (a) b) S 7" gives the name "a) b", state S
        // and parent 7. A process that has vanished reads as empty and is skipped.
        size_t close = stat.rfind(')');
        size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid == parent && state != 'Z' && stat.substr(open + 1, close - open - 1) == name)
            found.push_back(pid_t(std::stol(pid)));
    }
    return found;
}

RunResult runCountingChildren(const std::string& program, const std::vector<std::string>& args,
                              const std::string& childName, size_t& most, const Launch& settings) {
    Child running = startProgram(program, args, settings);
    most = 0;
    // Until the program is a zombie: its children are still its own then.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended program unreaped, so finish can still collect its status. While
        // it runs, si_pid stays 0.
        if (waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
        // Keeps the highest count seen; a child that lives only between two looks can be missed.
        most = std::max(most, childProcesses(running.pid, childName).size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return finish(running);
}

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The entry must be a whole "NAME=value" word, compared in full. A process whose environment
// cannot be read counts as having none.
std::vector<pid_t> processesWith(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& d : fs::directory_iterator("/proc", error)) {
        const std::string name = d.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(d.path() / "environ", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = 0; at < all.size();) {
            // Entries end in a null. In "A=1", null, "B=2", the first ends at 3 and the next
            // starts at 4; min covers a last entry without its null.
            const size_t end = std::min(all.find('\0', at), all.size());
            if (all.compare(at, end - at, entry) == 0) {
                found.push_back(pid_t(std::stoi(name)));
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

}  // namespace harness
