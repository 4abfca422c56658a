// wipexa bound to a bench: the same program, its door routed to the simulated machine.
#include <cstdio>
#include <string>

#include "sim_args.h"
#include "vtrl_plugins.h"
#include "wipexa.h"
#include "wipexa_door.h"

int main(int argc, char **argv)
{
    drivesim::SimArgs args;
    std::string error;
    if (!drivesim::parseSimArgs(argc, argv, "wipexa", args, error)) {
        fprintf(stderr, "wipexa-sim: %s\n", error.c_str());
        return 2;
    }
    drivesim::Bench *bench = drivesim::openSimBench(args);
    if (!bench) return 2;
    drivesim::bindWipexaDoor(bench);
    return wipexaMain(static_cast<int>(args.rest.size() - 1), args.rest.data(), kVtrlPlugins);
}
