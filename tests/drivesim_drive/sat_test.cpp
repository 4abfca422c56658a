// The SAT layer: pass-through decoding and refusals as libata makes them, the sense data of
// each form byte for byte, and the SCSI commands the SATL answers itself.
#include <gtest/gtest.h>

#include <cstring>

#include "drive_test_support.h"

namespace drivesim::test {
namespace {

// make builds a new drive from the profile as it stands at that moment. A test must therefore
// change the profile before calling make. All drives of one fixture share its state directory.
struct SatFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    SatFixture() { profile.senseForm = SenseForm::FixedSat; }  // D_SENSE clear, kernel 6.12
    std::unique_ptr<Device> make() { return makeAtaDrive(profile, dir.path, clock); }
};

// --- Decoding: what libata refuses and what it lets through -------------------------------

struct DecodeCase {
    const char *name;
    std::array<uint8_t, 16> cdb;
    DataDir dir;
    // The size of the buffer offered with the CDB; 0 means no buffer.
    size_t len;
    int fieldPointer;  // -1: accepted by the SATL
};

// Refused cases must end with CHECK CONDITION (02h), driver status 08h and fixed sense: key 05h,
// ASC 24h, then 0xC0 in byte 15 and the pointer to the offending CDB byte in byte 17. PROTOCOL
// errors point at byte 1 and T_LENGTH at byte 2. The SET FEATURES subcommand in FEATURE 7:0 points
// at byte 4.
TEST_F(SatFixture, PassThroughFieldsAreCheckedAsLibataChecksThem)
{
    // Byte 1 carries PROTOCOL in bits 4:1, so 8 << 1 is protocol 8, and so on. In the
    // multiple-count case, 0x20 sets MULTIPLE_COUNT to 1.
    const DecodeCase cases[] = {
        {"hard reset protocol", ata16(0x00, 0, 0xEC), DataDir::None, 0, 1},
        {"device diagnostic protocol", ata16(8 << 1, 0, 0x90), DataDir::None, 0, 1},
        {"DMA queued protocol", ata16(7 << 1, 0, 0xC8), DataDir::None, 0, 1},
        {"return response info", ata16(15 << 1, 0, 0xEC), DataDir::None, 0, 1},
        {"T_LENGTH 0 with a data phase", ata16(kPioIn, 0x08, 0xEC, 0, 1), DataDir::FromDevice, 512, 2},
        {"multiple count on a non-multiple command", ata16(0x20 | kPioIn, kFlagsIn, 0xEC, 0, 1),
         DataDir::FromDevice, 512, 1},
        {"SET FEATURES transfer mode", ata16(kNonData, 0, 0xEF, 0x03, 0x46), DataDir::None, 0, 4},
        // Accepted: T_LENGTH 0 with a direction but no length is no data phase at all.
        {"T_LENGTH 0, direction without length", ata16(kNonData, 0, 0xE7), DataDir::FromDevice, 0, -1},
        // Accepted: T_DIR is not compared with the direction (reads are sent with T_DIR clear).
        {"T_DIR clear on a read", ata16(kDma, kFlagsOut, 0xC8, 0, 1, 0, 0x40), DataDir::FromDevice, 512, -1},
        {"BYT_BLOK and length disagree with the buffer", ata16(kPioIn, 0x0A, 0xEC, 0, 7),
         DataDir::FromDevice, 512, -1},
    };
    auto dev = make();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.len);
        ScsiResponse r = run(*dev, c.cdb, c.dir, buf.data(), buf.size());
        if (c.fieldPointer < 0) {
            EXPECT_EQ(r.status, 0x00);
            EXPECT_EQ(r.senseLen, 0u);
            continue;
        }
        ASSERT_EQ(r.status, 0x02);
        EXPECT_EQ(r.driverStatus, 0x08);
        // Fixed sense (D_SENSE clear): ILLEGAL REQUEST, INVALID FIELD IN CDB, field pointer.
        EXPECT_EQ(senseHex(r), hex(std::array<uint8_t, 18>{0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0,
                                                           0, 0x24, 0, 0, 0xC0, 0,
                                                           uint8_t(c.fieldPointer)}
                                       .data(),
                                   18));
    }
}

