// The launch options record, read by the display, the scene and the frame loop.
#include "state/launch_options.h"

LaunchOptions launchOptions;
