// The launch options record: the window geometry, the display mode and the
// clear colour that start-up reads from the command line or the icon and
// the display and the scene read afterwards. The mode switches keys ask for
// change it too.
#pragma once

#include "platform/exec/types.h"

struct LaunchOptions {
    LONG windowLeft;
    LONG windowTop;
    LONG displayWidth;
    LONG displayHeight;
    WORD fullscreen;
    WORD backdrop;
    float clearRed;
    float clearGreen;
    float clearBlue;
};

// The values before the command line or the icon is read.
constexpr LaunchOptions defaultLaunchOptions = {
    .windowLeft = 0,
    .windowTop = 0,
    .displayWidth = 640,
    .displayHeight = 480,
    .fullscreen = 0,
    .backdrop = 0,
    .clearRed = 0.0f,
    .clearGreen = 0.0f,
    .clearBlue = 0.0f,
};

extern LaunchOptions launchOptions;