TEST_F(SatFixture, TrustedCommandsAreRefusedOnlyWhenTheKernelFiltersThem)
{
    // The SATL refuses TRUSTED RECEIVE only while allowTpm is false, with field pointer 14, the
    // COMMAND byte. Once it is allowed, the command reaches the drive model and ends as ABORTED
    // COMMAND.
    auto cdb = ata16(kPioIn, kFlagsIn, 0x5C, 0x01, 1, 0, 0x40);  // TRUSTED RECEIVE
    std::vector<uint8_t> buf(512);
    profile.allowTpm = false;
    ScsiResponse r = run(*make(), cdb, DataDir::FromDevice, buf.data(), buf.size());
    EXPECT_EQ(r.sense[12], 0x24);
    EXPECT_EQ(r.sense[17], 14);
    profile.allowTpm = true;
    r = run(*make(), cdb, DataDir::FromDevice, buf.data(), buf.size());
    EXPECT_EQ(r.sense[2] & 0x0F, 0x0B);  // reaches the drive, which has no TCG support yet
}

// After the 8-byte header (key 05h, ASC 24h, additional length 8), a sense-key-specific descriptor
// follows: type 02h, length 06h, then c0 and the two-byte field pointer 00 01.
TEST_F(SatFixture, DescriptorSenseCarriesTheFieldPointerDescriptor)
{
    profile.senseForm = SenseForm::Descriptor;
    ScsiResponse r = run(*make(), ata16(0x00, 0, 0xEC));
    EXPECT_EQ(senseHex(r), "72 05 24 00 00 00 00 08 02 06 00 00 c0 00 01 00");
}

// Here the CDB fields pass decoding, but the buffer and the protocol do not fit together. The
// failure is ABORTED COMMAND (0Bh) rather than INVALID FIELD. A resid of 512 means none of the
// buffer was used.
TEST_F(SatFixture, DataPhaseTheCommandCannotUseAbortsIt)
{
    auto dev = make();
    std::vector<uint8_t> buf(512);
    // PROTOCOL without the data phase the buffer offers: non-data IDENTIFY, PIO-in WRITE.
    ScsiResponse n = run(*dev, ata16(kNonData, 0x0E, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice,
                         buf.data(), 512);
    EXPECT_EQ(n.sense[2] & 0x0F, 0x0B);
    n = run(*dev, ata16(kPioIn, kFlagsOut, 0x30, 0, 1, 0, 0x40), DataDir::ToDevice, buf.data(), 512);
    EXPECT_EQ(n.sense[2] & 0x0F, 0x0B);
    // IDENTIFY without a data buffer, and IDENTIFY with the buffer going the wrong way.
    ScsiResponse r = run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0));
    EXPECT_EQ(r.status, 0x02);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x0B);
    r = run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::ToDevice, buf.data(), 512);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x0B);
    EXPECT_EQ(r.resid, 512);
}

// A 100-byte buffer gets the first 100 bytes of the 512-byte IDENTIFY data. resid is 0 because it
// is counted against the buffer given, not against the 512 bytes the command produces.
TEST_F(SatFixture, ShortBufferTakesTheFirstBytesOfIdentify)
{
    auto dev = make();
    std::vector<uint8_t> full(512), part(100);
    ASSERT_EQ(run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice,
                  full.data(), 512)
                  .status,
              0);
    ScsiResponse r = run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice,
                         part.data(), part.size());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.resid, 0);
    EXPECT_EQ(0, std::memcmp(part.data(), full.data(), part.size()));
}

TEST_F(SatFixture, TwelveByteCdbCarriesTheSameCommand)
{
    auto dev = make();
    std::vector<uint8_t> a(512), b(512);
    ASSERT_EQ(run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice,
                  a.data(), 512)
                  .status,
              0);
    // The 12-byte form has no EXTEND registers. Byte 3 is FEATURE, 4 is COUNT, 5..7 are the LBA, 8
    // is DEVICE and 9 is COMMAND. The same bad FEATURE therefore points at byte 3 here, not byte
    // 4.
    const std::array<uint8_t, 12> cdb12 = {0xA1, kPioIn, kFlagsIn, 0, 1, 0, 0, 0, 0xA0, 0xEC, 0, 0};
    ScsiResponse r = run(*dev, cdb12, DataDir::FromDevice, b.data(), 512);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(a, b);
    // SET FEATURES transfer mode: field pointer 3 in the 12-byte form.
    const std::array<uint8_t, 12> xfer12 = {0xA1, kNonData, 0, 0x03, 0x46, 0, 0, 0, 0xA0, 0xEF, 0, 0};
    EXPECT_EQ(run(*dev, xfer12).sense[17], 3);
}

