// tumbra-render on many songs at once: folders, playlists and files into a
// folder of videos, run as a user runs it. The outputs, the manifest, the
// rerun that skips what is done, a broken song among good ones, a stop in
// the middle, and shards that together cover every song once.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "render_test_support.h"
#include "tests/support/manifest.h"
#include "tests/support/wait.h"

namespace {

const std::string renderer = TUMBRA_RENDER;
const std::vector<std::string> small = {"--size", "64x48"};

void writeTone(const fs::path& path, double seconds, double hertz) {
    fs::create_directories(path.parent_path());
    std::vector<int16_t> samples;
    const int rate = 22050;
    for (int i = 0; i < int(seconds * rate); ++i) {
        const auto v = int16_t(8000 * std::sin(2 * M_PI * hertz * i / rate));
        samples.push_back(v);
        samples.push_back(v);
    }
    writeWav(path, rate, 2, samples);
}

// Every file under `folder`, hidden ones too, relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(folder, ignored))
        if (!e.is_directory()) names.insert(fs::relative(e.path(), folder).string());
    return names;
}

using harness::readManifest;

std::string sha256Of(const fs::path& file) {
    RunResult r = runProgram("/usr/bin/sha256sum", {file.string()});
    return r.out.substr(0, 64);
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A folder with a nested one and a broken file, and a playlist elsewhere
// that names a song of its own and one of the folder's again.
struct Library {
    TempFolder dir;
    fs::path in = dir.path / "album", lists = dir.path / "lists", out = dir.path / "videos";
    fs::path manifest = dir.path / "run.jsonl";
    Library() {
        writeTone(in / "1 intro.wav", 1.0, 220);
        writeTone(in / "10 end.wav", 1.2, 330);
        writeTone(in / "disc 2" / "2 middle.wav", 0.8, 440);
        fs::create_directories(lists);
        std::ofstream(in / "broken.wav") << "RIFF but nothing of a WAV file";
        writeTone(lists / "extra.flac.wav", 0.6, 550);
        std::ofstream(lists / "mix.m3u") << "#EXTM3U\nextra.flac.wav\n../album/1 intro.wav\n";
    }
    std::vector<std::string> args() const {
        return plus({in.string() + "/", (lists / "mix.m3u").string(), "-o", out.string() + "/", "--manifest",
                     manifest.string(), "--songs", "2"},
                    small);
    }
};

const std::set<std::string> videos = {"1 intro.mp4", "10 end.mp4", "disc 2/2 middle.mp4", "extra.flac.mp4"};

TEST(RenderLibrary, EverySongIsRenderedOnceBesideABrokenOne) {
    Library lib;
    RunResult r = runProgram(renderer, lib.args());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(filesUnder(lib.out), videos) << r.err;
    EXPECT_NE(r.err.find("4 rendered, 0 skipped, 1 failed, of 5 songs"), std::string::npos) << r.err;

    const auto lines = readManifest(lib.manifest);
    ASSERT_EQ(lines.size(), 5u);
    std::set<std::string> outputs;
    for (const auto& line : lines) {
        if (line.at("input").find("broken.wav") != std::string::npos) {
            EXPECT_EQ(line.at("status"), "failed");
            EXPECT_NE(line.at("reason").find("no audio that can be decoded"), std::string::npos) << line.at("reason");
            EXPECT_EQ(line.at("sha256"), "");
            continue;
        }
        EXPECT_EQ(line.at("status"), "rendered") << line.at("input");
        EXPECT_EQ(line.at("sha256"), sha256Of(line.at("output"))) << line.at("output");
        EXPECT_GT(std::stoll(line.at("frames")), 10);
        EXPECT_GT(std::stod(line.at("music_seconds")), 0.4);
        outputs.insert(fs::relative(line.at("output"), lib.out).string());
    }
    EXPECT_EQ(outputs, videos);

    // Each video is the one a render of that song alone makes.
    for (const char* song : {"disc 2/2 middle", "1 intro"}) {
        const fs::path single = lib.dir.path / "single.mp4";
        fs::remove(single);
        RunResult one = runProgram(
            renderer, plus({(lib.in / (std::string(song) + ".wav")).string(), "-o", single.string()}, small));
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(readFile(single), readFile(lib.out / (std::string(song) + ".mp4"))) << song;
    }

    // A rerun renders nothing that is there; the broken song fails again.
    const auto before = fs::last_write_time(lib.out / "10 end.mp4");
    r = runProgram(renderer, lib.args());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("0 rendered, 4 skipped, 1 failed"), std::string::npos) << r.err;
    EXPECT_EQ(fs::last_write_time(lib.out / "10 end.mp4"), before);
    const auto again = readManifest(lib.manifest);
    ASSERT_EQ(again.size(), 10u);
    for (size_t i = 5; i < 10; ++i)
        EXPECT_EQ(again[i].at("status"),
                  again[i].at("input").find("broken") != std::string::npos ? "failed" : "skipped");

    // Without the broken song all is done: status 0. --force renders again.
    fs::remove(lib.in / "broken.wav");
    r = runProgram(renderer, lib.args());
    EXPECT_EQ(r.status, 0) << r.err;
    r = runProgram(renderer, plus(lib.args(), {"--force"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("4 rendered, 0 skipped, 0 failed"), std::string::npos) << r.err;
    EXPECT_EQ(filesUnder(lib.out), videos);
}

TEST(RenderLibrary, AnOutputFolderThatCannotBeThereIsSaidOnceNotForEverySong) {
    Library lib;
    std::ofstream(lib.dir.path / "notes.txt") << "a file";
    const struct {
        std::string output;
        std::string said;
    } cases[] = {
        {(lib.dir.path / "notes.txt").string() + "/", "notes.txt/': a file of that name is there"},
        {(lib.dir.path / "notes.txt" / "videos").string() + "/", "notes.txt/videos/': Not a directory"},
    };
    for (const auto& c : cases) {
        RunResult r = runProgram(
            renderer, plus({lib.in.string() + "/", "-o", c.output, "--manifest", lib.manifest.string()}, small));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot make the folder '" + lib.dir.path.string() + "/" + c.said), std::string::npos)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(harness::readLines(lib.manifest).empty());
    }
}

TEST(RenderLibrary, FramesMakeAFolderPerSongOnlyWhenComplete) {
    Library lib;
    RunResult r = runProgram(renderer, plus(lib.args(), {"--format", "png"}));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::set<std::string> files = filesUnder(lib.out);
    for (const char* song : {"1 intro", "10 end", "disc 2/2 middle", "extra.flac"})
        EXPECT_TRUE(files.count(std::string(song) + "/frame-000000.png")) << song;
    for (const std::string& f : files) EXPECT_EQ(f.find(".tumbra-part"), std::string::npos) << f;
    EXPECT_FALSE(fs::exists(lib.out / "broken"));
}

TEST(RenderLibrary, SongsWithNamesOfNearly255BytesGetTheirFramesToo) {
    // A song's frames are gathered in a hidden folder beside their own,
    // whose name is longer than the song's: for names of 250 bytes it must
    // still be a name, and one of its own for each of two songs rendered at
    // once whose names differ only at the end.
    TempFolder dir;
    std::string stem;
    for (int i = 0; i < 122; ++i) stem += "\u00e9";  // two bytes each
    const std::vector<std::string> names = {stem + "-a", stem + "-b"};
    for (const std::string& name : names) writeTone(dir.path / "in" / (name + ".wav"), 0.4, 300);
    const fs::path out = dir.path / "out";
    RunResult r = runProgram(
        renderer,
        plus({(dir.path / "in").string(), "-o", out.string() + "/", "--format", "png", "--songs", "2"}, small));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::set<std::string> files = filesUnder(out);
    for (const std::string& name : names) {
        EXPECT_TRUE(files.count(name + "/frame-000009.png")) << name.size() << " bytes";
        EXPECT_FALSE(files.count(name + "/frame-000010.png")) << "frames of another song in it";
    }
    EXPECT_EQ(files.size(), 20u);
}

// The songs listed in every one of `manifests`, by output.
std::multiset<std::string> renderedIn(const std::vector<fs::path>& manifests) {
    std::multiset<std::string> outputs;
    for (const fs::path& m : manifests)
        for (const auto& line : readManifest(m))
            if (line.at("status") == "rendered") outputs.insert(fs::path(line.at("output")).filename());
    return outputs;
}

TEST(RenderLibrary, ShardsTogetherRenderEverySongOnce) {
    TempFolder dir;
    for (int i = 1; i <= 7; ++i) writeTone(dir.path / "in" / ("song " + std::to_string(i) + ".wav"), 0.5, 200 + i);
    const struct {
        std::vector<std::string> shard;
        harness::Environment environment;
        const char* said;
    } shards[] = {
        {{"--shard", "0/3"}, {}, ""},
        {{},
         // --array=10-14:2, the task of id 12
         {{"SLURM_ARRAY_TASK_ID", "12"},
          {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_MIN", "10"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         "shard 1/3, from the Slurm job array (task 12)"},
        {{"--shard-count", "3"}, {{"JOB_COMPLETION_INDEX", "2"}}, "shard 2/3, from JOB_COMPLETION_INDEX"},
    };
    std::vector<fs::path> manifests;
    for (const auto& s : shards) {
        manifests.push_back(dir.path / ("shard" + std::to_string(manifests.size()) + ".jsonl"));
        harness::Launch settings;
        settings.environment = s.environment;
        RunResult r = runProgram(renderer,
                                 plus(plus({(dir.path / "in").string(), "-o", (dir.path / "out/").string(),
                                            "--manifest", manifests.back().string()},
                                           s.shard),
                                      small),
                                 settings);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(s.said), std::string::npos) << r.err;
        EXPECT_GE(readManifest(manifests.back()).size(), 2u);
    }
    std::multiset<std::string> expected;
    for (int i = 1; i <= 7; ++i) expected.insert("song " + std::to_string(i) + ".mp4");
    EXPECT_EQ(renderedIn(manifests), expected);
}

// The largest files start first, so that the songs left at the end, when
// fewer run than could, are the short ones. One at a time, the manifest
// gives the order they were rendered in.
TEST(RenderLibrary, TheLargestFilesStartFirst) {
    TempFolder dir;
    const std::pair<const char*, double> songs[] = {{"a.wav", 0.3}, {"b.wav", 0.9}, {"c.wav", 0.6}};
    for (const auto& [name, seconds] : songs) writeTone(dir.path / "in" / name, seconds, 300);
    const fs::path manifest = dir.path / "m.jsonl";
    RunResult r = runProgram(renderer, plus({(dir.path / "in").string(), "-o", (dir.path / "out/").string(),
                                             "--manifest", manifest.string(), "--songs", "1"},
                                            small));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> order;
    for (const auto& line : readManifest(manifest)) order.push_back(fs::path(line.at("input")).filename());
    EXPECT_EQ(order, (std::vector<std::string>{"b.wav", "c.wav", "a.wav"}));
}

TEST(RenderLibrary, ProgressOnATerminalKeepsToOneRow) {
    // Songs done of all, the pace and the songs under way, redrawn in place:
    // on a terminal narrower than all of that the names give way, so that
    // no redraw wraps and leaves a row behind.
    TempFolder dir;
    for (int i = 0; i < 4; ++i)
        writeTone(dir.path / "in" / ("a song with a name longer than most, number " + std::to_string(i) + ".wav"), 1.5,
                  300 + 50 * i);
    for (const unsigned short columns : {200, 60}) {
        Launch onTerminal;
        onTerminal.args = plus(
            {renderer, (dir.path / "in").string(), "-o", (dir.path / "out/").string(), "-y", "--songs", "2"}, small);
        onTerminal.terminalColumns = columns;
        const DrawnInPlace drawn = runOnTerminal(onTerminal);
        ASSERT_TRUE(WIFEXITED(drawn.status) && WEXITSTATUS(drawn.status) == 0) << drawn.shown;
        EXPECT_NE(drawn.shown.find("4 rendered, 0 skipped, 0 failed, of 4 songs"), std::string::npos) << drawn.shown;
        size_t bars = 0, named = 0;
        for (const std::string& line : drawn.lines) {
            if (line.empty()) continue;  // the bar cleared for a song's line
            ++bars;
            EXPECT_LT(columnsOf(line), columns) << line;
            EXPECT_NE(line.find(" songs  "), std::string::npos) << line;
            EXPECT_NE(line.find(" music-h/h  "), std::string::npos) << line;
            named += line.find("now: a song with a name longer") != std::string::npos;
        }
        EXPECT_GT(bars, 0u) << drawn.shown;
        // Wide enough, the songs under way are named (a bar drawn after the
        // last one ended, or before the first started, names none).
        if (columns == 200) { EXPECT_GT(named, 0u) << drawn.shown; }
    }
}

TEST(RenderLibrary, SongsTheRunHasNoDescriptorsForWaitInsteadOfFailing) {
    // 24 descriptors are enough for each song's render, not for the run to
    // keep nine of them going: the songs it cannot start yet wait for others
    // to end, and none of them is failed for it.
    TempFolder dir;
    for (int i = 0; i < 9; ++i) writeTone(dir.path / "in" / ("s" + std::to_string(i) + ".wav"), 0.4, 200 + 40 * i);
    const fs::path manifest = dir.path / "m.jsonl";
    harness::Launch settings;
    settings.openFilesLimit = 24;
    RunResult r = runProgram(renderer,
                             plus({(dir.path / "in").string(), "-o", (dir.path / "out/").string(), "--manifest",
                                   manifest.string(), "--songs", "9"},
                                  small),
                             settings);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("9 rendered, 0 skipped, 0 failed, of 9 songs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("songs at once here (cannot make a pipe: Too many open files); the others wait"),
              std::string::npos)
        << "the run had descriptors for every song: the limit no longer tests the wait\n"
        << r.err;
    const auto lines = readManifest(manifest);
    EXPECT_EQ(lines.size(), 9u);
    for (const auto& line : lines) EXPECT_EQ(line.at("status"), "rendered") << line.at("reason");
}

// A tmpfs of `size` mounted at `folder` for as long as it lives; `error` says
// why not where it cannot be (no root, no mounts in this namespace).
struct SmallDisk {
    fs::path folder;
    std::string error;
    SmallDisk(const fs::path& at, const char* size) {
        fs::create_directories(at);
        const std::string options = std::string("size=") + size;
        if (geteuid() != 0) error = "mounts a small tmpfs: needs root";
        else if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        else folder = at;
    }
    ~SmallDisk() {
        if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
    }
};

TEST(RenderLibrary, AFullDiskIsTheReasonASongFailed) {
    // ffmpeg says why it failed on the render's standard error, before the
    // render's own line that it failed: the manifest gives both.
    TempFolder dir;
    writeTone(dir.path / "in" / "a.wav", 3, 300);
    const fs::path manifest = dir.path / "m.jsonl";
    SmallDisk full(dir.path / "full", "24k");
    if (full.folder.empty()) GTEST_SKIP() << full.error;
    RunResult r = runProgram(renderer, {(dir.path / "in").string(), "-o", (full.folder / "out/").string(), "--manifest",
                                        manifest.string(), "--size", "320x240"});
    const std::set<std::string> left = filesUnder(full.folder);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(left.empty()) << *left.begin();
    const auto lines = readManifest(manifest);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("status"), "failed");
    const std::string& reason = lines[0].at("reason");
    EXPECT_EQ(reason.find("ffmpeg failed"), 0u) << reason;
    EXPECT_NE(reason.find("; ffmpeg said: "), std::string::npos) << reason;
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
}

TEST(RenderLibrary, AManifestOnAFullDiskKeepsWholeLinesOnly) {
    // The disk fills in the middle of a line: that part is taken back, so
    // that a later run's lines, appended when there is room again, are not
    // glued to it.
    TempFolder dir;
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) writeTone(dir.path / "in" / name, 0.3, 300);
    SmallDisk disk(dir.path / "disk", "8k");
    if (disk.folder.empty()) GTEST_SKIP() << disk.error;
    const fs::path manifest = disk.folder / "m.jsonl";
    const std::string filler = "{\"note\":\"" + std::string(8192 - 500, 'x') + "\"}\n";  // room for about two lines
    std::ofstream(manifest) << filler;
    auto args = [&] {
        return plus({(dir.path / "in").string(), "-o", (dir.path / "out/").string(), "--manifest", manifest.string(),
                     "--songs", "1", "-y"},
                    small);
    };
    RunResult r = runProgram(renderer, args());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write '" + manifest.string() + "': No space left on device"), std::string::npos)
        << r.err;
    const std::string kept = readFile(manifest);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << kept.substr(filler.size());
    const size_t before = readManifest(manifest).size();
    EXPECT_GE(before, 2u);
    EXPECT_LT(before, 5u);
    // With room again, the rerun's lines follow the first run's whole ones.
    ASSERT_EQ(mount("tmpfs", disk.folder.c_str(), "tmpfs", MS_REMOUNT, "size=64k"), 0) << std::strerror(errno);
    r = runProgram(renderer, args());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readManifest(manifest).size(), before + 4);
}

// Sets the test's CPU affinity to its first `cores` cores for as long as it
// lives, which the programs it starts inherit.
struct FewerCores {
    cpu_set_t before{};
    bool restricted = false;
    explicit FewerCores(int cores) {
        if (sched_getaffinity(0, sizeof before, &before) != 0 || CPU_COUNT(&before) < cores) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        restricted = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~FewerCores() {
        if (restricted) sched_setaffinity(0, sizeof before, &before);
    }
};

// The song's render among the run's children, or 0.
pid_t renderOf(pid_t run, const std::string& song) {
    for (pid_t pid : childProcesses(run, "tumbra-render"))
        if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find(song) != std::string::npos) return pid;
    return 0;
}

// A cgroup of its own, under the hierarchy with the cpu controller (v1's
// cpu folder, or v2's root where it gives its children cpu), with a quota
// of `cores`; removed with it. `folder` is empty where none can be made.
struct QuotaCgroup {
    fs::path folder;
    explicit QuotaCgroup(int cores) {
        const std::string name = "tumbra-test-" + std::to_string(getpid());
        std::error_code failed;  // a read-only or missing hierarchy: none
        for (const char* v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            if (!fs::exists(fs::path(v1) / "cpu.cfs_quota_us", failed)) continue;
            if (!fs::create_directory(fs::path(v1) / name, failed)) continue;
            folder = fs::path(v1) / name;
            std::ofstream(folder / "cpu.cfs_period_us") << 100000;
            if (!(std::ofstream(folder / "cpu.cfs_quota_us") << cores * 100000)) folder.clear();
            return;
        }
        const fs::path v2 = "/sys/fs/cgroup";
        if (readFile(v2 / "cgroup.subtree_control").find("cpu") == std::string::npos) return;
        if (!fs::create_directory(v2 / name, failed)) return;
        folder = v2 / name;
        if (!(std::ofstream(folder / "cpu.max") << cores * 100000 << " 100000")) folder.clear();
    }
    ~QuotaCgroup() {
        if (!folder.empty()) rmdir(folder.c_str());
    }
};

TEST(RenderLibrary, TheCpuQuotaOfItsCgroupLimitsTheCores) {
    // A container's CPU limit is a quota, not an affinity: the run counts the
    // quota's cores (rounded up), in cgroup v1 and v2 alike.
    if (geteuid() != 0) GTEST_SKIP() << "makes a cgroup: needs root";
    if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "needs a machine of more than two cores";
    QuotaCgroup quota(2);
    if (quota.folder.empty()) GTEST_SKIP() << "no cgroup with a CPU quota can be made here";
    TempFolder dir;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) writeTone(dir.path / "in" / name, 0.3, 300);
    std::string command = "echo $$ > '" + (quota.folder / "cgroup.procs").string() + "' && exec '" + renderer + "'";
    for (const std::string& word : plus({(dir.path / "in").string(), "-o", (dir.path / "out/").string()}, small))
        command += " '" + word + "'";
    RunResult r = runProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 songs, 1 at once, on the 2 cores this run may use"), std::string::npos)
        << quota.folder << ": " << r.err;
}

