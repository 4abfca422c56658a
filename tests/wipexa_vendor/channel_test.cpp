// The vendor command channel against a scripted kernel: the command sector byte for byte, the
// sector commands of each diagnostic command, the data phase's chunks and tail, the status
// sector checks, and the refusals that must leave LBA 256 alone.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "scripted_door_wipexa.h"
#include "sctp.h"
#include "sctp_diag.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expected in bytes 0 to 31 of every command sector; the first test compares it byte for byte.
const Bytes kSignature = {0x2e, 0x2c, 0x50, 0xa6, 0xc8, 0xe6, 0x3d, 0x52, 0xa4, 0x2d, 0x3f, 0x04, 0xa5, 0xa4, 0x7a, 0x2f,
                          0x7f, 0x6d, 0x7e, 0x23, 0xd8, 0xd5, 0xc9, 0x79, 0x5a, 0x1f, 0x9c, 0x43, 0xd7, 0xd9, 0xa9, 0xd7};
// Fills bytes 32 to 63 of both the command sector and the status sector built below; the status
// test expects it copied into the frame's AppSignature even when the status is a failure.
const Bytes kDiagnosticApp = {0xc9, 0x4e, 0x27, 0xb1, 0xa0, 0x5d, 0x83, 0xf6, 0xe2, 0xb1, 0x7c,
                              0x49, 0xd8, 0xa0, 0x6f, 0x35, 0xb7, 0xe1, 0xc2, 0x4a, 0x9f, 0x0d,
                              0x6e, 0x83, 0xa5, 0xb2, 0xc7, 0x1f, 0x04, 0xe9, 0xd6, 0xa3};

// Builds the 512-byte sector that a read returns once the scripted data runs out. It puts 0x2A at
// 64, which the frame returns as Tag[0], and the marker at 72 only when asked. The status goes at
// 76 and 0x5C at 77, so status 1 reads back as SCTPCommandStatus 0x5C01.
Bytes statusSector(bool marker, uint8_t status)
{
    Bytes s(512, 0);
    std::copy(kDiagnosticApp.begin(), kDiagnosticApp.end(), s.begin() + 32);
    s[64] = 0x2A;
    if (marker) memcpy(&s[72], "STAT", 4);
    s[76] = status;
    s[77] = 0x5C;
    return s;
}

// One sector command as the drive saw it.
struct Io {
    uint8_t opcode;
    // The sector count, taken from cdb[6].
    unsigned sectors;
    // The 28-bit LBA, rebuilt from the low, mid and high bytes and the device nibble of the CDB.
    uint64_t lba;
    // The data length the door recorded, which is whole sectors in every expectation here.
    unsigned bytes;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of Io.
    bool operator==(const Io &) const = default;
};

// Reads the 16-byte pass-through CDB: the opcode is at byte 14 and the count at byte 6. The LBA is
// bytes 8, 10 and 12 plus the low nibble of byte 13, and the mask drops the 0x40 LBA bit. With
// byte 10 at 1 and the others at 0, the LBA is 256.
Io ioOf(const testsupport::Sent &s)
{
    const auto &c = s.cdb;
    return Io{c[14], c[6], static_cast<uint64_t>(c[8] | c[10] << 8 | c[12] << 16 | (c[13] & 0x0F) << 24),
              s.length};
}

// These are the well-known ATA WRITE DMA and READ DMA opcodes; answer() and the expected Io lists
// tell writes from reads by them.
constexpr uint8_t kWrite = 0xCA, kRead = 0xC8;

class Channel : public ::testing::Test {
protected:
    // The scripted kernel: it keeps every sent command in record and answers each with the
    // function given to answerAll.
    testsupport::ScriptedDoor door;

    // A default Answer serves whatever the claim sends; only after the claim does answer() below
    // serve every command.
    void SetUp() override
    {
        door.bindWipexa(false);
        door.answerAll(testsupport::Answer{});
        handle = testsupport::scriptedHandle(1 << 20);
        // Each test starts with h claimed, because an unclaimed or released handle is refused
        // before anything is sent.
        ASSERT_EQ(sctpClaimChannel(h, "M_K"), VTRL_STATUS_SUCCESS);
        door.answerAll([this](const testsupport::Sent &s) { return answer(s); });
    }
    // Unbinds the host layer with an empty name and null.
    void TearDown() override { VtrlHostBind("", nullptr); }

