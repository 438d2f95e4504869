// A library of songs rendered across machines the three ways the package
// ships: the sbatch script as a job array on a real single-node Slurm, the
// Kubernetes Indexed Job's container command run for each index (there is
// no Kubernetes here: its file is parsed and its command run as a pod would),
// and GNU parallel over --sshlogin with the local machine as every host.
// Each must give every song once, the same videos as one machine's run, and
// the broken song failed with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tests/cluster/slurm_cluster.h"
#include "tests/support/manifest.h"
#include "tests/support/process.h"
#include "tests/support/skip.h"

namespace {

namespace fs = std::filesystem;
using harness::ManifestLine;
using harness::readManifest;
using harness::RunResult;

const std::string renderer = TUMBRA_RENDER;
const fs::path packaging = fs::path(TUMBRA_SOURCE_DIR) / "packaging" / "cluster";
const std::string broken = "disc 2/07 broken.flac";

// Eight songs of a second in the formats a library holds, one in a
// subfolder, and one that is no audio at all; and the videos one machine
// makes of them, with its manifest, to hold the others against.
struct Songs {
    harness::TempDir dir{"cluster-test"};
    fs::path in = dir.path / "music", local = dir.path / "local";
    std::vector<ManifestLine> localManifest;
    std::string made;  // what went wrong making them; empty when all is there

    Songs() {
        fs::create_directories(in / "disc 2");
        const std::pair<const char*, int> tones[] = {
            {"01 dawn.flac", 220},   {"02 tide.ogg", 247},         {"03 ember.mp3", 277},      {"04 drift.wav", 294},
            {"05 hollow.opus", 330}, {"disc 2/06 rain.flac", 370}, {"disc 2/08 last.m4a", 415}};
        for (const auto& [name, hertz] : tones) {
            RunResult r = harness::runProgram(
                "/usr/bin/env", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(hertz) + ":duration=1:sample_rate=44100", "-ac",
                                 "2", (in / name).string()});
            if (r.status != 0) made += std::string(name) + ": " + r.err;
        }
        std::ofstream(in / broken) << "fLaC and then nothing of a FLAC stream";
        // All of them on this machine, whatever shard the test's own
        // environment would give.
        RunResult r = harness::runProgram(
            renderer, {in.string() + "/", "-o", local.string() + "/", "--manifest", (dir.path / "local.jsonl").string(),
                       "--size", "64x48", "--shard", "0/1"});
        if (r.status != 1) made += "the local run ended with " + std::to_string(r.status) + ": " + r.err;
        localManifest = readManifest(dir.path / "local.jsonl");
    }

    std::string localReason() const {
        for (const ManifestLine& line : localManifest)
            if (line.at("input") == (in / broken).string()) return line.at("reason");
        return {};
    }
};

// The videos under `folder` by their path under it.
std::set<std::string> videosUnder(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(folder, ignored))
        if (e.path().extension() == ".mp4") names.insert(fs::relative(e.path(), folder).string());
    return names;
}

// Checks what the shards made in `out`, with a manifest each: every song in
// exactly one manifest, once; the seven videos, each byte for byte the one
// of the local run; the broken song failed with the local run's reason.
void expectEverySongOnce(const Songs& songs, const fs::path& out, const std::vector<fs::path>& manifests) {
    std::map<std::string, std::vector<std::string>> statuses;  // by input, one per line naming it
    for (const fs::path& m : manifests) {
        EXPECT_TRUE(fs::exists(m)) << m;
        for (const ManifestLine& line : readManifest(m)) {
            statuses[fs::relative(line.at("input"), songs.in).string()].push_back(line.at("status"));
            if (line.at("input") == (songs.in / broken).string()) {
                EXPECT_EQ(line.at("reason"), songs.localReason());
                EXPECT_NE(line.at("reason"), "");
            }
        }
    }
    ASSERT_EQ(statuses.size(), 8u);
    for (const auto& [input, seen] : statuses)
        EXPECT_EQ(seen, std::vector<std::string>{input == broken ? "failed" : "rendered"}) << input;

    const std::set<std::string> expected = videosUnder(songs.local);
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(videosUnder(out), expected);
    for (const std::string& video : expected)
        EXPECT_TRUE(harness::readFile(out / video) == harness::readFile(songs.local / video)) << video;
}

