// The cores from sched_getaffinity, /proc/self/cgroup and the cpu.max of
// the cgroup and of each one above it: the tightest quota counts, rounded up
// to whole cores.
#include "render/machine_cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Cores that "QUOTA PERIOD" in a cpu.max gives; 0 for "max" or unreadable.
int quotaCores(const std::string& file) {
    std::ifstream in(file);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
    char* end = nullptr;
    const long long q = std::strtoll(quota.c_str(), &end, 10);
    if (*end || q <= 0) return 0;
    return int(std::max(1.0, std::ceil(double(q) / double(period))));
}

int cgroupCores() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0;
    int least = 0;
    for (;;) {
        const int cores = quotaCores("/sys/fs/cgroup" + path + "/cpu.max");
        if (cores > 0 && (least == 0 || cores < least)) least = cores;
        if (path.empty() || path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
    return least;
}

// Cores one song's render keeps busy, from the benchmark of whole libraries
// (bench/README.md, "A library of songs"): PLACEHOLDER.
struct SongCost {
    int mostHeight;      // frames up to this high
    double coresPerSong;
};
constexpr SongCost songCosts[] = {{576, 3.0}, {1 << 30, 6.0}};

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
