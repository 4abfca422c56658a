// The vendor command channel with bench drives: a drive that speaks it answers every
// diagnostic command and keeps its user data at LBA 256; a drive nobody claimed never sees a
// command sector; hostile drives (lying sizes, missing markers, failed sectors) end in failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ata_cmds.h"
#include "bench_texts.h"
#include "in_process_bench.h"
#include "sctp.h"
#include "sctp_diag.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

namespace benches = testsupport::benches;

// The maker's drives speak the channel: sda on SATA, sdc behind a USB bridge; sdb is another
// maker's drive.
const std::string kMachine = "clock = virtual\nboot = none\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n\n" +
                             benches::driveSection("sda", benches::makerM300() + "vendor_channel = 1\n") + "\n" +
                             benches::driveSection("sdb", benches::anotherMaker()) +
                             "\n[controller xhci0]\nclass = usb\npci = 0000:00:14.0\n\n" +
                             benches::driveSection("sdc", "vendor = JMicron\n" + benches::makerM310() +
                                                              "vendor_channel = 1\n");

class VendorChannel : public testsupport::WipexaBenchTest {
protected:
    // Each test begins on the plain machine; a test that needs sda configured differently calls
    // start again with its extra keys.
    void SetUp() override { start(""); }
    void start(const std::string &extraKeys)
    {
        // Shuts down the bench already running, so that a second start inside a test replaces the
        // machine rather than opening another one alongside it.
        TearDown();
        std::string text = kMachine;
        // The keys go right after the first "vendor_channel = 1\n" (19 characters), which is in
        // sda's section, so they change sda and not sdc.
        text.insert(text.find("vendor_channel = 1\n") + 19, extraKeys);
        open(text);
        sda = openDisk("/dev/sda");
        sdb = openDisk("/dev/sdb");
        ASSERT_NE(sda, nullptr);
        ASSERT_NE(sdb, nullptr);
        // User data at LBA 256 on both drives, written as any sector.
        userData.assign(512, 0);
        // A pattern that varies byte by byte, so storedSector comparisons notice if a channel
        // command leaves anything else at LBA 256.
        for (size_t i = 0; i < userData.size(); ++i) userData[i] = static_cast<uint8_t>(0xA0 ^ i);
        for (void *h : {sda, sdb}) {
            u64 lba = 256;
            // Written with an ordinary WRITE SECTORS before any claim, so this is plain user data
            // that the channel must leave intact.
            ASSERT_EQ(sendATAWriteSectorsCommand(nameA, h, VTRL_TRUE, userData.data(), 512, 1, &lba),
                      VTRL_STATUS_SUCCESS);
        }
        // Only sda's channel is claimed here. sdb stays unclaimed for the refusal test, and sdc is
        // claimed only in its own test.
        ASSERT_EQ(sctpClaimChannel(sda, "M_K"), VTRL_STATUS_SUCCESS);
        // Cleared after the setup writes and the claim, so the records hold only what the test
        // itself sends.
        clearRecord("sda");
        clearRecord("sdb");
    }

    // The sector commands a drive received: ATA opcode and sector count.
    std::vector<std::pair<int, int>> io(const std::string &drive) const
    {
        std::vector<std::pair<int, int>> out;
        // cdb[6] is read as the sector count when the CDB is long enough, and -1 marks a shorter
        // one; a 120-sector read shows as {0xC8, 120}.
        for (const auto &r : record(drive)) out.emplace_back(r.opcode(), r.cdb.size() > 6 ? r.cdb[6] : -1);
        return out;
    }

    s8 nameA[16] = "/dev/sda";
    s8 nameB[16] = "/dev/sdb";
    void *sda = nullptr;
    void *sdb = nullptr;
    Bytes userData;
};

