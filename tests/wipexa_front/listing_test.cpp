// The drive listing in-process on bench drives that answer at their own pace: every drive is
// opened at once, and what they answered is judged and shown in list order; a drive that does
// not answer by the listing's deadline is named as such and holds up nobody. These tests run
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench_drives.h"
#include "front_support.h"
#include "listing.h"
#include "plugin_bench.h"

using benchdrives::nodeName;

namespace {

std::string drive(const std::string &id, const std::string &model, const std::string &serial, unsigned latencyMs,
                  unsigned port)
{
    return "[drive " + id + "]\ncontroller = ahci0\nport = " + std::to_string(port) + "\nmodel = " + model +
           "\nserial = " + serial + "\nfirmware = M31A2050\nlatency_us = " + std::to_string(latencyMs * 1000) + "\n";
}

const std::string kMachine = "clock = real\nboot = none\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\nports = 32\n";

// Where each heading line of the display starts, with the node it names.
std::vector<std::pair<size_t, std::string>> headings(const std::string &out)
{
    std::vector<std::pair<size_t, std::string>> found;
    for (size_t at = out.find("\n/dev/"); at != std::string::npos; at = out.find("\n/dev/", at + 1))
        found.emplace_back(at, out.substr(at + 1, out.find(' ', at) - at - 1));
    return found;
}

class Listing : public PluginBench {
protected:
    void TearDown() override
    {
        waitForLateProbes();
        for (u32 i = 0; i < totalDevices; ++i)
            if (devHandles[i]) vtrlCloseDevice(devHandles[i]);
        PluginBench::TearDown();
    }

    std::vector<std::string> listedNodes() const
    {
        std::vector<std::string> nodes;
        for (u32 k = 0; k < vantrelDevices; ++k) nodes.push_back(deviceList[validDevIndex[k]]);
        return nodes;
    }
};

// 31 drives that answer in the reverse of list order, among them another maker's drive and one
// whose IDENTIFY fails: the rows, the headings and each drive's own table come in list order.
TEST_F(Listing, ManyDrivesAnsweringOutOfOrderAreShownInListOrder)
{
    constexpr unsigned kDrives = 31;
    std::string text = kMachine;
    for (unsigned i = 0; i < kDrives; ++i) {
        const std::string id = nodeName(i);
        const std::string model = i == 7 ? "Orbis 860 EVO 500GB" : "Vantrel SSD M310 256GB";
        text += drive(id, model, "SN-" + id, 2 * (kDrives - i), i);
    }
    text += "[fault]\ndrive = sdl\nopcode = 0xEC\ntimes = 0\neffect = errno EIO\n";
    open(text);

    ScriptedConsole console("");
    const int rows = listvtrldevices(COMMAND_SE);
    ASSERT_EQ(rows, static_cast<int>(kDrives) - 2);
    displayDriveInfo(COMMAND_SE);
    const std::string out = console.output();

    // The enumeration's order, less the two drives that get no row.
    std::vector<std::string> expected;
    for (u32 i = 0; i < totalDevices; ++i) {
        const std::string node = deviceList[i];
        if (node != "/dev/sdh" && node != "/dev/sdl") expected.push_back(node);
    }
    EXPECT_EQ(listedNodes(), expected);
    const auto shown = headings(out);
    ASSERT_EQ(shown.size(), expected.size()) << out;
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k].second, expected[k]);
        // The drive's own serial number is in the table under its heading.
        const size_t end = k + 1 < shown.size() ? shown[k + 1].first : out.size();
        const std::string serial = "SN-" + expected[k].substr(5);
        EXPECT_NE(out.substr(shown[k].first, end - shown[k].first).find("\n" + serial + " "), std::string::npos)
            << expected[k];
    }
    EXPECT_EQ(out.find("does not answer"), std::string::npos) << out;
    for (unsigned i = 0; i < kDrives; ++i) EXPECT_EQ(record(nodeName(i)).size(), 1u) << nodeName(i);
}

// sdb takes far longer than the listing waits: it is named as not answering at its place, the
// drives before and after it are listed without waiting for it, and once it has answered the
// next listing shows it again.
TEST_F(Listing, ADriveThatDoesNotAnswerInTimeIsNamedAndHoldsUpNobody)
{
    open(kMachine + drive("sda", "Vantrel SSD M310 256GB", "SN-A", 5, 0) +
         drive("sdb", "Vantrel SSD M310 256GB", "SN-B", 5, 1) + drive("sdc", "Vantrel SSD M310 256GB", "SN-C", 5, 2) +
         "[fault]\ndrive = sdb\nopcode = 0xEC\neffect = delay 3000\n");
    const unsigned saved = listingDeadlineMs;
    listingDeadlineMs = 300;

    ScriptedConsole console("");
    EXPECT_EQ(listvtrldevices(COMMAND_SE), 2);
    EXPECT_EQ(listedNodes(), (std::vector<std::string>{"/dev/sda", "/dev/sdc"}));
    EXPECT_EQ(devHandles[1], nullptr);
    displayDriveInfo(COMMAND_SE);
    const std::string out = console.output();
    const size_t late = out.find("\nThe drive /dev/sdb does not answer; it is not listed.\n");
    EXPECT_EQ(late, 0u) << out;
    const auto shown = headings(out);
    ASSERT_EQ(shown.size(), 2u) << out;
    EXPECT_EQ(shown[0].second, "/dev/sda");
    EXPECT_EQ(shown[1].second, "/dev/sdc");

    // The late probe closes what it opened. sdc had answered long before sdb did.
    waitForLateProbes();
    const auto slow = record("sdb"), other = record("sdc");
    ASSERT_EQ(slow.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_LT(other[0].endNs + 2000000000ULL, slow[0].endNs);

    // Once it answers, the next listing shows it.
    listingDeadlineMs = saved;
    EXPECT_EQ(listvtrldevices(COMMAND_SE), 3);
    EXPECT_EQ(listedNodes(), (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc"}));
}

}  // namespace
