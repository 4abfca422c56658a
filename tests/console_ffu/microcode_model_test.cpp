// The bench drive's DOWNLOAD MICROCODE: offsets in order, the COUNT of each segment, when the
// new revision takes effect for each subcommand, and what is refused.
#include <gtest/gtest.h>

#include "../drivesim_drive/drive_test_support.h"
#include "drive/microcode.h"

namespace drivesim::test {
namespace {

constexpr uint8_t kOffsets = 0x03, kWhole = 0x07, kDefer = 0x0E, kActivate = 0x0F;

struct MicrocodeFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;
    MicrocodeFixture() { profile.firmware = "OLDREV01"; }
    Device &drive()
    {
        if (!dev) dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    std::vector<uint8_t> identify()
    {
        std::vector<uint8_t> id(512);
        run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512);
        return id;
    }
    std::string revision() { return idText(identify().data(), 23, 4); }

    struct Result {
        bool ok;
        uint8_t count;
    };
    // One DOWNLOAD MICROCODE with CK_COND, so that COUNT comes back.
    Result send(uint8_t sub, std::vector<uint8_t> &image, uint32_t offset, uint32_t blocks)
    {
        // BLOCK COUNT: COUNT 7:0 and LBA 7:0; BUFFER OFFSET: LBA 23:8.
        auto cdb = ata16(blocks ? kPioOut : kNonData, (blocks ? kFlagsOut : 0) | kCkCond, 0x92, sub, blocks & 0xFF,
                         (blocks >> 8) | offset << 8, 0xA0);
        ScsiResponse r = run(drive(), cdb, blocks ? DataDir::ToDevice : DataDir::None,
                             blocks ? image.data() + offset * 512 : nullptr, blocks * 512u);
        bool ok = r.senseLen >= 22 && (r.sense[21] & 0x01) == 0;
        return {ok, r.sense[13]};
    }
};

std::vector<uint8_t> image(const std::string &rev, uint32_t blocks) { return makeFirmwareImage(rev, blocks * 512); }

TEST_F(MicrocodeFixture, IdentifyAdvertisesOffsetsAndSegmentLimits)
{
    profile.microcodeMinBlocks = 2;
    profile.microcodeMaxBlocks = 64;
    auto id = identify();
    EXPECT_EQ(idWord(id.data(), 83) & 1, 1);
    EXPECT_EQ(idWord(id.data(), 119) & 0x10, 0x10);
    EXPECT_EQ(idWord(id.data(), 120) & 0x10, 0x10);
    EXPECT_EQ(idWord(id.data(), 234), 2);
    EXPECT_EQ(idWord(id.data(), 235), 64);

    dev.reset();
    profile.microcodeOffsets = false;
    id = identify();
    EXPECT_EQ(idWord(id.data(), 119) & 0x10, 0);
    auto img = image("NEWREV02", 4);
    EXPECT_FALSE(send(kOffsets, img, 0, 4).ok);
    EXPECT_TRUE(send(kWhole, img, 0, 4).ok);
    EXPECT_EQ(revision(), "NEWREV02");
}

TEST_F(MicrocodeFixture, OffsetSegmentsReportProgressAndActivateAfterTheLast)
{
    auto img = image("NEWREV02", 40);
    for (uint32_t off : {0u, 16u}) {
        Result r = send(kOffsets, img, off, 16);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 1) << off;  // more segments expected
        EXPECT_EQ(revision(), "OLDREV01");
    }
    Result last = send(kOffsets, img, 32, 8);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.count, 2);  // applied
    EXPECT_EQ(revision(), "NEWREV02");
    // A zero-block command at the end of the finished download repeats its status; elsewhere
    // it is refused.
    EXPECT_EQ(send(kOffsets, img, 40, 0).count, 2);
    EXPECT_FALSE(send(kOffsets, img, 40, 0).ok);
}

TEST_F(MicrocodeFixture, OutOfOrderOffsetsAbortAndDiscardTheDownload)
{
    auto img = image("NEWREV02", 48);
    struct Step {
        uint32_t offset, blocks;
        bool ok;
    };
    const Step steps[] = {
        {16, 16, false},  // nothing in progress: must start at 0
        {0, 16, true},
        {32, 16, false},  // a gap
        {16, 16, false},  // the download was discarded by the gap
        {0, 16, true},
        {0, 16, true},  // offset 0 starts over
        {16, 16, true},
        {8, 16, false},  // an overlap
    };
    for (const Step &s : steps) EXPECT_EQ(send(kOffsets, img, s.offset, s.blocks).ok, s.ok) << s.offset;
    EXPECT_EQ(revision(), "OLDREV01");
}

