// The ATA drive model behind the SAT layer: IDENTIFY, addressing of reads and writes,
// persistence, SMART, power, faults and the latency model.
#include <gtest/gtest.h>

#include <cstring>

#include "drive/ata_drive.h"
#include "drive_test_support.h"

namespace drivesim::test {
namespace {

// The drive is built on first use, so a test can change profile beforehand; dev.reset() makes the
// next drive() build a new device on the same state directory.
struct AtaFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;
    // Descriptor sense fixes where ataError and ataStatus find the registers.
    AtaFixture() { profile.senseForm = SenseForm::Descriptor; }
    Device &drive()
    {
        if (!dev)
            dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    // IDENTIFY DEVICE (0xEC) over PIO-in, one sector; a failing status is recorded but the buffer
    // is still returned.
    std::vector<uint8_t> identify()
    {
        std::vector<uint8_t> id(512);
        ScsiResponse r = run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0),
                             DataDir::FromDevice, id.data(), 512);
        EXPECT_EQ(r.status, 0);
        return id;
    }
    // Reads or writes through the named command; returns the response.
    ScsiResponse io(uint8_t command, bool is48, uint64_t lba, uint16_t count, uint8_t device,
                    std::vector<uint8_t> &buf, bool write)
    {
        // The ATA PASS-THROUGH protocol byte follows direction and addressing: PIO in or out,
        // 28-bit or 48-bit.
        uint8_t byte1 = write ? (is48 ? kPioOut48 : kPioOut) : (is48 ? kPioIn48 : kPioIn);
        return run(drive(), ata16(byte1, write ? kFlagsOut : kFlagsIn, command, 0, count, lba, device),
                   write ? DataDir::ToDevice : DataDir::FromDevice, buf.data(), buf.size());
    }
    // The sectors as stored, read with READ SECTORS EXT.
    std::vector<uint8_t> stored(uint64_t lba, uint16_t count)
    {
        std::vector<uint8_t> buf(count * 512u);
        // READ SECTORS EXT with the LBA bit set serves as the reference read, apart from whichever
        // command is under test.
        EXPECT_EQ(io(0x24, true, lba, count, 0x40, buf, false).status, 0);
        return buf;
    }
    // The ATA registers of a failed command from the descriptor sense.
    static uint8_t ataError(const ScsiResponse &r) { return r.sense[11]; }
    static uint8_t ataStatus(const ScsiResponse &r) { return r.sense[21]; }
};

// Each byte depends on its offset and its sector (the i / 512 term), and each seed gives different
// data: with seed 1, byte 0 is 1 and byte 512 is (1 + 3584 + 1) mod 256 = 2.
std::vector<uint8_t> pattern(size_t sectors, uint8_t seed)
{
    std::vector<uint8_t> v(sectors * 512);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t(seed + i * 7 + i / 512);
    return v;
}

TEST_F(AtaFixture, IdentifyCarriesTheProfileAndAValidChecksum)
{
    profile.model = "Vantrel SSD M300";
    profile.serial = "VT0000000001";
    profile.firmware = "VT1.0.0";
    profile.sectors = 0x0E8E0DB0;  // about 125 GB: within 28-bit addressing
    profile.wwn = 0x50025F3000000001ULL;
    auto id = identify();
    uint8_t sum = 0;
    // Byte 510 holds 0xA5 and byte 511 the checksum, chosen so that all 512 bytes sum to 0 modulo
    // 256.
    for (uint8_t b : id)
        sum = uint8_t(sum + b);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(id[510], 0xA5);
    EXPECT_EQ(id[20], 'T');  // byte-swapped: "VT" is stored as 'T','V'
    EXPECT_EQ(id[21], 'V');
    // idText(buffer, word, words) returns the text padded with spaces to its full field.
    EXPECT_EQ(idText(id.data(), 10, 10), "VT0000000001        ");
    EXPECT_EQ(idText(id.data(), 23, 4), "VT1.0.0 ");
    EXPECT_EQ(idText(id.data(), 27, 20), "Vantrel SSD M300                        ");
    // Words 60-61 hold the 28-bit capacity and words 100-103 the 48-bit one; this size fits both.
    EXPECT_EQ(idWord(id.data(), 60) | idWord(id.data(), 61) << 16, 0x0E8E0DB0);
    EXPECT_EQ(idWord(id.data(), 100), 0x0DB0);
    EXPECT_EQ(idWord(id.data(), 101), 0x0E8E);
    EXPECT_EQ(idWord(id.data(), 102), 0);
    // The WWN is read back across words 108-111; word 110 is not checked here.
    EXPECT_EQ(idWord(id.data(), 108), 0x5002);
    EXPECT_EQ(idWord(id.data(), 109), 0x5F30);
    EXPECT_EQ(idWord(id.data(), 111), 0x0001);
    EXPECT_EQ(idWord(id.data(), 84) & 0x0100, 0x0100);  // WWN supported
    // Bits 15:14 of word 87 must read 01 for the word to be valid, and bit 8 marks the WWN.
    EXPECT_EQ(idWord(id.data(), 87) & 0xC100, 0x4100);
    EXPECT_EQ(idWord(id.data(), 83) & 0x0400, 0x0400);  // 48-bit addressing
    EXPECT_EQ(idWord(id.data(), 217), 0x0001);          // non-rotating
    EXPECT_EQ(idWord(id.data(), 222) >> 12, 1);         // SATA
}

