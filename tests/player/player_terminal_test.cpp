// tumbra-player on a pseudo-terminal, as a user at a terminal runs it: the
// keys, the status line, and the terminal's modes given back on every way
// out. The player (test build) plays with no sound device; what it
// publishes is read by a registered plug-in process on the real socket.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <thread>
#include <sndfile.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/wait.h"
#include "tests/support/files.h"
#include "tests/support/media.h"

using namespace harness;

namespace {

constexpr const char* right = "\x1b[C";
constexpr const char* left = "\x1b[D";
constexpr const char* up = "\x1b[A";
constexpr const char* down = "\x1b[B";

// The player with a pseudo-terminal as its controlling terminal and all
// three standard streams, in the terminal's foreground process group under
// the support library's stand-in for the shell. The test keeps the
// terminal's own end open to read its modes.
struct PtyPlayer {
    Child child;
    pid_t pid = -1;  // the player
    int master = -1, slave = -1;
    std::string out;
    int exitStatus = -1;

    // With `input`, standard input is that file and the other two streams the terminal.
    void start(const std::vector<std::string>& args, const Environment& env, const fs::path& input = {}) {
        Launch launch;
        launch.args = args;
        launch.environment = env;
        launch.terminal = true;
        launch.inputFile = input;
        child = harness::start(launch);
        ASSERT_GT(child.pid, 0);
        pid = child.pid;
        master = child.terminal;
        slave = child.terminalEnd;
    }

    // 'T' once the player is stopped.
    char state() const {
        std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }

    // Reads what the player wrote for `seconds`.
    void pump(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            out += child.readTerminal();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < until);
    }

    void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }

    // The status line as last drawn.
    std::string status() const {
        std::string line;
        for (size_t from = 0; from < out.size();) {
            size_t end = out.find_first_of("\r\n", from);
            std::string part = out.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (part.find(" vol ") != std::string::npos) line = part;
            if (end == std::string::npos) break;
            from = end + 1;
        }
        size_t k = line.find("\x1b[K");
        return k == std::string::npos ? line : line.substr(0, k);
    }

    // Waits up to `seconds` for the status line to satisfy `ok`.
    bool waitForStatus(const std::function<bool(const std::string&)>& ok, double seconds = 5) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pump(0.05);
            if (ok(status())) return true;
        }
        return false;
    }

    bool waitForEnd(double seconds = 10) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pump(0.02);
            if (!child.running()) {
                exitStatus = child.status;
                pid = -1;
                return true;
            }
        }
        return false;
    }
};

