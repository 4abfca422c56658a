// The buffer commands against a scripted drive, for what the bench cannot show: a drive
// without 48-bit addressing, and a SMART status reply that names neither verdict.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer.h"
#include "cmdline.h"
#include "drivestate.h"
#include "output.h"
#include "scripted_door.h"

using namespace testsupport;

namespace {

// Each test starts with one scripted drive at /dev/sda open read-write, a one-sector (512-byte)
// buffer and IDENTIFY data that says SMART is on; a test changes `answer`, `door.drives` or the
// drive globals before calling run().
class BufferUnit : public testing::Test {
protected:
    void SetUp() override
    {
        door.bindTorvik();
        ASSERT_EQ(chdir(door.root.c_str()), 0);
        ASSERT_TRUE(VtrlInit());
        door.writeFile(door.root + "/dev/sda", "");
        // The lambda captures the fixture, so a test that changes `answer` later still has every
        // command to /dev/sda answered with the new value.
        door.drives["/dev/sda"] = [this](const std::vector<uint8_t> &) { return answer; };
        deviceFd = open((door.root + "/dev/sda").c_str(), O_RDWR);
        ASSERT_GE(deviceFd, 0);
        ASSERT_TRUE(VtrlBufferResize(512));
        idData[170] = 0x01;  // SMART enabled
    }
    void TearDown() override { close(deviceFd); }

    // Runs one command line as the shell does: the first token names the handler.
    std::string run(int (*handler)(), const char *line)
    {
        snprintf(g_cmdline, sizeof g_cmdline, "%s", line);
        // The index is reset before parse() so parsing starts at the line's beginning; parse()
        // consumes the command token, leaving the handler to read its arguments after it.
        g_indx_cmdline = 0;
        long long n;
        parse(command, &n);
        // Cleared after parsing and before the handler, so `door.record` holds only what this one
        // command sent.
        door.record.clear();
        StdoutCapture cap;
        handler();
        return cap.stop();
    }

    ScriptedDoor door;
    Answer answer;
};

TEST_F(BufferUnit, DriveWithout48BitAddressingUsesThe28BitFormWithinItsReach)
{
    address_mode_48 = 0;
    // The capacity reaches past 28 bits, so any cut in these cases comes from the 28-bit form's
    // reach, not from the drive's size.
    max_addressable_sectors = (uint64_t(1) << 28) + 1000;  // more than 28 bits reach
    struct Case {
        const char *line;
        const char *message;  // empty: the command goes out
        uint8_t lba0 = 0, lba1 = 0, lba2 = 0, device = 0, count = 0;
    };
    // Example: 268435455 is 0x0FFFFFFF, so the three LBA bytes are FF and the device byte is 0x40
    // with the top nibble 0xF, giving 0x4F; 0x1234567 gives 67 45 23 and device 0x41.
    const Case cases[] = {
        {"rd 268435455 5", "", 0xFF, 0xFF, 0xFF, 0x4F, 1},    // cut to the last sector 28 bits reach
        {"rd 0x1234567 256", "", 0x67, 0x45, 0x23, 0x41, 0},  // 256 sectors travel as 0
        {"rd 268435456 1", "\n!! Out Of Range LBA Value Specified. Valid Range 0-268435455 !!\n\n"},
        {"rd 0 257", "\n!! Sector Count Too Large. At Most 256 Sectors Can Be Read At Once !!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string out = run(satacmnd_rd, c.line);
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
            EXPECT_TRUE(door.record.empty());
            continue;
        }
        ASSERT_EQ(door.record.size(), 1u) << out;
        const std::vector<uint8_t> &cdb = door.record[0].cdb;
        EXPECT_EQ(cdb[14], 0xC8);
        // 0x0C puts protocol 6 (DMA) in byte 1 with the extend bit clear, i.e. the 28-bit command
        // form.
        EXPECT_EQ(cdb[1], 0x0C);
        EXPECT_EQ(cdb[6], c.count);
        EXPECT_EQ(cdb[8], c.lba0);
        EXPECT_EQ(cdb[10], c.lba1);
        EXPECT_EQ(cdb[12], c.lba2);
        EXPECT_EQ(cdb[13], c.device);
        // A COUNT byte of 0 stands for 256 sectors, so the expected transfer is 256 × 512 bytes.
        EXPECT_EQ(door.record[0].length, (c.count ? c.count : 256u) * 512u);
    }

    writeProtected = 0;
    run(cmnd_fillinc, "fillinc");
    // Only LBAs 268435454 and 268435455 lie within 28-bit reach; they go out as two one-sector
    // writes (0xCA), the first LBA byte being 0xFE, then 0xFF.
    std::string out = run(satacmnd_wr, "wr 268435454 9");
    ASSERT_EQ(door.record.size(), 2u) << out;  // cut to the two last sectors
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(door.record[i].cdb[14], 0xCA);
        EXPECT_EQ(door.record[i].cdb[8], 0xFE + i);
        EXPECT_EQ(door.record[i].cdb[13], 0x4F);
    }
}

