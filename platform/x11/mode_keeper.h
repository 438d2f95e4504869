// The mode keeper as the visualiser sees it: the process that gives the X
// display its modes back should the visualiser die in full screen
// (mode_keeper/tumbra_mode_keeper.cpp). Used by both window-system
// backends, before they change a display's mode.
#pragma once

namespace x11_backend {

// Starts the keeper, once, and waits until it has recorded the modes of
// $DISPLAY. Where it cannot start, says why on stderr; the mode switch goes
// on (the visualiser still gives the mode back when it ends on its own).
void keepDesktopModes();
// The modes are given back: ends the keeper without it changing anything.
void releaseDesktopModes();

}  // namespace x11_backend
