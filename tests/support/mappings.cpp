// Reading /proc/self/maps for the mapping of an address.
#include "tests/support/mappings.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

namespace harness {

// Scans the process's own map list for the range around an address and gives that line's text from
// its first slash, so a name such as [heap] comes back empty.
std::string mappingOf(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        // The end is exclusive: in 1000-2000, 1fff matches and 2000 does not.
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2 || at < start || at >= end) continue;
        const size_t name = line.find('/');
        return name == std::string::npos ? "" : line.substr(name);
    }
    return "";
}

}  // namespace harness