TEST(Cluster, SlurmJobArrayRendersEverySongOnceAsOneMachineDoes) {
    const std::string why = cluster::whySlurmCannotRun();
    if (!why.empty()) GTEST_SKIP() << why;
    SKIP_WITHOUT_PROGRAMS("ffmpeg");
    Songs songs;
    ASSERT_EQ(songs.made, "");

    cluster::SlurmCluster slurm;
    std::string error;
    ASSERT_TRUE(slurm.start(error)) << error;
    const fs::path out = songs.dir.path / "videos";
    RunResult submit = slurm.command(
        "sbatch",
        {"--parsable", "--array=0-3", "--cpus-per-task=1", (packaging / "render-library.sbatch").string(), out.string(),
         songs.in.string() + "/", "--", "--size", "64x48"},
        {{"TUMBRA_RENDER", renderer}});
    ASSERT_EQ(submit.status, 0) << submit.err << slurm.logs();
    const std::string job = submit.out.substr(0, submit.out.find_first_of(";\n"));

    const std::vector<std::string> tasks = slurm.waitForJob(job, 120);
    ASSERT_EQ(tasks.size(), 4u) << "job " << job << " did not end:\n" << slurm.logs();
    // The task with the broken song says so in its exit status; the others
    // rendered all of theirs. Each took its shard from the array.
    int failed = 0, completed = 0;
    for (const std::string& task : tasks) {
        failed += task.find("JobState=FAILED") != std::string::npos && task.find("ExitCode=1:0") != std::string::npos;
        completed += task.find("JobState=COMPLETED") != std::string::npos &&
                     task.find("ExitCode=0:0") != std::string::npos;
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(completed, 3);
    std::vector<fs::path> manifests;
    for (int i = 0; i < 4; ++i) {
        const std::string name = job + "_" + std::to_string(i);
        const std::string log = harness::readFile(slurm.dir.path / ("tumbra-render-" + name + ".log"));
        EXPECT_NE(log.find("shard " + std::to_string(i) + "/4, from the Slurm job array"), std::string::npos) << log;
        manifests.push_back(out / "manifests" / (name + ".jsonl"));
    }

    // Every daemon and step of the cluster ends when it is stopped.
    const std::set<std::string> names = [&] {
        std::set<std::string> all;
        for (const auto& [pid, name] : slurm.seen) all.insert(name);
        return all;
    }();
    EXPECT_TRUE(names.count("munged") && names.count("slurmctld") && names.count("slurmd"));
    const std::vector<std::string> left = slurm.stop();
    EXPECT_TRUE(left.empty()) << "left running: " << testing::PrintToString(left);

    expectEverySongOnce(songs, out, manifests);
}

// The Job's fields as Python's YAML reader gives them, one "key=value" a
// line; the container's shell command last, as "command=...".
std::map<std::string, std::string> kubernetesJob(std::string& error) {
    const char* reader = R"(
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
indexed = job["spec"]
pod = indexed["template"]["spec"]
container = pod["containers"][0]
mounts = {m["name"]: m for m in container["volumeMounts"]}
volumes = {v["name"]: v for v in pod["volumes"]}
print("kind=" + job["kind"])
print("completionMode=" + indexed["completionMode"])
print("completions=%d" % indexed["completions"])
print("parallelism=%d" % indexed["parallelism"])
print("restartPolicy=" + pod["restartPolicy"])
print("retries=%s/%s" % (indexed.get("backoffLimit"), indexed.get("backoffLimitPerIndex")))
print("cpu=%s/%s" % (container["resources"]["requests"]["cpu"], container["resources"]["limits"]["cpu"]))
for name in ("music", "videos"):
    print("%s=%s %s %s" % (name, mounts[name]["mountPath"], mounts[name].get("readOnly", False),
                           "persistentVolumeClaim" in volumes[name]))
print("shell=" + " ".join(container["command"]))
print("command=" + " ".join(container["args"]))
)";
    RunResult r = harness::runProgram("/usr/bin/env",
                                      {"python3", "-c", reader, (packaging / "render-library-job.yaml").string()});
    std::map<std::string, std::string> fields;
    if (r.status != 0) error = r.err;
    size_t from = 0;
    for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = r.out.substr(from, end - from);
        fields[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    return fields;
}

TEST(Cluster, KubernetesIndexedJobRendersEverySongOnceAsOneMachineDoes) {
    SKIP_WITHOUT_PROGRAMS("ffmpeg", "python3");
    if (harness::runProgram("/usr/bin/env", {"python3", "-c", "import yaml"}).status != 0)
        GTEST_SKIP() << "python3-yaml is not installed";
    std::string error;
    std::map<std::string, std::string> job = kubernetesJob(error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(job["kind"], "Job");
    EXPECT_EQ(job["completionMode"], "Indexed");
    EXPECT_EQ(job["restartPolicy"], "Never");
    // A shard that keeps failing on a broken song must not end the others,
    // as a Job-wide backoffLimit does once it is reached.
    EXPECT_EQ(job["retries"], "None/1");
    EXPECT_EQ(job["parallelism"], job["completions"]);
    EXPECT_EQ(job["cpu"], "8/8") << "a cpu limit, which tumbra-render reads from its cgroup";
    EXPECT_EQ(job["music"], "/music True True");
    EXPECT_EQ(job["videos"], "/videos False True");
    EXPECT_EQ(job["shell"], "/bin/sh -c");
    // One shard for each index: --shard-count is the number of completions.
    const std::string command = job["command"];
    EXPECT_NE(command.find("--shard-count " + job["completions"] + " "), std::string::npos) << command;
    const int shards = std::stoi(job["completions"]);

    // Each pod's command, the volumes' folders here and the program built.
    Songs songs;
    ASSERT_EQ(songs.made, "");
    const fs::path music = songs.in, videos = songs.dir.path / "videos";
    std::string here = command;
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"/music/", music.string() + "/"},
                                                          {"/videos/", videos.string() + "/"},
                                                          {"exec tumbra-render", "exec " + renderer}}) {
        ASSERT_NE(here.find(from), std::string::npos) << from << " in " << command;
        for (size_t at = 0; (at = here.find(from, at)) != std::string::npos; at += to.size())
            here.replace(at, from.size(), to);
    }
    std::vector<fs::path> manifests;
    std::multiset<int> statuses;
    for (int index = 0; index < shards; ++index) {
        harness::Launch pod;
        pod.environment = {{"JOB_COMPLETION_INDEX", std::to_string(index)}};
        RunResult r = harness::runProgram("/bin/sh", {"-c", here + " --size 64x48"}, pod);
        statuses.insert(r.status);
        EXPECT_NE(
            r.err.find("shard " + std::to_string(index) + "/" + std::to_string(shards) + ", from JOB_COMPLETION_INDEX"),
            std::string::npos)
            << r.err;
        manifests.push_back(videos / "manifests" / ("shard-" + std::to_string(index) + ".jsonl"));
    }
    // The pod with the broken song fails (the Job tries it again); the rest end well.
    std::multiset<int> expected = {1};
    for (int i = 1; i < shards; ++i) expected.insert(0);
    EXPECT_EQ(statuses, expected);
    expectEverySongOnce(songs, videos, manifests);
}

