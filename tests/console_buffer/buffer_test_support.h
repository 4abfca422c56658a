// What the buffer tests share: a one-drive bench of the maker's, and the bytes a `dmp` showed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_texts.h"

namespace buffertest {

inline std::string benchWith(uint64_t sectors, const std::string &driveExtra = "")
{
    return testsupport::benches::oneMakerDrive(driveExtra, sectors);
}

// The bytes of the first dump in out, read back from its lines ("   0\0010  00 01 ...  chars");
// it ends where the offsets stop following on.
inline std::vector<uint8_t> bytesOfDump(const std::string &out)
{
    std::vector<uint8_t> bytes;
    for (size_t pos = 0; (pos = out.find("   0\\", pos)) != std::string::npos;) {
        size_t lineEnd = out.find('\n', pos);
        std::string line = out.substr(pos, lineEnd - pos);
        char *end = nullptr;
        // Offsets past 0xFFFF take more than four digits.
        if (strtoul(line.c_str() + 5, &end, 16) != bytes.size()) break;
        size_t first = static_cast<size_t>(end - line.c_str()) + 2;
        if (line.size() < first + 48) break;
        for (size_t i = 0; i < 16; ++i)
            bytes.push_back(static_cast<uint8_t>(strtoul(line.substr(first + 3 * i, 2).c_str(), nullptr, 16)));
        pos = lineEnd;
    }
    return bytes;
}

}  // namespace buffertest
