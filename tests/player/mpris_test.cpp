// tumbra-player as the desktop sees it on the session bus (MPRIS), driven
// with playerctl, dbus-send and dbus-monitor against a private dbus-daemon
// that each test starts with its own configuration in a temporary folder.
// The player plays WAV files written here, with no sound device or into
// SDL's disk driver, whose file is what the sink played.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/media.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"
#include "tests/support/wait.h"

using namespace harness;

namespace {

// The full path of a command found in PATH; empty when none.
std::string programPath(const char* name) {
    std::string out;
    if (FILE* p = popen((std::string("command -v ") + name + " 2>/dev/null").c_str(), "r")) {
        char line[4096];
        if (std::fgets(line, sizeof line, p)) out = line;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// A tone of `seconds` at `rate`, mono, at about half of full scale.
void writeTone(const std::string& path, int rate, double seconds, double hz) {
    std::vector<int16_t> samples(size_t(rate * seconds));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(16000 * std::sin(2 * M_PI * hz * double(i) / rate));
    writeWav(path, rate, 1, samples);
}

// Voluntary context switches of the player's thread named `name`; -1 when
// it has none.
long threadSwitches(pid_t pid, const std::string& name) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        if (trimmed(readFile(t.path() / "comm")) != name) continue;
        std::smatch m;
        const std::string status = readFile(t.path() / "status");
        if (std::regex_search(status, m, std::regex("\nvoluntary_ctxt_switches:\\s*([0-9]+)"))) return std::stol(m[1]);
    }
    return -1;
}

class PlayerMpris : public ::testing::Test {
protected:
    TempDir folder{"player-mpris"};  // removed after the children below are gone
    std::string dir, address;
    Environment env;
    Child daemon;
    int runs = 0;

