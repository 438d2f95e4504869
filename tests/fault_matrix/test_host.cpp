// A host for the tests that the real player cannot play: it owns the port
// "AmigaAMP plugin port" and answers the way a test needs.
//
//   helper_host --vanish           takes the first message and goes
//                                  away without replying
//   helper_host --hold FILE        keeps the registration until FILE
//                                  exists, then accepts it; replies to
//                                  everything after at once
//   helper_host --silent-register  takes the registration and never
//                                  answers it
//   helper_host --silent-unregister  accepts the registration, never
//                                  answers the unregistration
//   helper_host --rewrite-and-die  writes another reply port into the
//                                  registration, then goes away
//                                  without replying
//   helper_host --stop-at-exit     accepts the registration and stops
//                                  itself (SIGSTOP) when the
//                                  unregistration comes, before replying
//   helper_host --full-backlog     a socket at the port's place whose
//                                  queue of connections is full and is
//                                  never taken from; it speaks nothing
//   --log FILE                     one line per message: "registration"
//                                  or "unregistration" (task field 0);
//                                  "full" once the backlog is full
//
// It ends on SIGINT/SIGTERM, taking its port away.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exec/exec.h"
#include "platform/main/workbench.h"
#include "wire/plugin_port.h"

namespace {
using registration_layout::offAccepted;
using registration_layout::offReplyPort;
using registration_layout::offTask;

enum class Mode { none, vanish, hold, silentRegister, silentUnregister, rewriteAndDie, stopAtExit, fullBacklog };

void usage() {
    std::fprintf(stderr,
                 "usage: helper_host (--vanish | --hold FILE | --silent-register | --silent-unregister |\n"
                 "                         --rewrite-and-die | --stop-at-exit | --full-backlog) [--log FILE]\n");
}

void logLine(FILE* log, const char* line) {
    if (!log) return;
    std::fprintf(log, "%s\n", line);
    std::fflush(log);
}

// Binds the port's socket with the smallest queue, never accepts, and fills
// the queue with connections of its own, so that a further connect() cannot
// be taken.
int fullBacklog(FILE* log) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return 1;
    std::string dir = std::string(runtime) + "/tumbra";
    mkdir(dir.c_str(), 0700);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = dir + "/" + hostPortName;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    int listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 0) != 0) {
        std::perror("helper_host: the port's socket");
        return 1;
    }
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            if (errno == EAGAIN) break;
            std::perror("helper_host: filling the queue");
            return 1;
        }
        queued.push_back(fd);
    }
    logLine(log, "full");
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    int got;
    sigwait(&stops, &got);
    unlink(path.c_str());
    return 0;
}
}

int programMain(int argc, char** argv) {
    Mode mode = Mode::none;
    std::string holdFile, logFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--vanish") mode = Mode::vanish;
        else if (a == "--hold" && i + 1 < argc) mode = Mode::hold, holdFile = argv[++i];
        else if (a == "--silent-register") mode = Mode::silentRegister;
        else if (a == "--silent-unregister") mode = Mode::silentUnregister;
        else if (a == "--rewrite-and-die") mode = Mode::rewriteAndDie;
        else if (a == "--stop-at-exit") mode = Mode::stopAtExit;
        else if (a == "--full-backlog") mode = Mode::fullBacklog;
        else if (a == "--log" && i + 1 < argc) logFile = argv[++i];
        else if (a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (mode == Mode::none) {
        usage();
        return 2;
    }
    FILE* log = logFile.empty() ? nullptr : std::fopen(logFile.c_str(), "a");
    if (mode == Mode::fullBacklog) return fullBacklog(log);
    MsgPort* port = CreateMsgPort();
    if (!port) return 1;
    port->mp_Node.ln_Name = const_cast<char*>(hostPortName);
    if (!AddPortChecked(port)) return 1;

    bool held = false;
    for (;;) {
        ULONG got = Wait((1u << port->mp_SigBit) | SIGBREAKF_CTRL_C);
        if (got & SIGBREAKF_CTRL_C) break;
        while (Message* msg = GetMsg(port)) {
            auto* m = reinterpret_cast<UBYTE*>(msg);
            bool unregistration = readBE32(m + offTask) == 0;
            logLine(log, unregistration ? "unregistration" : "registration");
            switch (mode) {
            case Mode::vanish: RemPort(port); _exit(0);
            case Mode::rewriteAndDie:
                // One of the plug-in's other ports, most likely.
                writeBE32(m + offReplyPort, readBE32(m + offReplyPort) - 1);
                RemPort(port);
                _exit(0);
            case Mode::silentRegister: continue;
            case Mode::silentUnregister:
                if (unregistration) continue;
                break;
            case Mode::stopAtExit:
                if (unregistration) raise(SIGSTOP);
                break;
            case Mode::hold:
                if (!unregistration && !held) {
                    held = true;
                    while (access(holdFile.c_str(), F_OK) != 0) usleep(5000);
                    writeBE16(m + offAccepted, 1);
                }
                ReplyMsg(msg);
                continue;
            default: break;
            }
            if (!unregistration) writeBE16(m + offAccepted, 1);
            ReplyMsg(msg);
        }
    }
    RemPort(port);
    DeleteMsgPort(port);
    if (log) std::fclose(log);
    return 0;
}