TEST_F(AtaFixture, LargeDriveCaps28BitCapacity)
{
    // 0x3A3812AB0 needs more than 28 bits, so words 60-61 cap at 0x0FFFFFFF while word 102 carries
    // the upper 0x0003.
    profile.sectors = 0x3A3812AB0ULL;  // about 8 TB
    // With no WWN, the support bit and word 108 stay clear.
    profile.wwn = 0;
    auto id = identify();
    EXPECT_EQ(idWord(id.data(), 60) | idWord(id.data(), 61) << 16, 0x0FFFFFFF);
    EXPECT_EQ(idWord(id.data(), 102), 0x0003);
    EXPECT_EQ(idWord(id.data(), 84) & 0x0100, 0);
    EXPECT_EQ(idWord(id.data(), 108), 0);
}

TEST_F(AtaFixture, ReadsAndWritesLandOnTheAddressedSector)
{
    // Large enough for every target sector below.
    profile.sectors = 0x10000000;
    struct {
        const char *name;
        uint8_t write, read;
        bool is48;
        uint64_t lba;     // as sent
        uint8_t device;   // as sent
        uint64_t target;  // the sector it must reach
    } cases[] = {
        {"WRITE/READ SECTORS, LBA 27:24 from DEVICE", 0x30, 0x20, false, 0xABCDEF, 0x45, 0x5ABCDEF},
        {"WRITE/READ DMA", 0xCA, 0xC8, false, 0x000123, 0xE0, 0x123},
        {"EXT forms, DEVICE low bits ignored", 0x34, 0x24, true, 0x0FFFFFFE, 0x4F, 0x0FFFFFFE},
        {"DMA EXT", 0x35, 0x25, true, 0x777, 0x40, 0x777},
        {"WRITE DMA FUA EXT", 0x3D, 0x25, true, 0x778, 0x40, 0x778},
    };
    // A different seed per case, so data landing at another case's sector would not compare equal.
    uint8_t seed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto data = pattern(2, seed++);
        // Sent as "as sent", then checked at "target" with the reference read: for the first case,
        // DEVICE 0x45 supplies 5 as LBA bits 27:24, so 0xABCDEF becomes 0x5ABCDEF.
        ASSERT_EQ(io(c.write, c.is48, c.lba, 2, c.device, data, true).status, 0);
        EXPECT_EQ(stored(c.target, 2), data);
        std::vector<uint8_t> again(1024);
        ASSERT_EQ(io(c.read, c.is48, c.lba, 2, c.device, again, false).status, 0);
        EXPECT_EQ(again, data);
    }
    // 0xABCDEF itself stays zero, which shows the DEVICE bits were not dropped.
    EXPECT_EQ(stored(0xABCDEF, 1), std::vector<uint8_t>(512, 0));  // never written: zeros
}

