// The installed layout and the Debian package: "PROGDIR:" must find the logo
// beside an installed program, the desktop entries must start what they say,
// and the package must hold everything and depend on what it needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using harness::haveProgram;
using harness::Launch;
using harness::readFile;
using harness::runProgram;

// A renderer's standard error without its progress lines (one for every
// tenth of the frames off a terminal): what is left went wrong.
std::string withoutProgress(const std::string& errors) {
    static const std::regex progress("tumbra-render: [0-9]+% \\([^\n]*\\)\n");
    return std::regex_replace(errors, progress, "");
}
using harness::RunResult;
using harness::TempFolder;

const std::string buildDir = TUMBRA_BUILD_DIR;

const char* const installedFiles[] = {
    "usr/bin/tumbra",
    "usr/bin/tumbra-player",
    "usr/bin/tumbra-render",
    "usr/bin/tumbra-follow",
    "usr/libexec/tumbra/tumbra",
    "usr/libexec/tumbra/tumbra-render",
    "usr/libexec/tumbra/TumbraData/ZERLA.png",
    "usr/libexec/tumbra/PirlowData/ZERLA.png",
    "usr/share/applications/tumbra.desktop",
    "usr/share/applications/tumbra-player.desktop",
    "usr/share/applications/tumbra-player-demo.desktop",
    "usr/share/applications/tumbra-follow.desktop",
    "usr/share/icons/hicolor/scalable/apps/tumbra.svg",
    "usr/share/man/man1/tumbra.1.gz",
    "usr/share/man/man1/tumbra-player.1.gz",
    "usr/share/man/man1/tumbra-render.1.gz",
    "usr/share/man/man1/tumbra-follow.1.gz",
    "usr/share/doc/tumbra/changelog.gz",
    "usr/share/doc/tumbra/copyright",
    "usr/share/doc/tumbra/cluster/render-library.sbatch",
    "usr/share/doc/tumbra/cluster/render-library-job.yaml",
};

RunResult installInto(const fs::path& destdir) {
    Launch settings;
    settings.environment["DESTDIR"] = destdir.string();
    return runProgram(TUMBRA_CMAKE, {"--install", buildDir, "--prefix", "/usr"}, settings);
}

// Frames of the demo's first 0.2 s from a renderer, run from a neutral folder
// so that nothing but "PROGDIR:" can lead it to the logo.
std::vector<std::string> demoFrames(const std::string& renderer, const fs::path& out, std::string& err) {
    Launch settings;
    settings.workingFolder = "/";
    RunResult run = runProgram(renderer, {"--demo", "--duration", "0.2", "--size", "128x96", "-o", out.string()},
                               settings);
    err = run.err;
    std::vector<std::string> frames;
    if (run.status != 0) return frames;
    for (int k = 0; k < 5; ++k) frames.push_back(readFile(out / ("frame-00000" + std::to_string(k) + ".png")));
    return frames;
}

std::string desktopValue(const std::string& entry, const std::string& key) {
    size_t at = entry.find("\n" + key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 2;
    return entry.substr(at, entry.find('\n', at) - at);
}

}  // namespace

TEST(Packaging, InstalledRendererFindsItsLogoThroughProgdir) {
    TempFolder dest;
    RunResult install = installInto(dest.path);
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* file : installedFiles) EXPECT_TRUE(fs::is_regular_file(dest.path / file)) << file;

    TempFolder frames;
    std::string installedErr, builtErr;
    auto installed = demoFrames((dest.path / "usr/bin/tumbra-render").string(), frames.path / "installed",
                                installedErr);
    auto built = demoFrames(TUMBRA_RENDER, frames.path / "built", builtErr);
    ASSERT_EQ(installed.size(), 5u) << installedErr;
    ASSERT_EQ(built.size(), 5u) << builtErr;
    EXPECT_EQ(withoutProgress(installedErr), "") << "the logo was not found";
    // The same logo drawn: the installed frames are the build's, bit for bit.
    EXPECT_EQ(installed, built);

    // Without the logo folder the picture changes: the check above sees it.
    fs::remove_all(dest.path / "usr/libexec/tumbra/TumbraData");
    std::string missingErr;
    auto missing = demoFrames((dest.path / "usr/bin/tumbra-render").string(), frames.path / "missing", missingErr);
    ASSERT_EQ(missing.size(), 5u) << missingErr;
    EXPECT_NE(missing, built);
}

