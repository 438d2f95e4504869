// The two children of tumbra-follow and the one wait that collects what it
// reacts to: a stop request (SIGINT, SIGTERM, SIGHUP) and a child's end
// (SIGCHLD). The signals are blocked in tumbra-follow and taken with
// sigtimedwait, so none is lost between two waits and no handler runs.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

// Blocks the signals waitForEvent takes; before the first child starts.
void blockFollowSignals();

struct ChildProcess {
    pid_t pid = -1;  // -1: never started
    bool ended = false;
    int status = 0;  // waitpid's, once ended
};

// Starts args[0] with args, its signal mask and handlers as tumbra-follow
// had them at start, and standard input from /dev/null when `quietInput`.
// It is sent SIGTERM should tumbra-follow die first, however it dies. False
// with the reason when the program cannot run.
bool startChild(const std::vector<std::string>& args, bool quietInput, ChildProcess& child, std::string& why);

// Waits up to `milliseconds` (-1: as long as it takes) for a stop request
// or a child's end. The stop signal's number, 0 for anything else.
int waitForEvent(int milliseconds);

// Reaps those of `children` that have ended.
void reapChildren(std::initializer_list<ChildProcess*> children);

// Sends `signal` to a child still running and waits for it; SIGKILL once
// `graceMs` have passed. Stop requests meanwhile change nothing.
void endChild(ChildProcess& child, int signal, int graceMs);

// How a child ended, as a shell gives it (128 + the signal) and in words.
int shellStatus(int waitStatus);
std::string describeEnd(int waitStatus);
