// The entry point and the start-up order.
#include "display/display.h"
#include "display/gl_settings.h"
#include "display/frame_timer.h"
#include "host/host_link.h"
#include "loop/frame_loop.h"
#include "platform/dos/dos.h"
#include "platform/main/workbench.h"
#include "scene/box_mesh.h"
#include "scene/picture.h"
#include "startup/info_words.h"
#include "startup/launch_options.h"
#include "state/scene_state.h"
#include "startup/startup.h"

// Read by the platform's version command, never by the program.
extern const char versionString[];
[[gnu::used]] const char versionString[] = "$VER: Tumbra for MorphOS";

namespace {
// How to start a player, for whoever meets the visualiser without one: on
// the error stream, where a terminal shows it, and below the requester's own
// lines, for a start from the desktop.
#define TUMBRA_START_A_PLAYER                                \
    "Start a player first:\n"                                \
    "tumbra-player FILE... plays music files,\n"             \
    "tumbra-player --capture follows the desktop's sound,\n" \
    "or tumbra-follow starts that capture and this visualiser together."
constexpr CONST_STRPTR noPlayerLine = "tumbra: no player is running. " TUMBRA_START_A_PLAYER "\n";
constexpr CONST_STRPTR noPlayerRequester =
    "Could not find message port!\nAmigaAMP probably not running.\n\n" TUMBRA_START_A_PLAYER;
#undef TUMBRA_START_A_PLAYER
}  // namespace

int programMain(int argc, char** argv) {
    if (answerInfoWords(argc, argv)) return 0;
    sceneState.quitRequested = 0;
    setDefaultLaunchOptions();

    if (openLibraries() != 0) {
        Printf("Cannot open libs!");
        closeLibraries();
        return 0;
    }

    if (argc == 0) {
        readToolTypes(reinterpret_cast<const WBStartup*>(argv));
    } else {
        readCommandLine(argc, argv);
    }

    if (!startDisplay()) {
        showRequester("Plugin initialisation failed!", "Ok");
        shutdownProgram();
    }
    loadLogoTexture("PROGDIR:TumbraData/ZERLA.png", &logoTexture);
    if (!openFrameTimer()) {
        showRequester("Cannot initialize timer!", "Ok");
        shutdownProgram();
    }
    if (!findHostPort()) {
        FPuts(ErrorOutput(), noPlayerLine);
        showRequester(noPlayerRequester, "Abort");
        shutdownProgram();
    }
    bool signalsAllocated = allocateHostSignals();
    computeBoxNormals(107, 56);
    if (!signalsAllocated) {
        showRequester("Signal allocation failure!", "Abort");
        shutdownProgram();
    }
    if (!registerWithHost()) {
        showRequester("Plugin rejected by AmigaAMP!\nPerhaps there's another one running.", "Abort");
        shutdownProgram();
    }

    enableLighting();

    runFrameLoop();
    shutdownProgram();
}