// Seconds into the track on a status line ("[1/2] a.ogg  0:12 / 0:30 ..."); -1 if none.
int statusSeconds(const std::string& status) {
    std::smatch m;
    if (!std::regex_search(status, m, std::regex("  ([0-9]+):([0-9]{2})( / |  )"))) return -1;
    return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

long field(const std::string& out, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(^|[ \\n])" + key + "=(-?[0-9]+)"))) return -1;
    return std::stol(m[2].str());
}

class PlayerTerminal : public ::testing::Test {
protected:
    TempDir folder{"player-tty"};  // removed after the children below are gone
    std::string dir;
    Environment env;
    void SetUp() override {
        dir = folder.path.string();
        ASSERT_FALSE(dir.empty());
        env = {{"XDG_RUNTIME_DIR", dir}, {"SDL_AUDIODRIVER", "dummy"}};
    }

    // A 30 s tone at about 0.6 of full scale, encoded with ffmpeg.
    std::string tone(const std::string& name, int hz) {
        std::string path = dir + "/" + name;
        std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'aevalsrc=0.6*sin(2*PI*" +
                          std::to_string(hz) + "*t)|0.6*sin(2*PI*" + std::to_string(hz) + "*t):s=44100:d=30' '" + path +
                          "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }

    // A plug-in registered for `ms`: its key=value report.
    std::string readPublished(int ms) {
        static int runs = 0;
        Child c = start({HOST_LINK_CLIENT, "register", "--read-ms", std::to_string(ms)}, env,
                        dir + "/client" + std::to_string(++runs));
        EXPECT_TRUE(c.wait(20));
        return c.output();
    }

    bool ffmpegMissing() { return std::system("command -v ffmpeg >/dev/null 2>&1") != 0; }
};

TEST_F(PlayerTerminal, EachKeyDoesWhatItSays) {
    if (ffmpegMissing()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string a = tone("a.ogg", 440), b = tone("b.ogg", 660);
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", a, b}, env);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[1/2] a.ogg  0:00 / 0:30") == 0; })) << p.out;

    using Check = std::function<bool(const std::string&)>;
    auto at = [](const char* track, int low, int high) -> Check {
        return [=](const std::string& s) {
            int t = statusSeconds(s);
            return s.find(track) == 0 && t >= low && t <= high;
        };
    };
    auto has = [](const char* text) -> Check {
        return [=](const std::string& s) { return s.find(text) != std::string::npos; };
    };
    // In order, on one player: the keys and what the status line then says.
    const struct {
        const char* what;
        std::string keys;
        Check then;
    } steps[] = {
        {"right seeks 10 s on", right, at("[1/2] a.ogg", 10, 12)},
        {"right again", right, at("[1/2] a.ogg", 20, 22)},
        {"left seeks 10 s back", left, at("[1/2] a.ogg", 10, 12)},
        {"left before the start goes to the start", std::string(left) + left, at("[1/2] a.ogg", 0, 1)},
        {"n is the next track", "n", at("[2/2] b.ogg", 0, 1)},
        {"p is the previous one", "p", at("[1/2] a.ogg", 0, 1)},
        {"down lowers the volume", std::string(down) + down, has("vol 90%")},
        {"up raises it", up, has("vol 95%")},
        {"space pauses", " ", has("  paused  ")},
    };
    for (const auto& step : steps) {
        p.type(step.keys);
        EXPECT_TRUE(p.waitForStatus(step.then)) << step.what << ": " << p.status();
    }
    // Paused, the place stands still; resumed, it moves on.
    int pausedAt = statusSeconds(p.status());
    p.pump(1.5);
    EXPECT_EQ(statusSeconds(p.status()), pausedAt) << p.status();
    p.type(" ");
    EXPECT_TRUE(p.waitForStatus([&](const std::string& s) {
        return s.find("paused") == std::string::npos && statusSeconds(s) >= pausedAt + 1;
    })) << p.status();
    // Right past the end of the last track ends the list.
    p.type("n");
    ASSERT_TRUE(p.waitForStatus(at("[2/2] b.ogg", 0, 1)));
    p.type(std::string(right) + right + right);
    EXPECT_TRUE(p.waitForEnd()) << p.status();
    EXPECT_EQ(WIFEXITED(p.exitStatus) ? WEXITSTATUS(p.exitStatus) : -1, 0);
}

// What the visualiser gets: silence while paused, less at a lower volume.
TEST_F(PlayerTerminal, PausedPublishesSilenceAndTheVolumeScalesWhatIsPublished) {
    if (ffmpegMissing()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string a = tone("a.ogg", 440);
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", a}, env);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return statusSeconds(s) >= 0; })) << p.out;

    std::string full = readPublished(400);
    const long fullPeak = field(full, "peak");
    EXPECT_GT(fullPeak, 18000) << full;
    p.type(" ");
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("paused") != std::string::npos; }));
    std::string paused = readPublished(400);
    EXPECT_GT(field(paused, "nonnull"), 20) << paused;
    EXPECT_EQ(field(paused, "peak"), 0) << "a paused player offers silence: " << paused;
    p.type(" ");
    for (int i = 0; i < 10; ++i) p.type(down);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("vol 50%") != std::string::npos; }));
    std::string half = readPublished(400);
    // Half the volume is an eighth of the level (a cubic curve).
    EXPECT_GT(field(half, "peak"), fullPeak / 8 * 9 / 10) << half;
    EXPECT_LT(field(half, "peak"), fullPeak / 8 * 11 / 10) << half;
    p.type("q");
    EXPECT_TRUE(p.waitForEnd());
}

