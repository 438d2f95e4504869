// The program's one way out once the libraries are open.
#include "display/display.h"
#include "display/frame_timer.h"
#include "host/host_link.h"
#include "platform/main/workbench.h"
#include "scene/picture.h"
#include "startup/startup.h"

void shutdownProgram() {
    // A failed display reopen inside a shutdown step must not start a second
    // shutdown; nothing here can fail that way, but guard the re-entry anyway.
    static bool running = false;
    if (!running) {
        running = true;
        if (hostPort) unregisterFromHost();
        if (glContext) glDeleteTextures(1, &logoTexture);
        closeDisplay();
        closeFrameTimer();
        closeLibraries();
    }
    platformExit(0);
}
