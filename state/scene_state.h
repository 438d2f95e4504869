// The one record through which the controls, the sound analysis and the
// frame rendering talk to each other.
#pragma once

#include "platform/exec/types.h"

struct SceneState {
    WORD quitRequested;
    float zoom;
    float tiltX;
    float tiltZ;
    LONG showLogo;
    LONG autoSpin;
    LONG dragging;
    LONG lastMouseX;
    LONG lastMouseY;
    ULONG leftBands[3];
    ULONG rightBands[3];
    LONG levelPeak;
    float spinSpeed;
    WORD spinDirection;
    LONG flipCooldown;
    float spinAngle;
    LONG phaseCounter;
    LONG colorPhase;
    float boxRed;
    float boxGreen;
    float boxBlue;
};

// The values at program start.
// clang-format off
constexpr SceneState initialSceneState = {
    .quitRequested = 0, .zoom = 1.0f, .tiltX = 0.0f, .tiltZ = 0.0f,
    .showLogo = 1, .autoSpin = 1, .dragging = 0, .lastMouseX = 0, .lastMouseY = 0,
    .leftBands = {0, 0, 0}, .rightBands = {0, 0, 0}, .levelPeak = 0,
    .spinSpeed = 1.0f, .spinDirection = 1, .flipCooldown = 10, .spinAngle = 0.0f,
    .phaseCounter = 0, .colorPhase = 0, .boxRed = 0.0f, .boxGreen = 0.0f, .boxBlue = 0.0f,
};
// clang-format on

extern SceneState sceneState;
