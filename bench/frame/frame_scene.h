// What both frame benchmarks share: the fixed GL settings of a new display
// and a scene in mid-song (boxes lifted, a colour, a turn).
#pragma once

#include <GL/gl.h>

#include "scene/render.h"
#include "startup/launch_options.h"
#include "startup/scene_state.h"

inline void applyFrameSettings() {
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glEnable(GL_NORMALIZE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPolygonMode(GL_FRONT, GL_FILL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glEnable(GL_LIGHT2);
    glEnable(GL_LIGHT3);
}

inline void setBusyScene() {
    launchOptions = LaunchOptions{0, 0, 640, 480, 0, 0, 0.0f, 0.0f, 0.1f};
    sceneState = initialSceneState;
    sceneState.leftBands[0] = 30;
    sceneState.leftBands[1] = 20;
    sceneState.leftBands[2] = 12;
    sceneState.rightBands[0] = 25;
    sceneState.rightBands[1] = 15;
    sceneState.rightBands[2] = 8;
    sceneState.boxRed = 0.6f;
    sceneState.boxGreen = 0.2f;
    sceneState.spinAngle = 33.0f;
}
