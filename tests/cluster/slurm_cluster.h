// A single-node Slurm of the test's own: munged, slurmctld and slurmd as
// children of the test, with a munge key, a slurm.conf, state, spool, pid
// files, logs and the munge socket all in one temporary folder, and ports
// free when it starts. Nothing of the machine's own Slurm or munge
// (/etc/slurm, /etc/munge, /run/munge, systemd units) is read or touched.
// Needs root: the daemons run as SlurmUser=root. Plugins that need no
// cgroup (proctrack/linuxproc, task/none), no accounting.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace cluster {

namespace fs = std::filesystem;

// Why a Slurm of its own cannot run here (a program missing, not root);
// empty when it can.
std::string whySlurmCannotRun();

struct SlurmCluster {
    harness::TempDir dir{"cluster-test"};
    fs::path conf;
    harness::Child munged, controller, node;
    // Every process of the cluster's seen while it ran: the daemons, the
    // controller's script helper and each job's slurmstepd, by pid.
    std::map<pid_t, std::string> seen;

    SlurmCluster() = default;
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;
    ~SlurmCluster() { stop(); }

    // Starts the three daemons and waits until the node takes jobs; false
    // with the reason and the daemons' logs.
    bool start(std::string& error);
    // A Slurm command (sbatch, squeue, scontrol, scancel) against this
    // cluster, run in its folder.
    harness::RunResult command(const std::string& name, const std::vector<std::string>& args,
                               const harness::Environment& environment = {});
    // Waits until every task of job `id` has ended; gives scontrol's record of
    // each ("JobState=... ExitCode=..."), empty on a time-out.
    std::vector<std::string> waitForJob(const std::string& id, double seconds);
    // Cancels what is left, stops the daemons and kills anything of theirs
    // still there, by the pids seen and by the working folder. Gives the
    // processes that had to be killed, as "pid (name)": empty when all
    // ended as asked.
    std::vector<std::string> stop();
    // The daemons' logs, for a failure's message.
    std::string logs() const;

    // Notes the cluster's processes that run now (found by their working
    // folder, which is this one's, as the daemons' children inherit it).
    void notice();
};

}  // namespace cluster
