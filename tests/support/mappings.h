// The memory mappings of the test's own process, as /proc/self/maps lists
// them: which file (or memfd, or System V segment) lies behind an address.
#pragma once

#include <string>

namespace harness {

// The name of the mapping that holds `address` ("" when none holds it or it
// has no name): a path, "/memfd:NAME (deleted)", "/SYSV...".
std::string mappingOf(const void* address);

}  // namespace harness