TEST(Cluster, ParallelOverSshloginRendersEverySongOnceAsOneMachineDoes) {
    SKIP_WITHOUT_PROGRAMS("ffmpeg", "parallel");
    Songs songs;
    ASSERT_EQ(songs.made, "");
    // The documented command, the local machine (":") standing for the hosts.
    const fs::path videos = songs.dir.path / "videos", records = songs.dir.path / "manifests";
    fs::create_directories(records);
    RunResult r = harness::runProgram("/usr/bin/env", {"parallel",   "--jobs",
                                                       "1",          "--sshlogin",
                                                       ":",          "--tag",
                                                       renderer,     songs.in.string() + "/",
                                                       "-o",         videos.string() + "/",
                                                       "--shard",    "{}/4",
                                                       "--manifest", (records / "shard-{}.jsonl").string(),
                                                       "--size",     "64x48",
                                                       ":::",        "0",
                                                       "1",          "2",
                                                       "3"});
    EXPECT_EQ(r.status, 1) << "one shard failed:\n" << r.out << r.err;
    std::vector<fs::path> manifests;
    for (int i = 0; i < 4; ++i) manifests.push_back(records / ("shard-" + std::to_string(i) + ".jsonl"));
    expectEverySongOnce(songs, videos, manifests);
}

}  // namespace