// The terminal's modes, read on the terminal itself, are the same after the
// player as before it, however it ends; while it plays they are raw.
TEST_F(PlayerTerminal, TheTerminalGetsItsModesBackOnEveryWayOut) {
    const struct {
        const char* how;
        std::function<void(PtyPlayer&)> end;
        int code;
        int signal;
    } ways[] = {
        {"q", [](PtyPlayer& p) { p.type("q"); }, 0, 0},
        {"Ctrl-C typed", [](PtyPlayer& p) { p.type("\x03"); }, 0, 0},
        {"SIGINT", [](PtyPlayer& p) { kill(p.pid, SIGINT); }, 0, 0},
        {"SIGTERM", [](PtyPlayer& p) { kill(p.pid, SIGTERM); }, 0, 0},
        {"SIGHUP", [](PtyPlayer& p) { kill(p.pid, SIGHUP); }, 0, 0},
        {"a crash (SIGSEGV)", [](PtyPlayer& p) { kill(p.pid, SIGSEGV); }, -1, SIGSEGV},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        PtyPlayer p;
        auto wayEnv = env;
        // Under AddressSanitizer its own SIGSEGV handler would report and
        // exit 1 before the player's handler could run.
        if (way.signal == SIGSEGV) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            wayEnv["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "handle_segv=0";
        }
        p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", "--demo"}, wayEnv);
        termios before{};
        // The modes the terminal starts with, before the player changes them.
        ASSERT_EQ(tcgetattr(p.slave, &before), 0);
        ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("demo track") == 0; })) << p.out;
        termios during{};
        ASSERT_EQ(tcgetattr(p.slave, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "not in raw mode while playing";
        EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must still stop it";
        way.end(p);
        ASSERT_TRUE(p.waitForEnd()) << p.out;
        if (way.signal) {
            EXPECT_TRUE(WIFSIGNALED(p.exitStatus) && WTERMSIG(p.exitStatus) == way.signal);
        } else {
            EXPECT_TRUE(WIFEXITED(p.exitStatus) && WEXITSTATUS(p.exitStatus) == way.code) << p.exitStatus;
        }
        termios after{};
        ASSERT_EQ(tcgetattr(p.slave, &after), 0);
        EXPECT_TRUE(sameModes(before, after)) << "lflag before " << before.c_lflag << ", after " << after.c_lflag;
    }
}

