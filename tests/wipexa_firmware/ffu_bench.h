// Bench drives, properties files and images for wipexa's firmware commands end to end.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "drive/microcode.h"
#include "wipexa_e2e.h"

namespace ffu_bench {

using wipexa_e2e::TestBench;

// Maker's drives of both product lines. The M_K images carry the capacity letter at position 7
// (L: 256GB); both lines take images named after the revision's first two letters.
inline std::string drive(const std::string &id, int port, const std::string &model, const std::string &serial,
                         const std::string &firmware, const std::string &keys = "")
{
    return "[drive " + id + "]\ncontroller = ahci0\nport = " + std::to_string(port) + "\nmodel = " + model +
           "\nserial = " + serial + "\nfirmware = " + firmware + "\n" + keys;
}

inline std::string properties(const std::string &model, const std::string &version, const std::vector<std::string> &over)
{
    std::string text = "<update>\n<model>" + model + "</model>\n<fwversion>" + version + "</fwversion>\n";
    for (const std::string &v : over) text += "<dependency>" + v + "</dependency>\n";
    return text + "</update>\n";
}

// A bench image carrying `revision`, in the programs' working directory.
inline void writeImage(const TestBench &bench, const std::string &name, const std::string &revision, size_t bytes)
{
    const std::vector<uint8_t> data = drivesim::makeFirmwareImage(revision, bytes);
    std::ofstream(bench.workDir() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The revision the drive runs now (IDENTIFY words 23-26).
inline std::string revision(const TestBench &bench, const std::string &id)
{
    const std::vector<uint8_t> data = bench.identify(id);
    std::string text;
    for (unsigned w = 23; w < 27; ++w) text += {char(data[2 * w + 1]), char(data[2 * w])};
    return text;
}

}  // namespace ffu_bench
