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
