// Picture decoding and the logo texture: every PNG kind, JPEG, damaged and
// missing files, with the console lines the loader prints.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/exec/exec.h"
#include "scene/picture.h"
#include "tests/pictures/picture_files.h"
#include "tests/support/gl_session.h"

namespace {

// Samples per pixel. Palette pictures fall under the default, as their one sample is a colour
// number.
int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
    }
}

// A picture with a varied pattern of samples (colour numbers for palette
// pictures, cycling through the table, and past it when `beyondTable`).
PngPicture patterned(int colourType, int bitDepth, uint32_t width, uint32_t height, size_t colours = 0) {
    PngPicture picture;
    picture.colourType = colourType;
    picture.bitDepth = bitDepth;
    picture.width = width;
    picture.height = height;
    const int channels = channelsOf(colourType);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                if (colourType == PNG_COLOR_TYPE_PALETTE) {
                    // Palette pictures need a nonzero `colours`, or this divides by zero. With 16
                    // colours the pixel at x 5, y 1 gets 20 % 16 = 4.
                    picture.samples.push_back(uint16_t((x * 3 + y * 5) % colours));
                } else {
                    const uint32_t limit = 1u << bitDepth;
                    // The factors make neighbouring pixels, rows and channels differ: at 8 bits, a
                    // step in x from the origin gives 239, one in y 25 and one in c 167. Unsigned
                    // overflow wraps, and the remainder keeps each sample below 2^bitDepth.
                    picture.samples.push_back(uint16_t((x * 7919u + y * 104729u + c * 15485863u) % limit));
                }
            }
    // The casts keep the low eight bits, so entry 7 is (3, 178, 202). Entry 0 is (0, 255, 7), not
    // black, which lets the tests tell it from a number without a colour.
    for (size_t i = 0; i < colours; ++i)
        picture.palette.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 101 + 7)});
    return picture;
}

// Decides between 3 and 4 bytes a pixel, both for the expected rows and for the check of
// pictureBytesPerPixel. A tRNS chunk counts as alpha just as a real alpha channel does.
bool hasAlpha(const PngPicture& p) {
    return p.colourType == PNG_COLOR_TYPE_RGB_ALPHA || p.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
           !p.paletteAlpha.empty() || p.transparentKey;
}

// What the loader should give: RGB or RGBA rows, 8 bits a component.
std::vector<UBYTE> expectedPixels(const PngPicture& p) {
    const bool alpha = hasAlpha(p);
    const int channels = channelsOf(p.colourType);
    // Brings a sample to 8 bits: 16-bit ones lose their low byte, and shallow ones are stretched
    // to the full range, so 2 of a 2-bit grey becomes 2 * 255 / 3 = 170.
    const auto eight = [&](uint16_t v) -> UBYTE {
        if (p.bitDepth == 16) return UBYTE(v >> 8);
        if (p.bitDepth == 8) return UBYTE(v);
        return UBYTE(v * 255 / ((1u << p.bitDepth) - 1));
    };
    std::vector<UBYTE> out;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        const uint16_t* s = p.samples.data() + i * channels;
        // Opaque black is the starting point, and it is also what a colour number outside the
        // table is expected to give.
        UBYTE rgba[4] = {0, 0, 0, 255};
        switch (p.colourType) {
        case PNG_COLOR_TYPE_PALETTE:
            // The full palette stays in the description even when the file's copy is cut, so both
            // sizes are checked. With writtenPaletteSize 3, number 3 is expected black although
            // palette[3] exists.
            if (s[0] < p.palette.size() && (p.writtenPaletteSize == 0 || s[0] < p.writtenPaletteSize)) {
                rgba[0] = p.palette[s[0]].red;
                rgba[1] = p.palette[s[0]].green;
                rgba[2] = p.palette[s[0]].blue;
                // The alpha table may be shorter than the palette, and entries past its end stay
                // opaque: with {0, 64, 128}, number 1 gives 64 and number 3 keeps 255.
                if (s[0] < p.paletteAlpha.size()) rgba[3] = p.paletteAlpha[s[0]];
            }
            break;
        case PNG_COLOR_TYPE_GRAY: rgba[0] = rgba[1] = rgba[2] = eight(s[0]); break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            rgba[0] = rgba[1] = rgba[2] = eight(s[0]);
            rgba[3] = eight(s[1]);
            break;
        default:
            for (int c = 0; c < channels; ++c) rgba[c] = eight(s[c]);
            // All three samples must equal the key; a match in one or two leaves the pixel opaque.
            if (p.transparentKey && s[0] == p.keyRed && s[1] == p.keyGreen && s[2] == p.keyBlue) rgba[3] = 0;
        }
        out.insert(out.end(), rgba, rgba + (alpha ? 4 : 3));
    }
    return out;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct PictureCase {
    const char* name;
    PngPicture picture;
};

