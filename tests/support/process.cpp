// Starting, waiting for and stopping child processes for the tests.
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace harness {

Child& Child::operator=(Child&& o) noexcept {
    std::swap(pid, o.pid);
    status = o.status;
    out = o.out;
    err = o.err;
    return *this;
}

bool Child::running() {
    if (pid <= 0) return false;
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        status = st;
        pid = -1;
        return false;
    }
    return r == 0;
}

bool Child::wait(double seconds) {
    if (!waitUntil([&] { return !running(); }, seconds)) {
        kill();
        return false;
    }
    return true;
}

void Child::signal(int number) {
    if (pid > 0) ::kill(pid, number);
}

void Child::kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

bool Child::exitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string Child::describe() const {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "not ended";
}

std::string Child::output() const { return readFile(out); }
std::string Child::errors() const { return readFile(err); }

Child start(const std::vector<std::string>& args, const Environment& env, const fs::path& stem, const fs::path& input) {
    Child c;
    c.out = stem.string() + ".out";
    c.err = stem.string() + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Only what the child opens itself is left open at its end.
        close_range(3, ~0u, 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    c.pid = pid;
    return c;
}

int run(const std::vector<std::string>& args, const Environment& env, const fs::path& stem, double seconds) {
    Child c = start(args, env, stem);
    if (!c.wait(seconds)) return -1;
    return WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
}

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace harness