TEST_F(MicrocodeFixture, SegmentSizeMustLieWithinWords234And235ExceptTheLast)
{
    profile.microcodeMinBlocks = 8;
    profile.microcodeMaxBlocks = 16;
    auto img = image("NEWREV02", 20);
    EXPECT_FALSE(send(kOffsets, img, 0, 17).ok);
    EXPECT_FALSE(send(kOffsets, img, 0, 4).ok);
    EXPECT_TRUE(send(kOffsets, img, 0, 16).ok);
    EXPECT_TRUE(send(kOffsets, img, 16, 4).ok);  // the last segment may be short
    EXPECT_EQ(revision(), "NEWREV02");
}

TEST_F(MicrocodeFixture, DeferredImageWaitsForActivateOrPowerCycle)
{
    std::vector<uint8_t> none;
    EXPECT_FALSE(send(kActivate, none, 0, 0).ok);  // nothing deferred
    for (bool byPowerCycle : {false, true}) {
        SCOPED_TRACE(byPowerCycle);
        std::string rev = byPowerCycle ? "CYCLED03" : "ACTVTD02";
        auto img = image(rev, 24);
        EXPECT_EQ(send(kDefer, img, 0, 16).count, 1);
        Result r = send(kDefer, img, 16, 8);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.count, 3);  // saved, waiting for activation
        EXPECT_NE(revision(), rev);
        if (byPowerCycle)
            drive().powerCycle();
        else
            EXPECT_TRUE(send(kActivate, img, 0, 0).ok);
        EXPECT_EQ(revision(), rev);
    }
    // The revision and a deferred image survive the process.
    auto img = image("LATER004", 2);
    EXPECT_EQ(send(kDefer, img, 0, 2).count, 3);
    dev.reset();
    EXPECT_EQ(revision(), "CYCLED03");
    EXPECT_TRUE(send(kActivate, img, 0, 0).ok);
    EXPECT_EQ(revision(), "LATER004");
}

TEST_F(MicrocodeFixture, WholeImageAndTheSaveOnTheLastSegment)
{
    auto img = image("WHOLE002", 10);
    EXPECT_FALSE(send(kWhole, img, 0, 9).ok);  // shorter than the image says
    EXPECT_FALSE(send(kWhole, img, 0, 0).ok);  // nothing to save
    EXPECT_TRUE(send(kWhole, img, 0, 10).ok);
    EXPECT_EQ(revision(), "WHOLE002");

    // Offsets first, then 07h with the rest at its offset (or with no data at the end).
    auto mixed = image("MIXED003", 20);
    EXPECT_EQ(send(kOffsets, mixed, 0, 16).count, 1);
    EXPECT_TRUE(send(kWhole, mixed, 16, 4).ok);
    EXPECT_EQ(revision(), "MIXED003");
    auto exact = image("EXACT004", 32);
    EXPECT_EQ(send(kOffsets, exact, 0, 16).count, 1);
    EXPECT_EQ(send(kOffsets, exact, 16, 16).count, 2);
    EXPECT_TRUE(send(kWhole, exact, 32, 0).ok);
    EXPECT_EQ(revision(), "EXACT004");
    // 07h ending an incomplete download is refused.
    auto cut = image("CUTOFF05", 40);
    EXPECT_EQ(send(kOffsets, cut, 0, 16).count, 1);
    EXPECT_FALSE(send(kWhole, cut, 16, 4).ok);
    EXPECT_EQ(revision(), "EXACT004");
}

TEST_F(MicrocodeFixture, ForeignOrDamagedImagesAreRefused)
{
    auto good = image("NEWREV02", 8);
    std::vector<uint8_t> foreign(8 * 512, 0x11);
    auto damaged = good;
    damaged[7 * 512 + 3] ^= 1;
    auto reordered = good;  // blocks swapped: same bytes, wrong order
    std::swap_ranges(reordered.begin() + 512, reordered.begin() + 1024, reordered.begin() + 1024);
    for (auto *img : {&foreign, &damaged, &reordered}) {
        EXPECT_FALSE(send(kWhole, *img, 0, 8).ok);
        EXPECT_TRUE(send(kOffsets, *img, 0, 4).ok == (img != &foreign));
        EXPECT_FALSE(send(kOffsets, *img, 4, 4).ok);
    }
    for (uint8_t sub : {0x00, 0x01, 0x05, 0x10}) EXPECT_FALSE(send(sub, good, 0, 8).ok) << int(sub);
    EXPECT_EQ(revision(), "OLDREV01");
}

}  // namespace
}  // namespace drivesim::test
