// Running command-line programs in a process group of their own.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace harness {

// Forks and execs a program with its output captured in files, waits for it, kills it on a
// time-out and reads the files back. startProgram hands a RunningProgram to finishProgram, which
// joins the input thread and reaps the child, so each started program has to be finished.
// runProgram and runCountingChildren do their own work between those two steps. The child leads
// its own process group, so its pid is also the group's id and kill(-pid) reaches what it started.
RunningProgram startProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunSettings& settings) {
    RunningProgram running;
    running.capture = std::make_unique<TempDir>("render-test");
    const fs::path out = running.capture->path / "out", err = running.capture->path / "err";
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    int feed[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the program, which would otherwise hold its own
    // input open and never see its end. The copy dup2 makes on standard input does not carry the
    // flag.
    if (settings.input && pipe2(feed, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (settings.input && dup2(feed[0], STDIN_FILENO) < 0) _exit(126);
        for (auto& [name, value] : settings.environment) setenv(name.c_str(), value.c_str(), 1);
        if (!settings.workingFolder.empty() && chdir(settings.workingFolder.c_str()) != 0) _exit(126);
        // A failed preparation exits 126 and a failed exec 127, as in a shell; finishProgram
        // passes both on as ordinary exit statuses.
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
        if (settings.fileSizeLimit >= 0) {
            rlimit limit{rlim_t(settings.fileSizeLimit), rlim_t(settings.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Set on both sides of the fork: whichever process runs first, the group exists before
    // finishProgram signals it.
    setpgid(pid, pid);
    if (settings.input) {
        close(feed[0]);
        // A program that stops reading must not end the test with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        // A pipe holds only so much, so a long text is written from a thread while the caller goes
        // on to wait with its time limit. The thread owns the write end, and closing it gives the
        // program its end of file.
        running.feeder = std::thread([fd = feed[1], &text = *settings.input] {
            for (size_t done = 0; done < text.size();) {
                ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += size_t(n);
            }
            close(fd);
        });
    }
    running.pid = pid;
    return running;
}

RunResult finishProgram(RunningProgram& running, bool* leftBehind, double seconds) {
    const pid_t pid = running.pid;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    bool hung = false;
    for (;;) {
        // With a time limit this polls every 10 ms, waitpid giving 0 while the program runs;
        // without one it blocks.
        pid_t ended = waitpid(pid, &status, seconds < 0 ? 0 : WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        if (ended == 0 && std::chrono::steady_clock::now() >= until) {
            hung = true;
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running.feeder.joinable()) running.feeder.join();
    if (leftBehind) {
        // Children of the program keep its process group: give stragglers a
        // moment, then look.
        bool found = true;
        // Signal 0 delivers nothing and only tells whether the group still has a process. Twenty
        // looks 50 ms apart make about one second.
        for (int i = 0; i < 20 && found; ++i) {
            found = kill(-pid, 0) == 0;
            if (found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *leftBehind = found;
        if (found) kill(-pid, SIGKILL);
    }
    RunResult result;
    // A program ended by SIGINT (2) gives 128 + 2 = 130; one killed at the time limit gives -1,
    // whatever waitpid said.
    result.status = hung ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(running.capture->path / "out");
    result.err = readFile(running.capture->path / "err");
    running.capture.reset();
    running.pid = -1;
    return result;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args, const RunSettings& settings,
                     bool* leftBehind) {
    RunningProgram running = startProgram(program, args, settings);
    if (settings.interruptAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settings.interruptAfter));
        // Goes to the program alone, not to its group. The child is not reaped yet, so the pid is
        // still its own even if it has already ended.
        kill(running.pid, SIGINT);
    }
    return finishProgram(running, leftBehind);
}

std::vector<pid_t> childProcesses(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // "PID (comm) STATE PPID ...": the name may hold spaces and brackets.
        std::string stat = readFile(entry.path() / "stat");
        // Searching from the end finds the bracket that closes the name: "12 (a) b) S 7" has open
        // 3 and close 8, so the name is "a) b", the state S and the parent 7.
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
                              const std::string& childName, size_t& most, const RunSettings& settings) {
    RunningProgram running = startProgram(program, args, settings);
    most = 0;
    // Until the program is a zombie: its children are still its own then.
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the exit status in place for finishProgram to collect. si_pid stays 0
        // while the program runs.
        if (waitid(P_PID, id_t(running.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
        most = std::max(most, childProcesses(running.pid, childName).size());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return finishProgram(running);
}

}  // namespace harness
