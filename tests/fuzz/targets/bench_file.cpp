// The bench file parser and the layout it implies (sysfs places of every drive).
// Input: the bench file text.
#include <string>

#include "bench_config.h"
#include "sysroot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    drivesim::BenchConfig config;
    std::string error;
    if (drivesim::parseBenchConfig(std::string(reinterpret_cast<const char *>(data), size), config, error))
        drivesim::computeLayout(config);
    return 0;
}
