// tumbra-player while it turns its arguments into a list: a stop ends it in
// every phase of a big walk, nothing it opens can make it wait, playlists are
// read within their limits and every problem is said once, with the names
// shown safely. The player runs without sound in a folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/player.h"
#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

using namespace harness;

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class PlayerWalk : public ::testing::Test {
protected:
    TempDir folder{"player-walk"};  // removed after the children below are gone
    fs::path dir;
    void SetUp() override { dir = folder.path; }

    Launch launch(const std::vector<std::string>& args, const std::string& name) {
        Launch l;
        l.args = {TUMBRA_PLAYER, "--no-audio"};
        l.args.insert(l.args.end(), args.begin(), args.end());
        l.environment = {{"XDG_RUNTIME_DIR", dir.string()}};
        l.output = dir / name;
        l.workingFolder = dir;
        return l;
    }

    void tone(const std::string& name, double seconds) {
        std::vector<int16_t> samples(size_t(44100 * seconds), 0);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 100) * 100 - 5000);
        writeWav(dir / name, 44100, 1, samples);
    }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
    }

    // A folder that is a tree millions of folders big, made of two
    // symbolic links in each of `levels` folders to the next: walking it
    // takes minutes, making it no time at all.
    void bigTree(const std::string& name, int levels) {
        fs::create_directories(dir / name);
        for (int i = 0; i <= levels; ++i) fs::create_directories(dir / name / ("l" + std::to_string(i)));
        for (int i = 0; i < levels; ++i)
            for (const char* link : {"a", "b"})
                fs::create_directory_symlink("../l" + std::to_string(i + 1),
                                             dir / name / ("l" + std::to_string(i)) / link);
    }
};

// The stop comes while the walk has a long way to go: once the first file
// plays (the list still growing, so its total is marked as so far), and,
// with q, in a playlist before the walk has found anything. Either ends the player at
// once, as a stop, not as a list with nothing in it.
TEST_F(PlayerWalk, AStopEndsTheWalkAtOnceInEveryPhase) {
    bigTree("big", 20);
    tone("big/l0/0 first.wav", 30);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Child c = start(launch({"big/l0"}, "stop" + std::to_string(sig)));
        ASSERT_TRUE(waitUntil([&] { return c.errors().find("Playing 1/1+: 0 first.wav") != std::string::npos; }, 10))
            << "signal " << sig << ": the first file did not start while the walk went on: " << c.errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(c.running()) << c.errors();
        c.signal(sig);
        ASSERT_TRUE(c.wait(3)) << "signal " << sig << " did not end the walk";
        EXPECT_EQ(c.exitCode(), 0) << "signal " << sig << ": " << c.errors();
        EXPECT_EQ(countOf(harness::withoutBusNotice(c.errors()), "\n"), 1u) << c.errors();
    }

    fs::remove(dir / "big/l0/0 first.wav");
    write("tree.m3u", "# the tree again\nbig/l0\n");
    Launch l = launch({"tree.m3u"}, "quit");
    l.terminal = true;
    Child c = start(l);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(c.running()) << "the walk ended by itself";
    ASSERT_EQ(::write(c.terminal, "q", 1), 1);
    ASSERT_TRUE(c.wait(3)) << "q did not end the walk";
    EXPECT_EQ(c.exitCode(), 0);
    const std::string shown = c.readTerminal();
    EXPECT_EQ(shown.find("nothing to play"), std::string::npos) << shown;
}

TEST_F(PlayerWalk, AFolderWithoutAudioIsSaidOnceAWalk) {
    for (int i = 0; i < 200; ++i) fs::create_directories(dir / "bare" / ("sub" + std::to_string(i)) / "deeper");
    write("bare/sub7/notes.txt", "not audio");
    write("list.m3u", "bare\nbare/\n");
    RunResult r = run(launch({"bare", "list.m3u", "bare"}, "bare"), 20);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(countOf(r.err, "no audio files in this folder"), 1u) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("tumbra-player: bare: no audio files in this folder\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tumbra-player: nothing to play\n"), std::string::npos) << r.err;
}

