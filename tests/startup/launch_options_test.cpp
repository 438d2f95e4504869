// The command-line walk and the tool-type walk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/main/workbench.h"
#include "startup/launch_options.h"

namespace {

// The words are taken by value because argv needs writable char pointers that stay valid during
// the call. They are collected only after the program name is inserted, since inserting may move
// the strings. The count passed covers the program name but not the closing null. launchOptions is
// global, so it is reset first and nothing carries over from an earlier case.
LaunchOptions fromWords(std::vector<std::string> words) {
    words.insert(words.begin(), "tumbra");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    setDefaultLaunchOptions();
    readCommandLine(int(words.size()), argv.data());
    return launchOptions;
}

// The name doubles as the trace text of a failure, and expected holds the complete options, not
// just the changed ones.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> words;
    LaunchOptions expected;
};

// Filled by position, so the values must follow the member order of LaunchOptions. They are
// spelled out here instead of read from the program, so a changed default makes the "no words"
// case fail.
constexpr LaunchOptions defaults = {0, 0, 640, 480, 0, 0, 0.0f, 0.0f, 0.0f};

// Applies the change to a copy of the defaults, so a case names only the fields it expects to
// differ and the rest are still checked.
LaunchOptions with(auto change) {
    LaunchOptions o = defaults;
    change(o);
    return o;
}

// Uses EXPECT rather than ASSERT so that one run reports every field that differs.
void expectSame(const LaunchOptions& got, const LaunchOptions& want) {
    EXPECT_EQ(got.windowLeft, want.windowLeft);
    EXPECT_EQ(got.windowTop, want.windowTop);
    EXPECT_EQ(got.displayWidth, want.displayWidth);
    EXPECT_EQ(got.displayHeight, want.displayHeight);
    EXPECT_EQ(got.fullscreen, want.fullscreen);
    EXPECT_EQ(got.backdrop, want.backdrop);
    // Bit-exact: the components are divided in single precision.
    EXPECT_EQ(got.clearRed, want.clearRed);
    EXPECT_EQ(got.clearGreen, want.clearGreen);
    EXPECT_EQ(got.clearBlue, want.clearBlue);
}

}  // namespace

// A value word is also examined as an option: in "-w -fs" it gives width 0 and then turns
// fullscreen on. Colours are divided by 255 without clamping, so 510 gives 2.0 and -255 gives
// -1.0. The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int
// literal.
TEST(CommandLine, Cases) {
    // clang-format off
    const CommandLineCase cases[] = {
        {"no words", {}, defaults},
        {"-w 800 -h 600", {"-w", "800", "-h", "600"},
         with([](auto& o) { o.displayWidth = 800; o.displayHeight = 600; })},
        {"-w -fs: no digits give 0, the value word is an option too", {"-w", "-fs"},
         with([](auto& o) { o.displayWidth = 0; o.fullscreen = 1; })},
        {"-FS is no option", {"-FS"}, defaults},
        {"-W 800 is no option", {"-W", "800"}, defaults},
        {"-r 255 -g 128", {"-r", "255", "-g", "128"},
         with([](auto& o) { o.clearRed = 1.0f; o.clearGreen = 128.0f / 255.0f; })},
        {"-r 510", {"-r", "510"}, with([](auto& o) { o.clearRed = 2.0f; })},
        {"-b -255", {"-b", "-255"}, with([](auto& o) { o.clearBlue = -1.0f; })},
        {"-l -20", {"-l", "-20"}, with([](auto& o) { o.windowLeft = -20; })},
        {"-t 50 -back", {"-t", "50", "-back"}, with([](auto& o) { o.windowTop = 50; o.backdrop = 1; })},
        {"a value option at the end is ignored", {"-w", "800", "-h"},
         with([](auto& o) { o.displayWidth = 800; })},
        {"the last occurrence wins", {"-w", "800", "-w", "1024"},
         with([](auto& o) { o.displayWidth = 1024; })},
        {"beyond 32 bits saturates", {"-w", "99999999999", "-h", "-99999999999"},
         with([](auto& o) { o.displayWidth = 2147483647; o.displayHeight = -2147483647 - 1; })},
        {"leading blanks and trailing junk", {"-w", "  320px"}, with([](auto& o) { o.displayWidth = 320; })},
        {"unknown words are ignored", {"--help", "-x", "7"}, defaults},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Failures inside expectSame point at its own lines, so the trace is what tells which case
        // failed.
        SCOPED_TRACE(c.name);
        expectSame(fromWords(c.words), c.expected);
    }
}