// A seek in a compressed file lands on the file's own samples: after the
// jump the sound device (SDL's disk driver) gets the file's decoding, sample
// for sample, from about 10 s further on (Opus, decoded at 48 kHz, as that
// decoding resampled to 44.1 kHz).
TEST_F(PlayerTerminal, SeekingInACompressedFileGivesItsExactSamples) {
    if (ffmpegMissing()) GTEST_SKIP() << "ffmpeg is not installed";
    // clang-format off
    const struct { const char* extension; const char* codec; } cases[] = {
        {"ogg", "libvorbis"}, {"mp3", "libmp3lame"}, {"opus", "libopus"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        std::string path = dir + "/noise." + c.extension;
        ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'anoisesrc=d=25:c=pink:a=0.5:seed=3' "
                               "-ac 2 -ar " +
                               std::string(c.extension == std::string("opus") ? "48000" : "44100") + " -c:a " +
                               c.codec + " '" + path + "'")
                                  .c_str()),
                  0);
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<short> ref(size_t(info.frames + 1) * size_t(info.channels));
        sf_count_t frames = sf_readf_short(f, ref.data(), info.frames + 1);
        ASSERT_EQ(info.channels, 2);
        if (info.samplerate != 44100) {
            // Opus decodes at 48 kHz and is heard at 44.1 kHz: libsndfile's
            // decoding, resampled as ffmpeg's libswresample does it.
            std::vector<float> decoded(size_t(info.frames + 1) * 2);
            sf_seek(f, 0, SEEK_SET);
            const sf_count_t n = sf_readf_float(f, decoded.data(), info.frames + 1);
            const std::string floatWav = dir + "/decoded.wav";
            SF_INFO out{};
            out.samplerate = info.samplerate;
            out.channels = 2;
            out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* w = sf_open(floatWav.c_str(), SFM_WRITE, &out);
            ASSERT_NE(w, nullptr);
            sf_writef_float(w, decoded.data(), n);
            sf_close(w);
            std::vector<int16_t> resampled = resampledTo44100(floatWav, 32767);
            ASSERT_FALSE(resampled.empty());
            ref.assign(resampled.begin(), resampled.end());
            frames = sf_count_t(ref.size() / 2);
            info.samplerate = 44100;
        }
        sf_close(f);

        std::string played = dir + "/played.raw";
        auto diskEnv = env;
        diskEnv["SDL_AUDIODRIVER"] = "disk";
        diskEnv["SDL_DISKAUDIOFILE"] = played;
        PtyPlayer p;
        p.start({TUMBRA_PLAYER_TESTBUILD, path}, diskEnv);
        ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return statusSeconds(s) >= 1; })) << p.out;
        p.type(right);
        ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return statusSeconds(s) >= 14; })) << p.status();
        p.type("q");
        ASSERT_TRUE(p.waitForEnd());

        std::string bytes = readFile(played);
        std::vector<short> out(bytes.size() / 2);
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
        auto same = [](const short* a, const short* b, size_t count) {
            for (size_t i = 0; i < count; ++i)
                if (std::abs(a[i] - b[i]) > 2) return false;
            return true;
        };
        // Where the file starts in what was played, and where it stops following on.
        size_t start = 0;
        while (start + 128 < out.size() && !same(&out[start], &ref[0], 128)) start += 2;
        ASSERT_LT(start + 128, out.size()) << "the file's start was never played";
        size_t k = 0;
        while (start + k < out.size() && k < size_t(frames) * 2 && std::abs(out[start + k] - ref[k]) <= 2) ++k;
        k &= ~size_t(1);
        ASSERT_GT(k, size_t(info.samplerate)) << "the file did not play for a second before the seek";
        // Past the silence while the player decoded its way there.
        size_t after = start + k;
        while (after < out.size() && out[after] == 0 && out[after + 1] == 0) after += 2;
        const size_t run = size_t(info.samplerate);  // half a second of frames
        ASSERT_GT(out.size(), after + run) << "too little was played after the seek";
        size_t landed = std::string::npos;
        for (size_t m = 0; m + run <= size_t(frames) * 2; m += 2)
            if (same(&out[after], &ref[m], run)) {
                landed = m;
                break;
            }
        ASSERT_NE(landed, std::string::npos) << "what followed the seek is not the file's own samples";
        const double jumped = double(landed - k) / 2 / info.samplerate;
        EXPECT_GT(jumped, 9.5);
        EXPECT_LT(jumped, 10.6);
    }
}

// Ctrl-Z: the shell gets its modes back while the player is stopped, and
// the keys work again once it is continued in the foreground.
TEST_F(PlayerTerminal, StoppedWithCtrlZTheTerminalIsCookedAndRawAgainOnContinue) {
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", "--demo"}, env);
    termios before{};
    ASSERT_EQ(tcgetattr(p.slave, &before), 0);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("demo track") == 0; })) << p.out;
    p.type("\x1a");
    for (int i = 0; i < 500 && p.state() != 'T'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(p.state(), 'T') << "Ctrl-Z did not stop the player";
    termios stopped{};
    ASSERT_EQ(tcgetattr(p.slave, &stopped), 0);
    EXPECT_TRUE(sameModes(before, stopped)) << "raw while stopped";
    kill(p.pid, SIGCONT);
    p.pump(0.3);
    termios again{};
    ASSERT_EQ(tcgetattr(p.slave, &again), 0);
    EXPECT_EQ(again.c_lflag & (ICANON | ECHO), 0u) << "not raw again after continuing";
    p.type(" ");
    EXPECT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("paused") != std::string::npos; }));
    p.type("q");
    ASSERT_TRUE(p.waitForEnd());
    termios after{};
    ASSERT_EQ(tcgetattr(p.slave, &after), 0);
    EXPECT_TRUE(sameModes(before, after));
}

