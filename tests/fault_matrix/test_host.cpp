// A host for the tests that the real player cannot play: it owns the port
// "AmigaAMP plugin port" and answers the way a test needs.
//
//   tumbra-test-host --vanish           takes the first message and goes
//                                       away without replying
//   tumbra-test-host --hold FILE        keeps the registration until FILE
//                                       exists, then accepts it; replies to
//                                       everything after at once
//   --log FILE                          one line per message: "registration"
//                                       or "unregistration" (task field 0)
//
// It ends on SIGINT/SIGTERM, taking its port away.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_link.h"
#include "platform/exec/exec.h"
#include "platform/main/workbench.h"

namespace {
constexpr ULONG offTask = 24;
constexpr ULONG offAccepted = 36;

void usage() {
    std::fprintf(stderr, "usage: tumbra-test-host (--vanish | --hold FILE) [--log FILE]\n");
}
}

int programMain(int argc, char** argv) {
    bool vanish = false;
    std::string holdFile, logFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--vanish") vanish = true;
        else if (a == "--hold" && i + 1 < argc) holdFile = argv[++i];
        else if (a == "--log" && i + 1 < argc) logFile = argv[++i];
        else if (a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (!vanish && holdFile.empty()) {
        usage();
        return 2;
    }
    FILE* log = logFile.empty() ? nullptr : std::fopen(logFile.c_str(), "a");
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
            if (log) {
                std::fprintf(log, "%s\n", unregistration ? "unregistration" : "registration");
                std::fflush(log);
            }
            if (vanish) {
                RemPort(port);
                _exit(0);
            }
            if (!unregistration && !held) {
                held = true;
                while (access(holdFile.c_str(), F_OK) != 0) usleep(5000);
                writeBE16(m + offAccepted, 1);
            }
            ReplyMsg(msg);
        }
    }
    RemPort(port);
    DeleteMsgPort(port);
    if (log) std::fclose(log);
    return 0;
}
