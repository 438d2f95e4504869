// Whole frames drawn by real Mesa off-screen, compared with reference
// pictures kept beside this test. TUMBRA_UPDATE_REFERENCES=1 rewrites the
// references from what is drawn (look at every one before committing it).
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "scene/box_mesh.h"
#include "scene/picture.h"
#include "scene/render.h"
#include "state/launch_options.h"
#include "state/scene_state.h"
#include "tests/support/gl_session.h"

#ifndef TUMBRA_SOURCE_DIR
#error "TUMBRA_SOURCE_DIR must name the project root"
#endif

namespace {

constexpr ULONG frameWidth = 320, frameHeight = 240;
// A channel may differ by this much, and this many pixels may differ by
// more (rasterisation of edges may move by a pixel between Mesa versions);
// a box is a few hundred pixels, so a missing or moved box still fails.
constexpr int channelTolerance = 6;
constexpr size_t strayPixels = 40;

std::string referencePath(const std::string& name) {
    return std::string(TUMBRA_SOURCE_DIR) + "/tests/scene/reference/" + name + ".png";
}

// The frame as RGBA bytes, top row first, from the bitmap's 0xAARRGGBB words.
std::vector<UBYTE> frameBytes(const BitMap* bitMap) {
    std::vector<UBYTE> bytes;
    for (ULONG y = 0; y < bitMap->Rows; ++y) {
        auto row = reinterpret_cast<const ULONG*>(bitMap->Pixels + size_t(y) * bitMap->Stride);
        for (ULONG x = 0; x < bitMap->Width; ++x) {
            bytes.push_back(UBYTE(row[x] >> 16));
            bytes.push_back(UBYTE(row[x] >> 8));
            bytes.push_back(UBYTE(row[x]));
            bytes.push_back(255);
        }
    }
    return bytes;
}

bool readReference(const std::string& path, std::vector<UBYTE>* bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    if (image.width != frameWidth || image.height != frameHeight) {
        png_image_free(&image);
        return false;
    }
    bytes->resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, bytes->data(), 0, nullptr) != 0;
}

void writeReference(const std::string& path, const std::vector<UBYTE>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = frameWidth;
    image.height = frameHeight;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr)) << path;
}

// Pixels that differ by more than the tolerance in any channel.
size_t differingPixels(const std::vector<UBYTE>& a, const std::vector<UBYTE>& b) {
    size_t count = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > channelTolerance) {
                ++count;
                break;
            }
    return count;
}

class Frame : public ::testing::Test {
protected:
    GlSession session;

    void SetUp() override {
        ASSERT_TRUE(openGlSession(&session, frameWidth, frameHeight));
        applyStartupSettings();
        computeBoxNormals(107, 56);
        launchOptions = defaultLaunchOptions;
        sceneState = initialSceneState;
        logoTexture = 0;
        const std::string logo = std::string(TUMBRA_SOURCE_DIR) + "/data/TumbraData/ZERLA.png";
        captureStdout([&] { ASSERT_EQ(loadLogoTexture(logo.c_str(), &logoTexture), 1); });
    }

    void TearDown() override {
        glDeleteTextures(1, &logoTexture);
        logoTexture = 0;
        closeGlSession(&session);
    }

    std::vector<UBYTE> draw() {
        renderFrame(sceneState, launchOptions);
        tglFinish(session.context);
        return frameBytes(session.bitMap);
    }

    void expectReference(const std::string& name, const std::vector<UBYTE>& frame) {
        const std::string path = referencePath(name);
        if (std::getenv("TUMBRA_UPDATE_REFERENCES")) writeReference(path, frame);
        std::vector<UBYTE> reference;
        ASSERT_TRUE(readReference(path, &reference)) << "no reference picture " << path;
        EXPECT_LE(differingPixels(frame, reference), strayPixels) << "frame differs from " << path;
    }

    // RGB of the pixel at (x, y), top row first.
    static std::array<int, 3> pixel(const std::vector<UBYTE>& frame, ULONG x, ULONG y) {
        const size_t i = (size_t(y) * frameWidth + x) * 4;
        return {frame[i], frame[i + 1], frame[i + 2]};
    }
};

TEST_F(Frame, FirstFrameAfterStart) {
    const auto frame = draw();
    expectReference("first-frame", frame);
    // The logo sits in the top-right corner over the grid; in a new context
    // its fan samples the picture's edge, the logo's dark purple frame.
    int logoPixels = 0;
    for (ULONG y = 0; y < frameHeight / 2; ++y)
        for (ULONG x = frameWidth / 2; x < frameWidth; ++x)
            if (pixel(frame, x, y)[2] > 50) ++logoPixels;
    EXPECT_GT(logoPixels, 200);
}

TEST_F(Frame, BandsLiftTheirBoxes) {
    sceneState.leftBands[0] = 10;
    sceneState.rightBands[0] = 20;
    expectReference("bands-l0-10-r0-20", draw());
}

TEST_F(Frame, LogoOnlyWhenShowLogoIsExactlyOne) {
    sceneState.showLogo = 0;
    const auto hidden = draw();
    expectReference("no-logo", hidden);
    sceneState.showLogo = 2;
    EXPECT_EQ(differingPixels(draw(), hidden), 0u);
}

TEST_F(Frame, ZoomZeroHidesTheGridAndNegativeZoomTurnsItInsideOut) {
    sceneState.zoom = 0.0f;
    const auto collapsed = draw();
    expectReference("zoom-0", collapsed);
    // Only the logo is left: the lower half of the frame is the clear colour.
    for (ULONG y = frameHeight / 2; y < frameHeight; ++y)
        for (ULONG x = 0; x < frameWidth; ++x) ASSERT_EQ(pixel(collapsed, x, y)[1], 0) << x << "," << y;
    sceneState.zoom = -1.0f;
    expectReference("zoom-minus-1", draw());
}

TEST_F(Frame, SpinTurnsGridAndLogo) {
    // With lifted bands, so that the quarter turn of the grid shows, and a
    // second frame, so that the logo shows its picture rather than its edge.
    sceneState.leftBands[0] = 10;
    sceneState.rightBands[0] = 20;
    sceneState.spinAngle = 90.0f;
    draw();
    expectReference("spin-90", draw());
}

TEST_F(Frame, LaterFansStartFromTheLastTextureCoordinate) {
    // The first vertex of the first fan in a context takes (0, 0), later ones
    // (1, 1): the second frame differs from the first in the logo only.
    const auto first = draw();
    const auto second = draw();
    size_t inLogo = 0, elsewhere = 0;
    for (ULONG y = 0; y < frameHeight; ++y)
        for (ULONG x = 0; x < frameWidth; ++x) {
            const size_t i = (size_t(y) * frameWidth + x) * 4;
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs |= first[i + c] != second[i + c];
            if (!differs) continue;
            if (x >= frameWidth / 2 && y < frameHeight / 2) ++inLogo;
            else ++elsewhere;
        }
    EXPECT_GT(inLogo, 20u);
    EXPECT_EQ(elsewhere, 0u);
    expectReference("second-frame", second);
}

}  // namespace
