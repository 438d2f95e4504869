// Brings the program up as start-up does (without a host), queues one key
// for the window and runs the frame loop; with a fault planned, the mode
// switch that key asks for fails and the shutdown ends the program.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "display/display.h"
#include "platform/main/workbench.h"
#include "display/frame_timer.h"
#include "loop/frame_loop.h"
#include "startup/launch_options.h"
#include "state/scene_state.h"
#include "startup/startup.h"

int programMain(int argc, char** argv) {
    if (argc != 2) return 2;
    alarm(20);  // a reopen that did not fail would loop on forever
    setDefaultLaunchOptions();
    sceneState = initialSceneState;
    if (openLibraries() != 0 || !startDisplay() || !openFrameTimer()) return 3;
    static IntuiMessage key{};
    key.Class = IDCMP_VANILLAKEY;
    key.Code = UWORD(strcmp(argv[1], "tab") == 0 ? 9 : 'b');
    key.ExecMessage.mn_ReplyPort = CreateMsgPort();
    PutMsg(window->UserPort, &key.ExecMessage);
    runFrameLoop();
    return 4;  // only a quit returns here, and nothing queued asks for one
}
