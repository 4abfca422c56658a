// The drive scan on the real clock, with drives that never answer IDENTIFY: together they cost
// one time-out, and the list, the messages and the log are those of a scan one drive after
// another. torvik runs in this process, its door bound to the bench, so that its pass-through
// time-out can be the shortest the block layer allows (7 s) rather than 100 s.
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_texts.h"
#include "in_process_bench.h"
#include "vtrl_satacmnds.h"

using drivesim::CommandRecord;
namespace benches = testsupport::benches;

namespace {

constexpr double kTimeOutSeconds = 7;  // a 5 s request, raised to the block layer's minimum
const char *kNodes[] = {"sda", "sdb", "sdc", "sdd", "sde"};
bool neverAnswers(const std::string &node) { return node == "sdb" || node == "sdd"; }

std::string benchText()
{
    std::string text = "clock = real\n[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\nports = 5\n";
    for (int i = 0; i < 5; ++i)
        text += benches::driveSection(kNodes[i],
                                      benches::makerM300() + "serial = SCAN" + std::to_string(i) + "\nlatency_us = 2000\n", i);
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

TEST(ScanTimeOut, DrivesThatNeverAnswerCostOneTimeOutTogether)
{
    testsupport::TorvikBench tb(benchText());
    tb.bench();     // bound before the clock starts
    sgTimeout = 1;  // 5 s, which the block layer raises to 7 s

    auto start = std::chrono::steady_clock::now();
    auto run = tb.runMain({"-devscan"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int rc = run.exitCode;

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
    EXPECT_EQ(run.out, table);
    EXPECT_EQ(tb.torvikLog(), dumps + table);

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
