/*
 * Strips the simulator's own leading options from a command line and prepares the bench they name.
 * parseSimArgs reads at most two options, accepting --bench only in first position. It then copies
 * what remains, behind the given program name, into a null-terminated argv. openSimBench takes
 * that result, creates the demo bench if the demo directory was chosen and has no bench.conf, then
 * opens and binds the bench.
 */
#include "sim_args.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace drivesim {

bool parseSimArgs(int argc, char **argv, const char *programName, SimArgs &out, std::string &error)
{
    out = SimArgs();
    out.benchDir = DRIVESIM_DEMO_BENCH_DIR;
    int i = 1;
    // Stops at the first argument that is neither option, leaving it and everything after it for
    // the program; a --bench in second place ends up there too.
    for (int round = 0; round < 2 && i < argc; ++round) {
        std::string opt = argv[i];
        if (opt == "--bench" && round == 0) {
            if (i + 1 >= argc) return error = "--bench needs a directory", false;
            out.benchDir = argv[i + 1];
            i += 2;
        } else if (opt == "--uid") {
            if (i + 1 >= argc) return error = "--uid needs a number", false;
            char *end = nullptr;
            unsigned long v = strtoul(argv[i + 1], &end, 10);
            // Refuses empty text, trailing non-digits and any value above 0xFFFFFFFE.
            if (*end || !*argv[i + 1] || v > 0xFFFFFFFEul) return error = "--uid needs a number", false;
            out.uid = static_cast<unsigned>(v);
            i += 2;
        }
    }
    out.rest.push_back(const_cast<char *>(programName));
    for (; i < argc; ++i) out.rest.push_back(argv[i]);
    out.rest.push_back(nullptr);
    return true;
}

Bench *openSimBench(const SimArgs &args)
{
    std::string error;
    namespace fs = std::filesystem;
    if (args.benchDir == DRIVESIM_DEMO_BENCH_DIR && !fs::exists(args.benchDir + "/bench.conf")) {
        std::ifstream in(DRIVESIM_DEMO_BENCH_FILE);
        std::stringstream text;
        text << in.rdbuf();
        if (!in || !createBench(args.benchDir, text.str(), error)) {
            fprintf(stderr, "cannot create the demo bench in %s: %s\n", args.benchDir.c_str(), error.c_str());
            return nullptr;
        }
    }
    // Static, so the bound bench outlives this call; a later call replaces and destroys the bench
    // opened before.
    static std::unique_ptr<Bench> bench;
    bench = Bench::open(args.benchDir, error);
    if (!bench) {
        fprintf(stderr, "cannot open bench %s: %s\n", args.benchDir.c_str(), error.c_str());
        return nullptr;
    }
    bindBench(bench.get());
    return bench.get();
}

}  // namespace drivesim
