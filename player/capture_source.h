// What a capture listens to, as the sound server names it to the user.
#pragma once

#include <string>

// The description of the source that this process's recording stream
// reads ("Monitor of Built-in Audio"), asked of the pulse server (PipeWire's
// pulse layer too); empty when there is no such server or stream, or it
// does not answer within a second.
std::string pulseCaptureSource();
