/*
 * Defines the one shared scene state record, starting from initialSceneState.
 */
#include "startup/scene_state.h"

SceneState sceneState = initialSceneState;