TEST_F(SatFixture, BadCdbLengthIsAHostError)
{
    auto dev = make();
    uint8_t cdb[17] = {0x85};
    // A CDB length of 17 or 0 is reported through host status 07h, not through sense data.
    EXPECT_EQ(run(*dev, cdb, 17).hostStatus, 0x07);
    EXPECT_EQ(run(*dev, cdb, 0).hostStatus, 0x07);
}

// --- Sense forms, byte for byte -----------------------------------------------------------

struct FormCase {
    SenseForm form;
    const char *identifyCkCond;  // IDENTIFY with CK_COND, success
    const char *aborted41;       // a command failing with ERROR 04h, STATUS 41h
};

// IDENTIFY with CK_COND succeeds yet still returns CHECK CONDITION, and the data is delivered too
// (0xA5 is the IDENTIFY signature byte at offset 510). In the failing case, FixedSat puts ERROR,
// STATUS and DEVICE at bytes 3, 4 and 5, while FixedKernel61 puts them at bytes 8, 9 and 10. In
// the descriptor form they sit in the 09h descriptor at bytes 11, 21 and 20.
TEST_F(SatFixture, SenseBytesOfEachFormMatchTheMeasuredKernels)
{
    const char *desc = "72 01 00 1d 00 00 00 0e 09 0c 00 00 00 01 00 00 00 00 00 00 a0 50";
    const FormCase cases[] = {
        {SenseForm::Descriptor, desc,
         "72 0b 00 00 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 a0 41"},
        {SenseForm::FixedSat, desc, "f0 00 0b 04 41 a0 00 0a 00 00 00 00 00 00 00 00 00 00"},
        {SenseForm::FixedKernel61, desc, "70 00 0b 00 00 00 00 0a 04 41 a0 00 00 00 00 00 00 00"},
        {SenseForm::FixedAlways, "f0 00 01 00 50 a0 01 0a 00 00 00 00 00 1d 00 00 00 00",
         "f0 00 0b 04 41 a0 00 0a 00 00 00 00 00 00 00 00 00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.form));
        profile.senseForm = c.form;
        auto dev = make();
        std::vector<uint8_t> buf(512);
        ScsiResponse r = run(*dev, ata16(kPioIn, kFlagsIn | kCkCond, 0xEC, 0, 1, 0, 0xA0),
                             DataDir::FromDevice, buf.data(), 512);
        EXPECT_EQ(r.status, 0x02);
        EXPECT_EQ(r.driverStatus, 0x08);
        EXPECT_EQ(r.hostStatus, 0);
        EXPECT_EQ(r.resid, 0);  // the data still arrived
        EXPECT_EQ(senseHex(r), c.identifyCkCond);
        EXPECT_EQ(buf[510], 0xA5);

        // The injected fault ends the next command with ERROR 04h and STATUS 41h, as the expected
        // sense strings show.
        DriveFault fault{DriveFault::Kind::AtaError, 0x04, 0x41};
        r = run(*dev, ata16(kNonData, 0, 0xF3, 0, 0, 0, 0xA0), DataDir::None, nullptr, 0, fault);
        EXPECT_EQ(r.status, 0x02);
        EXPECT_EQ(r.driverStatus, 0x08);
        EXPECT_EQ(senseHex(r), c.aborted41);
    }
}

TEST_F(SatFixture, ExtendedRegistersInEachForm)
{
    // READ SECTORS EXT, CK_COND, LBA 0x0000_1234_5678 count 0x0102: the upper bytes come back
    // only in the descriptor; the fixed forms flag them in byte 8 (SAT) or 16 (kernel 6.1).
    profile.sectors = 0x100000000ULL;
    const uint64_t lba = 0x12345678;
    struct {
        SenseForm form;
        const char *sense;
    } cases[] = {
        {SenseForm::Descriptor, "72 01 00 1d 00 00 00 0e 09 0c 01 00 01 02 12 78 00 56 00 34 40 50"},
        {SenseForm::FixedAlways, "f0 00 01 00 50 40 02 0a e0 78 56 34 00 1d 00 00 00 00"},
    };
    for (const auto &c : cases) {
        profile.senseForm = c.form;
        // 0x102 sectors of 512 bytes make a 132,096-byte buffer, which matches the COUNT.
        std::vector<uint8_t> buf(0x102 * 512);
        ScsiResponse r = run(*make(), ata16(kPioIn48, kFlagsIn | kCkCond, 0x24, 0, 0x102, lba, 0x40),
                             DataDir::FromDevice, buf.data(), buf.size());
        // In the descriptor, the count 01 02 is at bytes 12–13 and the LBA at 14–19 in the same
        // interleaved order as the CDB. FixedAlways keeps only the low bytes: count 02 at byte 6
        // and LBA 78 56 34 at 9–11, with e0 at byte 8.
        EXPECT_EQ(senseHex(r), c.sense);
    }
    // A failing 48-bit command in the kernel 6.1 form: flags at byte 16, LBA 7:0 at byte 17.
    profile.senseForm = SenseForm::FixedKernel61;
    // The transfer from LBA 0x12345678 lies beyond 0x1000 sectors, so it fails with IDNF (ERROR
    // 10h, STATUS 51h). The sense key is 05h, ASC 21h at byte 12, and DEVICE 40h and count 02h are
    // at bytes 10–11.
    profile.sectors = 0x1000;
    ScsiResponse r = run(*make(), ata16(kNonData48, 0, 0x24, 0, 0x102, lba, 0x40));
    EXPECT_EQ(senseHex(r), "70 00 05 00 00 00 00 0a 10 51 40 02 21 00 00 00 e0 78");
}

TEST_F(SatFixture, ModelAbortIsStatus51Error04AndAbortedCommand)
{
    profile.senseForm = SenseForm::Descriptor;
    auto dev = make();
    // Opcode 10h is not implemented by the drive model. It comes back as ERROR 04h, STATUS 51h and
    // sense key 0Bh.
    ScsiResponse r = run(*dev, ata16(kNonData, 0, 0x10, 0, 0, 0, 0xA0));  // not implemented
    EXPECT_EQ(senseHex(r), "72 0b 00 00 00 00 00 0e 09 0c 00 04 00 00 00 00 00 00 00 00 a0 51");
}

// Each row injects one STATUS/ERROR pair into the same drive. Fixed SAT sense must carry the
// mapped key, ASC and ASCQ, and copy ERROR to byte 3 and STATUS to byte 4. With BSY set, ERROR 40h
// does not yield the UNC mapping.
TEST_F(SatFixture, ErrorBitsMapToSenseAsLibataMapsThem)
{
    struct {
        uint8_t status, error, key, asc, ascq;
    } cases[] = {
        {0x51, 0x04, 0x0B, 0x00, 0x00},  // ABRT alone: aborted command
        {0x51, 0x10, 0x05, 0x21, 0x00},  // IDNF: LBA out of range
        {0x51, 0x40, 0x03, 0x11, 0x04},  // UNC: unrecovered read error
        {0x51, 0x84, 0x0B, 0x47, 0x00},  // ICRC|ABRT: interface CRC
        {0x71, 0x00, 0x04, 0x44, 0x00},  // DF: internal target failure
        {0xD1, 0x40, 0x0B, 0x00, 0x00},  // BSY: error bits are not valid
    };
    profile.senseForm = SenseForm::FixedSat;
    auto dev = make();
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.error));
        DriveFault fault{DriveFault::Kind::AtaError, c.error, c.status};
        ScsiResponse r = run(*dev, ata16(kNonData, 0, 0xE7), DataDir::None, nullptr, 0, fault);
        EXPECT_EQ(r.status, 0x02);
        EXPECT_EQ(r.sense[2], c.key);
        EXPECT_EQ(r.sense[12], c.asc);
        EXPECT_EQ(r.sense[13], c.ascq);
        EXPECT_EQ(r.sense[3], c.error);
        EXPECT_EQ(r.sense[4], c.status);
    }
}