TEST_F(AtaFixture, CountZeroMeansTheMaximum)
{
    // 28-bit: 256 sectors.
    auto data = pattern(256, 9);
    // A 28-bit write with count 0 covers 256 sectors, 1000 through 1255.
    ASSERT_EQ(io(0x30, false, 1000, 0, 0x40, data, true).status, 0);
    auto last = stored(1000 + 255, 1);
    EXPECT_TRUE(std::equal(last.begin(), last.end(), data.end() - 512));
    // 48-bit: 65536 sectors.
    std::vector<uint8_t> big(65536 * 512);
    // A 48-bit read with count 0 covers 65536 sectors (32 MiB); resid 0 means all of it came back.
    ScsiResponse r = io(0x25, true, 0, 0, 0x40, big, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.resid, 0);
    // The 256 sectors written before appear at byte offset 1000 * 512.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), big.begin() + 1000 * 512));
}

TEST_F(AtaFixture, AddressesBeyondCapacityFailWithIdnf)
{
    // The last valid sector is 0x1000000F, exactly one past the 28-bit cap of 0x0FFFFFFF.
    profile.sectors = 0x10000010;
    struct {
        const char *name;
        uint8_t command;
        bool is48;
        uint64_t lba;
        uint8_t device;
        uint16_t count;
    } cases[] = {
        {"first sector past the end", 0x25, true, 0x10000010, 0x40, 1},
        {"range crossing the end", 0x25, true, 0x1000000F, 0x40, 2},
        {"28-bit beyond the 28-bit capacity", 0xC8, false, 0xFFFFFF, 0x4F, 1},
        {"write past the end", 0x35, true, 0x10000010, 0x40, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.count * 512);
        bool write = c.command == 0x35;
        ScsiResponse r = io(c.command, c.is48, c.lba, c.count, c.device, buf, write);
        // All of them fail with CHECK CONDITION: ATA error 0x10 (IDNF) and status 0x51.
        ASSERT_EQ(r.status, 0x02);
        EXPECT_EQ(ataError(r), 0x10);
        EXPECT_EQ(ataStatus(r), 0x51);
        EXPECT_EQ(r.sense[1], 0x05);  // ILLEGAL REQUEST, LBA out of range
        EXPECT_EQ(r.sense[2], 0x21);
        // A full residue: not one byte was transferred.
        EXPECT_EQ(r.resid, int32_t(buf.size()));
    }
    // The very last sector still reads, so the limit is exact.
    std::vector<uint8_t> lastSector(512);
    EXPECT_EQ(io(0x25, true, 0x1000000F, 1, 0x40, lastSector, false).status, 0);
}

TEST_F(AtaFixture, RefusedTransfersLeaveTheMediaUntouched)
{
    auto data = pattern(2, 3);
    // A 28-bit command without the LBA bit would be CHS addressing, which the drive lacks.
    EXPECT_EQ(ataError(io(0xCA, false, 10, 2, 0x00, data, true)), 0x04);
    // Two sectors announced, one sector of data supplied.
    std::vector<uint8_t> half(data.begin(), data.begin() + 512);
    EXPECT_EQ(ataError(io(0x35, true, 10, 2, 0x40, half, true)), 0x04);
    // Neither refused write touched sectors 10 and 11.
    EXPECT_EQ(stored(10, 2), std::vector<uint8_t>(1024, 0));
}

TEST_F(AtaFixture, StateSurvivesANewDeviceOnTheSameDirectory)
{
    auto data = pattern(1, 42);
    ASSERT_EQ(io(0x35, true, 77, 1, 0x40, data, true).status, 0);
    {
        // A second model opened on the same directory, while dev still exists.
        AtaDrive ata(profile, dir.path, clock);
        ASSERT_TRUE(ata.setState("firmware", "VT2.0.0"));
        ata.volatileState()["frozen"] = "1";
        // A power cycle clears the volatile state but keeps the persistent firmware setting.
        ata.powerCycle();
        EXPECT_TRUE(ata.volatileState().empty());
        EXPECT_EQ(ata.firmwareRevision(), "VT2.0.0");
        // The value holds '=', '%', a newline, a control byte and a space; the explicit length
        // keeps all 9 characters.
        ASSERT_TRUE(ata.setState("odd value", std::string("a=b%\n\x01 z", 9)));
    }
    dev.reset();  // a second process on the same bench
    EXPECT_EQ(stored(77, 1), data);
    EXPECT_EQ(idText(identify().data(), 23, 4), "VT2.0.0 ");
    AtaDrive ata(profile, dir.path, clock);
    // The stored form gives the value back byte for byte.
    EXPECT_EQ(ata.state("odd value"), std::string("a=b%\n\x01 z", 9));
}