// A FIFO without a writer held the open for ever; a device or a socket
// under an audio or playlist name is no file either. Each is skipped with
// its kind, named or found in a folder, and the file after them plays.
TEST_F(PlayerWalk, WhatIsNoFileIsSkippedWithItsKindWithoutWaiting) {
    ASSERT_EQ(mkfifo((dir / "song.wav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "list.m3u").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.m3u");
    fs::create_symlink("/dev/zero", dir / "zero.flac");
    fs::create_directories(dir / "album");
    ASSERT_EQ(mkfifo((dir / "album/pipe.ogg").c_str(), 0600), 0);
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (dir / "album/socket.mp3").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tone("album/track.wav", 0.1);

    RunResult r = run(launch({"song.wav", "list.m3u", "zero.m3u", "zero.flac", "album"}, "kinds"), 10);
    close(s);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {
             "tumbra-player: list.m3u: it is a FIFO, not a playlist file; skipped\n",
             "tumbra-player: zero.m3u: it is a character device, not a playlist file; skipped\n",
             "tumbra-player: album/pipe.ogg: it is a FIFO, not a file; skipped\n",
             "tumbra-player: album/socket.mp3: it is a socket, not a file; skipped\n",
             "tumbra-player: song.wav: it is a FIFO, not a file; skipped\n",
             "tumbra-player: zero.flac: it is a character device, not a file; skipped\n",
             ": track.wav",
         })
        EXPECT_NE(r.err.find(line), std::string::npos) << line << " missing in:\n" << r.err;
}

// Each playlist below once sent the player into minutes of work or memory,
// echoed megabytes, or wrote control sequences to the terminal. Now each
// ends with one line about it, and nothing of its text is shown raw or
// long.
TEST_F(PlayerWalk, PlaylistsAreReadWithinTheirLimits) {
    struct Case {
        std::string name;  // the playlist named, NAME.m3u unless it says .pls
        std::function<void()> make;
        std::vector<std::string> said;  // each exactly once
    };
    const std::vector<Case> cases = {
        {"nested",
         [&] {
             // 2^22 entries, 22 playlists deep.
             for (int i = 0; i < 22; ++i)
                 write(i ? "n" + std::to_string(i) + ".m3u" : "nested.m3u",
                       "n" + std::to_string(i + 1) + ".m3u\nn" + std::to_string(i + 1) + ".m3u\n");
             write("n22.m3u", "gone.wav\n");
         },
         {"tumbra-player: n8.m3u: playlists nested more than 8 deep; not followed\n"}},
        {"cycle",
         [&] {
             write("cycle.m3u", "b.m3u\n");
             write("b.m3u", "c.m3u\n");
             write("c.m3u", "cycle.m3u\n");
         },
         {"tumbra-player: c.m3u: lists cycle.m3u, which leads back here (a cycle of playlists); followed once\n"}},
        {"huge",
         [&] { write("huge.m3u", std::string(50u << 20, 'x') + ".wav\n"); },
         {"tumbra-player: huge.m3u: the playlist is larger than 16 MiB; skipped\n"}},
        {"long line",
         [&] { write("long line.m3u", std::string(1u << 20, 'y') + ".wav\n"); },
         {"longer than any path; skipped\n"}},
        {"wide",
         [&] {
             // 400 000 entries, each the same folder without audio.
             fs::create_directories(dir / "empty");
             std::string mid, top;
             for (int i = 0; i < 1000; ++i) mid += "empty\n";
             for (int i = 0; i < 400; ++i) top += "mid.m3u\n";
             write("mid.m3u", mid);
             write("wide.m3u", top);
         },
         {"tumbra-player: mid.m3u: more than 250000 entries in the playlists; the rest are left out\n",
          "tumbra-player: empty: no audio files in this folder\n"}},
        {"evil",
         [&] { write("evil.m3u", "x\033]0;pwned\007\033[2J.wav\n"); },
         {"tumbra-player: $'x\\033]0;pwned\\a\\033[2J.wav': no such file; skipped\n"}},
        // The same limits hold for .pls, alone and mixed with .m3u.
        {"nested.pls",
         [&] {
             for (int i = 0; i < 12; ++i)
                 write("p" + std::to_string(i) + (i % 2 ? ".m3u" : ".pls"),
                       i % 2 ? "p" + std::to_string(i + 1) + ".pls\n"
                             : "[playlist]\nFile1=p" + std::to_string(i + 1) + ".m3u\nNumberOfEntries=1\n");
             write("nested.pls", "[playlist]\nFile1=p0.pls\nFile2=p0.pls\n");
         },
         {"tumbra-player: p7.m3u: playlists nested more than 8 deep; not followed\n"}},
        {"huge.pls",
         [&] { write("huge.pls", "[playlist]\nFile1=" + std::string(50u << 20, 'x') + ".wav\n"); },
         {"tumbra-player: huge.pls: the playlist is larger than 16 MiB; skipped\n"}},
        {"wide.pls",
         [&] {
             fs::create_directories(dir / "empty");
             std::string mid = "[playlist]\n", top;
             for (int i = 1; i <= 1000; ++i) mid += "File" + std::to_string(i) + "=empty\n";
             for (int i = 0; i < 400; ++i) top += "mid.pls\n";
             write("mid.pls", mid);
             write("wide.m3u", top);
         },
         {"tumbra-player: mid.pls: more than 250000 entries in the playlists; the rest are left out\n",
          "tumbra-player: empty: no audio files in this folder\n"}},
        {"headless.pls",
         [&] { write("headless.pls", "File1=a.wav\n[playlist]\nFile2=b.wav\n"); },
         {"tumbra-player: headless.pls: not a .pls playlist (no [playlist] line); skipped\n"}},
    };
    for (const Case& c : cases) {
        c.make();
        const std::string named = c.name.find('.') == std::string::npos ? c.name + ".m3u" : c.name;
        RunResult r = run(launch({named == "wide.pls" ? "wide.m3u" : named}, c.name), 30);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err.substr(0, 2000);
        for (const std::string& line : c.said) EXPECT_EQ(countOf(r.err, line), 1u) << c.name << ": " << line;
        EXPECT_LT(r.err.size(), 1200u) << c.name << ": " << r.err.substr(0, 2000);
        EXPECT_EQ(r.err.find('\033'), std::string::npos) << c.name;
        EXPECT_EQ(countOf(harness::withoutBusNotice(r.err), "\n"), c.said.size() + 1)
            << c.name << ": " << r.err.substr(0, 2000);
    }
}

// Playlists as other players and other systems write them: titles from
// #EXTINF and TitleN= are what the track is called, Windows paths without a
// drive letter are found from the playlist's folder, and what cannot be
// here (a drive letter, a stream) is said with its reason, not as a
// missing file. A .pls plays by its entry numbers.
TEST_F(PlayerWalk, PlaylistsOfOtherPlayersPlayWhatTheyList) {
    fs::create_directories(dir / "lists/Music");
    fs::create_directories(dir / "b");
    tone("lists/Music/a.wav", 0.1);
    tone("b/c.wav", 0.1);
    tone("b/d.wav", 0.1);
    write("lists/mixed.m3u",
          "#EXTM3U\r\n"
          "#EXTINF:1,Some Artist - A Title\r\n"
          "\\Music\\a.wav\r\n"
          "..\\b\\c.wav\r\n"
          "C:\\Users\\me\\x.mp3\r\n"
          "http://radio.example/stream\r\n"
          "#EXTINF:-1 tvg-name=\"a, b\",Only A Title\r\n"
          "../b/d.wav\r\n");
    write("lists/radio.pls",
          "[playlist]\n"
          "File3=Music/a.wav\n"
          "Title3=Last - By Number\n"
          "File1=https://radio.example/stream\n"
          "Title1=A Radio\n"
          "File2=..\\b\\c.wav\n"
          "NumberOfEntries=3\n"
          "Version=2\n");
    RunResult r = run(launch({"lists/mixed.m3u", "lists/radio.pls"}, "others"), 20);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = withoutBusNotice(r.err);
    const std::vector<std::string> expected = {
        "tumbra-player: lists/mixed.m3u: C:\\Users\\me\\x.mp3: a path on a Windows drive, which is not here; skipped",
        "tumbra-player: lists/mixed.m3u: http://radio.example/stream: streams are not played; skipped",
        "tumbra-player: lists/radio.pls: https://radio.example/stream: streams are not played; skipped",
        "Playing 1/5: Some Artist \u2013 A Title (0.10 s)",
        "Playing 2/5: c.wav (0.10 s)",
        "Playing 3/5: Only A Title (0.10 s)",
        "Playing 4/5: c.wav (0.10 s)",
        "Playing 5/5: Last \u2013 By Number (0.10 s)",
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = said.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\nmissing, or out of order, in:\n" << said;
        if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(said.find("no such file"), std::string::npos) << said;
    EXPECT_EQ(countOf(said, "\n"), expected.size()) << said;
}

}  // namespace