// Columns a terminal gives this UTF-8 text: the CJK ideographs the test's
// names use take two, everything else one.
size_t columnsOf(const std::string& text) {
    size_t columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        columns += byte >= 0xE3 && byte <= 0xE9 ? 2 : 1;
    }
    return columns;
}

// What the player writes to the terminal itself, its status line's clearing
// of the line's end, taken out: whatever escape is left came from a name.
std::string withoutOwnEscapes(std::string out) {
    for (size_t at; (at = out.find("\x1b[K")) != std::string::npos;) out.erase(at, 3);
    return out;
}

// A file name that would set the window title and clear the screen shows
// quoted as ls quotes it; a name wider than the terminal is cut to its width,
// counted in columns, so that the line never wraps (120 columns here).
TEST_F(PlayerTerminal, NamesOnTheStatusLineCannotSteerTheTerminal) {
    if (ffmpegMissing()) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string evil = tone("x\033]0;pwned\a\033[2J.wav", 440);
    std::string wideName;
    for (int i = 0; i < 80; ++i) wideName += "日";
    const std::string wide = tone(wideName + ".wav", 660);
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", evil, wide}, env);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[1/2] ") == 0; })) << p.out;
    EXPECT_EQ(p.status().find("[1/2] $'x\\033]0;pwned\\a\\033[2J.wav'  0:00 / 0:30"), 0u) << p.status();
    p.type("n");
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[2/2] ") == 0; })) << p.out;
    p.pump(0.5);
    const std::string line = p.status();
    EXPECT_EQ(line.find("[2/2] 日日日"), 0u) << line;
    EXPECT_LE(columnsOf(line), 119u) << line;
    EXPECT_NE(line.find("~  0:0"), std::string::npos) << "the name gives way first: " << line;
    p.type("q");
    ASSERT_TRUE(p.waitForEnd());
    const std::string shown = withoutOwnEscapes(p.out);
    EXPECT_EQ(shown.find_first_of("\033\a"), std::string::npos) << shown;
}

// What a track is called comes before its file's name: "artist – title"
// from the playlist, the file's name without one. Titles are free text and
// steer the terminal no more than names do.
TEST_F(PlayerTerminal, TheStatusLineSaysArtistAndTitle) {
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        writeWav(dir + "/" + name, 8000, 1, std::vector<int16_t>(8000 * 30));
    const std::string list = dir + "/list.m3u";
    std::ofstream(list) << "#EXTINF:30,The Band - A Song\na.wav\n"
                           "#EXTINF:30,x\033]0;pwned\a - \033[2Jtitle\nb.wav\n"
                           "c.wav\n";
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", list}, env);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[1/3] ") == 0; })) << p.out;
    EXPECT_EQ(p.status().find("[1/3] The Band \u2013 A Song  0:00 / 0:30"), 0u) << p.status();
    p.type("n");
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[2/3] ") == 0; })) << p.out;
    EXPECT_EQ(p.status().find("[2/3] x"), 0u) << p.status();
    EXPECT_NE(p.status().find("title  0:00 / 0:30"), std::string::npos) << p.status();
    p.type("n");
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[3/3] ") == 0; })) << p.out;
    EXPECT_EQ(p.status().find("[3/3] c.wav  0:00 / 0:30"), 0u) << p.status();
    p.type("q");
    ASSERT_TRUE(p.waitForEnd());
    const std::string shown = withoutOwnEscapes(p.out);
    EXPECT_EQ(shown.find_first_of("\033\a"), std::string::npos) << shown;
}

