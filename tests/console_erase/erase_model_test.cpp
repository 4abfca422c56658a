// The bench drive's Security, Sanitize and TRIM state machines, command by command, where the
// peer tools cannot reach: ordering rules, levels, refusals and their reasons, failure mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../drivesim_drive/drive_test_support.h"
#include "drive/ata_drive.h"

namespace drivesim::test {
namespace {

// A test clock that moves only when a test adds to now, so sanitize progress and erase busy time
// come out exact; it starts at one second rather than at zero.
struct StepClock : Clock {
    uint64_t now = 1'000'000'000;
    uint64_t nowNs() override { return now; }
};

constexpr uint64_t kSecond = 1'000'000'000ULL;

// Holds a profile, a state directory and a clock. key() edits the profile and drive() builds the
// drive from it on first use, so each test makes its key() calls before its first command.
struct Model : ::testing::Test {
    StepClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;

    // 100000 sectors puts the last LBA at 99999, the edge the TRIM test aims at.
    Model() { profile.sectors = 100000; }
    void key(const std::string &k, const std::string &v)
    {
        std::string error;
        ASSERT_TRUE(setProfileKey(profile, k, v, error)) << error;
    }
    Device &drive()
    {
        if (!dev) dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    // Sends IDENTIFY (0xEC) for one 512-byte block and returns word n of the answer. Each call is
    // a real command, which matters where a test uses it to come between PREPARE and ERASE UNIT.
    uint16_t word(int n)
    {
        std::vector<uint8_t> id(512);
        run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512);
        return idWord(id.data(), n);
    }
    // A SECURITY command with its 512-byte block: identifier, level/enhanced bits and password.
    ScsiResponse security(uint8_t command, const std::string &password, bool master = false, uint16_t bits = 0)
    {
        // Word 0 of the block has bit 0 for the master identifier, ORed with the caller's bits;
        // the tests pass 0x0100 for the maximum level. The password goes into bytes 2 to 33, cut
        // at 32 bytes, with the rest left zero.
        uint8_t block[512] = {};
        uint16_t w0 = uint16_t((master ? 1 : 0) | bits);
        block[0] = uint8_t(w0);
        block[1] = uint8_t(w0 >> 8);
        std::memcpy(block + 2, password.data(), std::min<size_t>(password.size(), 32));
        return run(drive(), ata16(kPioOut, kFlagsOut, command, 0, 1, 0, 0xA0), DataDir::ToDevice, block, 512);
    }
    // A non-data command with no register fields besides the opcode, used for PREPARE and FREEZE
    // LOCK.
    ScsiResponse nonData(uint8_t command) { return run(drive(), ata16(kNonData, 0, command, 0, 0, 0, 0xA0)); }
    // SANITIZE with CK_COND set, so every reply returns the registers in sense data, even on
    // success. Feature picks the subcommand (0 asks for status), count carries options and lba the
    // signature.
    ScsiResponse sanitize(uint16_t feature, uint16_t count, uint64_t lba)
    {
        return run(drive(), ata16(kNonData48, kCkCond, 0xB4, feature, count, lba, 0xA0));
    }
    // With CK_COND, a successful command can still come back with a nonzero status. Success is
    // therefore judged by the error bit, bit 0 of the ATA status in sense[21].
    static bool ok(const ScsiResponse &r) { return r.status == 0 || (r.sense[21] & 0x01) == 0; }
    // The returned sector count, high byte in sense[12] and low byte in sense[13]; SANITIZE STATUS
    // keeps its state flags in the top bits.
    static uint16_t count(const ScsiResponse &r) { return uint16_t(r.sense[12] << 8 | r.sense[13]); }
    // The low 16 LBA bits of the returned registers: sense[15] is the low byte and sense[17] the
    // high one. SANITIZE STATUS reports progress here, 0xFFFF when nothing is running, and
    // refusals put their reason in sense[15].
    static uint16_t lbaLow(const ScsiResponse &r) { return uint16_t(r.sense[17] << 8 | r.sense[15]); }
    // A 48-bit PIO read of one sector (device 0x40 sets the LBA bit); success means status 0, and
    // the buffer is handed out even when the read failed.
    bool readOk(uint64_t lba, std::vector<uint8_t> *out = nullptr)
    {
        std::vector<uint8_t> buf(512);
        ScsiResponse r = run(drive(), ata16(kPioIn48, kFlagsIn, 0x24, 0, 1, lba, 0x40), DataDir::FromDevice,
                             buf.data(), 512);
        if (out) *out = buf;
        return r.status == 0;
    }
    // Fills the whole sector with value, so stored() can check it by its first byte; a failed
    // write is recorded as a fatal failure.
    void write(uint64_t lba, uint8_t value)
    {
        std::vector<uint8_t> buf(512, value);
        ASSERT_EQ(run(drive(), ata16(kPioOut48, kFlagsOut, 0x34, 0, 1, lba, 0x40), DataDir::ToDevice, buf.data(), 512)
                      .status,
                  0);
    }
    uint8_t stored(uint64_t lba)
    {
        std::vector<uint8_t> buf;
        EXPECT_TRUE(readOk(lba, &buf));
        return buf.empty() ? 0xEE : buf[0];
    }
};

// PREPARE and FREEZE go through nonData(); the other four carry a 512-byte block through
// security().
constexpr uint8_t kSetPassword = 0xF1, kUnlock = 0xF2, kPrepare = 0xF3, kEraseUnit = 0xF4, kFreeze = 0xF5,
                  kDisable = 0xF6;

// The refused ERASE UNIT leaves sector 10 as written; the accepted one zeroes it, takes its busy
// time from word 89 and leaves security disabled.
TEST_F(Model, EraseUnitOnlyRightAfterPrepareAndTakesItsTime)
{
    key("security_erase_word", "5");
    write(10, 0xAB);
    ASSERT_TRUE(ok(security(kSetPassword, "pw")));
    // After SET PASSWORD, word 128 shows bits 0 and 1 and word 85 shows bit 1; word 89 reads back
    // the key's value, 5.
    EXPECT_EQ(word(128) & 0x0003, 0x0003);
    EXPECT_EQ(word(85) & 0x0002, 0x0002);
    EXPECT_EQ(word(89), 5);
    ASSERT_TRUE(ok(nonData(kPrepare)));
    word(0);  // any command in between spoils the preparation
    EXPECT_FALSE(ok(security(kEraseUnit, "pw")));
    EXPECT_EQ(stored(10), 0xAB);
    ASSERT_TRUE(ok(nonData(kPrepare)));
    ScsiResponse r = security(kEraseUnit, "pw");
    EXPECT_TRUE(ok(r));
    EXPECT_EQ(r.busyNs, 10 * 60 * kSecond);  // 5 units of 2 minutes
    EXPECT_EQ(stored(10), 0);
    EXPECT_EQ(word(128) & 0x0002, 0);
}

TEST_F(Model, MasterPasswordAtHighAndMaximumLevels)
{
    // Each pass builds a new drive in its own directory, so the maximum pass inherits nothing from
    // the high pass.
    for (bool maximum : {false, true}) {
        StateDir fresh;
        // Assigned directly rather than through drive(), which would build on the fixture's
        // directory.
        dev = makeAtaDrive(profile, fresh.path, clock);
        ASSERT_TRUE(ok(security(kSetPassword, "master", true)));
        ASSERT_TRUE(ok(security(kSetPassword, "user", false, maximum ? 0x0100 : 0)));
        EXPECT_EQ(word(128) & 0x0100, maximum ? 0x0100 : 0);
        drive().powerCycle();
        EXPECT_EQ(word(128) & 0x0004, 0x0004);
        EXPECT_FALSE(readOk(0)) << "a locked drive refuses media access";
        // Maximum: the master password only erases.
        EXPECT_EQ(ok(security(kUnlock, "master", true)), !maximum);
        // At maximum, only PREPARE then ERASE UNIT with the master password opens the drive,
        // clearing enabled and locked; at high, the master UNLOCK above has already opened it, so
        // sector 0 reads in both passes.
        if (maximum) {
            ASSERT_TRUE(ok(nonData(kPrepare)));
            EXPECT_TRUE(ok(security(kEraseUnit, "master", true)));
            EXPECT_EQ(word(128) & 0x0006, 0);
        }
        EXPECT_TRUE(readOk(0));
        // Drops the drive while fresh is still alive, before the next pass replaces it.
        dev.reset();
    }
}

TEST_F(Model, FrozenRefusesEverythingButFreezeUntilAPowerCycle)
{
    ASSERT_TRUE(ok(security(kSetPassword, "pw")));
    ASSERT_TRUE(ok(nonData(kFreeze)));
    EXPECT_EQ(word(128) & 0x0008, 0x0008);
    EXPECT_FALSE(ok(security(kSetPassword, "new")));
    EXPECT_FALSE(ok(security(kDisable, "pw")));
    EXPECT_FALSE(ok(nonData(kPrepare)));
    EXPECT_TRUE(ok(nonData(kFreeze)));
    // Only a power cycle clears frozen. The pw password stays enabled, so the drive comes back
    // locked and needs UNLOCK before DISABLE is accepted.
    drive().powerCycle();
    EXPECT_EQ(word(128) & 0x000C, 0x0004);  // thawed, and locked since it is enabled
    EXPECT_TRUE(ok(security(kUnlock, "pw")));
    EXPECT_TRUE(ok(security(kDisable, "pw")));
    EXPECT_EQ(word(128) & 0x0002, 0);
}

TEST_F(Model, SanitizeProgressesOverTheClockAndErases)
{
    // With 100 s for the whole operation, 25 s in should read 0x4000, a quarter of 0x10000.
    key("sanitize_seconds", "100");
    write(5, 0x11);
    EXPECT_EQ(word(59) & 0xF000, 0xB000);  // feature set, crypto scramble, block erase
    EXPECT_EQ(lbaLow(sanitize(0, 0, 0)), 0xFFFF);
    ASSERT_TRUE(ok(sanitize(0x12, 0, 0x426B4572)));
    clock.now += 25 * kSecond;
    ScsiResponse s = sanitize(0, 0, 0);
    // Bit 14 of the count marks an operation in progress; bit 15, checked below, marks it
    // completed.
    EXPECT_EQ(count(s) & 0xC000, 0x4000);
    EXPECT_EQ(lbaLow(s), 0x4000);  // a quarter
    EXPECT_FALSE(readOk(5)) << "media access waits for the sanitize";
    EXPECT_FALSE(ok(sanitize(0x11, 0, 0x43727970))) << "one operation at a time";
    drive().powerCycle();  // the operation survives it
    // 25 + 75 = 100 s, the full duration, so the operation is done and sector 5 is zero.
    clock.now += 75 * kSecond;
    s = sanitize(0, 0, 0);
    EXPECT_EQ(count(s) & 0xC000, 0x8000);
    EXPECT_EQ(lbaLow(s), 0xFFFF);
    EXPECT_EQ(stored(5), 0);
}

TEST_F(Model, SanitizeRefusalsCarryTheirReason)
{
    // Only crypto scramble is offered, so the block erase and overwrite cases are refused.
    key("sanitize", "crypto");
    struct Case {
        uint16_t feature;
        uint64_t lba;
        uint8_t reason;
    } cases[] = {
        {0x12, 0x426B4572, 0x02},      // block erase not supported
        {0x11, 0x12345678, 0x02},      // wrong signature
        {0x14, 0x4F5700000000, 0x02},  // overwrite not supported
    };
    for (const Case &c : cases) {
        ScsiResponse r = sanitize(c.feature, 0, c.lba);
        EXPECT_FALSE(ok(r));
        EXPECT_EQ(r.sense[15], c.reason) << c.feature;
    }
    // After ANTIFREEZE LOCK, FREEZE LOCK is refused with reason 0x04 until a power cycle. Once
    // frozen, status count bit 13 is set, and even the offered crypto scramble is refused with
    // 0x03.
    ASSERT_TRUE(ok(sanitize(0x40, 0, 0x416E7469)));  // ANTIFREEZE LOCK
    ScsiResponse r = sanitize(0x20, 0, 0x46724C6B);
    EXPECT_FALSE(ok(r));
    EXPECT_EQ(r.sense[15], 0x04);
    drive().powerCycle();
    ASSERT_TRUE(ok(sanitize(0x20, 0, 0x46724C6B)));  // FREEZE LOCK
    EXPECT_EQ(count(sanitize(0, 0, 0)) & 0x2000, 0x2000);
    r = sanitize(0x11, 0, 0x43727970);
    EXPECT_FALSE(ok(r));
    EXPECT_EQ(r.sense[15], 0x03);
}

TEST_F(Model, FailedSanitizeLeavesFailureModeOnlyWhenAskedFor)
{
    // Every sanitize fails and lasts 1 s, so waiting 2 s lets it end as failed.
    key("sanitize_fail", "1");
    key("sanitize_seconds", "1");
    // Both passes share one drive; the false pass leaves reads refused, and the true pass starts a
    // new sanitize from that state.
    for (bool failureMode : {false, true}) {
        // Count 0x10 asks for failure mode; only with it do CLEAR SANITIZE OPERATION FAILED and
        // media reads succeed afterwards.
        ASSERT_TRUE(ok(sanitize(0x11, failureMode ? 0x10 : 0, 0x43727970)));
        clock.now += 2 * kSecond;
        EXPECT_FALSE(ok(sanitize(0, 0, 0)));
        EXPECT_FALSE(readOk(0));
        // CLEAR SANITIZE OPERATION FAILED
        EXPECT_EQ(ok(sanitize(0, 1, 0)), failureMode);
        EXPECT_EQ(readOk(0), failureMode);
    }
}

TEST_F(Model, TrimChecksEveryEntryAndHonoursWord105)
{
    // Word 105 then reads 2, so a DSM command may carry at most 2 blocks of 64 eight-byte entries.
    key("trim_max_blocks", "2");
    EXPECT_EQ(word(169) & 1, 1);
    EXPECT_EQ(word(105), 2);
    EXPECT_EQ(word(69) & 0x4020, 0x4020);
    // 99999 is the last sector of the 100000-sector drive.
    for (uint64_t lba : {100, 104, 105, 99999}) write(lba, 0x22);
    // Builds the payload in 512-byte blocks, one when the count is 0 so a buffer is still sent.
    // Each 8-byte entry is a 6-byte little-endian LBA followed by a 2-byte length.
    auto dsm = [&](uint16_t blocks, std::vector<std::pair<uint64_t, uint16_t>> entries) {
        std::vector<uint8_t> data(size_t(blocks ? blocks : 1) * 512);
        for (size_t i = 0; i < entries.size(); ++i) {
            for (int b = 0; b < 6; ++b) data[8 * i + b] = uint8_t(entries[i].first >> (8 * b));
            data[8 * i + 6] = uint8_t(entries[i].second);
            data[8 * i + 7] = uint8_t(entries[i].second >> 8);
        }
        return ok(run(drive(), ata16(kDma48, kFlagsOut, 0x06, 1, blocks, 0, 0x40), DataDir::ToDevice, data.data(),
                      data.size()));
    };
    EXPECT_FALSE(dsm(3, {{100, 5}}));  // more blocks than word 105 allows
    EXPECT_FALSE(dsm(0, {{100, 5}}));
    EXPECT_FALSE(dsm(1, {{100, 5}, {99999, 2}}));  // one entry past the end: nothing trimmed
    EXPECT_EQ(stored(100), 0x22);
    // {100,5} covers 100 to 104, the zero-length entry is accepted, and {99999,1} ends exactly at
    // the last sector, so sector 105 keeps 0x22.
    EXPECT_TRUE(dsm(2, {{100, 5}, {0, 0}, {99999, 1}}));
    EXPECT_EQ(stored(100), 0);
    EXPECT_EQ(stored(104), 0);
    EXPECT_EQ(stored(105), 0x22);
    EXPECT_EQ(stored(99999), 0);
}

// Each bad value must fail and name its key in the error. The cases sit on edges: 65535 fits and
// 65536 does not, a 33-byte password is one past 32, and an empty list item is refused.
TEST(EraseKeys, BadValuesAreRefusedWithTheirKey)
{
    const std::string kLongPassword(33, 'p');
    struct Case {
        const char *key, *value;
        bool good;
    } cases[] = {
        {"sanitize", "block,crypto", true},
        {"sanitize", "none", true},
        {"sanitize", "block,,crypto", false},
        {"sanitize", "scramble", false},
        {"security_level", "maximum", true},
        {"security_level", "low", false},
        {"trim_max_blocks", "65535", true},
        {"trim_max_blocks", "65536", false},
        {"security_erase_word", "0x8123", true},
        {"security_erase_word", "-1", false},
        {"security_password", kLongPassword.c_str(), false},
        {"security_frozen", "maybe", false},
    };
    for (const Case &c : cases) {
        DriveProfile p;
        std::string error;
        EXPECT_EQ(setProfileKey(p, c.key, c.value, error), c.good) << c.key << " = " << c.value;
        if (!c.good) {
            EXPECT_NE(error.find(c.key), std::string::npos) << error;
        }
    }
}

}  // namespace
}  // namespace drivesim::test
