// Frame rendering: one frame of the scene into the current GL context.
#pragma once

void renderFrame();
