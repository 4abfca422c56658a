// The bench's Opal TPer and the SAT layer's SECURITY PROTOCOL translation held to what trusted
// peer tools read: smartctl decodes IDENTIFY word 48 and the IDENTIFY DEVICE data log, sg_raw
// sends the CDBs a TCG tool sends.
#include <gtest/gtest.h>

#include <string>

#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;

namespace {

const char *kSmartctl = "/usr/sbin/smartctl";
const char *kSgRaw = "/usr/bin/sg_raw";

std::string bench(const char *allowTpm)
{
    return std::string("allow_tpm = ") + allowTpm + R"(
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
[drive sda]
controller = ahci0
model = Vantrel SSD M300
serial = VT300A0001234
sectors = 500118192
opal = 1
[drive sdb]
controller = ahci0
model = Vantrel SSD M300
serial = VT300A0005555
sectors = 250069680
)";
}

TEST(TcgPeer, SmartctlDecodesTrustedComputingFromIdentifyAndTheDataLog)
{
    TestBench tb(bench("1"));
    RunResult opal = tb.runPeer(kSmartctl, {"-d", "sat", "--identify=w", "/dev/sda"});
    EXPECT_NE(opal.out.find("0x4001   Trusted Computing feature set options"), std::string::npos) << opal.out;
    EXPECT_NE(opal.out.find("48      0          1   Trusted Computing feature set supported"), std::string::npos);
    RunResult plain = tb.runPeer(kSmartctl, {"-d", "sat", "--identify=w", "/dev/sdb"});
    EXPECT_NE(plain.out.find("0x4000   Trusted Computing feature set options"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Trusted Computing feature set supported"), std::string::npos);

    RunResult x = tb.runPeer(kSmartctl, {"-d", "sat", "-x", "/dev/sda"});
    EXPECT_NE(x.out.find("0x30       GPL,SL  R/O      7  IDENTIFY DEVICE data log"), std::string::npos) << x.out;
    // Page 06h: the header qword, then at byte 40 the Trusted Computing qword, valid, bit 0 set.
    RunResult page = tb.runPeer(kSmartctl, {"-d", "sat", "-l", "gplog,0x30,6", "/dev/sda"});
    EXPECT_NE(page.out.find("0000c00: 01 00 06 00 00 00 00 80"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("0000c20: 01 00 00 00 00 00 00 80 01 00 00 00 00 00 00 80"), std::string::npos);
}

TEST(TcgPeer, SgRawReachesTheTperBothWaysAsTheKernelAllows)
{
    const std::vector<std::string> trustedReceive = {"-r", "512", "/dev/sda", "85", "08", "0e", "00", "00", "00",
                                                     "01", "00", "00", "00", "00", "00", "00", "40", "5c", "00"};
    const std::vector<std::string> securityProtocolIn = {"-r", "512", "/dev/sda", "a2", "00", "00", "00",
                                                         "00", "00", "00", "00", "02", "00", "00", "00"};
    const std::vector<std::string> level0 = {"-r", "512", "/dev/sda", "a2", "01", "00", "01",
                                             "00", "00", "00", "00", "02", "00", "00", "00"};
    for (const char *allowTpm : {"0", "1"}) {
        SCOPED_TRACE(std::string("allow_tpm = ") + allowTpm);
        TestBench tb(bench(allowTpm));
        // sg_raw prints what it received on standard error.
        RunResult passThrough = tb.runPeer(kSgRaw, trustedReceive);
        passThrough.out += passThrough.err;
        if (allowTpm[0] == '0') {
            EXPECT_NE(passThrough.out.find("Invalid field in cdb"), std::string::npos) << passThrough.out;
            EXPECT_NE(passThrough.out.find("byte 14"), std::string::npos);
        } else {
            EXPECT_NE(passThrough.out.find("00     00 00 00 00 00 00 00 03  00 01 02"), std::string::npos)
                << passThrough.out;
        }
        // SECURITY PROTOCOL IN is translated either way: the protocol list, then Level 0 with
        // the TPer feature first.
        RunResult list = tb.runPeer(kSgRaw, securityProtocolIn);
        list.out += list.err;
        EXPECT_NE(list.out.find("00     00 00 00 00 00 00 00 03  00 01 02"), std::string::npos) << list.out;
        RunResult discovery = tb.runPeer(kSgRaw, level0);
        discovery.out += discovery.err;
        EXPECT_NE(discovery.out.find("00     00 00 00 90 00 00 00 01"), std::string::npos) << discovery.out;
        EXPECT_NE(discovery.out.find("30     00 01 10 0c 11"), std::string::npos);
    }
    // A drive without Trusted Computing: the SATL does not know the command.
    TestBench tb(bench("1"));
    std::vector<std::string> plain = securityProtocolIn;
    plain[2] = "/dev/sdb";
    RunResult refused = tb.runPeer(kSgRaw, plain);
    refused.out += refused.err;
    EXPECT_NE(refused.out.find("Invalid command operation code"), std::string::npos) << refused.out;
}

}  // namespace
