// A helper program run as a child, its stdout read line by line.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string seen;
};

inline Child startChild(const char* program, std::vector<std::string> args) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// Reads until `text` has appeared; false when the child ended first or
// nothing came for ten seconds.
inline bool readUntil(Child& child, const std::string& text) {
    char buffer[256];
    while (child.seen.find(text) == std::string::npos) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return false;
        ssize_t got = read(child.out, buffer, sizeof buffer);
        if (got <= 0) return false;
        child.seen.append(buffer, size_t(got));
    }
    return true;
}

// Its exit status; a child still running after ten seconds is killed (and
// then did not end with zero).
inline int finishChild(Child& child) {
    int status = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
            close(child.out);
            return status;
        }
        usleep(10000);
    }
    ADD_FAILURE() << "the child did not end: " << child.seen;
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    close(child.out);
    return status;
}

inline bool endedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
