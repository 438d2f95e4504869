// Stop requests while the program waits on the host, outside the frame loop.
#include "startup/stop_request.h"

#include "display/display.h"

ULONG stopRequestSignals() {
    return SIGBREAKF_CTRL_C | (window ? windowSignalMask : 0);
}

bool takeStopRequest(ULONG received) {
    bool stop = (received & SIGBREAKF_CTRL_C) != 0;
    if (window && (received & windowSignalMask)) {
        // One signal can stand for several queued messages, so the port is emptied even after
        // Escape has been found.
        while (auto* message = reinterpret_cast<IntuiMessage*>(GetMsg(window->UserPort))) {
            const bool escape = (message->Class == IDCMP_VANILLAKEY && message->Code == 27) ||
                                (message->Class == IDCMP_RAWKEY && message->Code == RAWKEY_ESCAPE);
            // Class and code are read above because the message belongs to Intuition again once it
            // is replied to.
            ReplyMsg(&message->ExecMessage);
            if (escape) stop = true;
        }
    }
    if (stop) SetSignal(SIGBREAKF_CTRL_C, SIGBREAKF_CTRL_C);
    return stop;
}