// Without CK_COND, a command that succeeds returns GOOD, no sense and driver status 0.
TEST_F(SatFixture, NoSenseWithoutCkCondOnSuccess)
{
    ScsiResponse r = run(*make(), ata16(kNonData, 0, 0xE7));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.senseLen, 0u);
    EXPECT_EQ(r.driverStatus, 0);
}

// --- SCSI commands the SATL answers itself -------------------------------------------------

TEST_F(SatFixture, StandardInquiryNamesTheAtaDevice)
{
    // The revision is characters 4..7 of the space-padded 8-character firmware, or characters 0..3
    // when those are all spaces. "VT1.0.0 " gives "0.0 ", while "FW12    " gives "FW12". A fresh
    // StateDir for each case means every drive starts with no saved state.
    struct {
        const char *firmware, *revision;
    } cases[] = {{"VT1.0.0", "0.0 "}, {"12345678", "5678"}, {"FW12", "FW12"}};
    profile.model = "Vantrel SSD M300 Pro 512GB";
    for (const auto &c : cases) {
        profile.firmware = c.firmware;
        StateDir fresh;
        auto dev = makeAtaDrive(profile, fresh.path, clock);
        uint8_t buf[96] = {};
        const std::array<uint8_t, 6> cdb = {0x12, 0, 0, 0, 96, 0};
        ScsiResponse r = run(*dev, cdb, DataDir::FromDevice, buf, 96);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.resid, 0);
        EXPECT_EQ(buf[0], 0x00);
        // An additional length of 91 makes the full response 96 bytes. Byte 16 holds the model,
        // cut to 16 characters.
        EXPECT_EQ(buf[4], 91);
        EXPECT_EQ(std::string((char *)buf + 8, 8), "ATA     ");
        EXPECT_EQ(std::string((char *)buf + 16, 16), "Vantrel SSD M300");
        EXPECT_EQ(std::string((char *)buf + 32, 4), c.revision);
    }
    // A bridge's SATL may name itself instead.
    profile.vendor = "USBRIDGE";
    uint8_t buf[36] = {};
    const std::array<uint8_t, 6> cdb = {0x12, 0, 0, 0, 36, 0};
    run(*make(), cdb, DataDir::FromDevice, buf, 36);
    EXPECT_EQ(std::string((char *)buf + 8, 8), "USBRIDGE");
}