TEST_F(AtaFixture, SmartReturnStatusNeedsTheSignature)
{
    // SMART (0xB0) RETURN STATUS (feature 0xDA), with CK_COND so the output registers come back in
    // the sense.
    auto smart = [&](uint64_t lba) {
        return run(drive(), ata16(kNonData, kCkCond, 0xB0, 0xDA, 0, lba, 0x00));
    };
    // 0xC24F00 puts 0x4F in LBA 15:8 and 0xC2 in 23:16; only this signature is answered, and the
    // registers are echoed.
    ScsiResponse r = smart(0xC24F00);
    EXPECT_EQ(ataStatus(r), 0x50);
    EXPECT_EQ(r.sense[17], 0x4F);  // LBA 15:8
    EXPECT_EQ(r.sense[19], 0xC2);  // LBA 23:16
    // A wrong signature byte (0x4E) is aborted: status 0x51, error 0x04.
    r = smart(0xC24E00);
    EXPECT_EQ(ataStatus(r), 0x51);
    EXPECT_EQ(ataError(r), 0x04);
    // A SMART subcommand the model lacks (ENABLE/DISABLE ATTRIBUTE AUTOSAVE) is aborted.
    r = run(drive(), ata16(kNonData, kCkCond, 0xB0, 0xD2, 0, 0xC24F01, 0));
    EXPECT_EQ(ataError(r), 0x04);

    profile.smartThresholdExceeded = true;
    // The profile is read when the drive is built, so the drive must be rebuilt for the change to
    // take effect.
    dev.reset();
    r = smart(0xC24F00);
    // A failing drive still reports status 0x50; the verdict lies in the swapped LBA bytes 0xF4
    // and 0x2C.
    EXPECT_EQ(ataStatus(r), 0x50);
    EXPECT_EQ(r.sense[17], 0xF4);
    EXPECT_EQ(r.sense[19], 0x2C);
}

TEST_F(AtaFixture, SmartDataAgreesWithReturnStatus)
{
    // Each state is checked on a newly built drive.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        profile.smartThresholdExceeded = failing;
        dev.reset();
        std::vector<uint8_t> data(512), thresholds(512);
        // SMART READ DATA (0xD0) and READ THRESHOLDS (0xD1), one sector each.
        ASSERT_EQ(run(drive(), ata16(kPioIn, kFlagsIn, 0xB0, 0xD0, 1, 0xC24F00, 0xA0),
                      DataDir::FromDevice, data.data(), 512)
                      .status,
                  0);
        ASSERT_EQ(run(drive(), ata16(kPioIn, kFlagsIn, 0xB0, 0xD1, 1, 0xC24F00, 0xA0),
                      DataDir::FromDevice, thresholds.data(), 512)
                      .status,
                  0);
        // Each page must sum to 0 modulo 256, the same rule as IDENTIFY.
        for (const auto *page : {&data, &thresholds}) {
            uint8_t sum = 0;
            for (uint8_t b : *page)
                sum = uint8_t(sum + b);
            EXPECT_EQ(sum, 0);
        }
        // Attribute 5 (first entry): current value against its threshold.
        ASSERT_EQ(data[2], 5);
        ASSERT_EQ(thresholds[2], 5);
        // Entries start at byte 2: the id is at entry offset 0, the current value at offset 3
        // (byte 5) and the threshold at offset 1 (byte 3); value at or below threshold exactly
        // when failing.
        EXPECT_EQ(data[5] <= thresholds[3], failing);
    }
}