    // Writes succeed (their CK_COND registers say so); reads take the scripted data, then the
    // status sector.
    testsupport::Answer answer(const testsupport::Sent &s)
    {
        // With CK_COND, even a good write comes back as CHECK CONDITION with the ATA registers in
        // descriptor sense; 0x00, 0x50, 0x40 are the values the channel must take as success.
        if (s.cdb[14] == kWrite) return testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x00, 0x50, 0x40);
        testsupport::Answer a;
        // Writes never reach here, so only reads are counted, and only while failing is armed,
        // since && short-circuits. The read with zero-based index k fails when k >= failReadsFrom,
        // and so does every later read.
        if (failReadsFrom >= 0 && readsSeen++ >= failReadsFrom)
            return testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x04, 0x51, 0x40);
        // The queue hands out one entry per read command, whatever its length. When the queue is
        // empty, every read gets the status sector, so data reads in tests that clear reads
        // receive it too.
        if (!reads.empty()) {
            a.dataIn = reads.front();
            reads.pop_front();
        } else {
            a.dataIn = status;
        }
        return a;
    }

    // The decoded commands in the order the door saw them.
    std::vector<Io> ios() const
    {
        std::vector<Io> out;
        for (const auto &s : door.record) out.push_back(ioOf(s));
        return out;
    }
    // Tests clear record before each call, so index 0 is the command sector written first.
    Bytes commandSector() const { return door.record.at(0).dataOut; }
    // The 16-byte command block that the channel places at bytes 80 to 95.
    Bytes commandBlock() const
    {
        Bytes sector = commandSector();
        return Bytes(sector.begin() + 80, sector.begin() + 96);
    }

    DEVHANDLE_LINUX handle = {};
    // Points at the fixture's own handle, so tests that change handle.maxTransferLen change the
    // claimed handle.
    void *h = &handle;
    s8 name[16] = "/dev/sda";
    std::deque<Bytes> reads;
    Bytes status = statusSector(true, 0);
    // -1 leaves every read succeeding.
    int failReadsFrom = -1;
    int readsSeen = 0;
    // 70000 bytes covers the largest successful read, 61441 bytes.
    Bytes buffer = Bytes(70000, 0);
};

