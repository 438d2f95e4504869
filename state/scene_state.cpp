// The scene state record, shared by the controls, the analysis and the frame.
#include "state/scene_state.h"

SceneState sceneState = initialSceneState;
