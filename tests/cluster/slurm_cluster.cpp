// The single-node Slurm of the cluster tests: its configuration written at
// start, its daemons run in the foreground as the test's children, and its
// stop checked process by process. Ports are asked of the kernel just
// before the daemons bind them, so another program can take one in between;
// the start then fails with the daemon's log, it does not hang.
#include "tests/cluster/slurm_cluster.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "tests/support/wait.h"

namespace cluster {

namespace {

// whySlurmCannotRun() checks these in this order and names the first one missing.
const char* const slurmPrograms[] = {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "scancel"};

// `name` in PATH or in the system folders a user's PATH may leave out.
std::string programPath(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin";
    size_t from = 0;
    // The last folder has no colon after it, so end is clamped to the size and from then steps
    // past it. For "/a:/b" (size 5) end is 2, then 5, and from = 6 ends the loop.
    while (from <= path.size()) {
        const size_t end = std::min(path.find(':', from), path.size());
        const std::string folder = path.substr(from, end - from);
        // An unset PATH leaves a leading colon and so an empty entry, which would otherwise turn
        // into a search of the root folder.
        if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
        from = end + 1;
    }
    return {};
}

// A TCP port nothing listens on now.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    int port = -1;
    // The address still has port 0, which makes the kernel pick a free one; getsockname() then
    // tells which. The socket is closed before returning, so nothing reserves the port for the
    // daemon.
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (s >= 0) close(s);
    return port;
}

// The kernel cuts this name to 15 characters; the daemon names compared in notice() are all
// shorter.
std::string processName(pid_t pid) {
    std::string name = harness::readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Whether `pid` is still the process `name` and not yet ended (a zombie
// has ended: only its parent's wait is missing).
bool running(pid_t pid, const std::string& name) {
    const std::string stat = harness::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is sought. In "812 (slurmd) S 1" it is at 11 and the state letter at 13. Comparing
    // the name as well tells a reused pid from the process meant.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && processName(pid) == name;
}

// The running processes whose working folder is `folder` or under it.
std::vector<pid_t> processesIn(const fs::path& folder) {
    std::vector<pid_t> found;
    const std::string root = folder.string();
    std::error_code error;
    for (const auto& d : fs::directory_iterator("/proc", error)) {
        const std::string name = d.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // Reading the link fails when a process has ended since the listing; it is then passed
        // over. The slash added to root keeps a sibling such as /tmp/ab from counting as inside
        // /tmp/a.
        const std::string cwd = fs::read_symlink(d.path() / "cwd", error).string();
        if (!error && (cwd == root || cwd.rfind(root + "/", 0) == 0)) found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

// The environment of the cluster's programs: this configuration, and none
// of the Slurm settings the test may have inherited (a suite run inside a
// job of another cluster has its SLURM_JOB_ID, SBATCH_PARTITION, ...).
harness::Environment clusterEnvironment(const fs::path& conf) {
    harness::Environment environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        for (const char* prefix : {"SLURM_", "SBATCH_", "SQUEUE_", "SCONTROL_", "SCANCEL_"})
            if (name.rfind(prefix, 0) == 0) environment[name] = std::nullopt;
    }
    // Set after the loop, because an inherited SLURM_CONF matches the SLURM_ prefix and has just
    // been marked for removal.
    environment["SLURM_CONF"] = conf.string();
    return environment;
}

// Keeps the end of a log, where a daemon's last error stands, so that a failure message stays
// readable.
std::string tail(const fs::path& file, size_t bytes = 3000) {
    const std::string text = harness::readFile(file);
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

}  // namespace

// Empty when the cluster can be started, otherwise the reason a test gives for skipping.
std::string whySlurmCannotRun() {
    for (const char* name : slurmPrograms)
        if (programPath(name).empty())
            return std::string(name) +
                   " is not installed (scripts/install-deps installs slurmctld, slurmd, "
                   "slurm-client and munge)";
    if (geteuid() != 0) return "a Slurm of the test's own runs its daemons as root, and this is not root";
    return {};
}

// Writes keys and configuration first, then starts munged, then the two Slurm daemons that
// authenticate through it. On false, `error` holds the reason and daemons already started keep
// running until stop().
bool SlurmCluster::start(std::string& error) {
    const fs::path& d = dir.path;
    // The munge socket must be reachable through every folder above it.
    fs::permissions(d, fs::perms(0755));
    for (const char* sub : {"munge", "run", "state", "spool", "log"}) fs::create_directory(d / sub);
    // Closed before the key is written, so that other users cannot read the key in the moment
    // before it gets its own mode.
    fs::permissions(d / "munge", fs::perms(0700));
    {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string key(1024, '\0');
        random.read(key.data(), std::streamsize(key.size()));
        std::ofstream(d / "munge/munge.key", std::ios::binary) << key;
        fs::permissions(d / "munge/munge.key", fs::perms(0400));
    }
    // Kept apart from the key, whose folder only its owner may enter, while clients must be able
    // to reach the socket.
    const std::string socket = (d / "run/munge.socket").string();

    const int controlPort = freePort();
    int nodePort = freePort();
    while (nodePort == controlPort) nodePort = freePort();
    // The node as slurmd finds the machine, so that it is not refused as
    // having fewer CPUs than configured.
    harness::RunResult hardware = harness::runProgram(programPath("slurmd"), {"-C"});
    // The matches point into hardware.out, so that string must stay unchanged until cpus[1] has
    // been written to the configuration below.
    std::smatch cpus;
    if (!std::regex_search(hardware.out, cpus, std::regex("CPUs=([0-9]+)"))) {
        error = "slurmd -C says no CPUs: " + hardware.out + hardware.err;
        return false;
    }
    std::ofstream(d / "plugstack.conf") << "";
    // A non-empty conf also tells stop() that there may be daemons to end; the failure above
    // returns before any is started.
    conf = d / "slurm.conf";
    // The temporary stream closes at the end of this statement, so the daemons find the file
    // complete. Selecting by CR_CPU lets array tasks share the one node: with four CPUs, four
    // tasks of one CPU each run side by side.
    std::ofstream(conf) << "ClusterName=tumbratest\n"
                        << "SlurmctldHost=localhost(127.0.0.1)\n"
                        << "SlurmctldPort=" << controlPort << "\n"
                        << "SlurmdPort=" << nodePort << "\n"
                        << "SlurmUser=root\nSlurmdUser=root\n"
                        << "AuthType=auth/munge\nCredType=cred/munge\n"
                        << "AuthInfo=socket=" << socket << "\n"
                        << "StateSaveLocation=" << (d / "state").string() << "\n"
                        << "SlurmdSpoolDir=" << (d / "spool").string() << "\n"
                        << "SlurmctldPidFile=" << (d / "run/slurmctld.pid").string() << "\n"
                        << "SlurmdPidFile=" << (d / "run/slurmd.pid").string() << "\n"
                        << "SlurmctldLogFile=" << (d / "log/slurmctld.log").string() << "\n"
                        << "SlurmdLogFile=" << (d / "log/slurmd.log").string() << "\n"
                        << "PlugStackConfig=" << (d / "plugstack.conf").string() << "\n"
                        << "MailProg=/bin/true\n"
                        << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                        << "SelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
                        << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                        << "JobCompType=jobcomp/none\nMpiDefault=none\nReturnToService=2\n"
                        << "NodeName=localhost NodeAddr=127.0.0.1 CPUs=" << cpus[1] << " State=UNKNOWN\n"
                        << "PartitionName=render Nodes=localhost Default=YES MaxTime=INFINITE State=UP\n";

    auto daemon = [&](const char* name, std::vector<std::string> args) {
        harness::Launch launch;
        launch.args = {programPath(name)};
        launch.args.insert(launch.args.end(), args.begin(), args.end());
        launch.environment = clusterEnvironment(conf);
        launch.output = d / "log" / name;
        // The working folder is also the mark by which processesIn() later finds the daemons and
        // what they start.
        launch.workingFolder = d;
        launch.ownGroup = true;
        return harness::start(launch);
    };
    munged = daemon("munged",
                    {"--foreground", "--socket=" + socket, "--key-file=" + (d / "munge/munge.key").string(),
                     "--pid-file=" + (d / "run/munged.pid").string(), "--log-file=" + (d / "log/munged.log").string(),
                     "--seed-file=" + (d / "munge/seed").string()});
    if (!harness::waitForPath(socket, 10)) {
        error = "munged made no socket:\n" + logs();
        return false;
    }
    // With -D the daemons stay in the foreground, so each Child holds the daemon's own pid, the
    // one stop() signals and waits for.
    controller = daemon("slurmctld", {"-D", "-i", "-f", conf.string()});
    node = daemon("slurmd", {"-D", "-N", "localhost", "-f", conf.string()});
    const bool ready = harness::waitUntil(
        [&] {
            // A daemon that has ended will never make the node idle, so the wait stops early. That
            // is why both are checked again after it.
            if (!controller.running() || !node.running()) return true;
            const harness::RunResult r = command("scontrol", {"show", "node", "localhost"});
            return r.status == 0 && r.out.find("State=IDLE") != std::string::npos;
        },
        30);
    notice();
    if (!ready || !controller.running() || !node.running()) {
        error = "the node did not come up:\n" + command("scontrol", {"show", "node", "localhost"}).out + logs();
        return false;
    }
    return true;
}

harness::RunResult SlurmCluster::command(const std::string& name, const std::vector<std::string>& args,
                                         const harness::Environment& environment) {
    harness::Launch launch;
    launch.environment = clusterEnvironment(conf);
    // Applied last, so the caller's values win over the cluster's. Inside this loop `name` is the
    // variable's name and hides the program's.
    for (const auto& [name, value] : environment) launch.environment[name] = value;
    launch.workingFolder = dir.path;
    harness::Child child = harness::startProgram(programPath(name), args, launch);
    return harness::finish(child, 30);
}

// Adds to `seen` and removes nothing, so a process that has since ended stays listed and stop()
// must test each with running(). A job step is recorded only if a call happens while it lives,
// hence the calls from the polling loops.
void SlurmCluster::notice() {
    for (pid_t pid : processesIn(dir.path)) {
        const std::string name = processName(pid);
        if (name == "slurmstepd" || name == "slurmscriptd" || name == "slurmctld" || name == "slurmd" ||
            name == "munged")
            seen[pid] = name;
    }
}

// Gives one line of scontrol output for each task once all have ended, or nothing when the time
// runs out.
std::vector<std::string> SlurmCluster::waitForJob(const std::string& id, double seconds) {
    std::vector<std::string> tasks;
    const bool done = harness::waitUntil(
        [&] {
            notice();
            const harness::RunResult r = command("scontrol", {"show", "job", "-o", id});
            // Each poll starts afresh, because the number of lines changes: array tasks still
            // pending share one line and get their own as they start.
            tasks.clear();
            size_t from = 0;
            for (size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1)
                tasks.push_back(r.out.substr(from, end - from));
            // RUNNING, PENDING and COMPLETING are not listed, so a task still being cleaned up is
            // waited for too.
            static const std::regex ended(
                "JobState=(COMPLETED|FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY|PREEMPTED|BOOT_FAIL|DEADLINE) ");
            // The test for an empty list is needed because all_of() is true of no tasks at all.
            return r.status == 0 && !tasks.empty() && std::all_of(tasks.begin(), tasks.end(), [](const std::string& t) {
                       return std::regex_search(t, ended);
                   });
        },
        seconds);
    if (!done) tasks.clear();
    return tasks;
}

// Ends the cluster and returns the processes that did not go by themselves, as "pid (name)"; an
// empty list means that all ended in time.
std::vector<std::string> SlurmCluster::stop() {
    std::vector<std::string> killed;
    if (conf.empty()) return killed;
    // scancel and squeue both talk to the controller, so without it there is no queue to clear.
    if (controller.running()) {
        notice();
        command("scancel", {"--user=root"});
        harness::waitUntil(
            [&] {
                notice();
                const harness::RunResult r = command("squeue", {"-h", "-o", "%i"});
                // With -h there is no header line, so empty output means no jobs are left. A
                // failing squeue ends the wait as well, since asking again would not help the
                // shutdown.
                return r.status != 0 || r.out.empty();
            },
            20);
    }
    // The node first, while the controller is there to hear of it; munged
    // last, as both need it to the end.
    for (harness::Child* daemon : {&node, &controller, &munged}) {
        // Pid and name are taken before the signal, as a process that has been waited for can no
        // longer be looked up.
        const pid_t pid = daemon->pid;
        const std::string name = pid > 0 ? processName(pid) : "";
        daemon->signal(SIGTERM);
        if (pid > 0 && !daemon->wait(10)) killed.push_back(std::to_string(pid) + " (" + name + ", after 10 s)");
    }
    // What is still there: a daemon or step seen before, or anything that
    // runs in this folder (a job or its renders).
    auto left = [&] {
        // A set, because a daemon can be both in `seen` and in the folder and should count once.
        std::set<pid_t> pids;
        for (const auto& [pid, name] : seen)
            if (running(pid, name)) pids.insert(pid);
        for (pid_t pid : processesIn(dir.path)) pids.insert(pid);
        return pids;
    };
    // Steps may need a moment after their daemon has gone; only what outlasts these 5 seconds is
    // reported and killed.
    harness::waitUntil([&] { return left().empty(); }, 5);
    for (pid_t pid : left()) {
        killed.push_back(std::to_string(pid) + " (" + processName(pid) + ")");
        kill(pid, SIGKILL);
    }
    // Makes a second stop() return at once with an empty list.
    conf.clear();
    return killed;
}

// Files that do not exist yet are passed over, so this can be called at any stage of start(), even
// when only munged has run.
std::string SlurmCluster::logs() const {
    std::string text;
    for (const char* name : {"munged.err", "slurmctld.log", "slurmctld.err", "slurmd.log", "slurmd.err"}) {
        const fs::path file = dir.path / "log" / name;
        if (fs::exists(file)) text += "--- " + std::string(name) + ":\n" + tail(file) + "\n";
    }
    return text;
}

}  // namespace cluster
