// A program on the platform's start-up code: prints how it was started,
// then waits for SIGBREAKF_CTRL_C and ends with status 0.
#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/exec/event_pump.h"
#include "platform/exec/exec.h"
#include "platform/main/workbench.h"

int programMain(int argc, char** argv) {
    if (argc == 0) {
        auto startup = reinterpret_cast<WBStartup*>(argv);
        Printf("icon form:");
        for (LONG i = 0; i < startup->sm_NumArgs; ++i) Printf(" [%s]", startup->sm_ArgList[i].wa_Name);
        Printf("\n");
    } else {
        Printf("shell form: %d\n", argc);
    }
    if (FindTask(nullptr) != execMainTask()) return 3;
    Printf("waiting\n");
    ULONG got = Wait(SIGBREAKF_CTRL_C);
    Printf("got %s\n", got == SIGBREAKF_CTRL_C ? "ctrl-c" : "something else");
    return 0;
}