TEST_F(SatFixture, InquiryHonoursTheAllocationLength)
{
    uint8_t buf[96];
    std::memset(buf, 0xEE, sizeof buf);
    const std::array<uint8_t, 6> cdb = {0x12, 0, 0, 0, 36, 0};
    // Byte 4 limits the transfer to 36 bytes. With a 96-byte buffer, resid is 60 and byte 36 keeps
    // its 0xEE fill.
    ScsiResponse r = run(*make(), cdb, DataDir::FromDevice, buf, 96);
    EXPECT_EQ(r.resid, 60);
    EXPECT_EQ(buf[36], 0xEE);
}

TEST_F(SatFixture, VitalProductDataPages)
{
    profile.serial = "VT7Q2K0A123456";
    profile.wwn = 0x50025F3012345678ULL;
    auto dev = make();
    // Byte 1 sets EVPD and bytes 3–4 ask for up to 0x0400 = 1024 bytes. resid then trims out to
    // the bytes that actually arrived.
    auto vpd = [&](uint8_t page, std::vector<uint8_t> &out) {
        out.assign(1024, 0);
        const std::array<uint8_t, 6> cdb = {0x12, 0x01, page, 0x04, 0x00, 0};
        ScsiResponse r = run(*dev, cdb, DataDir::FromDevice, out.data(), out.size());
        out.resize(out.size() - size_t(r.resid));
        return r;
    };
    std::vector<uint8_t> p;
    vpd(0x00, p);
    EXPECT_EQ(hex(p.data(), p.size()), "00 00 00 05 00 80 83 89 b1");

    vpd(0x80, p);
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(std::string(p.begin() + 4, p.end()), "VT7Q2K0A123456      ");

    vpd(0x83, p);
    // Page 83h holds three designators: a vendor-specific one of 4+20 bytes, a T10 vendor ID of
    // 4+68 bytes, and an NAA of 4+8 bytes. The T10 vendor ID is "ATA" padded to 8, then the
    // 40-byte model, then the 20-byte serial, which puts them at offsets 32, 40 and 80.
    ASSERT_EQ(p.size(), 4u + 24 + 72 + 12);
    EXPECT_EQ(p[3], p.size() - 4);
    EXPECT_EQ(hex(p.data() + 4, 4), "02 00 00 14");
    EXPECT_EQ(hex(p.data() + 28, 4), "02 01 00 44");
    EXPECT_EQ(std::string(p.begin() + 32, p.begin() + 40), "ATA     ");
    EXPECT_EQ(std::string(p.begin() + 40, p.begin() + 56), "Vantrel SSD M300");
    EXPECT_EQ(std::string(p.begin() + 80, p.begin() + 100), "VT7Q2K0A123456      ");
    EXPECT_EQ(hex(p.data() + 100, 12), "01 03 00 08 50 02 5f 30 12 34 56 78");

    vpd(0x89, p);
    // Page 89h has page length 0x238, so it is 572 bytes. Byte 56 is the IDENTIFY opcode, and
    // bytes 60..571 must equal the drive's own IDENTIFY data.
    ASSERT_EQ(p.size(), 572u);
    EXPECT_EQ(hex(p.data(), 4), "00 89 02 38");
    EXPECT_EQ(p[36], 0x34);
    EXPECT_EQ(p[56], 0xEC);
    std::vector<uint8_t> id(512);
    run(*dev, ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512);
    EXPECT_TRUE(std::equal(id.begin(), id.end(), p.begin() + 60));

    vpd(0xB1, p);
    EXPECT_EQ(hex(p.data(), 8), "00 b1 00 3c 00 01 00 03");

    // Page B9h is not offered, so the request is refused as an invalid field with pointer 2, the
    // page code byte.
    ScsiResponse r = vpd(0xB9, p);
    EXPECT_EQ(r.sense[12], 0x24);
    EXPECT_EQ(r.sense[17], 2);
}

