// The output seam: reports hand what they show to the renderer in use, as data where they have
// it, and nothing reaches the console or the log past the renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "discovery.h"
#include "drivestate.h"
#include "identify.h"
#include "output.h"
#include "scripted_door.h"

using namespace testsupport;

namespace {

// Stores every call instead of printing it, so a test can check what reports hand over. flushLog
// has nothing to flush.
class Recording : public Renderer {
public:
    void message(Channel channel, std::string_view text, bool newline) override
    {
        // The newline is folded into the stored text, so "x" sent with newline is kept as "x\n".
        messages.push_back({channel, std::string(text) + (newline ? "\n" : "")});
    }
    void field(std::string_view label, std::string_view value) override
    {
        fields.emplace_back(std::string(label), std::string(value));
    }
    void driveList(const DriveList &list) override { lists.push_back(list); }
    void driveSummary(const DriveSummary &s) override
    {
        summaries.push_back(std::string(s.model) + "|" + std::string(s.firmware) + "|" + std::string(s.serial));
    }
    void flushLog() override {}

    std::string valueOf(const std::string &label) const
    {
        for (const auto &[l, v] : fields)
            if (l == label) return v;
        return "<none>";
    }

    std::vector<std::pair<Channel, std::string>> messages;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<DriveList> lists;
    std::vector<std::string> summaries;
};

std::string fileText(FILE *f)
{
    // Flushes and rewinds so everything written through f is read back from its start.
    fflush(f);
    rewind(f);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    return text;
}

TEST(Output, ReportsReachTheRendererAsDataAndNothingPassesIt)
{
    ScriptedDoor door;
    door.addController("0000:00:1f.2", 0x010601);
    IdentifyProfile maker;
    maker.model = "Vantrel SSD M300";
    maker.serial = "VT300A0001234";
    maker.firmware = "M3A10100";
    IdentifyProfile other;
    other.model = "Other Disk 1TB";
    other.serial = "OTHER1";
    other.oui = 0x002538;
    // The two drives differ in model, serial and OUI; the lists below must count only one of them
    // as supported.
    door.addAtaDrive("0000:00:1f.2", 1, 1, "sda", identifyDrive(makeIdentify(maker)));
    door.addAtaDrive("0000:00:1f.2", 2, 2, "sdb", identifyDrive(makeIdentify(other)));
    door.bindTorvik();

    Recording rec;
    // Renderer, log and console capture are all in place before anything runs, so any text that
    // goes around the renderer shows up in printed or in the log.
    VtrlUseRenderer(rec);
    FILE *log = tmpfile();
    Log_FP = log;
    StdoutCapture console;
    ASSERT_EQ(VtrlBuildDeviceList(), 0);
    // Argument 0 lists every drive, and 1 lists only the supported ones, as the onlySupported
    // checks below expect.
    display_device_list(0);
    display_device_list(1);
    const std::vector<uint8_t> id = makeIdentify(maker);
    std::copy(id.begin(), id.end(), idData);
    VtrlPrintIdInfoSummary(idData);
    EXPECT_EQ(VtrlDisplayIDComplete(idData), 0);
    std::string printed = console.stop();
    // Clears the log and returns to text output before the checks, so later tests do not write to
    // rec or to a closed file.
    Log_FP = nullptr;
    VtrlSelectOutput(OutputFormat::Text);

    EXPECT_EQ(printed, "");
    EXPECT_EQ(fileText(log), "");
    fclose(log);

    ASSERT_EQ(rec.lists.size(), 2u);
    for (const DriveList &list : rec.lists) {
        EXPECT_EQ(list.devices, 2u);
        EXPECT_EQ(list.supported, 1u);
    }
    ASSERT_EQ(rec.lists[0].rows.size(), 2u);
    EXPECT_FALSE(rec.lists[0].onlySupported);
    EXPECT_EQ(rec.lists[0].rows[0].model, "Vantrel SSD M300");
    EXPECT_EQ(rec.lists[0].rows[0].serial, "VT300A0001234");
    EXPECT_EQ(rec.lists[0].rows[0].node, "/dev/sda");
    EXPECT_EQ(rec.lists[0].rows[1].model, "Other Disk 1TB");
    EXPECT_EQ(rec.lists[0].rows[1].id, 1u);
    // The PCI name "0000:00:1f.2" gives device 0x1F and function 2.
    EXPECT_EQ(rec.lists[0].rows[1].pciDev, 0x1F);
    EXPECT_EQ(rec.lists[0].rows[1].pciFunc, 2);
    ASSERT_EQ(rec.lists[1].rows.size(), 1u);  // the supported drives only
    EXPECT_TRUE(rec.lists[1].onlySupported);
    EXPECT_EQ(rec.lists[1].rows[0].node, "/dev/sda");

    EXPECT_EQ(rec.summaries, std::vector<std::string>{"Vantrel SSD M300|M3A10100|VT300A0001234"});
    // The complete report shows the fields with their padding, as the drive holds them.
    EXPECT_EQ(rec.valueOf("Model Number"), "Vantrel SSD M300" + std::string(24, ' '));
    EXPECT_EQ(rec.valueOf("Serial Number"), "VT300A0001234" + std::string(7, ' '));
    EXPECT_EQ(rec.valueOf("Firmware Revision"), "M3A10100");
    // Headings and rules are messages; the values are not repeated there.
    bool headingSeen = false;
    for (const auto &[channel, text] : rec.messages) {
        // The serial may reach the renderer only as a field, never inside a message.
        EXPECT_EQ(text.find("VT300A0001234"), std::string::npos) << text;
        headingSeen |= text.find("IDENTIFY DATA DISPLAY") != std::string::npos;
    }
    EXPECT_TRUE(headingSeen);
}

// The text renderer: each message on its channel, the line buffer's limit on every line.
TEST(Output, TextRendererWritesEachChannelWhereItBelongs)
{
    FILE *log = tmpfile();
    Log_FP = log;
    StdoutCapture console;
    // VtrlFormat followed by VtrlPrint goes to both channels, VtrlLog sends the formatted text to
    // the log only, and VtrlConsole writes to the console only. A field goes to both channels.
    VtrlFormat("both %d", 1);
    VtrlPrint("\n");
    VtrlFormat("log only");
    VtrlLog();
    VtrlConsole("console %s", "only");
    VtrlRenderer().field("Label", std::string(200, 'v'));
    std::string printed = console.stop();
    Log_FP = nullptr;
    // A field line is the label, 40 dots and a space (46 characters) plus the value cut to
    // kLogBufferSize - 47, which makes kLogBufferSize - 1 characters before the newline.
    const std::string field = std::string("Label") + std::string(40, '.') + " " + std::string(kLogBufferSize - 47, 'v');
    EXPECT_EQ(printed, "both 1\nconsole only" + field + "\n");
    EXPECT_EQ(fileText(log), "both 1\nlog only" + field + "\n");
    fclose(log);
}

}  // namespace