// Installed, tumbra-follow finds the player and the visualiser beside it in
// bin (one a link into libexec), with nothing on PATH: with no sound server
// to capture from, the player it found and started says so.
TEST(Packaging, InstalledFollowFindsItsProgramsBesideIt) {
    TempFolder dest;
    ASSERT_EQ(installInto(dest.path).status, 0);
    TempFolder runtime;
    Launch settings;
    settings.environment = {{"PATH", ""},
                            {"XDG_RUNTIME_DIR", runtime.path.string()},
                            {"SDL_AUDIODRIVER", "pulseaudio"},
                            {"PULSE_SERVER", "unix:" + (runtime.path / "no-server").string()},
                            {"DISPLAY", std::nullopt},
                            {"WAYLAND_DISPLAY", std::nullopt}};
    RunResult follow = runProgram((dest.path / "usr/bin/tumbra-follow").string(), {}, settings);
    EXPECT_EQ(follow.status, 1) << follow.err;
    EXPECT_NE(follow.err.find("tumbra-player: cannot capture"), std::string::npos) << follow.err;
    EXPECT_EQ(follow.err.find("cannot find"), std::string::npos) << follow.err;
}

TEST(Packaging, DesktopEntriesStartTheVisualiserInItsIconFormAndThePlayer) {
    TempFolder dest;
    ASSERT_EQ(installInto(dest.path).status, 0);
    const std::string visualiser = readFile(dest.path / "usr/share/applications/tumbra.desktop");
    const std::string player = readFile(dest.path / "usr/share/applications/tumbra-player.desktop");
    const std::string demo = readFile(dest.path / "usr/share/applications/tumbra-player-demo.desktop");
    const std::string follow = readFile(dest.path / "usr/share/applications/tumbra-follow.desktop");
    // "Open with" offers the player for the files it reads, and hands it them.
    EXPECT_EQ(desktopValue(player, "Exec"), "tumbra-player %F");
    EXPECT_EQ(desktopValue(player, "Terminal"), "true");
    for (const char* type :
         {"audio/flac;", "audio/x-wav;", "audio/x-vorbis+ogg;", "audio/x-opus+ogg;", "audio/mpeg;", "audio/mp4;",
          "audio/x-wavpack;", "audio/x-ape;", "audio/x-ms-wma;", "audio/x-mpegurl;", "audio/x-scpls;"})
        EXPECT_NE(desktopValue(player, "MimeType").find(type), std::string::npos) << type;
    // "Open with" offers the visualiser, through tumbra-follow, for the same
    // files, handed on to a player it starts; the visualiser alone plays none.
    EXPECT_EQ(desktopValue(follow, "MimeType"), desktopValue(player, "MimeType"));
    EXPECT_EQ(desktopValue(visualiser, "MimeType"), "");
    EXPECT_EQ(desktopValue(visualiser, "Exec"), "tumbra --desktop-entry %k %F");
    EXPECT_EQ(desktopValue(visualiser, "Icon"), "tumbra");
    EXPECT_NE(desktopValue(visualiser, "X-Tumbra-ToolTypes"), "");
    EXPECT_EQ(desktopValue(demo, "Exec"), "tumbra-player --demo");
    EXPECT_EQ(desktopValue(demo, "Terminal"), "true") << "a player started from the menu must be stoppable";
    // One click to a visualiser of the desktop's sound: the capture ends with its window.
    EXPECT_EQ(desktopValue(follow, "Name"), "Tumbra (follow the desktop's sound)");
    EXPECT_EQ(desktopValue(follow, "Exec"), "tumbra-follow --desktop-entry %k %F");
    EXPECT_NE(desktopValue(follow, "X-Tumbra-ToolTypes"), "");
    EXPECT_EQ(desktopValue(follow, "Terminal"), "false");
    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        for (const char* entry :
             {"tumbra.desktop", "tumbra-player.desktop", "tumbra-player-demo.desktop", "tumbra-follow.desktop"}) {
            RunResult check = runProgram(
                "/usr/bin/env", {"desktop-file-validate", (dest.path / "usr/share/applications" / entry).string()});
            EXPECT_EQ(check.status, 0) << entry << ": " << check.out << check.err;
        }
    }
}