std::vector<PictureCase> pictureCases() {
    // 9 pixels of 1 bit, 7 of 2 bits and 5 of 4 bits end each row in the middle of a byte, so the
    // padding at the row's end is covered too.
    std::vector<PictureCase> cases = {
        {"Rgb", patterned(PNG_COLOR_TYPE_RGB, 8, 5, 3)},
        {"Rgba", patterned(PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, 2)},
        {"Grey", patterned(PNG_COLOR_TYPE_GRAY, 8, 3, 2)},
        {"GreyOf2Bits", patterned(PNG_COLOR_TYPE_GRAY, 2, 5, 2)},
        {"GreyWithAlpha", patterned(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 3, 2)},
        {"PaletteOf1Bit", patterned(PNG_COLOR_TYPE_PALETTE, 1, 9, 2, 2)},
        {"PaletteOf2Bits", patterned(PNG_COLOR_TYPE_PALETTE, 2, 7, 2, 4)},
        {"PaletteOf4Bits", patterned(PNG_COLOR_TYPE_PALETTE, 4, 5, 3, 16)},
        {"PaletteOf8Bits", patterned(PNG_COLOR_TYPE_PALETTE, 8, 16, 2, 256)},
        {"Palette17Wide", patterned(PNG_COLOR_TYPE_PALETTE, 8, 17, 3, 200)},
        {"Rgb16Bit", patterned(PNG_COLOR_TYPE_RGB, 16, 3, 2)},
        {"Grey16Bit", patterned(PNG_COLOR_TYPE_GRAY, 16, 3, 2)},
        {"RgbInterlaced", patterned(PNG_COLOR_TYPE_RGB, 8, 9, 9)},
    };
    // Meant for RgbInterlaced, the last entry of the list above; a case added after that one would
    // take the flag instead.
    cases.back().picture.interlaced = true;

    // libpng writes no colour number past the palette, so the fixture's
    // palette is cut short after writing (see encodePng).
    PictureCase beyond{"PaletteNumbersBeyondTheTable", patterned(PNG_COLOR_TYPE_PALETTE, 4, 6, 2, 16)};
    // The twelve pixels use the numbers 0, 3, 6, 9, 12, 15 and 5, 8, 11, 14, 1, 4. Only 0 and 1
    // are still in the table of three, so ten pixels should come out black.
    beyond.picture.writtenPaletteSize = 3;
    cases.push_back(beyond);

    PictureCase paletteAlpha{"PaletteWithTransparency", patterned(PNG_COLOR_TYPE_PALETTE, 4, 5, 2, 8)};
    paletteAlpha.picture.paletteAlpha = {0, 64, 128};
    cases.push_back(paletteAlpha);

    PictureCase keyed{"RgbWithTransparentColour", patterned(PNG_COLOR_TYPE_RGB, 8, 4, 2)};
    keyed.picture.samples[3] = keyed.picture.samples[0];  // the second pixel has the key colour
    keyed.picture.samples[4] = keyed.picture.samples[1];
    keyed.picture.samples[5] = keyed.picture.samples[2];
    keyed.picture.transparentKey = true;
    // The key is taken from the first pixel, so the first two pixels are expected with alpha 0.
    keyed.picture.keyRed = keyed.picture.samples[0];
    keyed.picture.keyGreen = keyed.picture.samples[1];
    keyed.picture.keyBlue = keyed.picture.samples[2];
    cases.push_back(keyed);
    return cases;
}

class PngKinds : public ::testing::TestWithParam<PictureCase> {};

