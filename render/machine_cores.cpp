// The cores from sched_getaffinity and the CPU quota of the process's cgroup
// and of each one above it: the tightest quota counts, rounded up to whole
// cores. cgroup v2 gives it as cpu.max; v1 (older hosts, where the cpu
// controller has a hierarchy of its own) as cpu.cfs_quota_us over
// cpu.cfs_period_us, in the hierarchy /proc/self/mountinfo says is mounted
// with the cpu controller.
#include "render/machine_cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int coresOf(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return int(std::max(1.0, std::ceil(double(quota) / double(period))));
}

// Cores that "QUOTA PERIOD" in a v2 cpu.max gives; 0 for "max" or unreadable.
int coresOfCpuMax(const std::string& folder) {
    std::ifstream in(folder + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    char* end = nullptr;
    const long long q = std::strtoll(quota.c_str(), &end, 10);
    return *end ? 0 : coresOf(q, period);
}

// Cores that a v1 cpu controller's quota gives; 0 for -1 (none) or unreadable.
int coresOfCfsQuota(const std::string& folder) {
    std::ifstream quotaFile(folder + "/cpu.cfs_quota_us"), periodFile(folder + "/cpu.cfs_period_us");
    long long quota = 0, period = 0;
    if (!(quotaFile >> quota) || !(periodFile >> period)) return 0;
    return coresOf(quota, period);
}

bool listHas(const std::string& list, const std::string& item) {
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, ',');)
        if (word == item) return true;
    return false;
}

// One cgroup hierarchy the process is in: its cgroup's path there, where
// the hierarchy is mounted and which cgroup that mount shows as its root.
struct Hierarchy {
    std::string path, mountPoint, root;
    bool cfsQuota = false;  // v1's cpu controller; else v2's cpu.max
    bool found() const { return !path.empty() && !mountPoint.empty(); }
};

// The smaller of two core counts, 0 standing for no limit.
int tighter(int a, int b) { return a > 0 && (b == 0 || a < b) ? a : b; }

// The tightest quota of the process's cgroup and each one above it.
int leastOnTheWayUp(const Hierarchy& h) {
    std::string path = h.path;
    if (h.root != "/" && path.compare(0, h.root.size(), h.root) == 0) path.erase(0, h.root.size());
    int least = 0;
    for (;;) {
        const std::string folder = h.mountPoint + (path == "/" ? "" : path);
        least = tighter(h.cfsQuota ? coresOfCfsQuota(folder) : coresOfCpuMax(folder), least);
        if (path.empty() || path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
    return least;
}

int cgroupCores() {
    Hierarchy v2, v1;
    v1.cfsQuota = true;
    // "ID:CONTROLLERS:PATH": v2 is "0::PATH"; a v1 hierarchy names its own.
    std::ifstream cgroups("/proc/self/cgroup");
    for (std::string line; std::getline(cgroups, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) v2.path = path;
        else if (listHas(controllers, "cpu")) v1.path = path;
    }
    // "ID PARENT DEVICE ROOT MOUNTPOINT ... - TYPE SOURCE OPTIONS"
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream before(line.substr(0, dash)), after(line.substr(dash + 3));
        std::string id, parent, device, root, mountPoint, type, source, options;
        if (!(before >> id >> parent >> device >> root >> mountPoint) || !(after >> type >> source >> options))
            continue;
        Hierarchy* h = type == "cgroup2" ? &v2 : type == "cgroup" && listHas(options, "cpu") ? &v1 : nullptr;
        if (h && h->mountPoint.empty()) {
            h->mountPoint = mountPoint;
            h->root = root;
        }
    }
    return tighter(v2.found() ? leastOnTheWayUp(v2) : 0, v1.found() ? leastOnTheWayUp(v1) : 0);
}

// Cores a song is given, from bench/library/run_library.py (its figures in
// bench/README.md, "A library of songs"). The run's CPU time per second of
// music came out the same for every number of songs at once (0.50-0.54 s at
// 640x480 from 3 to 15 songs on 15 cores, 2.34-2.52 s at 1920x1080 from 2
// to 12), so more songs only keep more cores busy, at a cost in memory
// (about 160 MB a song at 640x480, 1 GB at 1920x1080). At 640x480 a render
// keeps only about 3 cores busy (its workers wait on each other and on the
// encoder): 8 songs on 15 cores did 12.1 music-seconds a second where 3 and
// 5 did 7.7. At 1920x1080 2 songs already kept 12.5 of 15 cores busy, and
// 2, 5 and 12 at once came out within 5 % of each other.
struct SongCost {
    int mostHeight;  // frames up to this high
    double coresPerSong;
};
constexpr SongCost songCosts[] = {{576, 2.0}, {1 << 30, 6.0}};

}  // namespace

int songsAtOnce(int cores, int height) {
    double perSong = songCosts[0].coresPerSong;
    for (const SongCost& c : songCosts) {
        perSong = c.coresPerSong;
        if (height <= c.mostHeight) break;
    }
    return std::clamp(int(std::lround(double(cores) / perSong)), 1, std::max(1, cores));
}

int allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(sysconf(_SC_NPROCESSORS_ONLN));
    const int quota = cgroupCores();
    if (quota > 0) cores = std::min(cores, quota);
    return std::max(1, cores);
}

int renderCores() {
    int cores = allowedCores();
    if (const char* share = std::getenv("TUMBRA_RENDER_CORES")) {
        char* end = nullptr;
        const long n = std::strtol(share, &end, 10);
        if (*share && !*end && n >= 1) cores = int(std::min<long>(cores, n));
    }
    return cores;
}
