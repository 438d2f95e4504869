// The program start-up code: main() lives in platform/main and calls
// programMain().
//
// From a shell: argc >= 1 and argv the words, argv[argc] null.
// From the desktop launcher (icon form): argc 0 and argv is, in fact, the
// WBStartup record (cast it back with reinterpret_cast), whose first argument
// is the program's own entry and the rest the project entries it was started
// with. SIGINT, SIGTERM and SIGHUP raise SIGBREAKF_CTRL_C on the main task.
// programMain's result is the exit status.
#pragma once

#include "platform/exec/exec.h"

struct WBArg {
    BPTR wa_Lock;  // not used on this platform: always 0
    char* wa_Name;
};

struct WBStartup {
    Message sm_Message;
    MsgPort* sm_Process;
    BPTR sm_Segment;
    LONG sm_NumArgs;
    char* sm_ToolWindow;
    WBArg* sm_ArgList;
};

// Defined by the program.
int programMain(int argc, char** argv);

// Ends the process with a status, after the platform's own clean-up.
[[noreturn]] void platformExit(int status);