// Sends one case through encodePng, a file and loadPicture, then compares with expectedPixels. The
// loader leaves the size and format in globals and hands over a buffer that the test releases with
// FreeVec.
TEST_P(PngKinds, DecodeToRgbOrRgbaRows) {
    const PngPicture& picture = GetParam().picture;
    TemporaryFolder folder;
    const std::string path = folder.file("picture.bin");  // the name says nothing about the kind
    writeFile(path, encodePng(picture));

    UBYTE* pixels = nullptr;
    std::string said;
    // Neither of the loader's results, so a value that was not set cannot pass for one.
    int result = -1;
    said = captureStdout([&] { result = loadPicture(path.c_str(), &pixels); });
    // Must stop the test here, because the checks below read through pixels.
    ASSERT_EQ(result, 0) << said;
    EXPECT_EQ(said, "");
    EXPECT_EQ(pictureWidth, LONG(picture.width));
    EXPECT_EQ(pictureHeight, LONG(picture.height));
    EXPECT_EQ(pictureBytesPerPixel, hasAlpha(picture) ? 4 : 3);
    const std::vector<UBYTE> expected = expectedPixels(picture);
    // The pointer carries no length, so the expected size decides how much is compared; the bytes
    // after it are checked separately.
    const std::vector<UBYTE> got(pixels, pixels + expected.size());
    EXPECT_EQ(got, expected);
    // The buffer is always 4 bytes a pixel, cleared past what the picture fills.
    const size_t whole = size_t(picture.width) * picture.height * 4;
    // For the 5 by 3 RGB picture the rows fill 45 of 60 bytes, and the last 15 must be zero.
    for (size_t i = expected.size(); i < whole; ++i) ASSERT_EQ(pixels[i], 0) << "byte " << i;
    FreeVec(pixels);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngKinds, ::testing::ValuesIn(pictureCases()),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Jpeg, ColourAndGreyPicturesGiveRgb) {
    struct JpegCase {
        bool grey;
        UBYTE red, green, blue;
    };
    // encodeJpeg takes the grey level from red alone, and a grey pixel should decode to three
    // equal components, so the grey case repeats one value.
    for (const JpegCase& c : {JpegCase{false, 200, 100, 50}, JpegCase{true, 90, 90, 90}}) {
        SCOPED_TRACE(c.grey ? "grey" : "colour");
        TemporaryFolder folder;
        const std::string path = folder.file("photo.png");  // a JPEG under a PNG's name
        // 19 is no multiple of JPEG's 8-pixel blocks, so the last block of a row is only partly
        // picture.
        writeFile(path, encodeJpeg(19, 8, c.red, c.green, c.blue, c.grey));
        UBYTE* pixels = nullptr;
        ASSERT_EQ(loadPicture(path.c_str(), &pixels), 0);
        EXPECT_EQ(pictureWidth, 19);
        EXPECT_EQ(pictureHeight, 8);
        EXPECT_EQ(pictureBytesPerPixel, 3);
        for (size_t i = 0; i < 19 * 8; ++i) {
            // JPEG is lossy, so a component may be off by 4: red 200 passes from 196 to 204.
            EXPECT_NEAR(pixels[3 * i], c.red, 4) << "pixel " << i;
            EXPECT_NEAR(pixels[3 * i + 1], c.green, 4) << "pixel " << i;
            EXPECT_NEAR(pixels[3 * i + 2], c.blue, 4) << "pixel " << i;
        }
        FreeVec(pixels);
    }
}

TEST(PictureFiles, AFifoIsNoPictureAndDoesNotHang) {
    TemporaryFolder folder;
    const std::string fifo = folder.file("logo.png");
    // Nothing ever opens the other end. A plain blocking open for reading would wait for a writer
    // forever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    UBYTE* pixels = nullptr;
    int result = -1;
    const std::string said = captureStdout([&] { result = loadPicture(fifo.c_str(), &pixels); });
    // loadPicture returns 0 for success and 1 for failure, the reverse of loadLogoTexture in the
    // tests below.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(said, "Cannot open picture!\n");
    EXPECT_EQ(pixels, nullptr);
}

// ---- the texture --------------------------------------------------------

class LogoTexture : public ::testing::Test {
protected:
    // Opened in SetUp, since the texture calls need a current GL context. Each test gets a new
    // fixture, and with it a new session and folder.
    GlSession session;
    TemporaryFolder folder;