TEST_F(Channel, CommandSectorCarriesSignatureApplicationDirectionLengthAndBlock)
{
    reads = {Bytes(512, 0x11)};
    // Port 258 (0x0102) with a 512-byte data-in phase: one command sector, one data sector, one
    // status sector.
    ASSERT_EQ(diagReadPort(name, h, 258, buffer.data(), 512), VTRL_STATUS_SUCCESS);
    const Bytes sector = commandSector();
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 32), kSignature);
    EXPECT_EQ(Bytes(sector.begin() + 32, sector.begin() + 64), kDiagnosticApp);
    EXPECT_EQ(Bytes(sector.begin() + 64, sector.begin() + 74), Bytes(10, 0)) << "tag and offsets are not carried";
    EXPECT_EQ(sector[74], SCTP_READ);
    EXPECT_EQ(sector[75], 0);
    // The data length in little-endian order: 512 is 0x00000200.
    EXPECT_EQ(Bytes(sector.begin() + 76, sector.begin() + 80), (Bytes{0x00, 0x02, 0x00, 0x00}));
    // Opcode 0x8D; the port's low byte comes first at 4 to 5, and the length 0x0200 follows at 8
    // to 9.
    EXPECT_EQ(commandBlock(), (Bytes{0x8D, 0, 0, 0, 0x02, 0x01, 0, 0, 0x00, 0x02, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(sector.begin() + 96, sector.end()), Bytes(416, 0));

    // Command sector, data, status: DMA at LBA 256 (LBA bit set), nothing anywhere else.
    const auto &cdb = door.record.at(0).cdb;
    // 0x85 is the ATA PASS-THROUGH (16) opcode.
    EXPECT_EQ(cdb[0], 0x85);
    // The protocol field sits in bits 1 to 4 of byte 1, and 6 there means DMA.
    EXPECT_EQ(cdb[1], 6 << 1) << "DMA, 28-bit";
    EXPECT_EQ(cdb[13], 0x40);
    EXPECT_EQ(ios(), (std::vector<Io>{{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 512), Bytes(512, 0x11));
}

// The case table gives the bytes of each block, low byte first. For example, the DLE address
// 0x20001000 is stored as 00 10 00 20 and its 1536 bytes as 00 06, followed by one three-sector
// write. Cases with SCTP_NONE expect no data command, only the command sector and the status read.
TEST_F(Channel, EveryDiagnosticCommandSendsItsBlockDirectionAndLength)
{
    u8 bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    const struct {
        const char *name;
        std::function<VTRL_STATUS()> call;
        Bytes block;
        uint8_t frame;
        u32 length;
        std::vector<Io> io;
    } cases[] = {
        {"firmware parameter", [&] { return diagGetFirmwareParameter(name, h, READ_FOLD_COUNTERS, buffer.data(), 512); }, {0x65, 0, 7}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"firmware parameters", [&] { return diagGetFirmwareParameters(name, h, buffer.data(), 1024, 3); }, {0x65, 0, 3}, SCTP_READ, 1024, {{kWrite, 1, 256, 512}, {kRead, 2, 256, 1024}, {kRead, 1, 256, 512}}},
        {"hot counts",
         [&] { return diagGetHotCounts(name, h, GET_HOT_COUNT_FOR_A_SPECIFIC_LG, 2, 3, 4, 5, 6, buffer.data(), 512); },
         {0x61, 10, 2, 0, 3, 4, 0, 0, 0, 0, 5, 6},
         SCTP_READ,
         512,
         {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"identify", [&] { return diagGetIdentifyDevice(name, h, buffer.data(), 512); }, {0xEC, 0, 1}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"jump", [&] { return diagJumpCommand(name, h); }, {0x90, 0, 0}, SCTP_NONE, 0, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"jump to idle", [&] { return diagJumpIdleCommand(name, h); }, {0x90, 0, 1}, SCTP_NONE, 0, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"DLE download", [&] { return diagDownloadAndExecuteDLE(name, h, 5, 0x20001000, buffer.data(), 1536); }, {0x8C, 0, 5, 0, 0x00, 0x10, 0x00, 0x20, 0x00, 0x06, 0x00, 0x00}, SCTP_WRITE, 1536, {{kWrite, 1, 256, 512}, {kWrite, 3, 256, 1536}, {kRead, 1, 256, 512}}},
        {"secure end of DLE", [&] { return diagSecureEndDLE(name, h); }, {0x93, 0, 1}, SCTP_NONE, 0, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"file system write", [&] { return diagWriteFileSystem(name, h, 0, 0x1234, 2, buffer.data(), 1024); }, {0x8B, 0, 0, 0, 0x34, 0x12, 0, 0, 2, 0, 0, 0}, SCTP_WRITE, 1024, {{kWrite, 1, 256, 512}, {kWrite, 2, 256, 1024}, {kRead, 1, 256, 512}}},
        {"file system read", [&] { return diagReadFileSystem(name, h, 0, 7, 1, buffer.data(), 512); }, {0x8A, 0, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"format", [&] { return diagFormatDevice(name, h, 2, buffer.data(), 512); }, {0x8F, 0, 2}, SCTP_WRITE, 512, {{kWrite, 1, 256, 512}, {kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"format status", [&] { return diagGetFormatStatus(name, h, 1, buffer.data(), 512); }, {0x70, 0, 1}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"geometry", [&] { return diagGetGeometryInfo(name, h, 3, buffer.data(), 512); }, {0xB8, 3}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"flash id", [&] { return diagReadFlashId(name, h, 2, buffer.data(), 512, 9); }, {0xF8, 2, 0, 0, 0, 0, 0, 9}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"flash commands, last byte first", [&] { return diagSendFlashCommands(name, h, 3, 7, bytes); }, {0xF8, 0, 0, 0, 0, 0, 0, 3, 7, 7, 6, 5, 4, 3, 2, 1}, SCTP_NONE, 0, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"flash address", [&] { return diagSendFlashAddress(name, h, 1, 5, bytes); }, {0xF8, 0, 2, 0, 0, 0, 0, 1, 5, 7, 6, 5, 4, 3, 2, 1}, SCTP_NONE, 0, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"flash data", [&] { return diagSendFlashData(name, h, 1, 2, bytes); }, {0xF8, 0, 4, 0, 0, 0, 0, 1, 2, 7, 6, 5, 4, 3, 2, 1}, SCTP_NONE, 0, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"bytes from the flash", [&] { return diagReadBytesFromFlash(name, h, 4, 16, buffer.data(), 512); }, {0xF8, 0, 0x10, 0, 0, 0, 0, 4, 16}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"port", [&] { return diagReadPort(name, h, 258, buffer.data(), 512); }, {0x8D, 0, 0, 0, 0x02, 0x01, 0, 0, 0x00, 0x02, 0, 0}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
        {"back-end error logs", [&] { return diagGetBEerrLogs(name, h, 2, buffer.data(), 512); }, {0x64, 0, 2}, SCTP_READ, 512, {{kWrite, 1, 256, 512}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing record keeps the command sector at index 0, and clearing reads lets every read,
        // data or status, get a good status sector.
        door.record.clear();
        reads.clear();
        EXPECT_EQ(c.call(), VTRL_STATUS_SUCCESS);
        Bytes block = c.block;
        // Pads the expected block with zeros, because the channel always sends 16 bytes.
        block.resize(16, 0);
        EXPECT_EQ(commandBlock(), block);
        EXPECT_EQ(commandSector()[74], c.frame);
        u32 length;
        // Copies the length in host order, which matches the little-endian bytes checked in the
        // first test.
        memcpy(&length, &commandSector()[76], 4);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(ios(), c.io);
    }
}

TEST_F(Channel, DataMovesInWholeSectorsAndKeepsItsTail)
{
    // 61441 bytes: 120 sectors, then one sector of which one byte is the caller's.
    Bytes first(61440);
    // i * 13 + 1, cut to a byte, makes neighbouring bytes differ, so a shifted or misplaced copy
    // would show.
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 13 + 1);
    Bytes last(512, 0);
    last[0] = 0xA7;
    last[1] = 0xB8;  // beyond the caller's length: must not land in the buffer
    reads = {first, last};
    // 16 bytes of 0xEE past the caller's length catch any write beyond it.
    Bytes out(61441 + 16, 0xEE);
    ASSERT_EQ(diagReadPort(name, h, 0, out.data(), 61441), VTRL_STATUS_SUCCESS);
    // 61441 bytes take 120 whole sectors in one command and a separate one-sector command for the
    // last byte; the fourth command reads status.
    EXPECT_EQ(ios(), (std::vector<Io>{{kWrite, 1, 256, 512}, {kRead, 120, 256, 61440}, {kRead, 1, 256, 512}, {kRead, 1, 256, 512}}));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()));
    EXPECT_EQ(out[61440], 0xA7);
    EXPECT_EQ(Bytes(out.begin() + 61441, out.end()), Bytes(16, 0xEE));

    // 1000 bytes out: one command of two sectors, the tail padded with zeros.
    door.record.clear();
    Bytes dle(1000);
    for (size_t i = 0; i < dle.size(); ++i) dle[i] = static_cast<uint8_t>(i + 3);
    // 1000 bytes round up to two sectors, so the write carries 1024 bytes, of which the last 24
    // are zero.
    ASSERT_EQ(diagDownloadAndExecuteDLE(name, h, 0, 0, dle.data(), 1000), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(ios().at(1), (Io{kWrite, 2, 256, 1024}));
    Bytes sent = door.record.at(1).dataOut;
    EXPECT_TRUE(std::equal(dle.begin(), dle.end(), sent.begin()));
    EXPECT_EQ(Bytes(sent.begin() + 1000, sent.end()), Bytes(24, 0));
}

TEST_F(Channel, ChunksFollowASmallerAdapterLimit)
{
    // With a 32768-byte limit, each chunk holds at most 64 sectors.
    handle.maxTransferLen = 32768;  // max_hw_sectors_kb 64
    // 61441 bytes round up to 121 sectors: 64 sectors (32768 bytes), then 57 sectors (29184
    // bytes); the last one-sector read is the status.
    ASSERT_EQ(diagReadPort(name, h, 0, buffer.data(), 61441), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(ios(), (std::vector<Io>{{kWrite, 1, 256, 512}, {kRead, 64, 256, 32768}, {kRead, 57, 256, 29184}, {kRead, 1, 256, 512}}));
    door.record.clear();
    // A zero limit is refused before the command sector is written.
    handle.maxTransferLen = 0;  // unknown: no data command can be sent, so none is begun
    EXPECT_EQ(diagReadPort(name, h, 0, buffer.data(), 512), VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT);
    EXPECT_TRUE(door.record.empty());
}

TEST_F(Channel, StatusSectorDecidesTheOutcome)
{
    const struct {
        bool marker;
        uint8_t status;
        VTRL_STATUS result;
    } cases[] = {
        {true, 0, VTRL_STATUS_SUCCESS},
        {true, 1, VTRL_STATUS_SCTP_ERROR_IN_STATUS},
        {false, 0, VTRL_STATUS_SCTP_STAT_SIGNATURE_MISSING},
        {false, 1, VTRL_STATUS_SCTP_ERROR_IN_STATUS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.marker << " " << int(c.status));
        status = statusSector(c.marker, c.status);
        SCTP_STATUS_FRAME frame;
        // Filling the frame with 0xEE proves the checked fields were written, not left over.
        memset(&frame, 0xEE, sizeof frame);
        EXPECT_EQ(sctpReceiveStatus(name, h, &frame), c.result);
        // Copied also on failure.
        EXPECT_EQ(Bytes(frame.AppSignature, frame.AppSignature + 32), kDiagnosticApp);
        EXPECT_EQ(frame.Tag[0], 0x2A);
        // Bytes 76 and 77 read as one little-endian word, with 0x5C in the high byte.
        EXPECT_EQ(frame.SCTPCommandStatus, static_cast<u32>(c.status | 0x5C << 8));
    }
    // A status read that fails reads as a sector without the marker.
    failReadsFrom = 0;
    SCTP_STATUS_FRAME frame = {};
    EXPECT_EQ(sctpReceiveStatus(name, h, &frame), VTRL_STATUS_SCTP_STAT_SIGNATURE_MISSING);
}

TEST_F(Channel, AFailedChunkEndsTheCommandBeforeItsStatus)
{
    // Reads are counted from zero, and the command sector is a write that is not counted. Index 0
    // is therefore the first data chunk and index 1 the second.
    failReadsFrom = 1;  // the second data chunk
    // 122881 bytes: the first 61440-byte chunk succeeds, the second fails, and no status read
    // follows.
    VTRL_STATUS result = diagReadPort(name, h, 0, buffer.data(), 61441 + 61440);
    EXPECT_GT(result, 0) << "the ATA failure as sense status";
    EXPECT_EQ(ios().size(), 3u) << "command sector, two chunks, no status read";
}

TEST_F(Channel, RefusalsSendNothing)
{
    SCTP_COMMAND_FRAME frame;
    memset(&frame, 0, sizeof frame);
    // A 16-byte block fits: it starts at byte 80, and a 512-byte sector leaves 432 bytes.
    frame.AppSpecificDataLength = 16;
    SCTP_STATUS_FRAME st = {};
    const struct {
        const char *name;
        std::function<VTRL_STATUS()> call;
        VTRL_STATUS result;
    } cases[] = {
        {"a direction outside the three", [&] { return sctpExecuteCommand(name, h, frame, nullptr, 0, &st, 3); },
         VTRL_STATUS_INVALID_PARAMETER},
        {"application data beyond the sector",
         [&] {
             SCTP_COMMAND_FRAME big = frame;
             // 433 is one byte more than the 432 that fit after byte 80.
             big.AppSpecificDataLength = 433;
             return sctpExecuteCommand(name, h, big, nullptr, 0, &st, SCTP_NONE);
         },
         VTRL_STATUS_INVALID_PARAMETER},
        {"application data beyond the sector, command sector alone",
         [&] {
             SCTP_COMMAND_FRAME big = frame;
             // The largest u32 must be refused without the offset arithmetic wrapping.
             big.AppSpecificDataLength = 0xFFFFFFFF;
             return sctpInitiateCommand(name, h, big);
         },
         VTRL_STATUS_INVALID_PARAMETER},
        {"a data phase the frame does not announce",
         [&] { return sctpExecuteCommand(name, h, frame, buffer.data(), 512, &st, SCTP_READ); },
         VTRL_STATUS_INVALID_PARAMETER},
        {"data without a buffer",
         [&] {
             SCTP_COMMAND_FRAME withData = frame;
             withData.TransferLengthInBytes = 512;
             return sctpExecuteCommand(name, h, withData, nullptr, 512, &st, SCTP_WRITE);
         },
         VTRL_STATUS_INVALID_PARAMETER},
        {"no status frame", [&] { return sctpExecuteCommand(name, h, frame, nullptr, 0, nullptr, SCTP_NONE); },
         VTRL_STATUS_INVALID_PARAMETER},
        {"more flash bytes than the block carries",
         [&] {
             // The flash blocks carry their bytes at 9 to 15, which is room for seven, so a count
             // of eight is refused.
             u8 seven[7] = {};
             return diagSendFlashCommands(name, h, 0, 8, seven);
         },
         VTRL_STATUS_INVALID_PARAMETER},
        {"file information buffer too small for its sector count",
         [&] { return diagReadFileSystems(name, h, buffer.data(), 3, 1, buffer.data(), 512); },
         VTRL_STATUS_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
    }
    // No case reached the door, not even with the command sector.
    EXPECT_TRUE(door.record.empty());
}

TEST_F(Channel, OnlyAClaimedAtaHandleOpensTheChannel)
{
    // A second handle that was never claimed, so every channel call on it is refused.
    DEVHANDLE_LINUX other = testsupport::scriptedHandle(1 << 20);
    SCTP_STATUS_FRAME st = {};
    EXPECT_EQ(sctpChannelClaimed(&other), VTRL_FALSE);
    EXPECT_EQ(diagJumpCommand(name, &other), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(sctpReceiveStatus(name, &other, &st), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(sctpSendData(name, &other, buffer.data(), 512), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(diagReadFileSystems(name, &other, buffer.data(), 512, 1, buffer.data(), 512),
              VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);

    // Both an empty tag and a 16-character tag are refused, while the three-character tag in SetUp
    // is accepted.
    EXPECT_EQ(sctpClaimChannel(&other, ""), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sctpClaimChannel(&other, "A_TAG_OF_16_CHRS"), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(sctpClaimChannel(nullptr, "M_K"), VTRL_STATUS_INVALID_PARAMETER);
    DEVHANDLE_LINUX sas = testsupport::scriptedHandle(1 << 20);
    // A SAS handle cannot even be claimed.
    sas.devInterface = VTRL_DEVICE_INTERFACE_SAS;
    EXPECT_EQ(sctpClaimChannel(&sas, "M_K"), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(diagJumpCommand(name, &sas), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);

    // Released, the claimed handle is closed again.
    EXPECT_EQ(sctpReleaseChannel(h), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(diagJumpCommand(name, h), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_TRUE(door.record.empty());
}

TEST_F(Channel, FileSystemReadTrustsNoSectorCountBeyondTheBuffer)
{
    // Builds an information sector that holds the file's sector count in its first four bytes, in
    // host order.
    auto info = [](uint32_t sectors) {
        Bytes b(512, 0);
        memcpy(b.data(), &sectors, 4);
        return b;
    };
    Bytes file(3 * 512, 0x3C);
    const struct {
        const char *name;
        uint32_t sectors;
        u32 bufferLength;
        VTRL_STATUS result;
        size_t commands;
    } cases[] = {
        {"the file fits", 3, 3 * 512, VTRL_STATUS_SUCCESS, 6},
        {"one byte short", 3, 3 * 512 - 1, VTRL_STATUS_INVALID_PARAMETER, 3},
        {"a count whose byte size overflows 32 bits", 0x800001, 0xFFFFFFFF, VTRL_STATUS_INVALID_PARAMETER, 3},
        {"an empty file", 0, 0, VTRL_STATUS_SUCCESS, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        door.record.clear();
        // The queue serves the information sector, the information command's status, then the
        // file, which is read as one three-sector command. Six commands in all: three per command,
        // and five for an empty file, which has no data read.
        reads = {info(c.sectors), statusSector(true, 0)};
        if (c.sectors) reads.push_back(file);
        // The 0xEE fill shows that a refused read leaves the caller's buffer untouched.
        Bytes out(3 * 512, 0xEE);
        EXPECT_EQ(diagReadFileSystems(name, h, buffer.data(), 512, 9, out.data(), c.bufferLength), c.result);
        EXPECT_EQ(door.record.size(), c.commands);
        if (c.result == VTRL_STATUS_SUCCESS && c.sectors) {
            EXPECT_EQ(out, file);
            // The file read's command sector asks for file 9 and three sectors, the count taken
            // from the information sector.
            Bytes block(door.record.at(3).dataOut.begin() + 80, door.record.at(3).dataOut.begin() + 96);
            EXPECT_EQ(block, (Bytes{0x8A, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
        } else if (c.result != VTRL_STATUS_SUCCESS) {
            EXPECT_EQ(out, Bytes(3 * 512, 0xEE));
        }
    }

    // The information command fails: nothing more is sent, the file buffer stays as it was.
    door.record.clear();
    reads.clear();
    // Status 4 fails the information command itself.
    status = statusSector(true, 4);
    Bytes out(512, 0xEE);
    EXPECT_EQ(diagReadFileSystems(name, h, buffer.data(), 512, 9, out.data(), 512), VTRL_STATUS_SCTP_ERROR_IN_STATUS);
    // Only the information command's write, its data read and its status read were sent.
    EXPECT_EQ(door.record.size(), 3u);
    EXPECT_EQ(out, Bytes(512, 0xEE));
}

}  // namespace
