// The options a *-sim program consumes before handing the rest to the real entry point.
#pragma once

#include <string>
#include <vector>

#include "bench.h"

namespace drivesim {

struct SimArgs {
    std::string benchDir;
    unsigned uid = 0;
    std::vector<char *> rest;  // argv for the program, argv[0] replaced, null-terminated
};

// --bench DIR (first) and --uid N; false with a message on a malformed option.
bool parseSimArgs(int argc, char **argv, const char *programName, SimArgs &out, std::string &error);

// Opens the bench (the demo bench under the build directory when none was named), binds it
// as the process's bench and returns it; null with a message on stderr.
Bench *openSimBench(const SimArgs &args);

}  // namespace drivesim
