// An Xorg server on the dummy video driver, for what Xvfb cannot do: RandR
// modes that a client can set on a CRTC. Started by the test on a free
// display (-displayfd), with a configuration and log of its own in the
// test's folder; it needs root and xserver-xorg-video-dummy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace harness {

struct XorgDummy {
    pid_t pid = -1;
    std::string display;  // ":N" once started
    std::string whyNot;   // why it did not start, for the test's skip

    // Starts with one output whose modes are `modes` ("1280x1024", from the
    // table in xorg.cpp), the first the desktop's; false with `whyNot`.
    bool start(const fs::path& folder, const std::vector<std::string>& modes);
    void stop();
    ~XorgDummy() { stop(); }
};

}  // namespace harness
