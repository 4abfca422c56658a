// The drive scan on the real clock, with drives that never answer IDENTIFY: together they cost
// one time-out, and the list, the messages and the log are those of a scan one drive after
// another. torvik runs in this process, its door bound to the bench, so that its pass-through
// time-out can be the shortest the block layer allows (7 s) rather than 100 s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "testing.h"
#include "torvik_door.h"
#include "vtrl_satacmnds.h"
#include "vtrlssd.h"

using drivesim::CommandRecord;
using drivesim::e2e::TestBench;

namespace {

constexpr double kTimeOutSeconds = 7;  // a 5 s request, raised to the block layer's minimum
const char *kNodes[] = {"sda", "sdb", "sdc", "sdd", "sde"};
bool neverAnswers(const std::string &node) { return node == "sdb" || node == "sdd"; }

std::string benchText()
{
    std::string text = "clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\nports = 5\n";
    for (int i = 0; i < 5; ++i)
        text += std::string("[drive ") + kNodes[i] + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
                "\nmodel = Vantrel SSD M300\nfirmware = M3A10100\nserial = SCAN" + std::to_string(i) +
                "\nwwn = 0x50025F3A1B2C3D4E\nlatency_us = 2000\n";
    for (const char *node : kNodes)
        if (neverAnswers(node))
            text += std::string("[fault]\ndrive = ") + node + "\nopcode = 0xEC\ntimes = 0\neffect = timeout\n";
    return text;
}

std::string tableLine(int id, const std::string &model, const std::string &fw, const std::string &serial,
                      const std::string &node)
{
    char line[200];
    snprintf(line, sizeof line, "%-5d %-40s %-8s %-20s %.2X:%.2X:%X   %-20s\n", id, model.c_str(), fw.c_str(),
             serial.c_str(), 0, 0x1F, 2, ("/dev/" + node).c_str());
    return line;
}

// What the log holds for the IDENTIFY that timed out as the n-th command of the run.
std::string timeOutDump(int n)
{
    std::string dump = "\nCDB: 0x85 0x08 0x0e 0x00 0x00 0x00 0x01 0x00 0x00 0x00 0x00 0x00 0x00 0xa0 0xec 0x00 "
                       "\nHost_status=0x3(TIMED OUT)\n"
                       "\n----------- Command Info ------------ ------- Status Info -----------\n"
                       "Line Cmd  Fr   LBA          SC        ST  ER  LBA          SC        \n"
                       "---------------------------------------------------------------------\n";
    for (int i = 1; i <= n; ++i) {
        char line[100];
        snprintf(line, sizeof line, "%.4d 00EC 0000 000000000000 0001      00  00  000000000000  0000\n\n", i);
        dump += line;
    }
    return dump;
}

std::string readAll(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

TEST(ScanTimeOut, DrivesThatNeverAnswerCostOneTimeOutTogether)
{
    TestBench tb(benchText());
    std::string error;
    auto bench = drivesim::Bench::open(tb.dir(), error);
    ASSERT_TRUE(bench) << error;
    drivesim::bindBench(bench.get());
    drivesim::bindTorvikDoor(*bench, {});
    ASSERT_EQ(chdir(tb.workDir().c_str()), 0);
    sgTimeout = 1;  // 5 s, which the block layer raises to 7 s

    std::string outPath = tb.workDir() + "/stdout.txt";
    fflush(stdout);
    int saved = dup(1);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    close(out);
    char arg0[] = "torvik", arg1[] = "-devscan";
    char *argv[] = {arg0, arg1, nullptr};
    auto start = std::chrono::steady_clock::now();
    int rc = torvikMain(2, argv);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);

    EXPECT_EQ(rc, 0);
    EXPECT_GE(seconds, kTimeOutSeconds);
    EXPECT_LT(seconds, 1.5 * kTimeOutSeconds) << "the two time-outs ran one after the other";

    // The list in port order with its usual texts; the log holds each time-out's dump where a
    // scan one drive after another would have written it, then the list.
    const std::vector<std::string> walk(std::begin(kNodes), std::end(kNodes));  // port N-1 holds drive N-1
    ASSERT_EQ(walk.size(), 5u);
    std::string table = "ID    Model ID                                 FW Rev   Serial #             PCI        Name"
                        "                \n" +
                        std::string(99, '=') + "\n";
    std::string dumps;
    for (int id = 0; id < 5; ++id) {
        const std::string &node = walk[id];
        if (neverAnswers(node)) {
            table += tableLine(id, "<No Answer To IDENTIFY DEVICE>", "", "", node);
            dumps += timeOutDump(id + 1);
        } else {
            table += tableLine(id, "Vantrel SSD M300", "M3A10100", std::string("SCAN") + char('0' + (node[2] - 'a')),
                               node);
        }
    }
    table += std::string(99, '=') + "\n\n";
    EXPECT_EQ(readAll(outPath), table);
    EXPECT_EQ(readAll(tb.workDir() + "/torvik.log"), dumps + table);

    // One IDENTIFY each. The two that timed out were in the drives at the same time, and the
    // others did not wait for them.
    std::vector<CommandRecord> dead;
    uint64_t liveEnd = 0;
    for (const char *node : kNodes) {
        auto rec = tb.record(node);
        ASSERT_EQ(rec.size(), 1u) << node;
        EXPECT_EQ(rec[0].opcode(), 0xEC) << node;
        EXPECT_EQ(rec[0].timeoutMs, 5000u) << node;
        if (neverAnswers(node)) {
            EXPECT_EQ(rec[0].fault, "timeout");
            EXPECT_EQ(rec[0].hostStatus, 3);
            dead.push_back(rec[0]);
        } else {
            EXPECT_EQ(rec[0].fault, "-");
            liveEnd = std::max(liveEnd, rec[0].endNs);
        }
    }
    ASSERT_EQ(dead.size(), 2u);
    EXPECT_LT(dead[0].timeNs, dead[1].endNs);
    EXPECT_LT(dead[1].timeNs, dead[0].endNs);
    EXPECT_LT(liveEnd, std::min(dead[0].endNs, dead[1].endNs) - 5000000000ULL);
}

}  // namespace
