// Commands from several threads on the real clock, as the kernel serves them: each drive one
// command at a time, different drives at the same time.
#include <thread>

#include "host_test_support.h"
#include "record.h"

using namespace drivesim;
using namespace drivesim::hosttest;

namespace {

const char *kSlowDrives = R"(clock = real
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
[drive sda]
controller = ahci0
serial = SLOW1
latency_us = 200000
[drive sdb]
controller = ahci0
serial = SLOW2
latency_us = 200000
[drive sdc]
controller = ahci0
serial = SLOW3
latency_us = 200000
)";

// IDENTIFY to each node, each from its own thread, all at once.
void identifyAtOnce(OpenBench &b, const std::vector<std::string> &nodes)
{
    std::vector<std::thread> threads;
    std::vector<int> results(nodes.size(), -1);
    for (size_t i = 0; i < nodes.size(); ++i)
        threads.emplace_back([&, i] {
            Fd fd(b.openNode(nodes[i]));
            Exchange x(identifyCdb(), SG_DXFER_FROM_DEV, 512);
            results[i] = b.bench->sgio(fd.fd, &x.hdr) == 0 && x.hdr.status == 0 && x.data[510] == 0xA5 ? 0 : 1;
        });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(results[i], 0) << nodes[i];
}

bool overlap(const CommandRecord &a, const CommandRecord &b) { return a.timeNs < b.endNs && b.timeNs < a.endNs; }

TEST(BenchConcurrency, DrivesServeCommandsAtOnceEachDriveOneAtATime)
{
    OpenBench b(kSlowDrives);
    identifyAtOnce(b, {"sda", "sdb"});
    auto a = b.tb.record("sda"), c = b.tb.record("sdb");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(overlap(a[0], c[0])) << "the second drive waited for the first";
    for (const CommandRecord &r : {a[0], c[0]}) EXPECT_GE(r.endNs - r.timeNs, 200000000u);

    identifyAtOnce(b, {"sdc", "sdc"});
    a = b.tb.record("sdc");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_FALSE(overlap(a[0], a[1])) << "one drive ran two commands at once";
    EXPECT_GE(std::max(a[0].timeNs, a[1].timeNs), std::min(a[0].endNs, a[1].endNs));
}

}  // namespace
