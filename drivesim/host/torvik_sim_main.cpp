// torvik bound to a bench: the same program, its door routed to the simulated machine.
#include <cstdio>

#include "sim_args.h"
#include "torvik_door.h"
#include "vtrlssd.h"

int main(int argc, char **argv)
{
    drivesim::SimArgs args;
    std::string error;
    if (!drivesim::parseSimArgs(argc, argv, "torvik", args, error)) {
        fprintf(stderr, "torvik-sim: %s\n", error.c_str());
        return 2;
    }
    drivesim::Bench *bench = drivesim::openSimBench(args);
    if (!bench) return 2;
    drivesim::TorvikDoorOptions door;
    door.uid = args.uid;
    drivesim::bindTorvikDoor(*bench, door);
    return torvikMain(static_cast<int>(args.rest.size() - 1), args.rest.data());
}
