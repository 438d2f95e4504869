// What the in-process tests of the Wayland backend share, on whichever
// compositor they run: bitmaps to present and their comparison with a
// screenshot, and the program's main, which starts the compositor first.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/graphics/graphics.h"
#include "platform/window_system.h"
#include "tests/support/in_process.h"
#include "tests/support/skip.h"

namespace compositor_tests {

// A 32-bit bitmap whose every pixel differs from its neighbours, and from
// the same pixel of another `frame`.
inline BitMap* patternBitMap(int width, int height, ULONG flags = 0, int frame = 0) {
    BitMap* b = AllocBitMap(ULONG(width), ULONG(height), 32, flags, nullptr);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = 0xff000000u | uint32_t((x * 7 + frame * 50) & 0xff) << 16 |
                                   uint32_t(y * 5 & 0xff) << 8 | uint32_t((x ^ y ^ frame) & 0xff);
            std::memcpy(b->Pixels + size_t(y) * b->Stride + size_t(x) * 4, &pixel, 4);
        }
    return b;
}

inline uint32_t pixelAt(const BitMap* b, int x, int y) {
    uint32_t p;
    std::memcpy(&p, b->Pixels + size_t(y) * b->Stride + size_t(x) * 4, 4);
    return p & 0xffffff;
}

// Whether a screenshot (0xRRGGBB, row by row) is the bitmap's pixels.
inline bool equalsBitMap(const std::vector<uint32_t>& shot, const BitMap* b) {
    if (shot.size() != size_t(b->Width) * b->Rows) return false;
    for (int y = 0; y < int(b->Rows); ++y)
        for (int x = 0; x < int(b->Width); ++x)
            if (shot[size_t(y) * b->Width + size_t(x)] != pixelAt(b, x, y)) return false;
    return true;
}

// A borderless window opened into a new record of `records` (which keeps
// each where it is, as intuition keeps its windows); null when refused.
inline WindowSystemWindow* openWindow(std::deque<WindowSystemWindow>& records, const char* title, int width, int height,
                                      bool keepBelow = false, int left = 0, int top = 0,
                                      const DisplayMode* fullScreen = nullptr) {
    WindowOpening opening;
    opening.title = title;
    opening.left = left;
    opening.top = top;
    opening.width = width;
    opening.height = height;
    opening.keepBelow = keepBelow;
    opening.borderless = true;
    opening.fullScreen = fullScreen;
    WindowSystemWindow& record = records.emplace_back();
    return windowSystemOpenWindow(&record, opening) ? &record : nullptr;
}

// One present as the frame loop makes it: after the events that came within
// 20 ms are taken (a frame callback, releases).
inline void presentAfterEvents(WindowSystemWindow* window, BitMap* b, BlitRect r) {
    windowSystemWaitForEvent(20);
    WindowSystemEvent e;
    while (windowSystemPollEvent(&e)) {}
    windowSystemPresent(window, b, r);
}

// The main of a test program on a compositor of its own: started before the
// tests (`running` points at it while they run), the process's platform
// calls sent to it by its socket's path; the tests skip with the reason
// when it cannot start.
template <typename Compositor>
int runTestsOn(Compositor*& running, int argc, char** argv) {
    harness::prepareTestProcess();
    Compositor compositor;
    const std::string missing = compositor.start();
    if (missing.empty()) {
        running = &compositor;
        harness::useCompositor(compositor.runtime / compositor.socket);
    }
    testing::InitGoogleTest(&argc, argv);
    if (!missing.empty()) testing::AddGlobalTestEnvironment(new harness::MissingProgram(missing));
    const int result = RUN_ALL_TESTS();
    running = nullptr;
    return result;
}

}  // namespace compositor_tests
