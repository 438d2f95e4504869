// The GL library: contexts, bitmaps and the read-back of finished frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/gl_session.h"

namespace {

// Stride counts bytes, so the row offset is added before the cast to words. Valid only for bitmaps
// of four bytes per pixel, and x and y are not checked.
ULONG word(const BitMap* bitMap, ULONG x, ULONG y) {
    return reinterpret_cast<const ULONG*>(bitMap->Pixels + size_t(y) * bitMap->Stride)[x];
}

// Clears the frame to red and paints its top `greenRows` rows green
// (OpenGL counts rows from the bottom).
void paintRedUnderGreen(ULONG height, ULONG greenRows, ULONG width) {
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // With height 6 and 2 green rows the scissor starts at y = 4 and covers GL rows 4 and 5, which
    // are rows 0 and 1 of the bitmap. glClear respects the scissor but not the viewport.
    glScissor(0, GLint(height - greenRows), GLsizei(width), GLsizei(greenRows));
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Left enabled, the scissor would confine the red clear of a later call to the old rectangle.
    glDisable(GL_SCISSOR_TEST);
}

TEST(GlLibrary, FinishReadsTheFrameTopRowFirstAsArgbWords) {
    // 17 pixels: rows of the bitmap are padded, the frame's are not.
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 17, 6));
    paintRedUnderGreen(6, 2, 17);
    // The bitmap is only looked at after this call, which brings the drawn frame into it.
    tglFinish(session.context);
    for (ULONG y = 0; y < 6; ++y)
        for (ULONG x = 0; x < 17; ++x)
            ASSERT_EQ(word(session.bitMap, x, y), y < 2 ? 0xff00ff00u : 0xffff0000u) << x << "," << y;
    closeGlSession(&session);
}

TEST(GlLibrary, ChunkyBitmapsGetRgb332ColourNumbers) {
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 5, 4, 8));
    paintRedUnderGreen(4, 1, 5);
    tglFinish(session.context);
    EXPECT_EQ(session.bitMap->Pixels[0], 0x1c);                           // green: 0b000'111'00
    // Just one row of four is green, so the last row must be red; a frame copied upside down would
    // swap the two values.
    EXPECT_EQ(session.bitMap->Pixels[3 * session.bitMap->Stride], 0xe0);  // red: 0b111'000'00
    closeGlSession(&session);
}

TEST(GlLibrary, EveryContextStartsFromTheDefaults) {
    GlSession first;
    ASSERT_TRUE(openGlSession(&first, 8, 8));
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // glGenTextures only reserves a name; binding it creates the texture object. Without the bind,
    // glIsTexture would be false in any context and the check below would prove nothing.
    glBindTexture(GL_TEXTURE_2D, texture);
    closeGlSession(&first);

    GlSession second;
    ASSERT_TRUE(openGlSession(&second, 8, 8));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsTexture(texture));
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_GE(depthBits, 16);
    closeGlSession(&second);
}

TEST(GlLibrary, ReattachingFollowsTheNewBitmap) {
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 4, 4));
    BitMap* larger = AllocBitMap(9, 7, 32, BMF_CLEAR, nullptr);
    ASSERT_TRUE(larger);
    // Attached without detaching the first bitmap, so the call itself must replace it.
    ASSERT_TRUE(tglAttachBitMap(session.context, larger));
    tglViewport(session.context, 0, 0, 9, 7);
    paintRedUnderGreen(7, 3, 9);
    tglFinish(session.context);
    // Column 8 lies outside the old 4 × 4 frame, so these pixels are right only if the frame has
    // grown. With 3 green rows, row 2 is the last green one and row 3 the first red.
    EXPECT_EQ(word(larger, 8, 2), 0xff00ff00u);
    EXPECT_EQ(word(larger, 8, 3), 0xffff0000u);
    EXPECT_EQ(word(session.bitMap, 0, 0), 0u);  // the first bitmap is no longer drawn into
    // The bitmap is detached before it is freed, so the context does not keep a pointer to freed
    // memory.
    tglDetachBitMap(session.context);
    FreeBitMap(larger);
    closeGlSession(&session);
}

TEST(GlLibrary, CompiledVertexArraysAreAvailable) {
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 4, 4));
    static const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, points);
    // Locks vertices 0 to 2, the whole of the nine floats, so the pointer has to be set first.
    glLockArraysEXT(0, 3);
    glUnlockArraysEXT();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_NE(
        std::string(reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))).find("GL_EXT_compiled_vertex_array"),
        std::string::npos);
    closeGlSession(&session);
}

// Runs under a fault plan of its own (see CMakeLists.txt).
TEST(GlLibraryFaults, PlannedFailuresOfCreateAndAttach) {
    if (!std::getenv("TUMBRA_FAULTS")) GTEST_SKIP() << "needs TUMBRA_FAULTS";
    ASSERT_TRUE(tinyglStart());
    // The plan makes the first create and the first attach fail and lets the second of each
    // succeed. An extra call to either ahead of these would use up the planned failure.
    EXPECT_EQ(tglCreateContext(), nullptr);
    GLContext* context = tglCreateContext();
    ASSERT_NE(context, nullptr);
    BitMap* bitMap = AllocBitMap(4, 4, 32, BMF_CLEAR, nullptr);
    EXPECT_EQ(tglAttachBitMap(context, bitMap), 0);
    // The same context and bitmap are used again, so a failed attach must leave both usable.
    EXPECT_NE(tglAttachBitMap(context, bitMap), 0);
    tglDetachBitMap(context);
    tglDestroyContext(context);
    FreeBitMap(bitMap);
    tinyglStop();
}

TEST(GlLibraryTrace, CreateAttachDetachDestroyAreTraced) {
    const char* path = std::getenv("TUMBRA_TRACE");
    if (!path) GTEST_SKIP() << "needs TUMBRA_TRACE";
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 16, 8));
    closeGlSession(&session);
    // Read only after the session is closed, since half of the expected lines come from closing
    // it.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The whole file is compared, so the trace must hold this session alone: traced calls from
    // another test in the same file would break it. The text also fixes the order of teardown:
    // detach, destroy the context, then free the bitmap.
    EXPECT_EQ(text.str(),
              "tglCreateContext\nAllocBitMap 16 8 32\ntglAttachBitMap 16 8\n"
              "tglDetachBitMap\ntglDestroyContext\nFreeBitMap\n");
}

TEST(GlLibraryWithoutEgl, StartFailsWithOneLine) {
    if (!std::getenv("TUMBRA_EXPECT_NO_EGL")) GTEST_SKIP() << "needs an environment without EGL vendors";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tinyglStart());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(said.rfind("tinygl.library: ", 0), 0u) << said;
    // Creating a context after a failed start must return null.
    EXPECT_EQ(tglCreateContext(), nullptr);
}

}  // namespace