// Tool types come from desktop entries in the current folder.
class ToolTypes : public ::testing::Test {
protected:
    std::filesystem::path dir;
    std::filesystem::path previous;

    // mkdtemp writes the final name into the pattern, which therefore has to be a writable array.
    // The old folder must be saved before the switch, as TearDown returns to it.
    void SetUp() override {
        char pattern[] = "/tmp/tumbra-tooltypes-XXXXXX";
        dir = mkdtemp(pattern);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    // The working folder belongs to the whole process, so it is restored before the temporary one
    // is deleted; otherwise later tests would run in a folder that no longer exists.
    void TearDown() override {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // The stream is a temporary that closes at the end of the statement, so the entry is on disk
    // before start reads it. Writing the same name again replaces the earlier entry.
    void entry(const std::string& name, const std::string& toolTypes) {
        std::ofstream(dir / (name + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=tumbra\n"
            << "X-Tumbra-ToolTypes=" << toolTypes << "\n";
    }
    // Each WBArg points into the strings of names, which live until this returns. The argument
    // list is complete before its address is stored, because growing the vector could move it.
    LaunchOptions start(std::vector<std::string> names) {
        std::vector<WBArg> args;
        for (auto& n : names) args.push_back(WBArg{0, n.data()});
        WBStartup startup{};
        startup.sm_NumArgs = LONG(args.size());
        startup.sm_ArgList = args.data();
        setDefaultLaunchOptions();
        readToolTypes(&startup);
        return launchOptions;
    }
};

// Positions and sizes below 10 become 10, 3000 is still accepted, and anything above becomes 640.
// HEIGHT and Y show that 640 is a fixed replacement and not the field's default, which is 480 and
// 0. FULLSCREEN=NO still switches fullscreen on, and colours are not limited.
TEST_F(ToolTypes, RangeRules) {
    struct Case {
        const char* toolTypes;
        LaunchOptions expected;
    };
    const Case cases[] = {
        {"X=-20;", with([](auto& o) { o.windowLeft = 10; })},
        {"X=9;Y=10;", with([](auto& o) {
             o.windowLeft = 10;
             o.windowTop = 10;
         })},
        {"WIDTH=3000;", with([](auto& o) { o.displayWidth = 3000; })},
        {"WIDTH=3001;", with([](auto& o) { o.displayWidth = 640; })},
        {"HEIGHT=5000;", with([](auto& o) { o.displayHeight = 640; })},
        {"WIDTH=5;", with([](auto& o) { o.displayWidth = 10; })},
        {"Y=3001;", with([](auto& o) { o.windowTop = 640; })},
        {"FULLSCREEN=NO;", with([](auto& o) { o.fullscreen = 1; })},
        {"BACKDROP;", with([](auto& o) { o.backdrop = 1; })},
        {"RED=255;GREEN=510;BLUE=-255;", with([](auto& o) {
             o.clearRed = 1.0f;
             o.clearGreen = 2.0f;
             o.clearBlue = -1.0f;
         })},
        {"WIDTH=wide;RED=none;", defaults},  // no number: the field keeps its value
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toolTypes);
        entry("tumbra", c.toolTypes);
        expectSame(start({"tumbra"}), c.expected);
    }
}

// Names without an entry, here the empty one and "missing", are passed over without ending the
// walk. "song" sets only WIDTH, so 800 replaces 1024 while the height of 700 from the first entry
// remains.
TEST_F(ToolTypes, LaterProjectEntryOverridesTheProgramsOwn) {
    entry("tumbra", "WIDTH=1024;HEIGHT=700;");
    entry("song", "WIDTH=800;");
    expectSame(start({"tumbra", "", "missing", "song"}), with([](auto& o) {
                   o.displayWidth = 800;
                   o.displayHeight = 700;
               }));
}
