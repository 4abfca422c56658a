// torvik's sector commands and hdparm on the same bench drive: each reads back what the other
// wrote, so both agree on where a sector lies and what it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing.h"

using drivesim::e2e::RunResult;
using drivesim::e2e::TestBench;

namespace {

const char *kHdparm = "/usr/sbin/hdparm";

std::string benchWith(uint64_t sectors)
{
    return "clock = virtual\n"
           "[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n"
           "[drive sda]\ncontroller = ahci0\nport = 0\nmodel = Vantrel SSD M300\nserial = VT300A0001234\n"
           "firmware = M3A10100\nsectors = " +
           std::to_string(sectors) + "\nwwn = 0x50025F3A1B2C3D4E\n";
}

// hdparm --read-sector shows the bytes in pairs, in the order stored, eight pairs to a line.
std::string hdparmSectorText(const std::vector<uint8_t> &sector)
{
    std::string text;
    for (size_t i = 0; i < sector.size(); i += 2) {
        char pair[8];
        snprintf(pair, sizeof pair, "%02x%02x", sector[i], sector[i + 1]);
        text += pair;
        text += (i / 2) % 8 == 7 ? "\n" : " ";
    }
    return text;
}

std::vector<uint8_t> bytesOfDump(const std::string &out)
{
    std::vector<uint8_t> bytes;
    for (size_t pos = 0; (pos = out.find("   0\\", pos)) != std::string::npos;) {
        size_t lineEnd = out.find('\n', pos);
        std::string line = out.substr(pos, lineEnd - pos);
        if (strtoul(line.c_str() + 5, nullptr, 16) != bytes.size()) break;
        for (int i = 0; i < 16; ++i)
            bytes.push_back(static_cast<uint8_t>(strtoul(line.substr(11 + 3 * i, 2).c_str(), nullptr, 16)));
        pos = lineEnd;
    }
    return bytes;
}

TEST(BufferPeer, WhatWrWritesHdparmReadsAndTheReverse)
{
    ASSERT_TRUE(std::filesystem::exists(kHdparm)) << "install hdparm";
    // Above 2 TiB, so the sector lies beyond what 32 LBA bits reach.
    TestBench bench(benchWith(5000000000));
    const std::string low = "4242", high = std::to_string((uint64_t(1) << 32) + 4242);
    RunResult t = bench.runTorvik({}, "wp 0\nyes\nfillb 0x1234 0xABCD 0x00FF\nwr " + low + " 1\nfilldec\nwr " + high +
                                          " 1\nq\n");
    ASSERT_EQ(t.exitCode, 0) << t.out;

    std::vector<uint8_t> triple(512), dec(512);
    const uint16_t words[] = {0x1234, 0xABCD, 0x00FF};
    for (size_t w = 0; w < 256; ++w) {
        triple[2 * w] = words[w % 3] & 0xFF;
        triple[2 * w + 1] = words[w % 3] >> 8;
    }
    for (size_t i = 0; i < 512; ++i) dec[i] = static_cast<uint8_t>(0xFF - i % 256);
    for (const auto &[lba, sector] : {std::pair{low, triple}, std::pair{high, dec}}) {
        SCOPED_TRACE(lba);
        RunResult r = bench.runPeer(kHdparm, {"--read-sector", lba, "/dev/sda"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(hdparmSectorText(sector)), std::string::npos) << r.out;
    }

    // The reverse: hdparm overwrites both sectors with zeros, torvik reads zeros back.
    for (const std::string &lba : {low, high}) {
        RunResult r = bench.runPeer(kHdparm, {"--yes-i-know-what-i-am-doing", "--write-sector", lba, "/dev/sda"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        t = bench.runTorvik({}, "fillinc\nrd " + lba + " 1\ndmp\nq\n");
        EXPECT_EQ(bytesOfDump(t.out), std::vector<uint8_t>(512, 0)) << lba << t.out;
    }
}

}  // namespace
