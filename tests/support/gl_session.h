// A real off-screen GL context attached to a 32-bit bitmap, for the tests,
// set up the way the display and start-up leave it for the frame.
// Header only: a program using it links tumbra_program and the test build
// of the platform itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "display/gl_settings.h"
#include "platform/gl/tinygl.h"
#include "platform/graphics/graphics.h"
#include "platform/libraries/standins.h"

struct GlSession {
    GLContext* context = nullptr;
    BitMap* bitMap = nullptr;
};

inline bool openGlSession(GlSession* session, ULONG width, ULONG height, ULONG depth = 32) {
    if (!tinyglStart()) return false;
    session->context = tglCreateContext();
    session->bitMap = AllocBitMap(width, height, depth, BMF_CLEAR | BMF_DISPLAYABLE | BMF_MINPLANES, nullptr);
    if (!session->context || !session->bitMap || !tglAttachBitMap(session->context, session->bitMap)) return false;
    tglViewport(session->context, 0.0f, 0.0f, float(width), float(height));
    return true;
}

// The fixed settings of a new display and the lighting enables of start-up.
inline void applyStartupSettings() {
    applyFixedGlSettings();
    enableLighting();
}

inline void closeGlSession(GlSession* session) {
    if (session->context) {
        tglDetachBitMap(session->context);
        tglDestroyContext(session->context);
    }
    FreeBitMap(session->bitMap);
    if (session->context) tinyglStop();
    *session = GlSession{};
}

// Runs `work` with the process's stdout going to a file; gives what it printed.
template <typename Work>
std::string captureStdout(Work work) {
    std::fflush(stdout);
    char path[] = "/tmp/tumbra-console-XXXXXX";
    const int file = mkstemp(path);
    const int saved = dup(1);
    dup2(file, 1);
    work();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    lseek(file, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
    close(file);
    unlink(path);
    return text;
}