TEST_F(AtaFixture, SmartDisabledRefusesAllButEnable)
{
    auto smart = [&](uint8_t feature) {
        return run(drive(), ata16(kNonData, kCkCond, 0xB0, feature, 0, 0xC24F00, 0));
    };
    // 0xD9 disables SMART; RETURN STATUS is then aborted and word 85 bit 0 reads clear.
    EXPECT_EQ(ataStatus(smart(0xD9)), 0x50);
    EXPECT_EQ(ataError(smart(0xDA)), 0x04);
    EXPECT_EQ(idWord(identify().data(), 85) & 1, 0);
    dev.reset();  // the setting is kept across processes
    EXPECT_EQ(ataError(smart(0xDA)), 0x04);
    // 0xD8 enables SMART again, and both RETURN STATUS and word 85 follow.
    EXPECT_EQ(ataStatus(smart(0xD8)), 0x50);
    EXPECT_EQ(ataStatus(smart(0xDA)), 0x50);
    EXPECT_EQ(idWord(identify().data(), 85) & 1, 1);
}

TEST_F(AtaFixture, PowerCyclesAreCounted)
{
    drive().powerCycle();
    drive().powerCycle();
    std::vector<uint8_t> data(512);
    run(drive(), ata16(kPioIn, kFlagsIn, 0xB0, 0xD0, 1, 0xC24F00, 0xA0), DataDir::FromDevice,
        data.data(), 512);
    // Entries are 12 bytes long, so byte 2 + 24 is the third entry, attribute 12; its raw value at
    // entry offset 5 counts the two cycles.
    ASSERT_EQ(data[2 + 24], 12);
    EXPECT_EQ(data[2 + 24 + 5], 2);
}

TEST_F(AtaFixture, PowerAndCacheCommands)
{
    // CHECK POWER MODE (0xE5) reports 0xFF in COUNT, read from sense byte 13.
    ScsiResponse r = run(drive(), ata16(kNonData, kCkCond, 0xE5, 0, 0, 0, 0xA0));
    EXPECT_EQ(ataStatus(r), 0x50);
    EXPECT_EQ(r.sense[13], 0xFF);  // COUNT: active or idle
    // FLUSH CACHE (0xE7) and FLUSH CACHE EXT (0xEA, 48-bit protocol) both complete.
    EXPECT_EQ(run(drive(), ata16(kNonData, 0, 0xE7, 0, 0, 0, 0xA0)).status, 0);
    EXPECT_EQ(run(drive(), ata16(kNonData48, 0, 0xEA, 0, 0, 0, 0xA0)).status, 0);
}

TEST_F(AtaFixture, UnimplementedCommandsAreAborted)
{
    // Opcodes the model does not handle each end in abort: status 0x51, error 0x04.
    for (uint8_t op : {0x10, 0x2F, 0x92, 0xB1}) {
        SCOPED_TRACE(int(op));
        ScsiResponse r = run(drive(), ata16(kNonData, 0, op, 0, 0, 0, 0xA0));
        EXPECT_EQ(ataStatus(r), 0x51);
        EXPECT_EQ(ataError(r), 0x04);
    }
}

TEST_F(AtaFixture, AtaErrorFaultFailsWithoutActing)
{
    auto data = pattern(1, 5);
    // The fault injects the given error 0x40 and status 0x51 in place of the command.
    DriveFault fault{DriveFault::Kind::AtaError, 0x40, 0x51};
    ScsiResponse r = run(drive(), ata16(kPioOut48, kFlagsOut, 0x34, 0, 1, 5, 0x40),
                         DataDir::ToDevice, data.data(), 512, fault);
    EXPECT_EQ(ataError(r), 0x40);
    EXPECT_EQ(r.sense[1], 0x03);  // MEDIUM ERROR
    // The write was not carried out.
    EXPECT_EQ(stored(5, 1), std::vector<uint8_t>(512, 0));
}