TEST(RenderLibrary, TheCoresOfSongsThatEndedGoToTheSongsStillRunning) {
    // Two songs on two cores: one each. Once the short song is done the long
    // one has both, and its frames (PNG: every worker starts at once) are
    // drawn by two workers.
    FewerCores two(2);
    if (!two.restricted) GTEST_SKIP() << "needs a machine with two cores";
    TempFolder dir;
    writeTone(dir.path / "in" / "a short.wav", 4, 300);
    writeTone(dir.path / "in" / "b long.wav", 120, 400);
    const fs::path manifest = dir.path / "m.jsonl";
    harness::Child run = startProgram(
        renderer, {(dir.path / "in").string(), "-o", (dir.path / "out/").string(), "--format", "png", "--size",
                   "320x240", "--manifest", manifest.string(), "--songs", "2"});
    pid_t long_ = 0;
    ASSERT_TRUE(harness::waitUntil([&] { return (long_ = renderOf(run.pid, "b long")) != 0; }, 30));
    size_t workersBefore = 0;
    ASSERT_TRUE(
        harness::waitUntil([&] { return (workersBefore = childProcesses(long_, "tumbra-worker").size()) > 0; }, 30));
    ASSERT_TRUE(harness::readLines(manifest).empty()) << "the short song was done before the long one drew";
    EXPECT_EQ(workersBefore, 1u);
    ASSERT_TRUE(harness::waitUntil([&] { return harness::readLines(manifest).size() == 1; }, 60));
    EXPECT_TRUE(harness::waitUntil([&] { return childProcesses(long_, "tumbra-worker").size() == 2; }, 10));
    EXPECT_EQ(renderOf(run.pid, "b long"), long_);  // still the same render, not done yet
    kill(run.pid, SIGTERM);
    EXPECT_EQ(finish(run, 30).status, 130);
}

