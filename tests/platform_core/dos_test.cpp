/*
 * Checks the DOS-style calls of the platform layer: how StrToLong parses numbers, how PROGDIR:
 * paths map to the executable's folder, and what Open accepts. The open test works on real files
 * in a temporary folder that it makes and removes itself.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos.h"

namespace {
// `used` counts the characters consumed, with leading blanks and the sign, so "  \t42" gives 5. It
// is -1 when there is no number.
struct StrToLongCase {
    const char* text;
    LONG value;
    LONG used;
};

TEST(StrToLong, ReadsTheLeadingDecimalNumber) {
    // Numbers out of range stop at INT_MAX or INT_MIN, yet all their digits count as used.
    const StrToLongCase cases[] = {
        {"800", 800, 3},
        {"  \t42", 42, 5},
        {"+7", 7, 2},
        {"-20", -20, 3},
        {"12abc", 12, 2},
        {"0x1F", 0, 1},
        {"-", 0, -1},
        {"+", 0, -1},
        {"", 0, -1},
        {"abc", 0, -1},
        {"--5", 0, -1},
        {"- 5", 0, -1},
        {"2147483647", INT_MAX, 10},
        {"2147483648", INT_MAX, 10},
        {"99999999999999999999999", INT_MAX, 23},
        {"-2147483648", INT_MIN, 11},
        {"-2147483649", INT_MIN, 11},
        {"-99999999999999999999999", INT_MIN, 24},
        {"0000000000000000000000012", 12, 25},
    };
    for (const auto& c : cases) {
        // A nonzero start shows that StrToLong stores 0 even when it returns -1.
        LONG value = 12345;
        EXPECT_EQ(StrToLong(c.text, &value), c.used) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

TEST(DosPaths, ProgdirIsTheFolderOfTheExecutable) {
    std::string dir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(dosProgramDir(), dir);
    EXPECT_EQ(dosNativePath("PROGDIR:TumbraData/ZERLA.png"), dir + "/TumbraData/ZERLA.png");
    // The bare prefix gives the folder without a trailing slash.
    EXPECT_EQ(dosNativePath("PROGDIR:"), dir);
    EXPECT_EQ(dosNativePath("relative/file"), "relative/file");
    // The prefix is case-sensitive; other paths come back unchanged.
    EXPECT_EQ(dosNativePath("progdir:x"), "progdir:x");
}

TEST(DosOpen, OldFileOpensOnlyExistingFiles) {
    // The process id keeps runs at the same time apart.
    auto dir = std::filesystem::temp_directory_path() / ("dos_open_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "there.png";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("x", f);
    std::fclose(f);

    BPTR handle = Open(file.c_str(), MODE_OLDFILE);
    EXPECT_NE(handle, 0);
    EXPECT_TRUE(Close(handle));
    EXPECT_EQ(Open((dir / "missing.png").c_str(), MODE_OLDFILE), 0);
    EXPECT_EQ(Open(dir.c_str(), MODE_OLDFILE), 0) << "a folder is not a file";
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.png")) << "MODE_OLDFILE must not create";

    // A FIFO with no writer must not hang the caller (the logo path could be one).
    auto fifo = dir / "fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    BPTR pipe = Open(fifo.c_str(), MODE_OLDFILE);
    EXPECT_NE(pipe, 0);
    Close(pipe);
    std::filesystem::remove_all(dir);
}
}