// Raw PCM from standard input has no length, but the time it has played
// counts on as with a file.
TEST_F(PlayerTerminal, StandardInputCountsTheTimeRead) {
    const fs::path pcm = dir + "/four-seconds.raw";
    std::ofstream(pcm, std::ios::binary) << std::string(44100 * 4 * 4, '\0');
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--stdin", "--no-audio"}, env, pcm);
    EXPECT_TRUE(p.waitForStatus(
        [](const std::string& s) { return s.find("standard input  ") == 0 && statusSeconds(s) >= 2; }, 10))
        << p.status();
    ASSERT_TRUE(p.waitForEnd());
    EXPECT_EQ(WIFEXITED(p.exitStatus) ? WEXITSTATUS(p.exitStatus) : -1, 0) << p.out;
}

// Names in the player's own errors are quoted too, in a log as on a terminal.
TEST_F(PlayerTerminal, NamesInErrorsAreQuoted) {
    fs::create_directories(dir + "/\033[2J");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {"a value", {"--volume", "\033]0;t\a"}, "--volume needs a number from 0 to 100: $'\\033]0;t\\a'"},
        {"an option", {"--\033[2J"}, "unknown option: $'--\\033[2J'"},
        {"a log file", {"--log-messages", dir + "/\033[2J", "--no-audio", "--demo"}, "\\033[2J': Is a directory"},
        {"a capture device", {"--capture", "\033]52;c;aGk=\a"}, "cannot capture from $'\\033]52;c;aGk=\\a'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {TUMBRA_PLAYER_TESTBUILD};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child child = harness::start(args, env, dir + "/errors");
        ASSERT_TRUE(child.wait(20));
        const std::string err = child.errors();
        EXPECT_FALSE(child.exitedWith(0)) << err;
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(err.find_first_of("\033\a"), std::string::npos) << err;
    }
}

// The long seeks: Shift with the arrows a minute, Page Up and Down a tenth
// of the track, Home its start and End the next track, in the sequences
// the common terminals send for them.
TEST_F(PlayerTerminal, LongSeeksAndTheEndsOfATrack) {
    // 200 s and 30 s at 8 kHz: small files, exact places.
    auto wav = [&](const std::string& name, int seconds) {
        std::vector<int16_t> samples(size_t(8000 * seconds));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(double(i) * 0.3));
        writeWav(dir + "/" + name, 8000, 1, samples);
        return dir + "/" + name;
    };
    std::string a = wav("long.wav", 200), b = wav("short.wav", 30);
    PtyPlayer p;
    p.start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", a, b}, env);
    ASSERT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[1/2] long.wav  0:00 / 3:20") == 0; }))
        << p.out;
    auto at = [](const char* track, int low, int high) {
        return [=](const std::string& s) {
            int t = statusSeconds(s);
            return s.find(track) == 0 && t >= low && t <= high;
        };
    };
    // clang-format off
    const struct { const char* what; std::string keys; const char* track; int low, high; } steps[] = {
        {"Shift+right is a minute on", "\x1b[1;2C", "[1/2]", 60, 62},
        {"Shift+right as rxvt sends it", "\x1b[c", "[1/2]", 120, 122},
        {"Shift+left is a minute back", "\x1b[1;2D", "[1/2]", 60, 62},
        {"Ctrl+right stays 10 s", "\x1b[1;5C", "[1/2]", 70, 72},
        {"Page Up is a tenth of the track on", "\x1b[5~", "[1/2]", 90, 92},
        {"Page Down a tenth back", "\x1b[6~", "[1/2]", 70, 72},
        {"Home is the start", "\x1b[H", "[1/2]", 0, 1},
        {"Home as ESC [ 1 ~", "\x1b[1;2C\x1b[1~", "[1/2]", 0, 1},
        {"Home as ESC O H", "\x1b[1;2C\x1bOH", "[1/2]", 0, 1},
        {"End is the next track", "\x1b[F", "[2/2] short.wav", 0, 1},
        {"Page Up in the short one", "\x1b[5~", "[2/2]", 3, 4},
        {"Page Down before the start is the start", "\x1b[6~\x1b[6~", "[2/2]", 0, 1},
    };
    // clang-format on
    for (const auto& step : steps) {
        p.type(step.keys);
        EXPECT_TRUE(p.waitForStatus(at(step.track, step.low, step.high))) << step.what << ": " << p.status();
    }
    // End on the last track ends the list.
    p.type("\x1b[4~");
    EXPECT_TRUE(p.waitForEnd()) << p.status();
    EXPECT_EQ(WIFEXITED(p.exitStatus) ? WEXITSTATUS(p.exitStatus) : -1, 0);
}

