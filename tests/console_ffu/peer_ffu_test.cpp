// hdparm's firmware download against a bench drive through the preload shim: a trusted client
// must update the simulated drive exactly as it would a real one.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "bench_texts.h"
#include "drive/microcode.h"
#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

const char *kHdparm = "/usr/sbin/hdparm";

const std::string kBench =
    benches::ahciMachine() +
    benches::driveSection("sda", benches::makerM300() + "microcode_min_blocks = 1\nmicrocode_max_blocks = 16\n");

// The DOWNLOAD MICROCODE commands as {subcommand, blocks, offset}.
std::vector<std::array<unsigned, 3>> downloads(const TestBench &tb)
{
    std::vector<std::array<unsigned, 3>> out;
    for (const auto &c : tb.record("sda"))
        if (c.opcode() == 0x92 && c.cdb.size() == 16)
            out.push_back({c.cdb[4], unsigned(c.cdb[6] | c.cdb[8] << 8), unsigned(c.cdb[10] | c.cdb[12] << 8)});
    return out;
}

std::string revision(const TestBench &tb)
{
    RunResult id = tb.runPeer(kHdparm, {"-I", "/dev/sda"});
    size_t at = id.out.find("Firmware Revision:  ");
    return at == std::string::npos ? "" : id.out.substr(at + 20, id.out.find('\n', at) - at - 20);
}

RunResult download(const TestBench &tb, const char *mode)
{
    return tb.runPeer(kHdparm, {mode, "fw.bin", "--yes-i-know-what-i-am-doing", "--please-destroy-my-drive",
                                "/dev/sda"});
}

TEST(FfuPeer, HdparmDownloadsInEachMode)
{
    ASSERT_TRUE(std::filesystem::exists(kHdparm)) << "install hdparm";
    std::vector<std::array<unsigned, 3>> oneBlockEach;
    for (unsigned i = 0; i < 40; ++i) oneBlockEach.push_back({3, 1, i});
    struct Case {
        const char *mode;
        std::vector<std::array<unsigned, 3>> sent;
    } cases[] = {
        {"--fwdownload-mode3", oneBlockEach},                               // segments of word 234's minimum
        {"--fwdownload-mode3-max", {{3, 16, 0}, {3, 16, 16}, {3, 8, 32}}},  // of word 235's maximum
        {"--fwdownload-mode7", {{7, 40, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        TestBench tb(kBench);
        auto img = drivesim::makeFirmwareImage("HDPARM01", 40 * 512);
        tb.writeFile("work/fw.bin", std::string(img.begin(), img.end()));
        RunResult r = download(tb, c.mode);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(downloads(tb), c.sent);
        EXPECT_EQ(revision(tb), "HDPARM01");
    }
}

// A file that is no image for this drive: the drive aborts, hdparm says so, nothing changes.
TEST(FfuPeer, HdparmSeesAForeignImageRefused)
{
    for (const char *mode : {"--fwdownload-mode3-max", "--fwdownload-mode7"}) {
        SCOPED_TRACE(mode);
        TestBench tb(kBench);
        tb.writeFile("work/fw.bin", std::string(40 * 512, 'F'));
        RunResult r = download(tb, mode);
        EXPECT_NE(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(downloads(tb).size(), 1u);
        EXPECT_EQ(revision(tb), "M3A10100");
    }
}

}  // namespace