TEST(Packaging, DebianPackageHoldsEverythingAndRuns) {
    TempFolder work;
    Launch inBuild;
    inBuild.workingFolder = buildDir;
    RunResult pack = runProgram(TUMBRA_CPACK, {"-G", "DEB", "-B", work.path.string()}, inBuild);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    fs::path deb;
    for (auto& entry : fs::directory_iterator(work.path))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_FALSE(deb.empty()) << pack.out;
    EXPECT_EQ(deb.filename().string().rfind("tumbra_", 0), 0u) << "apt install ./tumbra_*.deb finds it";

    RunResult contents = runProgram("/usr/bin/env", {"dpkg-deb", "-c", deb.string()});
    ASSERT_EQ(contents.status, 0) << contents.err;
    // dpkg-deb lists a file as "./path" and a link as "./path -> target".
    auto listed = [&](const char* file) {
        const std::string entry = std::string(" ./") + file;
        return contents.out.find(entry + "\n") != std::string::npos ||
               contents.out.find(entry + " -> ") != std::string::npos;
    };
    for (const char* file : installedFiles) EXPECT_TRUE(listed(file)) << file << " in\n" << contents.out;

    RunResult control = runProgram("/usr/bin/env",
                                   {"dpkg-deb", "-f", deb.string(), "Package", "Depends", "Recommends"});
    ASSERT_EQ(control.status, 0) << control.err;
    for (const char* needed :
         {"Package: tumbra\n", "libsndfile1", "libsdl2", "libpng16", "libegl", "libgl1-mesa-dri", "Recommends: ffmpeg"})
        EXPECT_NE(control.out.find(needed), std::string::npos) << needed << " in\n" << control.out;

    // Debian's own checker finds no error and no warning in it.
    if (std::system("command -v lintian >/dev/null 2>&1") == 0) {
        RunResult lint = runProgram("/usr/bin/env", {"lintian", "--fail-on", "error,warning", deb.string()});
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    }

    // The packaged renderer, unpacked (not installed), answers and renders.
    fs::path unpacked = work.path / "root";
    ASSERT_EQ(runProgram("/usr/bin/env", {"dpkg-deb", "-x", deb.string(), unpacked.string()}).status, 0);
    RunResult help = runProgram((unpacked / "usr/bin/tumbra-render").string(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tumbra-render"), std::string::npos);
    std::string err;
    EXPECT_EQ(demoFrames((unpacked / "usr/bin/tumbra-render").string(), work.path / "frames", err).size(), 5u) << err;
    EXPECT_EQ(withoutProgress(err), "");
}

namespace {

// Text as a terminal shows it: mandoc's overstrikes for bold and underline
// ("X\bX", "_\bX") taken out.
std::string plainText(const std::string& formatted) {
    std::string out;
    for (char c : formatted) {
        if (c == '\b') {
            if (!out.empty()) out.pop_back();
        } else out += c;
    }
    return out;
}

// The long options a program's --help lists, one per line that starts with one.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    const std::regex line("(^|\n) {2,6}(-[a-z], )?(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), line); it != std::sregex_iterator(); ++it)
        options.insert((*it)[3]);
    return options;
}

}  // namespace

// The manual pages as CI lints them, and laid out as a reader needs them:
// every option --help lists is a tagged paragraph of its own under OPTIONS,
// not run into another option's text or standing in another section.
TEST(Packaging, ManualPagesLintCleanAndTagEveryOption) {
    for (const char* tool : {"mandoc", "groff"})
        ASSERT_TRUE(haveProgram(tool)) << tool << " is not installed; scripts/install-deps installs it";
    const fs::path pages = fs::path(TUMBRA_SOURCE_DIR) / "packaging" / "man";
    for (const char* page : {"tumbra.1", "tumbra-player.1", "tumbra-render.1"}) {
        SCOPED_TRACE(page);
        const std::string path = (pages / page).string();
        RunResult lint = runProgram("/usr/bin/env", {"mandoc", "-T", "lint", "-W", "warning", path});
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
        EXPECT_EQ(lint.out + lint.err, "");
        RunResult troff = runProgram("/usr/bin/env", {"groff", "-ww", "-z", "-man", path});
        EXPECT_EQ(troff.status, 0) << troff.err;
        EXPECT_EQ(troff.out + troff.err, "");
    }
    const struct {
        const char* program;
        const char* page;
    } programs[] = {{TUMBRA_PLAYER, "tumbra-player.1"}, {TUMBRA_RENDER, "tumbra-render.1"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.page);
        RunResult help = runProgram(p.program, {"--help"});
        ASSERT_EQ(help.status, 0) << help.err;
        const std::set<std::string> options = helpOptions(help.out);
        ASSERT_GE(options.size(), 10u) << help.out;
        RunResult shown = runProgram("/usr/bin/env",
                                     {"mandoc", "-T", "ascii", "-O", "width=80", (pages / p.page).string()});
        ASSERT_EQ(shown.status, 0) << shown.err;
        const std::string text = plainText(shown.out);
        const size_t from = text.find("\nOPTIONS\n");
        ASSERT_NE(from, std::string::npos) << text;
        // Up to the next section heading, a line that starts with a capital.
        std::smatch next;
        const std::string rest = text.substr(from + 9);
        const std::string section = std::regex_search(rest, next, std::regex("\n[A-Z]"))
                                        ? rest.substr(0, size_t(next.position(0)))
                                        : rest;
        for (const std::string& option : options) {
            const std::regex tag("(^|\n) {7}(-[a-z], )?" + option + "([ ,\n]|$)");
            EXPECT_TRUE(std::regex_search(section, tag)) << option << " has no paragraph of its own:\n" << section;
        }
    }
}