TEST_F(VendorChannel, EveryDiagnosticCommandIsAnsweredAndSector256KeepsItsData)
{
    // 4096 bytes is larger than every buffer length the cases pass, the largest being 2048.
    Bytes buf(4096, 0);
    // A seven-byte block shared by the three flash-send cases; only its first byte is set.
    u8 seven[7] = {0x70, 0x00, 0, 0, 0, 0, 0};
    const struct {
        const char *name;
        std::function<VTRL_STATUS()> call;
    } cases[] = {
        {"firmware parameter", [&] { return diagGetFirmwareParameter(nameA, sda, READ_ONLY_MODE_STATUS, buf.data(), 512); }},
        {"firmware parameters", [&] { return diagGetFirmwareParameters(nameA, sda, buf.data(), 1024, 1); }},
        {"hot counts", [&] { return diagGetHotCounts(nameA, sda, WL_INFORMATION, 0, 1, 0, 0, 0, buf.data(), 2048); }},
        {"jump", [&] { return diagJumpCommand(nameA, sda); }},
        {"jump to idle", [&] { return diagJumpIdleCommand(nameA, sda); }},
        {"DLE download", [&] { return diagDownloadAndExecuteDLE(nameA, sda, 1, 0x1000, buf.data(), 1000); }},
        {"secure end of DLE", [&] { return diagSecureEndDLE(nameA, sda); }},
        {"format", [&] { return diagFormatDevice(nameA, sda, 0, buf.data(), 512); }},
        {"format status", [&] { return diagGetFormatStatus(nameA, sda, 0, buf.data(), 512); }},
        {"geometry", [&] { return diagGetGeometryInfo(nameA, sda, 0, buf.data(), 512); }},
        {"flash id", [&] { return diagReadFlashId(nameA, sda, 0, buf.data(), 512, 1); }},
        {"flash commands", [&] { return diagSendFlashCommands(nameA, sda, 1, 1, seven); }},
        {"flash address", [&] { return diagSendFlashAddress(nameA, sda, 1, 5, seven); }},
        {"flash data", [&] { return diagSendFlashData(nameA, sda, 1, 2, seven); }},
        {"bytes from the flash", [&] { return diagReadBytesFromFlash(nameA, sda, 1, 16, buf.data(), 512); }},
        {"back-end error logs", [&] { return diagGetBEerrLogs(nameA, sda, 1, buf.data(), 512); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), VTRL_STATUS_SUCCESS);
    }
    // After all sixteen commands, the user data at LBA 256 is unchanged.
    EXPECT_EQ(storedSector("sda", 256), userData);
    for (const auto &r : record("sda")) {
        // The 28-bit LBA is rebuilt from CDB bytes 8, 10, 12 and the low nibble of 13. Every
        // sector command of the channel, whether command, data or status, must address LBA 256.
        const u64 lba = r.cdb[8] | r.cdb[10] << 8 | r.cdb[12] << 16 | (r.cdb[13] & 0x0F) << 24;
        EXPECT_EQ(lba, 256u);
    }

    // The identify of the channel is the drive's own IDENTIFY data.
    Bytes viaChannel(512, 0), direct(512, 0);
    ASSERT_EQ(diagGetIdentifyDevice(nameA, sda, viaChannel.data(), 512), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(sendATAIdentifyDeviceCommand(nameA, sda, direct.data(), 512), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(viaChannel, direct);
}

TEST_F(VendorChannel, ALongReadMovesOneHundredTwentySectorsThenOneAndEveryByteArrives)
{
    // Eight bytes of 0xEE past the requested 61441 catch any write beyond the length asked for.
    Bytes out(61441 + 8, 0xEE);
    ASSERT_EQ(diagReadPort(nameA, sda, 0x20000000, out.data(), 61441), VTRL_STATUS_SUCCESS);
    // 61441 = 120 × 512 + 1. After the 0xCA command sector, one 120-sector read carries 61440
    // bytes and a one-sector read carries the last byte. In both traces a further one-sector read
    // follows the data.
    EXPECT_EQ(io("sda"), (std::vector<std::pair<int, int>>{{0xCA, 1}, {0xC8, 120}, {0xC8, 1}, {0xC8, 1}}));
    // The port returns the low byte of address plus offset. From 0x20000000 that is i mod 256, and
    // from 24, byte 999 is (24 + 999) & 0xFF = 0xFF.
    for (u32 i = 0; i < 61441; ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(Bytes(out.begin() + 61441, out.end()), Bytes(8, 0xEE));

    // 1000 bytes in one two-sector command, all of them.
    clearRecord("sda");
    // 1000 bytes round up to one two-sector read of 1024 bytes.
    ASSERT_EQ(diagReadPort(nameA, sda, 24, out.data(), 1000), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(io("sda"), (std::vector<std::pair<int, int>>{{0xCA, 1}, {0xC8, 2}, {0xC8, 1}}));
    EXPECT_EQ(out[999], static_cast<uint8_t>(24 + 999));
}

TEST_F(VendorChannel, AFileWrittenReadsBackWholeAndALyingSizeIsRefused)
{
    Bytes file(3 * 512);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 5 + 2);
    // The file has id 0x21 and a size of three sectors, given both as a sector count and in bytes.
    ASSERT_EQ(diagWriteFileSystem(nameA, sda, 0, 0x21, 3, file.data(), static_cast<u32>(file.size())),
              VTRL_STATUS_SUCCESS);
    Bytes info(512, 0), back(3 * 512, 0);
    ASSERT_EQ(diagReadFileSystems(nameA, sda, info.data(), 512, 0x21, back.data(), static_cast<u32>(back.size())),
              VTRL_STATUS_SUCCESS);
    EXPECT_EQ(back, file);
    // A file id the drive does not hold is reported through the status sector, not as a parameter
    // error.
    EXPECT_EQ(diagReadFileSystems(nameA, sda, info.data(), 512, 0x77, back.data(), 512),
              VTRL_STATUS_SCTP_ERROR_IN_STATUS)
        << "no such file";

    // The drive claims a file of 0xFFFFFFFF sectors. The read must refuse it before moving any
    // data, leaving the destination buffer as it was.
    start("vendor_fs_sectors = 0xFFFFFFFF\n");
    Bytes small(512, 0xEE);
    EXPECT_EQ(diagReadFileSystems(nameA, sda, info.data(), 512, 1, small.data(), 512), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(small, Bytes(512, 0xEE));
    EXPECT_EQ(io("sda").size(), 3u) << "the file itself was never asked for";
}

TEST_F(VendorChannel, StatusSectorsOfAHostileDrive)
{
    const struct {
        const char *keys;
        VTRL_STATUS result;
    } cases[] = {
        {"vendor_status_marker = 0\n", VTRL_STATUS_SCTP_STAT_SIGNATURE_MISSING},
        {"vendor_status_error = 1\n", VTRL_STATUS_SCTP_ERROR_IN_STATUS},
        {"vendor_status_marker = 0\nvendor_status_error = 1\n", VTRL_STATUS_SCTP_ERROR_IN_STATUS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        start(c.keys);
        // When the marker is missing and the error bit is also set, the error in the status is
        // what gets reported.
        EXPECT_EQ(diagJumpCommand(nameA, sda), c.result);
    }
    // A command block the firmware does not know fails in its status.
    start("");
    Bytes buf(512, 0);
    // Sub-opcode 9 is cast in because the enum offers no such value; the firmware rejects it in
    // its status.
    EXPECT_EQ(diagGetFirmwareParameter(nameA, sda, static_cast<DIAG_GET_FW_PARAM_SUB_OPCODE>(9), buf.data(), 512),
              VTRL_STATUS_SCTP_ERROR_IN_STATUS);
}

TEST_F(VendorChannel, AFailedSectorEndsTheCommandAndTheNextCommandStartsClean)
{
    // With skip = 1, the second READ (0xC8) sda receives fails with ATA status 0x51 and error
    // 0x04. reopen makes the bench load faults.conf.
    std::ofstream(dir / "faults.conf") << "[fault]\ndrive = sda\nopcode = 0xC8\nskip = 1\neffect = ata 0x04 0x51\n";
    reopen();
    sda = openDisk("/dev/sda");
    ASSERT_EQ(sctpClaimChannel(sda, "M_K"), VTRL_STATUS_SUCCESS);
    Bytes out(61441 + 512, 0);
    // Any non-success status is accepted; the exact failure code is not checked.
    EXPECT_GT(diagReadPort(nameA, sda, 0, out.data(), static_cast<u32>(out.size())), 0);
    // The failed chunk ends the transfer: no retry and no further chunk follows it.
    EXPECT_EQ(record("sda").size(), 3u) << "command sector, first chunk, failed second chunk";
    // The next command succeeds on the same claim, so the failure left no half-finished exchange
    // behind.
    EXPECT_EQ(diagJumpCommand(nameA, sda), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(storedSector("sda", 256), userData);
}

TEST_F(VendorChannel, ADriveNobodyClaimedNeverSeesACommandSector)
{
    Bytes buf(1024, 0);
    u8 seven[7] = {};
    EXPECT_EQ(diagGetIdentifyDevice(nameB, sdb, buf.data(), 512), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(diagFormatDevice(nameB, sdb, 0, buf.data(), 512), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(diagSendFlashCommands(nameB, sdb, 0, 1, seven), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(diagReadFileSystems(nameB, sdb, buf.data(), 512, 1, buf.data(), 1024),
              VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    // Refused before any I/O: sdb records no command at all.
    EXPECT_TRUE(record("sdb").empty());
    EXPECT_EQ(storedSector("sdb", 256), userData);

    // A handle opened anew starts unclaimed, even for the drive that speaks the channel.
    void *again = openDisk("/dev/sda");
    // The claim belongs to the handle it was made on, not to the drive.
    EXPECT_EQ(diagJumpCommand(nameA, again), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_TRUE(record("sda").empty());
}

TEST_F(VendorChannel, TheChannelWorksBehindAUsbBridge)
{
    void *sdc = openDisk("/dev/sdc");
    // sdc is claimed with its own key string "J_W", in place of sda's "M_K".
    ASSERT_EQ(sctpClaimChannel(sdc, "J_W"), VTRL_STATUS_SUCCESS);
    s8 nameC[16] = "/dev/sdc";
    Bytes out(61441, 0);
    ASSERT_EQ(diagReadPort(nameC, sdc, 7, out.data(), 61441), VTRL_STATUS_SUCCESS);
    // The last byte, offset 61440 from address 7, still follows the address-plus-offset pattern
    // across the bridge.
    EXPECT_EQ(out[61440], static_cast<uint8_t>(7 + 61440));
}

}  // namespace