TEST_F(BufferUnit, SmartStatusWithNeitherSignatureIsUnknownNotNormal)
{
    struct Case {
        uint32_t lba24;
        const char *verdict;
    };
    // Only the exact pair C2h/4Fh in LBA High/Mid is normal and 2Ch/F4h is the warning; 0xC2F400
    // mixes one byte of each and must count as unknown.
    const Case cases[] = {
        {0xC24F00, "\n!! NORMAL: Device Is Reporting Normal Operational Condition !!\n"},
        {0x2CF400, "\n!! WARNING: Device Is Reporting Early-Warning Failure !!\n"},
        {0x000000, "\n!! WARNING: Device Is Reporting UKNOWN SMART Status !!\n"},  // a bridge that drops them
        {0xC2F400, "\n!! WARNING: Device Is Reporting UKNOWN SMART Status !!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lba24);
        answer.sense = ckCondDescriptor(0x50, c.lba24, 0);
        std::string out = run(satacmnd_smrs, "smrs");
        EXPECT_NE(out.find(c.verdict), std::string::npos) << out;
        EXPECT_EQ(out.find("NORMAL") != std::string::npos, c.lba24 == 0xC24F00) << out;
    }
}

// SMART switched off in the IDENTIFY data: the command switches it on first; when that fails,
// `smrdd` stops and `smrs` goes on to ask for the status.
TEST_F(BufferUnit, SmartOffIsSwitchedOnFirst)
{
    idData[170] = 0x00;
    struct Case {
        int (*handler)();
        const char *line;
        bool enableFails;
        std::vector<uint8_t> features;  // SMART subcommands sent, in order
        const char *message;
    };
    const Case cases[] = {
        {satacmnd_smrdd, "smrdd", false, {0xD8, 0xD0}, ""},
        {satacmnd_smrdd, "smrdd", true, {0xD8}, "\n  !! SMART Feature Set Is Disabled.\n"},
        {satacmnd_smrs, "smrs", false, {0xD8, 0xDA}, "\n!! NORMAL: Device Is Reporting Normal Operational Condition !!\n"},
        {satacmnd_smrs, "smrs", true, {0xD8, 0xDA}, "\n  !! SMART Feature Set Is Disabled.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.enableFails ? " (enable fails)" : ""));
        // The handler is replaced per case and reads the case by reference; the SMART subcommand
        // is taken from cdb[4] (D8h enable, DAh return status, D0h read data).
        door.drives["/dev/sda"] = [&c](const std::vector<uint8_t> &cdb) {
            Answer a;
            if (cdb[4] == 0xD8 && c.enableFails) a.sense = abortSense(SenseForm::Descriptor, 0x04, 0x51, 0xC24F00, 0);
            if (cdb[4] == 0xDA) a.sense = ckCondDescriptor(0x50, 0xC24F00, 0);
            if (cdb[4] == 0xD0) a.dataIn.assign(512, 0x11);
            return a;
        };
        std::string out = run(c.handler, c.line);
        std::vector<uint8_t> sent;
        for (const Sent &r : door.record) sent.push_back(r.cdb[4]);
        EXPECT_EQ(sent, c.features);
        if (*c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        // The buffer is checked only when READ DATA was sent, since only then did the drive return
        // its 512 bytes of 0x11.
        if (c.features.back() == 0xD0) {
            EXPECT_EQ(buffer[0], 0x11);
        }
    }
}

}  // namespace