    void SetUp() override {
        const std::string missing = missingPrograms({"dbus-daemon", "playerctl", "dbus-send", "dbus-monitor"});
        if (!missing.empty()) GTEST_SKIP() << missing;
        dir = folder.path.string();
        ASSERT_FALSE(dir.empty());
        env = {{"XDG_RUNTIME_DIR", dir}, {"SDL_AUDIODRIVER", "dummy"}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    }

    // A session bus of the test's own, at DIR/bus.
    void startBus() {
        const std::string socket = dir + "/bus";
        fs::remove(socket);  // left by a bus killed before
        std::ofstream(dir + "/session.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
            << socket
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
        // The address is printed once the bus listens: the socket's file is
        // there a moment before, when a connection is still refused.
        daemon = start(
            {programPath("dbus-daemon"), "--config-file=" + dir + "/session.conf", "--nofork", "--print-address=1"},
            env, dir + "/daemon");
        ASSERT_TRUE(waitUntil([&] { return readFile(dir + "/daemon.out").find("unix:") != std::string::npos; }, 20))
            << daemon.errors();
        address = "unix:path=" + socket;
        env["DBUS_SESSION_BUS_ADDRESS"] = address;
    }

    Child startPlayer(const std::vector<std::string>& args, const Environment& playerEnv, const std::string& name) {
        std::vector<std::string> full{TUMBRA_PLAYER};
        full.insert(full.end(), args.begin(), args.end());
        return start(full, playerEnv, dir + "/" + name);
    }

    // A command on the test's bus: its exit status and standard output.
    std::pair<int, std::string> tool(const char* program, const std::vector<std::string>& args) {
        std::vector<std::string> full{programPath(program)};
        full.insert(full.end(), args.begin(), args.end());
        const std::string stem = dir + "/tool" + std::to_string(++runs);
        Child c = start(full, env, stem);
        EXPECT_TRUE(c.wait(20)) << program << " did not end";
        return {c.exitCode(), trimmed(c.output())};
    }
    std::string ctl(const std::vector<std::string>& args) {
        std::vector<std::string> full{"-p", "tumbra"};
        full.insert(full.end(), args.begin(), args.end());
        auto [status, out] = tool("playerctl", full);
        EXPECT_EQ(status, 0) << "playerctl " << args[0] << ": " << out;
        return out;
    }
    double position() { return std::atof(ctl({"position"}).c_str()); }
    // dbus-send with --print-reply to the player.
    std::string send(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> full{"--session", "--print-reply", "--dest=" + name};
        full.insert(full.end(), args.begin(), args.end());
        return tool("dbus-send", full).second;
    }

    bool listed(const std::string& name) {
        return waitUntil(
            [&] {
                auto [status, out] = tool("playerctl", {"-l"});
                return status == 0 && ("\n" + out + "\n").find("\n" + name + "\n") != std::string::npos;
            },
            10);
    }
};

TEST_F(PlayerMpris, EveryCallAndPropertyThroughPlayerctl) {
    startBus();
    const std::string music = dir + "/my music";
    fs::create_directory(music);
    writeTone(music + "/a.wav", 8000, 30, 440);
    writeTone(music + "/b.wav", 8000, 20, 660);
    writeTone(music + "/c.wav", 8000, 10, 880);
    std::ofstream(music + "/Cover.JPG") << "not looked into";
    std::ofstream(music + "/front.jpg") << "less preferred than a cover";
    Child monitor = start(
        {programPath("dbus-monitor"), "--address", address, "type='signal',path='/org/mpris/MediaPlayer2'"}, env,
        dir + "/monitor");
    Child player = startPlayer({"--no-audio", music + "/a.wav", music + "/b.wav", music + "/c.wav"}, env, "player");
    ASSERT_TRUE(listed("tumbra")) << readFile(dir + "/player.err");

    EXPECT_EQ(ctl({"status"}), "Playing");
    EXPECT_EQ(ctl({"metadata", "--format", "{{mpris:trackid}}|{{xesam:title}}|{{mpris:length}}|{{mpris:artUrl}}"}),
              "'/org/tumbra/track/1'|a.wav|30000000|file://" + std::regex_replace(music, std::regex(" "), "%20") +
                  "/Cover.JPG");

    // play-pause stops the clock; played again, it moves on.
    ctl({"play-pause"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"status"}) == "Paused"; }, 5));
    const double pausedAt = position();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_NEAR(position(), pausedAt, 0.01) << "the place moved while paused";
    ctl({"play-pause"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"status"}) == "Playing" && position() > pausedAt + 0.5; }, 5));
    ctl({"pause"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"status"}) == "Paused"; }, 5));
    ctl({"play"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"status"}) == "Playing"; }, 5));

    // Places: SetPosition, then Seek back and forward.
    const struct {
        std::vector<std::string> args;
        double low, high;
    } places[] = {
        {{"position", "20"}, 20, 21.5},
        {{"position", "5-"}, 15, 17},
        {{"position", "3+"}, 18, 20.5},
    };
    for (const auto& p : places) {
        ctl(p.args);
        EXPECT_TRUE(waitUntil(
            [&] {
                const double at = position();
                return at >= p.low && at <= p.high;
            },
            5))
            << p.args[1] << ": " << position();
    }
    // SetPosition for a track not playing, or past its end, does nothing.
    const double before = position();
    send("org.mpris.MediaPlayer2.tumbra", {"/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.SetPosition",
                                           "objpath:/org/tumbra/track/2", "int64:2000000"});
    send("org.mpris.MediaPlayer2.tumbra", {"/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.SetPosition",
                                           "objpath:/org/tumbra/track/1", "int64:31000000"});
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_GE(position(), before) << "SetPosition of another track moved this one";

    // Next and previous across the list.
    ctl({"next"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"metadata", "title"}) == "b.wav"; }, 5));
    EXPECT_EQ(ctl({"metadata", "mpris:trackid"}), "'/org/tumbra/track/2'");
    EXPECT_EQ(ctl({"metadata", "mpris:length"}), "20000000");
    ctl({"next"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"metadata", "title"}) == "c.wav"; }, 5));
    ctl({"previous"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"metadata", "title"}) == "b.wav"; }, 5));

    // The volume reads back as set, in the player's steps of one percent.
    ctl({"volume", "0.5"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"volume"}) == "0.500000"; }, 5)) << ctl({"volume"});
    ctl({"volume", "0.1-"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"volume"}) == "0.400000"; }, 5)) << ctl({"volume"});

    // Stop: at the start of the track, standing there until played.
    ctl({"stop"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"status"}) == "Stopped" && position() < 0.05; }, 5)) << position();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(position(), 0.05);
    ctl({"play"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"status"}) == "Playing" && position() > 0.2; }, 5));

    // Every property of both interfaces.
    const std::string root = send(
        "org.mpris.MediaPlayer2.tumbra",
        {"/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.GetAll", "string:org.mpris.MediaPlayer2"});
    const std::string playerProps = send(
        "org.mpris.MediaPlayer2.tumbra",
        {"/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.GetAll", "string:org.mpris.MediaPlayer2.Player"});
    auto property = [](const std::string& all, const std::string& name) {
        std::smatch m;
        const std::regex entry("string \"" + name + "\"\\s+variant\\s+([a-z0-9]+ [^\\n]*)");
        return std::regex_search(all, m, entry) ? trimmed(m[1]) : std::string("(none)");
    };
    // clang-format off
    const std::pair<const char*, const char*> expected[] = {
        {"Identity", "string \"Tumbra\""}, {"DesktopEntry", "string \"tumbra-player\""},
        {"CanQuit", "boolean true"}, {"CanRaise", "boolean false"}, {"HasTrackList", "boolean false"},
    };
    const std::pair<const char*, const char*> expectedPlayer[] = {
        {"PlaybackStatus", "string \"Playing\""}, {"Volume", "double 0.4"}, {"Rate", "double 1"},
        {"MinimumRate", "double 1"}, {"MaximumRate", "double 1"},
        {"CanGoNext", "boolean true"}, {"CanGoPrevious", "boolean true"}, {"CanPlay", "boolean true"},
        {"CanPause", "boolean true"}, {"CanSeek", "boolean true"}, {"CanControl", "boolean true"},
    };
    // clang-format on
    for (const auto& [name, value] : expected) EXPECT_EQ(property(root, name), value) << root;
    for (const auto& [name, value] : expectedPlayer) EXPECT_EQ(property(playerProps, name), value) << playerProps;
    EXPECT_NE(property(playerProps, "Position").find("int64 "), std::string::npos) << playerProps;
    EXPECT_TRUE(fs::exists(fs::path(TUMBRA_SOURCE_DIR) / "packaging/tumbra-player.desktop.in"))
        << "DesktopEntry names no desktop file of ours";

    // Idle on the bus, its thread sleeps: no wake-ups of its own.
    const long switches = threadSwitches(player.pid, "mpris");
    ASSERT_GE(switches, 0) << "no bus thread";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LE(threadSwitches(player.pid, "mpris") - switches, 3) << "the bus thread wakes by itself";

    // Quit ends the player as q does.
    send("org.mpris.MediaPlayer2.tumbra", {"/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
    ASSERT_TRUE(player.wait(5)) << "Quit did not end the player";
    EXPECT_TRUE(player.exitedWith(0)) << player.describe();

    // What the desktop was told as it happened.
    monitor.signal(SIGTERM);
    monitor.wait(5);
    const std::string told = readFile(dir + "/monitor.out");
    EXPECT_EQ(told.find("member=Seeked") == std::string::npos, false) << told;
    for (const char* changed : {"PlaybackStatus", "Metadata", "Volume"})
        EXPECT_TRUE(std::regex_search(
            told, std::regex("member=PropertiesChanged[^\\n]*\\n(.*\\n){0,8}.*\"" + std::string(changed) + "\"")))
            << changed << " was never said to have changed:\n"
            << told;
}

// Tags reach the desktop: a file's own title, artist and album (an MP4's
// through libavformat, a FLAC's through libsndfile), and a playlist's
// #EXTINF title for a file that has none (not for one that has its own).
TEST_F(PlayerMpris, TagsAndPlaylistTitlesAreTheMetadata) {
    if (programPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    startBus();
    writeTone(dir + "/plain.wav", 8000, 30, 440);
    for (const char* tagged : {"tagged.m4a", "tagged.flac"})
        ASSERT_EQ(
            std::system(("ffmpeg -nostdin -loglevel error -y -i '" + dir + "/plain.wav' -metadata 'title=" + tagged +
                         " – title' -metadata 'artist=Ärtist' -metadata 'album=The Album' '" + dir + "/" + tagged + "'")
                            .c_str()),
            0);
    std::ofstream(dir + "/list.m3u") << "#EXTM3U\n#EXTINF:30,Listed Title\nplain.wav\n"
                                     << "#EXTINF:30,Not shown: the file has its own\ntagged.m4a\ntagged.flac\n";
    Child player = startPlayer({"--no-audio", dir + "/list.m3u"}, env, "player");
    ASSERT_TRUE(listed("tumbra")) << readFile(dir + "/player.err");
    const std::vector<std::string> format = {"metadata", "--format",
                                             "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}"};
    EXPECT_EQ(ctl(format), "Listed Title||");
    for (const char* tagged : {"tagged.m4a", "tagged.flac"}) {
        ctl({"next"});
        const std::string want = std::string(tagged) + " – title|Ärtist|The Album";
        EXPECT_TRUE(waitUntil([&] { return ctl(format) == want; }, 5)) << ctl(format) << ", not " << want;
    }
    send("org.mpris.MediaPlayer2.tumbra", {"/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"});
    EXPECT_TRUE(player.wait(5)) << "Quit did not end the player";
}

// The media keys' path: play-pause from the desktop silences what the sink
// plays, and the next one brings the music back.
TEST_F(PlayerMpris, PlayPauseSilencesWhatTheSinkPlays) {
    startBus();
    const std::string tone = dir + "/tone.wav";
    writeTone(tone, 44100, 30, 440);
    const std::string played = dir + "/played.raw";
    auto diskEnv = env;
    diskEnv["SDL_AUDIODRIVER"] = "disk";
    diskEnv["SDL_DISKAUDIOFILE"] = played;
    Child player = startPlayer({tone}, diskEnv, "player");
    ASSERT_TRUE(listed("tumbra")) << readFile(dir + "/player.err");

    // The largest sample the sink was given since byte `from`; where it is now.
    auto loudest = [&](size_t from, size_t& end) {
        const std::string bytes = readFile(played);
        end = bytes.size() & ~size_t(1);
        int most = 0;
        for (size_t i = from; i + 1 < end; i += 2) {
            int16_t s;
            std::memcpy(&s, bytes.data() + i, 2);
            most = std::max(most, std::abs(int(s)));
        }
        return most;
    };
    size_t end = 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    loudest(0, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(loudest(end, end), 10000) << "the tone did not reach the sink";
    ctl({"play-pause"});
    ASSERT_TRUE(waitUntil([&] { return ctl({"status"}) == "Paused"; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what was queued before the pause
    loudest(0, end);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(loudest(end, end), 0) << "the sink played on while paused";
    ctl({"play-pause"});
    ASSERT_TRUE(waitUntil([&] { return ctl({"status"}) == "Playing"; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    loudest(0, end);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_GT(loudest(end, end), 10000) << "the music did not come back";
    EXPECT_EQ(player.stop(), 0);
}

// With no session bus, or one that goes away, the player says so once and
// plays to its end; a bus that hangs holds up neither its playing nor its
// stop.
TEST_F(PlayerMpris, WithoutABusItSaysSoOnceAndPlaysOn) {
    const std::string tone = dir + "/tone.wav";
    writeTone(tone, 8000, 3, 440);
    const struct {
        const char* what;
        const char* bus;  // "none", "missing", "goes away", "hangs"
        const char* said;
    } cases[] = {
        {"no bus where the session's would be", "none", "no session bus"},
        {"an address with no bus at it", "missing", "no session bus"},
        {"the bus goes away while it plays", "goes away", "the session bus went away"},
        {"the bus hangs", "hangs", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.bus;
        auto playerEnv = env;
        if (name == "missing") playerEnv["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir + "/no-bus-here";
        if (name == "goes away" || name == "hangs") {
            startBus();
            playerEnv = env;
            if (name == "hangs") daemon.signal(SIGSTOP);
        }
        Child player = startPlayer({"--no-audio", tone}, playerEnv,
                                   "player-" + std::regex_replace(name, std::regex(" "), "-"));
        if (name == "goes away") {
            ASSERT_TRUE(listed("tumbra"));
            daemon.kill();
            daemon.wait(5);
        }
        if (name == "hangs") {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            const auto asked = std::chrono::steady_clock::now();
            player.signal(SIGTERM);
            ASSERT_TRUE(player.wait(5)) << "a hung bus held up the stop";
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
            daemon.signal(SIGCONT);
            daemon.kill();
            daemon.wait(5);
        } else {
            ASSERT_TRUE(player.wait(20)) << "the player did not play to its end";
        }
        EXPECT_TRUE(player.exitedWith(0)) << player.describe() << player.errors();
        const std::string err = player.errors();
        EXPECT_NE(err.find("Playing 1/1: tone.wav"), std::string::npos) << err;
        size_t count = 0;  // lines about the bus
        for (const std::string& line : readLines(player.err)) count += line.find("bus") != std::string::npos;
        if (c.said) {
            EXPECT_EQ(count, 1u) << err;
            EXPECT_NE(err.find(std::string("tumbra-player: ") + c.said), std::string::npos) << err;
        } else {
            EXPECT_EQ(count, 0u) << err;
        }
    }
}

// A second player on the same bus is an instance of its own.
TEST_F(PlayerMpris, ASecondPlayerTakesAnInstanceName) {
    startBus();
    const std::string tone = dir + "/tone.wav";
    writeTone(tone, 8000, 30, 440);
    Child first = startPlayer({"--no-audio", "--demo"}, env, "first");
    ASSERT_TRUE(listed("tumbra"));
    EXPECT_EQ(ctl({"metadata", "title"}), "demo track");
    EXPECT_EQ(tool("playerctl", {"-p", "tumbra", "metadata", "mpris:length"}).second, "") << "the demo has no length";
    const std::string entry = send("org.mpris.MediaPlayer2.tumbra",
                                   {"/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                                    "string:org.mpris.MediaPlayer2", "string:DesktopEntry"});
    EXPECT_NE(entry.find("\"tumbra-player-demo\""), std::string::npos) << entry;
    EXPECT_TRUE(fs::exists(fs::path(TUMBRA_SOURCE_DIR) / "packaging/tumbra-player-demo.desktop"));
    // A runtime folder of its own, so that its plug-in port is its own too.
    const std::string other = dir + "/other";
    fs::create_directory(other);
    auto secondEnv = env;
    secondEnv["XDG_RUNTIME_DIR"] = other;
    Child second = startPlayer({"--no-audio", tone}, secondEnv, "second");
    ASSERT_TRUE(listed("tumbra.instance" + std::to_string(second.pid))) << readFile(dir + "/second.err");
    auto [status, title] = tool("playerctl",
                                {"-p", "tumbra.instance" + std::to_string(second.pid), "metadata", "title"});
    EXPECT_EQ(title, "tone.wav");
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
}

// What the desktop is told of a track from a playlist is that entry's:
// the playlist's artist and title, the file it lists and the cover beside
// that file, not the playlist's own place.
TEST_F(PlayerMpris, ATrackFromAPlaylistIsDescribedByItsEntry) {
    startBus();
    fs::create_directory(dir + "/album");
    writeTone(dir + "/album/a.wav", 8000, 30, 440);
    std::ofstream(dir + "/album/cover.jpg") << "not looked into";
    std::ofstream(dir + "/list.m3u") << "#EXTINF:30,The Band - The Song\nalbum/a.wav\n";
    Child player = startPlayer({"--no-audio", dir + "/list.m3u"}, env, "player");
    ASSERT_TRUE(listed("tumbra")) << readFile(dir + "/player.err");
    EXPECT_EQ(ctl({"metadata", "--format", "{{xesam:artist}}|{{xesam:title}}|{{xesam:url}}|{{mpris:artUrl}}"}),
              "The Band|The Song|file://" + dir + "/album/a.wav|file://" + dir + "/album/cover.jpg");
    EXPECT_EQ(player.stop(), 0);
}

// The picture inside the music is the art, ahead of a cover beside it: the
// desktop gets a file of the player's own in XDG_RUNTIME_DIR holding those
// bytes, a new one for each track's picture and none left once the track
// without one comes or the player ends.
TEST_F(PlayerMpris, ThePictureInsideTheMusicIsTheArt) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    startBus();
    const std::string music = dir + "/album";
    fs::create_directory(music);
    writeTone(dir + "/tone.wav", 8000, 30, 440);
    writeTone(music + "/b.wav", 8000, 30, 660);
    std::ofstream(music + "/cover.jpg") << "not looked into";
    const std::string picture = dir + "/front.png";
    for (const std::vector<std::string>& made :
         {std::vector<std::string>{"-f", "lavfi", "-i", "color=blue:s=40x30", "-frames:v", "1", picture},
          {"-i", dir + "/tone.wav", "-i", picture, "-map", "0", "-map", "1", "-disposition:v", "attached_pic",
           music + "/a.flac"}}) {
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
        args.insert(args.end(), made.begin(), made.end());
        ASSERT_EQ(runProgram("/usr/bin/env", args).status, 0);
    }
    Child player = startPlayer({"--no-audio", music + "/a.flac", music + "/b.wav"}, env, "player");
    ASSERT_TRUE(listed("tumbra")) << readFile(dir + "/player.err");

    const std::string art = ctl({"metadata", "mpris:artUrl"});
    const std::string written = dir + "/tumbra-player-" + std::to_string(player.pid) + "-cover-1.png";
    EXPECT_EQ(art, "file://" + written);
    EXPECT_TRUE(readFile(written) == readFile(picture)) << "not the picture inside";
    EXPECT_EQ((fs::status(written).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

    ctl({"next"});
    EXPECT_TRUE(waitUntil([&] { return ctl({"metadata", "mpris:artUrl"}) == "file://" + music + "/cover.jpg"; }, 10));
    EXPECT_FALSE(fs::exists(written)) << "the last track's picture is left";
    ctl({"previous"});
    EXPECT_TRUE(waitUntil(
        [&] {
            return ctl({"metadata", "mpris:artUrl"}) ==
                   "file://" + dir + "/tumbra-player-" + std::to_string(player.pid) + "-cover-2.png";
        },
        10))
        << "the same name again: the desktop would show what it kept";
    EXPECT_EQ(player.stop(), 0);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find("-cover-"), std::string::npos) << entry.path();
}

}  // namespace
