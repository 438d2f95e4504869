// Stop requests while the program waits on the host, outside the frame loop.
#include "host/stop_request.h"

#include <vector>

#include "display/display.h"

namespace {
// Taken off the window's port but not yet replied to, oldest first.
std::vector<Message*> heldInput;
}

ULONG stopRequestSignals() { return SIGBREAKF_CTRL_C | (window ? windowSignalMask : 0); }

bool takeStopRequest(ULONG received) {
    bool stop = (received & SIGBREAKF_CTRL_C) != 0;
    if (window && (received & windowSignalMask)) {
        // One signal can stand for several messages, so the port is emptied, even past an Escape.
        while (auto* message = reinterpret_cast<IntuiMessage*>(GetMsg(window->UserPort))) {
            const bool escape = (message->Class == IDCMP_VANILLAKEY && message->Code == 27) ||
                                (message->Class == IDCMP_RAWKEY && message->Code == RAWKEY_ESCAPE);
            if (escape) {
                ReplyMsg(&message->ExecMessage);
                stop = true;
            } else {
                heldInput.push_back(&message->ExecMessage);
            }
        }
    }
    if (stop) SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
    return stop;
}

void returnWindowInput() {
    if (heldInput.empty()) return;
    // PutMsg appends, so newer messages first move behind the held ones: with A and B held and C
    // waiting, the port ends as A, B, C.
    if (window) {
        while (Message* later = GetMsg(window->UserPort)) heldInput.push_back(later);
        for (Message* message : heldInput) PutMsg(window->UserPort, message);
    } else {
        // Without a window nobody will handle them, but each still needs its reply.
        for (Message* message : heldInput) ReplyMsg(message);
    }
    heldInput.clear();
}