    void SetUp() override {
        ASSERT_TRUE(openGlSession(&session, 8, 8));
        // logoTexture is a global that outlives a single test; 0 means that no texture is loaded
        // yet.
        logoTexture = 0;
    }
    void TearDown() override {
        // Has to happen while the session is open, as the texture belongs to its context. A name
        // of 0 is silently ignored, so this also suits tests that loaded nothing.
        glDeleteTextures(1, &logoTexture);
        logoTexture = 0;
        closeGlSession(&session);
    }
    std::string picture(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder.file(name);
        writeFile(path, bytes);
        return path;
    }
    // Returns what loadLogoTexture returns, 1 for loaded and 0 for failed, and replaces *said with
    // the console output of this call alone.
    int load(const std::string& path, std::string* said) {
        int result = -1;
        *said = captureStdout([&] { result = loadLogoTexture(path.c_str(), &logoTexture); });
        return result;
    }
};

TEST_F(LogoTexture, HoldsThePictureUnchangedWithLinearFilters) {
    struct TextureCase {
        PngPicture png;
        GLint components;  // the internal format as given: 3 or 4 components
    };
    const TextureCase cases[] = {
        // 17 pixels of 3 bytes: rows that are not a multiple of 4 bytes.
        {patterned(PNG_COLOR_TYPE_PALETTE, 8, 17, 3, 200), 3},
        {patterned(PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 4), 4},
    };
    for (const TextureCase& c : cases) {
        std::string said;
        // Switched off first, so that finding it enabled afterwards shows that the load did it.
        glDisable(GL_TEXTURE_2D);
        ASSERT_EQ(load(picture("logo.png", encodePng(c.png)), &said), 1) << said;
        EXPECT_EQ(said, "");
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        GLint width = 0, height = 0, format = 0, minFilter = 0, magFilter = 0, bound = 0;
        // The queries below read whatever texture is bound, so they describe logoTexture only if
        // this holds.
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(GLuint(bound), logoTexture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        EXPECT_EQ(width, GLint(c.png.width));
        EXPECT_EQ(height, GLint(c.png.height));
        EXPECT_EQ(format, c.components);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(magFilter, GL_LINEAR);
        const std::vector<UBYTE> expected = expectedPixels(c.png);
        std::vector<UBYTE> stored(expected.size());
        // With the default alignment of 4, the 51-byte rows of the first case would be written 52
        // bytes apart, shifting the rows and running past the end of stored.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, c.components == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
        EXPECT_EQ(stored, expected);
        GLint unpack = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
        EXPECT_EQ(unpack, 4);  // the upload leaves OpenGL's setting as it was
    }
}

TEST_F(LogoTexture, LoadingAgainLeavesOneTexture) {
    const std::string path = picture("logo.png", encodePng(patterned(PNG_COLOR_TYPE_RGB, 8, 4, 4)));
    // The GL library's framebuffer may hold a texture of its own.
    auto textures = [] {
        int count = 0;
        // glIsTexture is true only for names that exist as textures, so probing the low names 1 to
        // 15 counts them.
        for (GLuint name = 1; name < 16; ++name) count += glIsTexture(name) ? 1 : 0;
        return count;
    };
    const int before = textures();
    std::string said;
    ASSERT_EQ(load(path, &said), 1);
    ASSERT_EQ(load(path, &said), 1);
    // Two loads may add only one texture, whether the second reuses the name or replaces it.
    EXPECT_EQ(textures(), before + 1);
    EXPECT_TRUE(glIsTexture(logoTexture));
}

TEST_F(LogoTexture, FailuresSayWhyAndKeepTheTexture) {
    const std::string good = picture("good.png", encodePng(patterned(PNG_COLOR_TYPE_RGB, 8, 32, 32)));
    std::vector<uint8_t> png = encodePng(patterned(PNG_COLOR_TYPE_RGB, 8, 32, 32));
    // Half the file keeps the PNG signature, so it starts like a real picture and fails only
    // further in.
    std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    std::vector<uint8_t> badCrc = png;
    // Finds the type field of the first IDAT chunk. The chunk's length is the four bytes before
    // it, most significant first.
    const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
    const size_t idatLength = (size_t(png[idat - 4]) << 24) | (size_t(png[idat - 3]) << 16) |
                              (size_t(png[idat - 2]) << 8) | png[idat - 1];
    // Skips the 4 type bytes and the data to reach the first CRC byte; one flipped bit is enough
    // for a mismatch.
    badCrc[idat + 4 + idatLength] ^= 0x01;  // the chunk's data is whole, its CRC is not
    std::vector<uint8_t> jpeg = encodeJpeg(32, 32, 10, 200, 30, false);
    std::vector<uint8_t> truncatedJpeg(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    const std::string text = "Not a picture at all, just some words.\n";

    // The first line is what loadPicture prints by itself in the FIFO test; loading as a texture
    // adds the second. A missing file gives a single line with its path instead.
    const std::string undecodable = "Cannot open picture!\nUnknown texture format!\n";
    struct FailureCase {
        const char* name;
        std::string path;
        std::string console;
    };
    const FailureCase cases[] = {
        {"missing", folder.file("missing.png"), "Cannot open texture " + folder.file("missing.png") + "!\n"},
        {"empty", picture("empty.png", {}), undecodable},
        {"text", picture("words.png", std::vector<uint8_t>(text.begin(), text.end())), undecodable},
        {"truncated PNG", picture("truncated.png", truncated), undecodable},
        {"bad CRC", picture("crc.png", badCrc), undecodable},
        {"truncated JPEG", picture("truncated.jpg", truncatedJpeg), undecodable},
    };
    std::string said;
    // Loads a good texture first, so that the failures have something to keep.
    ASSERT_EQ(load(good, &said), 1);
    const GLuint kept = logoTexture;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        glDisable(GL_TEXTURE_2D);
        EXPECT_EQ(load(c.path, &said), 0);
        EXPECT_EQ(said, c.console);
        EXPECT_EQ(logoTexture, kept);
        EXPECT_TRUE(glIsTexture(kept));
        // A failed load must not enable texturing, unlike a successful one.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    }
}

// ---- under a fault plan (one ctest run per plan, see CMakeLists.txt) ------

TEST(PictureFaults, FailuresOfTheLoadersOwnSteps) {
    // The plan comes from the environment and holds for the whole process, so a run can check only
    // one row of the table.
    const char* plan = std::getenv("TUMBRA_FAULTS");
    if (!plan) GTEST_SKIP() << "needs TUMBRA_FAULTS";
    struct FaultCase {
        const char* plan;
        bool palette;
        int result;
        const char* console;
    };
    const FaultCase cases[] = {
        {"NewDTObjectA", false, 0, "Cannot open picture!\nUnknown texture format!\n"},
        {"GetDTAttrsA", false, 0, "Error in datatype\nUnknown texture format!\n"},
        {"AllocVec@1", false, 0, "Can't allocate buffer\nUnknown texture format!\n"},
        // The first bitmap is the GL session's, the second the loader's row.
        {"AllocBitMap@2", true, 0, "Can't allocate temporary bitmap\nUnknown texture format!\n"},
        // The colour table: the picture loads, black.
        {"AllocVec@2", true, 1, ""},
    };
    const FaultCase* chosen = nullptr;
    for (const FaultCase& c : cases)
        if (std::strcmp(c.plan, plan) == 0) chosen = &c;
    // An unknown plan fails here instead of passing without a check.
    ASSERT_NE(chosen, nullptr) << "no case for the plan " << plan;

    // This makes the first AllocBitMap call, which the plan AllocBitMap@2 counts on; another such
    // call before the load would shift the fault to a different step.
    GlSession session;
    ASSERT_TRUE(openGlSession(&session, 8, 8));
    TemporaryFolder folder;
    // The row bitmap and the colour table are steps of palette pictures, so those plans need one;
    // the others use RGB.
    const PngPicture png = chosen->palette ? patterned(PNG_COLOR_TYPE_PALETTE, 4, 6, 2, 16)
                                           : patterned(PNG_COLOR_TYPE_RGB, 8, 6, 2);
    const std::string path = folder.file("logo.png");
    writeFile(path, encodePng(png));
    logoTexture = 0;
    int result = -1;
    const std::string said = captureStdout([&] { result = loadLogoTexture(path.c_str(), &logoTexture); });
    EXPECT_EQ(result, chosen->result);
    EXPECT_EQ(said, chosen->console);
    if (result == 1) {
        // The filler 0xaa is not the expected value, so the zeros must have come from the texture.
        std::vector<UBYTE> stored(6 * 2 * 3, 0xaa);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, stored.data());
        // The fixture's own palette is not black, so all zeros show that the colour table was
        // missing.
        EXPECT_EQ(stored, std::vector<UBYTE>(6 * 2 * 3, 0));
    } else {
        EXPECT_EQ(logoTexture, 0u);
    }
    glDeleteTextures(1, &logoTexture);
    closeGlSession(&session);
}

}  // namespace