// --start: the first track (or the demo) starts that far in; a time past
// the track's end or one that is no time is refused with what it may be.
TEST_F(PlayerTerminal, StartTimeStartsTheFirstTrackThatFarIn) {
    std::vector<int16_t> samples(size_t(8000 * 200));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(double(i) * 0.3));
    const std::string a = dir + "/long.wav", b = dir + "/b.wav";
    writeWav(a, 8000, 1, samples);
    writeWav(b, 8000, 1, std::vector<int16_t>(8000 * 5));
    // clang-format off
    const struct { std::vector<std::string> args; const char* starts; int low, high; } starts[] = {
        {{"--start", "90", a, b}, "[1/2] long.wav", 90, 91},
        {{"--start=1:30.5", a}, "[1/1] long.wav", 90, 91},
        {{"--start", "0:02:15", a}, "[1/1] long.wav", 135, 136},
        {{"--demo", "--start", "2:00"}, "demo track", 120, 121},
    };
    // clang-format on
    for (const auto& c : starts) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args{TUMBRA_PLAYER_TESTBUILD, "--no-audio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        PtyPlayer p;
        p.start(args, env);
        ASSERT_TRUE(p.waitForStatus([&](const std::string& s) { return statusSeconds(s) >= 0; })) << p.out;
        const std::string first = p.status();
        EXPECT_EQ(first.find(c.starts), 0u) << first;
        EXPECT_GE(statusSeconds(first), c.low) << first;
        EXPECT_LE(statusSeconds(first), c.high) << first;
        if (c.args.size() > 3) {
            // Only the first track: the next starts at its start.
            p.type("n");
            EXPECT_TRUE(p.waitForStatus([](const std::string& s) { return s.find("[2/2] b.wav  0:00") == 0; }))
                << p.status();
        }
        p.type("q");
        EXPECT_TRUE(p.waitForEnd());
    }
    // clang-format off
    const struct { std::vector<std::string> args; const char* says; } refused[] = {
        {{"--start", "3:20", a}, "--start 3:20 is past the end of "},
        {{"--start", "1:75", a}, "--start needs a time from 0 to 24:00:00, as seconds or M:SS: 1:75"},
        {{"--start", "1:5", a}, "--start needs a time from 0 to 24:00:00"},
        {{"--start", "-5", a}, "--start needs a time from 0 to 24:00:00"},
        {{"--start", "90s", a}, "--start needs a time from 0 to 24:00:00"},
        {{"--start", "24:00:01", a}, "--start needs a time from 0 to 24:00:00"},
        {{"--stdin", "--start", "5"}, "--start needs FILEs or the demo"},
    };
    // clang-format on
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args{TUMBRA_PLAYER_TESTBUILD, "--no-audio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Child r = start(args, env, dir + "/refused");
        ASSERT_TRUE(r.wait(10));
        EXPECT_EQ(r.exitCode(), 2) << r.errors();
        EXPECT_NE(r.errors().find(c.says), std::string::npos) << r.errors();
        EXPECT_EQ(r.errors().find("Playing"), std::string::npos) << r.errors();
    }
    // The length it may be within is said.
    Child past = start({TUMBRA_PLAYER_TESTBUILD, "--no-audio", "--start", "4:00", a}, env, dir + "/past");
    ASSERT_TRUE(past.wait(10));
    EXPECT_NE(past.errors().find("which lasts 3:20.00"), std::string::npos) << past.errors();
}

}  // namespace