TEST_F(SatFixture, WorldWideNameDescriptorOnlyWhenTheDriveHasOne)
{
    profile.wwn = 0;
    std::vector<uint8_t> p(256);
    const std::array<uint8_t, 6> cdb = {0x12, 0x01, 0x83, 0x01, 0x00, 0};
    run(*make(), cdb, DataDir::FromDevice, p.data(), p.size());
    // With wwn 0, the 12-byte NAA descriptor is left out, leaving a page length of 96.
    EXPECT_EQ(p[3], 24 + 72);
}

TEST_F(SatFixture, ReadCapacityUnitReadyAndRequestSense)
{
    profile.sectors = 0x1D1C5970;
    auto dev = make();
    uint8_t buf[32] = {};
    const std::array<uint8_t, 10> rc10 = {0x25};
    ASSERT_EQ(run(*dev, rc10, DataDir::FromDevice, buf, 8).status, 0);
    // 0x1D1C5970 sectors give a last LBA of 0x1D1C596F and a block length of 512. READ
    // CAPACITY(16) returns the same values with the LBA widened to 8 bytes.
    EXPECT_EQ(hex(buf, 8), "1d 1c 59 6f 00 00 02 00");
    const std::array<uint8_t, 16> rc16 = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    ASSERT_EQ(run(*dev, rc16, DataDir::FromDevice, buf, 32).status, 0);
    EXPECT_EQ(hex(buf, 12), "00 00 00 00 1d 1c 59 6f 00 00 02 00");

    const std::array<uint8_t, 6> tur = {0x00};
    EXPECT_EQ(run(*dev, tur).status, 0);
    const std::array<uint8_t, 6> rs = {0x03, 0, 0, 0, 18, 0};
    // An allocation of 18 into a 32-byte buffer leaves resid 14. The sense itself is fixed form
    // with NO SENSE.
    ScsiResponse r = run(*dev, rs, DataDir::FromDevice, buf, 32);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.resid, 14);
    EXPECT_EQ(hex(buf, 3), "70 00 00");
}

TEST_F(SatFixture, UnknownOpcodeIsInvalidCommandOperationCode)
{
    const std::array<uint8_t, 10> cdb = {0x28};  // READ(10): not translated by this SATL
    // READ(10) gets ASC 20h, INVALID COMMAND OPERATION CODE. The descriptor form is just its
    // 8-byte header, with no descriptors.
    EXPECT_EQ(senseHex(run(*make(), cdb)), "70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00");
    profile.senseForm = SenseForm::Descriptor;
    EXPECT_EQ(senseHex(run(*make(), cdb)), "72 05 20 00 00 00 00 00");
}

}  // namespace
}  // namespace drivesim::test
