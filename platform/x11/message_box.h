// The message box on an X display, for every window-system backend: drawn
// by the calling thread on an XCB connection of its own (see message_box.cpp
// for why no child process and no toolkit draws it).
#pragma once

#include <string>

#include "platform/window_system.h"

namespace x11_backend {

// Whether $DISPLAY names an X display the box would go to.
bool messageBoxHasDisplay();
// As windowSystemShowMessageBox (platform/window_system.h). False, with
// `error`, when the display refuses the box or the boxes have been ended.
bool showMessageBox(const MessageBoxRequest& request, int* pressed, std::string* error);
// Takes down the box showing, or being set up, on any thread; no box shows
// after it (the program is stopping). Never blocks.
void endMessageBoxes();

}  // namespace x11_backend
