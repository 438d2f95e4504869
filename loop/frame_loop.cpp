// The frame loop: one wait for the window, the host, Ctrl-C and the frame
// timer; window input first, then at most one tick per wake-up.
#include "loop/frame_loop.h"

#include "display/display.h"
#include "display/gl_settings.h"
#include "display/frame_timer.h"
#include "host/host_link.h"
#include "loop/analysis.h"
#include "scene/picture.h"
#include "scene/render.h"
#include "state/launch_options.h"
#include "state/scene_state.h"
#include "startup/startup.h"

namespace {
constexpr double zoomStep = 0.05;
constexpr double tiltStep = 0.01;
constexpr CONST_STRPTR backdropLogoPath = "PROGDIR:TumbraData/ZERLA.png";
constexpr CONST_STRPTR fullscreenLogoPath = "PROGDIR:PirlowData/ZERLA.png";

void step(float* value, double by) { *value = float(double(*value) + by); }
LONG toggled(LONG flag) { return flag == 0 ? 1 : 0; }

// A new context starts from OpenGL's defaults: the settings start-up made,
// in the same order.
void restoreGlState() {
    applyFixedGlSettings();
    enableLighting();
}

// Closing the display takes its GL context along, so each caller loads the logo texture and
// restores the GL state afterwards. The `window` pointer changes too: a copy taken before the call
// must not be used after it.
void reopenDisplay(LONG fullscreen) {
    closeDisplay();
    if (openDisplay(launchOptions.displayWidth, launchOptions.displayHeight, fullscreen) != 0) shutdownProgram();
    // The new window's port may have been given another signal bit, and runPass waits on this
    // mask.
    windowSignalMask = 1u << window->UserPort->mp_SigBit;
}

void toggleBackdrop() {
    if (launchOptions.fullscreen != 0) return;
    launchOptions.backdrop = WORD(toggled(launchOptions.backdrop));
    reopenDisplay(0);
    loadLogoTexture(backdropLogoPath, &logoTexture);
    restoreGlState();
}

void toggleFullscreen() {
    if (launchOptions.fullscreen == 0) {
        // The position is read while the window is still open. The way back does not touch it, so
        // the windowed position stays recorded.
        launchOptions.windowLeft = window->LeftEdge;
        launchOptions.windowTop = window->TopEdge;
        reopenDisplay(1);
        loadLogoTexture(fullscreenLogoPath, &logoTexture);
        restoreGlState();
        launchOptions.fullscreen = 1;
    } else {
        reopenDisplay(0);
        launchOptions.fullscreen = 0;
        loadLogoTexture(fullscreenLogoPath, &logoTexture);
        restoreGlState();
    }
}

// One pixel of pointer travel since the last drag step turns the view by one degree.
void dragStep() {
    const LONG mouseX = window->MouseX;
    const LONG mouseY = window->MouseY;
    const LONG dx = mouseX - sceneState.lastMouseX;
    const LONG dy = mouseY - sceneState.lastMouseY;
    sceneState.lastMouseX = mouseX;
    sceneState.lastMouseY = mouseY;
    sceneState.tiltZ = sceneState.tiltZ + float(dx);
    sceneState.tiltX = sceneState.tiltX + float(dy);
}

void handleCharacter(UWORD code) {
    switch (code) {
    case 'f': step(&sceneState.zoom, zoomStep); break;
    case 'd': step(&sceneState.zoom, -zoomStep); break;
    case 'x': step(&sceneState.tiltZ, tiltStep); break;
    case 'z': step(&sceneState.tiltZ, -tiltStep); break;
    case 'v': step(&sceneState.tiltX, tiltStep); break;
    case 'c': step(&sceneState.tiltX, -tiltStep); break;
    case 'l': sceneState.showLogo = toggled(sceneState.showLogo); break;
    case 'r': sceneState.autoSpin = toggled(sceneState.autoSpin); break;
    case 'b': toggleBackdrop(); break;
    case 9: toggleFullscreen(); break;
    case 27: sceneState.quitRequested = 1; break;
    default: break;
    }
}

void handleMessage(ULONG messageClass, UWORD code) {
    switch (messageClass) {
    case IDCMP_VANILLAKEY: handleCharacter(code); break;
    case IDCMP_RAWKEY:
        if (code == RAWKEY_NM_WHEEL_UP) step(&sceneState.zoom, -zoomStep);
        else if (code == RAWKEY_NM_WHEEL_DOWN) step(&sceneState.zoom, zoomStep);
        else if (code == RAWKEY_ESCAPE) sceneState.quitRequested = 1;
        break;
    case IDCMP_MOUSEBUTTONS:
        if (code == SELECTDOWN) sceneState.dragging = 1;
        else if (code == SELECTUP) sceneState.dragging = 0;
        break;
    case IDCMP_MOUSEMOVE:
        if (sceneState.dragging != 0) dragStep();
        break;
    default: break;
    }
}

void drainWindowPort() {
    while (auto* message = reinterpret_cast<IntuiMessage*>(GetMsg(window->UserPort))) {
        // Class and code are copied first, since the message belongs to its sender again once
        // replied to. The reply comes before the handling because Tab or b can close this window
        // and its port; the loop then reads on from the new window's port.
        const ULONG messageClass = message->Class;
        const UWORD code = message->Code;
        ReplyMsg(&message->ExecMessage);
        handleMessage(messageClass, code);
    }
}

// The timer is armed before the drawing, so the drawing time falls within the interval instead of
// adding to it. The picture shows the state left by the previous tick's analysis, as renderFrame
// runs before analyseSoundBlock.
void runTick() {
    armFrameTimer();
    renderFrame(sceneState, launchOptions);
    analyseSoundBlock();
    // The drawing has to be finished before the bitmap is copied, or the window could get part of
    // a picture.
    tglFinish(glContext);
    BltBitMapRastPort(renderBitMap, 0, 0, window->RPort, 0, 0, WORD(launchOptions.displayWidth),
                      WORD(launchOptions.displayHeight), 0xC0);
    tglEndFrame(glContext);
}

void runPass() {
    const ULONG received = Wait(windowSignalMask | hostSignalMask | SIGBREAKF_CTRL_C | frameTimer.timerSignalMask);
    const bool ticked = (received & frameTimer.timerSignalMask) != 0;
    // Collects the finished request from its reply port; it must be back before runTick arms the
    // timer again.
    if (ticked) WaitIO(&frameTimer.timerRequest->tr_node);
    if (received & SIGBREAKF_CTRL_C) sceneState.quitRequested = 1;
    // Input goes first so that this tick's picture already shows it. A quit request does not cut
    // the pass short: a tick that is due still runs, and runFrameLoop tests the flag afterwards.
    if (received & windowSignalMask) drainWindowPort();
    if (ticked) runTick();
}
}  // namespace

void runFrameLoop() {
    armFrameTimer();
    sceneState.zoom = 1.0f;
    // A quit requested before the loop would otherwise sit through one whole pass, which first
    // blocks in Wait.
    if (sceneState.quitRequested == 1) return;
    do { runPass(); } while (sceneState.quitRequested != 1);
}
