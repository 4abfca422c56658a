// torvik's sector commands and hdparm on the same bench drive: each reads back what the other
// wrote, so both agree on where a sector lies and what it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "buffer_test_support.h"
#include "test_bench.h"

using buffertest::benchWith;
using buffertest::bytesOfDump;
using testsupport::RunResult;
using testsupport::TestBench;

namespace {

const char *kHdparm = "/usr/sbin/hdparm";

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