// erase_lies: SECURITY ERASE UNIT, a sanitize and TRIM are answered as done and change nothing:
// the data stays, security stays enabled, no sanitize runs or completes.
TEST_F(AtaFixture, AnEraseLyingDriveAnswersEveryEraseAndChangesNothing)
{
    std::string error;
    // setProfileKey reports why it refused the key in error.
    ASSERT_TRUE(setProfileKey(profile, "erase_lies", "1", error)) << error;
    auto data = pattern(1, 9);
    ASSERT_EQ(io(0x34, true, 5, 1, 0x40, data, true).status, 0);
    std::vector<uint8_t> block(512, 0);
    // The password is placed from byte 2, right after the block's first word.
    std::memcpy(block.data() + 2, "pw", 2);
    ASSERT_EQ(run(drive(), ata16(kPioOut, kFlagsOut, 0xF1, 0, 1, 0, 0), DataDir::ToDevice, block.data(), 512).status, 0);
    // SECURITY ERASE PREPARE (0xF3), then SECURITY ERASE UNIT (0xF4), both answered as done.
    ASSERT_EQ(run(drive(), ata16(kNonData, 0, 0xF3, 0, 0, 0, 0)).status, 0);
    EXPECT_EQ(run(drive(), ata16(kPioOut, kFlagsOut, 0xF4, 0, 1, 0, 0xA0), DataDir::ToDevice, block.data(), 512).status,
              0);
    // Word 128 bit 1 still shows security enabled.
    EXPECT_EQ(idWord(identify().data(), 128) & 0x0002, 0x0002);

    // A SANITIZE DEVICE request (0xB4 with a nonzero feature) is accepted.
    EXPECT_EQ(run(drive(), ata16(kNonData48, 0, 0xB4, 0x0012, 0, 0x426B4572, 0x40)).status, 0);
    ScsiResponse status = run(drive(), ata16(kNonData48, kCkCond, 0xB4, 0, 0, 0, 0x40));
    EXPECT_EQ(status.sense[12] & 0xC0, 0) << "neither running nor completed";

    // One TRIM range entry: a 6-byte LBA (5) followed by a 2-byte count (1).
    std::vector<uint8_t> range(512, 0);
    range[0] = 5;  // LBA 5, one sector
    range[6] = 1;
    EXPECT_EQ(run(drive(), ata16(kDma48, kFlagsOut, 0x06, 0x0001, 1, 0, 0x40), DataDir::ToDevice, range.data(), 512)
                  .status,
              0);
    // Sector 5 still holds what was written before the erase attempts.
    EXPECT_EQ(stored(5, 1), data);
}

TEST_F(AtaFixture, GarbageFaultIsDeterministicAndNotTheData)
{
    auto data = pattern(1, 6);
    ASSERT_EQ(io(0x35, true, 6, 1, 0x40, data, true).status, 0);
    DriveFault fault{DriveFault::Kind::GarbageData};
    std::vector<uint8_t> a(512), b(512);
    auto cdb = ata16(kPioIn48, kFlagsIn, 0x24, 0, 1, 6, 0x40);
    EXPECT_EQ(run(drive(), cdb, DataDir::FromDevice, a.data(), 512, fault).status, 0);
    EXPECT_EQ(run(drive(), cdb, DataDir::FromDevice, b.data(), 512, fault).status, 0);
    // Two reads under the fault give identical bytes, so the garbage is deterministic.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, data);
    EXPECT_NE(a, std::vector<uint8_t>(512, 0));
    // Data returned with CHECK CONDITION (CK_COND) is spoilt as well.
    auto clean = identify();
    std::vector<uint8_t> id(512);
    // With CK_COND the status is CHECK CONDITION even on success, and the returned data is still
    // spoilt.
    ScsiResponse r = run(drive(), ata16(kPioIn, kFlagsIn | kCkCond, 0xEC, 0, 1, 0, 0xA0),
                         DataDir::FromDevice, id.data(), 512, fault);
    EXPECT_EQ(r.status, 0x02);
    EXPECT_NE(id, clean);
}

TEST_F(AtaFixture, LatencyModelReportsTheDrivesOwnTime)
{
    profile.latencyUs = 100;
    profile.throughputMBps = 500;
    std::vector<uint8_t> buf(1024);
    ScsiResponse r = io(0x25, true, 0, 2, 0x40, buf, false);
    // Latency plus bytes * 1000 / MB/s in nanoseconds: 100000 + 1024 * 1000 / 500 = 102048 ns.
    EXPECT_EQ(r.busyNs, 100'000u + 1024u * 1000 / 500);
    r = run(drive(), ata16(kNonData, 0, 0xE7));
    // A command with no data is charged only the fixed latency.
    EXPECT_EQ(r.busyNs, 100'000u);
}

}  // namespace
}  // namespace drivesim::test