TEST(RenderLibrary, UnderNohupAHangUpLeavesTheRunAndItsSongsGoing) {
    // The terminal of `nohup tumbra-render ... &` closes: the hang-up reaches
    // the run and the renders of its songs, and all of them go on.
    if (!haveProgram("nohup")) GTEST_SKIP() << "nohup is not installed";
    TempFolder dir;
    for (const char* name : {"a.wav", "b.wav"}) writeTone(dir.path / "in" / name, 1.5, 300);
    harness::Child run = startProgram("/usr/bin/env", plus({"nohup", renderer, (dir.path / "in").string(), "-o",
                                                            (dir.path / "out/").string(), "--songs", "1"},
                                                           small));
    pid_t render = 0;
    ASSERT_TRUE(harness::waitUntil([&] { return (render = renderOf(run.pid, "a.wav")) != 0; }, 30));
    ASSERT_TRUE(harness::waitUntil([&] { return !childProcesses(render, "tumbra-worker").empty(); }, 30));
    kill(-run.pid, SIGHUP);
    RunResult r = finish(run, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("2 rendered, 0 skipped, 0 failed, of 2 songs"), std::string::npos) << r.err;
}

TEST(RenderLibrary, ASongAnotherRunRenderedMeanwhileIsDoneNotFailed) {
    // Two runs on one folder (a rerun while the first still goes, a shard
    // given twice): the first's render of the song is held while the second
    // renders it whole; the first then finds the video there.
    TempFolder dir;
    writeTone(dir.path / "in" / "a.wav", 1.0, 300);
    const fs::path first = dir.path / "first.jsonl", second = dir.path / "second.jsonl", out = dir.path / "out";
    auto args = [&](const fs::path& manifest) {
        return plus({(dir.path / "in").string(), "-o", out.string() + "/", "--manifest", manifest.string()}, small);
    };
    harness::Child run = startProgram(renderer, args(first));
    pid_t render = 0;
    ASSERT_TRUE(harness::waitUntil([&] { return (render = renderOf(run.pid, "a.wav")) != 0; }, 30));
    kill(render, SIGSTOP);
    RunResult other = runProgram(renderer, args(second));
    kill(render, SIGCONT);
    EXPECT_EQ(other.status, 0) << other.err;
    RunResult r = finish(run, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("0 rendered, 1 skipped, 0 failed, of 1 songs"), std::string::npos) << r.err;
    const auto mine = readManifest(first), theirs = readManifest(second);
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].at("status"), "rendered");
    EXPECT_EQ(mine[0].at("status"), "skipped") << mine[0].at("reason");
    EXPECT_NE(mine[0].at("reason").find("appeared while it was rendered here"), std::string::npos);
    EXPECT_EQ(mine[0].at("sha256"), sha256Of(out / "a.mp4"));
    EXPECT_EQ(mine[0].at("sha256"), theirs[0].at("sha256"));
}

TEST(RenderLibrary, StopLeavesOnlyWholeVideosAndNothingRunning) {
    TempFolder dir;
    writeTone(dir.path / "in" / "a short.wav", 0.5, 300);
    for (const char* name : {"b long.wav", "c long.wav", "d long.wav"}) writeTone(dir.path / "in" / name, 60, 400);
    const fs::path manifest = dir.path / "m.jsonl", out = dir.path / "out";
    const std::vector<std::string> args = plus(
        {(dir.path / "in").string(), "-o", out.string() + "/", "--manifest", manifest.string(), "--songs", "4"}, small);
    for (int signal : {SIGTERM, SIGINT}) {
        fs::remove_all(out);
        fs::remove(manifest);
        harness::Launch settings;
        const std::string mark = "TUMBRA_LIBRARY_STOP_TEST=" + std::to_string(getpid()) + "-" + std::to_string(signal);
        settings.environment = {{"TUMBRA_LIBRARY_STOP_TEST", mark.substr(mark.find('=') + 1)}};
        harness::Child run = startProgram(renderer, args, settings);
        // The short song is done while the long ones are under way.
        ASSERT_TRUE(harness::waitUntil([&] { return harness::readLines(manifest).size() == 1; }, 60));
        // The songs' renders are named as the program is in the process table
        // (once started: a song begun just now may still be loading).
        for (pid_t pid : harness::processesWith(mark)) {
            std::string name;
            harness::waitUntil(
                [&] {
                    const std::string stat = harness::readFile("/proc/" + std::to_string(pid) + "/stat");
                    const size_t open = stat.find('('), close = stat.rfind(')');
                    if (open == std::string::npos || close == std::string::npos ||
                        std::atoi(stat.c_str() + close + 4) != run.pid)
                        return true;  // gone, or not a song's render
                    name = stat.substr(open + 1, close - open - 1);
                    return name == "tumbra-render";
                },
                5);
            if (!name.empty()) { EXPECT_EQ(name, "tumbra-render"); }
        }
        // SIGTERM to the run alone, with one song's render stopped (SIGSTOP):
        // it must still end; SIGINT to its whole group, as a terminal sends it.
        if (signal == SIGTERM) {
            const std::vector<pid_t> renders = childProcesses(run.pid, "tumbra-render");
            ASSERT_FALSE(renders.empty());
            kill(renders.front(), SIGSTOP);
            kill(run.pid, signal);
        } else {
            kill(-run.pid, signal);
        }
        const auto asked = std::chrono::steady_clock::now();
        RunResult r = finish(run, 30);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_EQ(filesUnder(out), std::set<std::string>{"a short.mp4"}) << strsignal(signal) << ": " << r.err;
        const auto lines = readManifest(manifest);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].at("status"), "rendered");
        EXPECT_TRUE(harness::waitUntil([&] { return harness::processesWith(mark).empty(); }, 5)) << strsignal(signal);
    }
}

}  // namespace
