// TCG security against drives answering from a script (the scripted door): the exact request
// blocks, and answers a careless or hostile drive may give (long lists, descriptors past the
// data, the encodings the TCG Core allows, failures in every place of a session).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "scripted_door_wipexa.h"
#include "tcg_security.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The device type passed to every call under test.
constexpr VTRL_DEVICE_TYPE kOurs = VTRL_DEVICE_TYPE_M300;
constexpr char kDevice[] = "/dev/sda";
// The PSID is 32 characters, the length the request test expects at bytes 91-122.
constexpr char kPsid[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// The TPer session number that the scripted SyncSession answers carry ({0x82, 0x10, 0x01} is a
// two-byte short atom for 0x1001). The library must send it back in every later packet of that
// session.
constexpr uint32_t kTsn = 0x1001;

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// 0xA8 begins an 8-byte byte-sequence atom, so each constant is a token header followed by an
// 8-byte UID.
const Bytes kSmUid = {0xA8, 0, 0, 0, 0, 0, 0, 0, 0xFF};
const Bytes kSyncSessionUid = {0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x03};
// The end-of-data token, then the status list: start list, status, two zero bytes, end list.
Bytes statusList(uint8_t status) { return {0xF9, 0xF0, status, 0x00, 0x00, 0xF1}; }
// A SyncSession answer: call token, Session Manager UID, SyncSession UID, a parameter list holding
// numbers, then the status. With {0x01, 0x82, 0x10, 0x01} the host session is 1 and the TPer
// session is 0x1001.
Bytes syncSession(const Bytes &numbers, uint8_t status = 0)
{
    return cat({{0xF8}, kSmUid, kSyncSessionUid, {0xF0}, numbers, {0xF1}, statusList(status)});
}
// A Get result: a list holding a list with one named value, column = value.
Bytes getResult(uint8_t column, const Bytes &value, uint8_t status = 0)
{
    return cat({{0xF0, 0xF0, 0xF2, column}, value, {0xF3, 0xF1, 0xF1}, statusList(status)});
}
// An empty result list followed by a status, the shape of a Revert answer.
Bytes emptyResult(uint8_t status) { return cat({{0xF0, 0xF1}, statusList(status)}); }

// Stores v big-endian in b[at..at+3]; get32 reads it back the same way.
void put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t get32(const Bytes &b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A ComPacket on ComID 7FFEh as the Core lays it out; subPacketLength overrides the length.
Bytes reply(uint32_t tsn, const Bytes &payload, int64_t subPacketLength = -1)
{
    // The block is 512 zero bytes. The ComPacket header sits at 0-19, the Packet header at 20-43,
    // the SubPacket header at 44-55, and the payload at 56.
    Bytes b(512, 0);
    // The Packet length covers the 12-byte SubPacket header plus the payload, rounded up to four.
    // For the one-byte end-of-session payload, (12 + 1 + 3) & ~3 = 16, and the ComPacket length is
    // 24 + 16 = 40.
    const uint32_t packet = (12 + payload.size() + 3) & ~3u;
    b[4] = 0x7F, b[5] = 0xFE;
    put32(b, 16, 24 + packet);
    put32(b, 20, tsn);
    // HSN is 1 whenever a TSN is given. Session-opening answers use TSN 0 and HSN 0.
    put32(b, 24, tsn ? 1 : 0);
    put32(b, 40, packet);
    // A negative subPacketLength keeps the true payload length. Tests pass zero or an oversized
    // value to describe a SubPacket that disagrees with its payload.
    put32(b, 52, subPacketLength < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(subPacketLength));
    // At most 456 payload bytes fit between byte 56 and the block's end.
    std::copy(payload.begin(), payload.end(), b.begin() + 56);
    return b;
}
const Bytes kEndOfSession = reply(kTsn, {0xFA});
// A stack-reset answer: ComID at 0-1, request code at 4-7, length at 10-11, result at 12-15. The
// reset member's default (code 2, length 4, result 0) is the answer the stack-reset test counts as
// done.
Bytes resetAnswer(uint32_t code, uint16_t length, uint32_t result)
{
    Bytes b(512, 0);
    b[0] = 0x7F, b[1] = 0xFE;
    put32(b, 4, code);
    b[10] = static_cast<uint8_t>(length >> 8), b[11] = static_cast<uint8_t>(length);
    put32(b, 12, result);
    return b;
}

// A drive answering TRUSTED RECEIVE from a script: protocol 1 on the session ComID takes the
// next answer queued (an empty ComPacket when none is left), other receives a fixed block.
struct ScriptedDrive {
    // Consumed front first by protocol-1 receives on any ComID other than 0x0001.
    std::deque<Bytes> answers;
    // level0 and protocols stay empty until a test sets them, and then go out as 512 zero bytes
    // after the resize below.
    Bytes level0, protocols, reset = resetAnswer(2, 4, 0);
    struct Block {
        bool send;
        uint8_t protocol;
        uint16_t comId;
        Bytes data;
    };
    // Every command in arrival order, sends and receives alike. Receives store no data.
    std::vector<Block> blocks;

    testsupport::Answer operator()(const testsupport::Sent &s)
    {
        const uint8_t protocol = s.cdb[4];
        // The ComID's high byte comes from cdb[12] and its low byte from cdb[10].
        const uint16_t comId = static_cast<uint16_t>(s.cdb[12] << 8 | s.cdb[10]);
        testsupport::Answer a;
        // Opcode 0x5E marks a send. It is recorded with its data and answered with an empty
        // Answer.
        if (s.cdb[14] == 0x5E) {
            blocks.push_back({true, protocol, comId, s.dataOut});
            return a;
        }
        blocks.push_back({false, protocol, comId, {}});
        if (protocol == 0)
            a.dataIn = protocols;
        else if (protocol == 2)
            a.dataIn = reset;
        else if (comId == 0x0001)
            a.dataIn = level0;
        else if (!answers.empty()) {
            a.dataIn = answers.front();
            answers.pop_front();
        } else {
            // Once the queue is used up, receives get an empty ComPacket with TSN 0 and SubPacket
            // length 0. The unconfirmed end-of-session tests rely on this.
            a.dataIn = reply(0, {}, 0);
        }
        // resize pads short answers and cuts long ones, so each receive returns exactly one
        // 512-byte block.
        a.dataIn.resize(512, 0);
        return a;
    }
    // The protocol-1 blocks sent on the session ComID, and the protocol-2 sends.
    std::vector<Bytes> sessionSends() const
    {
        // Filters on direction and protocol only. The ComID is not checked.
        std::vector<Bytes> out;
        for (const Block &b : blocks)
            if (b.send && b.protocol == 1) out.push_back(b.data);
        return out;
    }
    size_t stackResets() const
    {
        size_t n = 0;
        // Each protocol-2 send counts as one stack-reset request.
        for (const Block &b : blocks) n += b.send && b.protocol == 2;
        return n;
    }
};

class HostileTper : public ::testing::Test {
protected:
    testsupport::ScriptedDoor door;

    void SetUp() override
    {
        door.bindWipexa(false);
        // Until script binds a drive, every command gets an empty Answer.
        door.answerAll(testsupport::Answer{});
        handle = testsupport::scriptedHandle();
        // The ATA pass-through path gives the CDB layout that ScriptedDrive decodes.
        handle.trustedPath = VTRL_TRUSTED_PATH_ATA_PASS_THROUGH;
    }
    void TearDown() override { VtrlHostBind("", nullptr); }
    void script(ScriptedDrive &drive)
    {
        // The lambda holds drive by reference, so the drive must outlive the calls that follow.
        // Each test declares it in the same scope as those calls.
        door.answerAll([&drive](const testsupport::Sent &s) { return drive(s); });
    }
    DEVHANDLE_LINUX handle;
};

// ---- protocol list and Level 0 discovery ----

TEST_F(HostileTper, ProtocolListIsCutToWhatTheBlockAndTheCallerHold)
{
    // Counts chosen around the limit and the block's size: 504 is every byte after the 8-byte
    // header, and 65535 is the largest value the two-byte field holds.
    for (uint32_t listed : {0u, 3u, 16u, 17u, 504u, 65535u}) {
        SCOPED_TRACE(listed);
        ScriptedDrive drive;
        drive.protocols.assign(512, 0);
        drive.protocols[6] = static_cast<uint8_t>(listed >> 8), drive.protocols[7] = static_cast<uint8_t>(listed);
        // Byte 7 + n holds n, so a correctly kept prefix reads 1, 2, 3 and so on.
        for (size_t i = 8; i < 512; ++i) drive.protocols[i] = static_cast<uint8_t>(i - 7);
        script(drive);
        u8 list[TCG_MAX_SUPPORTED_PROTOCOLS + 4];
        // The four spare bytes, filled with 0xCC, reveal any write past the kept entries.
        memset(list, 0xCC, sizeof list);
        // count starts at 0xFFFF, so a call that leaves it unset fails the check.
        u16 count = 0xFFFF;
        ASSERT_EQ(securityGetSupportedProtocols(kOurs, kDevice, &handle, &count, list), VTRL_STATUS_SUCCESS);
        // The expected count is listed capped at the limit. 3 keeps 3, 0 keeps none, and 65535
        // keeps TCG_MAX_SUPPORTED_PROTOCOLS.
        const u16 kept = static_cast<u16>(std::min<uint32_t>(listed, TCG_MAX_SUPPORTED_PROTOCOLS));
        EXPECT_EQ(count, kept);
        for (u16 i = 0; i < kept; ++i) EXPECT_EQ(list[i], i + 1);
        for (size_t i = kept; i < sizeof list; ++i) EXPECT_EQ(list[i], 0xCC) << i;
        // TRUSTED RECEIVE, protocol 0, one block, ComID 0.
        const auto &cdb = door.record.back().cdb;
        EXPECT_EQ(cdb[14], 0x5C);
        EXPECT_EQ(cdb[4], 0x00);
        // cdb[6] asks for one block.
        EXPECT_EQ(cdb[6], 0x01);
        EXPECT_EQ(cdb[10] | cdb[12], 0x00);
        door.record.clear();
    }
}

// A Level 0 block: the header's length field, then descriptors (code, data length, data byte).
Bytes level0(uint32_t parameterLength, std::initializer_list<std::pair<uint16_t, uint8_t>> features,
             uint8_t firstDataByte = 0)
{
    Bytes b(48, 0);
    for (const auto &[code, length] : features) {
        // A descriptor header: big-endian feature code, the byte 0x10, then the data length.
        b.insert(b.end(), {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0x10, length});
        Bytes data(length, 0);
        // firstDataByte goes to every descriptor that has data, not only Locking.
        if (length) data[0] = firstDataByte;
        b.insert(b.end(), data.begin(), data.end());
    }
    b.resize(std::max<size_t>(b.size(), 512), 0);
    // Padding to 512 and then cutting to 512 means descriptors beyond byte 512 lose their tail.
    b.resize(512);
    // The parameter length counts the bytes after its own field, so the data ends at byte 4 +
    // parameterLength.
    put32(b, 0, parameterLength);
    return b;
}

TEST_F(HostileTper, Level0WalkTrustsOnlyDescriptorsInsideTheData)
{
    const uint32_t whole = 0xFFFFFFFF;
    // With a parameter length of 44 + 16 + 20 = 80, the data ends at byte 84. The TPer descriptor
    // fills 48-63 and Opal V2 fills 64-83, ending exactly there. With 79 it overruns by one byte,
    // and with 60 it starts outside.
    const struct {
        const char *name;
        Bytes data;
        VTRL_STATUS opal;
    } cases[] = {
        {"TPer, Locking, Geometry, then Opal V2", level0(128, {{1, 12}, {2, 12}, {3, 28}, {0x203, 16}}),
         VTRL_STATUS_SUCCESS},
        {"odd lengths before Opal V2", level0(whole, {{1, 0}, {2, 255}, {3, 1}, {0x203, 16}}), VTRL_STATUS_SUCCESS},
        {"no Opal V2", level0(whole, {{1, 12}, {2, 12}, {0x100, 16}}), VTRL_STATUS_FAILURE},
        // 48 + 259 = 307; an Opal V2 descriptor of 4 + 255 bytes there ends past the block.
        {"Opal V2 reaching past the block", level0(whole, {{1, 255}, {0x203, 255}}), VTRL_STATUS_FAILURE},
        {"Opal V2 after a descriptor past the block", level0(whole, {{1, 255}, {2, 255}, {0x203, 16}}),
         VTRL_STATUS_FAILURE},
        // The data ends 4 bytes after the length field's end: descriptors after it do not count.
        {"Opal V2 beyond the parameter length", level0(44 + 16, {{1, 12}, {0x203, 16}}), VTRL_STATUS_FAILURE},
        {"Opal V2 reaching past the parameter length", level0(44 + 16 + 19, {{1, 12}, {0x203, 16}}),
         VTRL_STATUS_FAILURE},
        {"Opal V2 ending exactly at the parameter length", level0(44 + 16 + 20, {{1, 12}, {0x203, 16}}),
         VTRL_STATUS_SUCCESS},
        {"header only", level0(44, {{0x203, 16}}), VTRL_STATUS_FAILURE},
        {"nothing at all", Bytes(512, 0), VTRL_STATUS_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive drive;
        drive.level0 = c.data;
        script(drive);
        tcgLevel0DiscoverResponse response = {};
        // Only an Opal V2 descriptor (0x203) lying inside both the block and the parameter length
        // yields SUCCESS. Discovery must be a receive on protocol 1, ComID 0x0001.
        EXPECT_EQ(tcgLevel0Discovery(kOurs, kDevice, &handle, 512, &response), c.opal);
        const auto &cdb = door.record.back().cdb;
        EXPECT_EQ(cdb[4], 0x01);
        EXPECT_EQ(cdb[10], 0x01);
        EXPECT_EQ(cdb[12], 0x00);
    }
}

TEST_F(HostileTper, LockedIsBitTwoOfTheLockingFeaturesFirstByte)
{
    // The Locking descriptor (code 2) gives its first data byte. 0x04 sets only bit 2, and 0xFB
    // sets every other bit. In "Locking past the data" the data ends at byte 68, so Locking's
    // header at 64-67 is inside but its data at 68-79 is not.
    const struct {
        const char *name;
        Bytes data;
        VTRL_STATUS status;
        VTRL_BOOL locked;
    } cases[] = {
        {"locked only", level0(0xFFFF, {{1, 12}, {2, 12}}, 0x04), VTRL_STATUS_SUCCESS, VTRL_TRUE},
        {"every bit but locked", level0(0xFFFF, {{2, 12}}, 0xFB), VTRL_STATUS_SUCCESS, VTRL_FALSE},
        {"every bit", level0(0xFFFF, {{2, 12}}, 0xFF), VTRL_STATUS_SUCCESS, VTRL_TRUE},
        {"Locking without data", level0(0xFFFF, {{2, 0}, {3, 12}}, 0x04), VTRL_STATUS_FAILURE, VTRL_FALSE},
        {"no Locking", level0(0xFFFF, {{1, 12}, {0x203, 16}}, 0x04), VTRL_STATUS_FAILURE, VTRL_FALSE},
        {"Locking past the data", level0(44 + 16 + 4, {{1, 12}, {2, 12}}, 0x04), VTRL_STATUS_FAILURE, VTRL_FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive drive;
        drive.level0 = c.data;
        script(drive);
        tcgLevel0DiscoverResponse response = {};
        // locked starts at the opposite of the expected value, so the test shows the call wrote
        // it. Every failure case expects VTRL_FALSE.
        VTRL_BOOL locked = c.locked == VTRL_TRUE ? VTRL_FALSE : VTRL_TRUE;
        EXPECT_EQ(isDriveLocked(kOurs, kDevice, &handle, 512, &response, &locked), c.status);
        EXPECT_EQ(locked, c.locked);
    }
}

// ---- the stack reset ----

TEST_F(HostileTper, StackResetCountsOnlyAnAnswerThatReportsIt)
{
    const struct {
        const char *name;
        Bytes answer;
        VTRL_STATUS status;
    } cases[] = {
        {"done", resetAnswer(2, 4, 0), VTRL_STATUS_SUCCESS},
        {"failed", resetAnswer(2, 4, 1), VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED},
        {"no answer (all zero)", Bytes(512, 0), VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED},
        {"answer without its result", resetAnswer(2, 0, 0), VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED},
        {"answer to another request", resetAnswer(1, 4, 0), VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive drive;
        drive.reset = c.answer;
        script(drive);
        EXPECT_EQ(tcgStackReset(kOurs, kDevice, &handle, TCG_SESSION_COMID), c.status);
        // Exactly one send and one receive, with no retry.
        ASSERT_EQ(drive.blocks.size(), 2u);
        Bytes request(512, 0);
        // The request is ComID 7FFE in bytes 0-1 and request code 2 in byte 7, the low byte of the
        // big-endian code at 4-7. Every other byte is zero.
        request[0] = 0x7F, request[1] = 0xFE, request[7] = 0x02;
        EXPECT_EQ(drive.blocks[0].data, request);
        EXPECT_EQ(drive.blocks[0].comId, 0x7FFE);
        EXPECT_EQ(drive.blocks[1].protocol, 2);
    }
    // Without an answer the activation check goes no further.
    ScriptedDrive silent;
    silent.reset = Bytes(512, 0);
    script(silent);
    EXPECT_EQ(checkOpalActivation(kOurs, kDevice, &handle), VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED);
    // A failed reset means nothing is sent on protocol 1.
    EXPECT_TRUE(silent.sessionSends().empty());
}

// ---- sessions ----

// The request blocks: ComPacket, Packet and SubPacket lengths, session numbers and payloads.
TEST_F(HostileTper, RequestsAreTheFixedImagesWithTheSessionNumberSentBack)
{
    ScriptedDrive drive;
    // Two sessions. The activation check opens HSN 1 / TSN 0x1001, reads columns 6 and 5 and ends
    // the session. The PSID revert opens TSN 0x1002, gets an empty Revert result and ends.
    drive.answers = {reply(0, syncSession({0x01, 0x82, 0x10, 0x01})), reply(kTsn, getResult(0x06, {0x09})),
                     reply(kTsn, getResult(0x05, {0x01})), kEndOfSession, reply(0, syncSession({0x01, 0x82, 0x10, 0x02})),
                     reply(0x1002, emptyResult(0)), reply(0x1002, {0xFA})};
    script(drive);
    ASSERT_EQ(checkOpalActivation(kOurs, kDevice, &handle), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(psidRevertOpt(kOurs, kDevice, &handle, kPsid), VTRL_STATUS_SUCCESS);
    const std::vector<Bytes> sends = drive.sessionSends();
    ASSERT_EQ(sends.size(), 7u);
    const struct {
        uint32_t comPacket, packet, subPacket, tsn, hsn;
        Bytes payloadStart;
    } expected[] = {
        {88, 64, 50, 0, 0, {0xF8, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xA8, 0, 0, 0, 0, 0, 0, 0xFF, 0x02, 0xF0, 0x01}},
        {76, 52, 37, kTsn, 1, {0xF8, 0xA8, 0, 0, 2, 5, 0, 0, 0, 2, 0xA8, 0, 0, 0, 6, 0, 0, 0, 0x16, 0xF0, 0xF0, 0xF2, 3, 6}},
        {76, 52, 37, kTsn, 1, {0xF8, 0xA8, 0, 0, 0, 9, 0, 1, 0xFF, 1, 0xA8, 0, 0, 0, 6, 0, 0, 0, 0x16, 0xF0, 0xF0, 0xF2, 3, 5}},
        {40, 16, 1, kTsn, 1, {0xFA}},
        {124, 100, 87, 0, 0, {0xF8}},
        {64, 40, 27, 0x1002, 1, {0xF8, 0xA8, 0, 0, 2, 5, 0, 0, 0, 1, 0xA8, 0, 0, 0, 6, 0, 0, 2, 2, 0xF0, 0xF1}},
        {40, 16, 1, 0x1002, 1, {0xFA}},
    };
    for (size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes &b = sends[i];
        EXPECT_EQ(b[4] << 8 | b[5], 0x7FFE);
        EXPECT_EQ(get32(b, 16), expected[i].comPacket);
        // Opening sends carry TSN 0 and HSN 0; later sends carry the session numbers the drive
        // gave.
        EXPECT_EQ(get32(b, 20), expected[i].tsn);
        EXPECT_EQ(get32(b, 24), expected[i].hsn);
        EXPECT_EQ(get32(b, 40), expected[i].packet);
        EXPECT_EQ(get32(b, 52), expected[i].subPacket);
        EXPECT_EQ(Bytes(b.begin() + 56, b.begin() + 56 + expected[i].payloadStart.size()), expected[i].payloadStart);
        // Every byte from the payload's end to the block's end must be zero.
        EXPECT_TRUE(std::all_of(b.begin() + 56 + expected[i].subPacket, b.end(), [](uint8_t v) { return v == 0; }));
    }
    // The PSID travels as typed at bytes 91-122, with the PSID authority after it.
    EXPECT_EQ(std::string(sends[4].begin() + 91, sends[4].begin() + 123), kPsid);
    // F2 starts a name and 00 is the tiny-atom name 0. D0 20 is a medium-atom header for a 32-byte
    // byte sequence.
    EXPECT_EQ(Bytes(sends[4].begin() + 87, sends[4].begin() + 91), (Bytes{0xF2, 0x00, 0xD0, 0x20}));
    // F3 ends the name, and F2 03 starts name 3, which holds the authority's byte-sequence UID. F3
    // F1 close that name and the parameter list.
    EXPECT_EQ(Bytes(sends[4].begin() + 123, sends[4].begin() + 137),
              (Bytes{0xF3, 0xF2, 0x03, 0xA8, 0, 0, 0, 9, 0, 1, 0xFF, 1, 0xF3, 0xF1}));
}

TEST_F(HostileTper, ARefusedSessionIsReadAsTheCoreLaysItOut)
{
    // A refusal with an empty parameter list: the status sits three bytes earlier than in a
    // successful SyncSession, and the byte where that one keeps it is padding (zero).
    // NOT_AUTHORIZED is the drive's word that the PSID is not its own; other refusals are not.
    // NO_SESSIONS_AVAILABLE may come from our own request sent twice: the ComID is reset.
    const struct {
        uint8_t methodStatus;
        VTRL_STATUS status;
        size_t resets;
    } cases[] = {{0x01, VTRL_STATUS_PSID_NOT_ACCEPTED, 0}, {0x07, VTRL_STATUS_TCG_SESSION_OPEN_FAILED, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.methodStatus);
        ScriptedDrive drive;
        drive.answers = {reply(0, syncSession({}, c.methodStatus))};
        script(drive);
        EXPECT_EQ(psidRevertOpt(kOurs, kDevice, &handle, kPsid), c.status);
        EXPECT_EQ(drive.sessionSends().size(), 1u);  // no Revert, no end of a session never opened
        EXPECT_EQ(drive.stackResets(), c.resets);
    }
}

TEST_F(HostileTper, AnAnswerThatIsNoSessionOfOursIsResetAway)
{
    // 457 is one byte more than the 456 that fit after byte 56. In the last case, 0xA8 promises 8
    // bytes, but only 5 follow inside the 6-byte SubPacket.
    const struct {
        const char *name;
        Bytes answer;
    } cases[] = {
        {"another host session number", reply(0, syncSession({0x02, 0x82, 0x10, 0x01}))},
        {"no session numbers", reply(0, syncSession({}))},
        {"empty", reply(0, {}, 0)},
        {"a sub-packet claiming more than the block", reply(0, syncSession({0x01, 0x82, 0x10, 0x01}), 457)},
        {"reserved token", reply(0, cat({{0xF8, 0xE4}, syncSession({0x01, 0x02})}))},
        {"atom running past the sub-packet", reply(0, {0xF8, 0xA8, 0, 0, 0, 0}, 6)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive drive;
        drive.answers = {c.answer};
        script(drive);
        EXPECT_EQ(psidRevertOpt(kOurs, kDevice, &handle, kPsid), VTRL_STATUS_TCG_SESSION_OPEN_FAILED);
        EXPECT_EQ(drive.sessionSends().size(), 1u);
        // Each rejected answer leads to one stack reset and no send beyond the opening one.
        EXPECT_EQ(drive.stackResets(), 1u);
    }
}

TEST_F(HostileTper, GetAnswersInEveryEncodingAndEveryFailure)
{
    const Bytes opened = reply(0, syncSession({0x01, 0x82, 0x10, 0x01}));
    const Bytes enabled = reply(kTsn, getResult(0x05, {0x01}));
    // C0 02 is a medium atom of length 2 holding 0x0009. 0xFF empty atoms are skipped. 0xA1 is a
    // one-byte byte sequence, not an integer, so even its 9 fails.
    const struct {
        const char *name;
        Bytes lifeCycle;
        VTRL_STATUS status;
    } cases[] = {
        {"tiny atom", reply(kTsn, getResult(0x06, {0x09})), VTRL_STATUS_SUCCESS},
        {"short atom", reply(kTsn, getResult(0x06, {0x81, 0x09})), VTRL_STATUS_SUCCESS},
        {"medium atom", reply(kTsn, getResult(0x06, {0xC0, 0x02, 0x00, 0x09})), VTRL_STATUS_SUCCESS},
        {"empty atoms between", reply(kTsn, cat({{0xFF, 0xF0, 0xF0, 0xF2, 0xFF, 0x06, 0x09, 0xF3, 0xF1, 0xF1}, statusList(0)})),
         VTRL_STATUS_SUCCESS},
        {"Manufactured-Inactive", reply(kTsn, getResult(0x06, {0x08})), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
        {"another column", reply(kTsn, getResult(0x07, {0x09})), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
        {"a byte sequence", reply(kTsn, getResult(0x06, {0xA1, 0x09})), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
        {"method failed", reply(kTsn, getResult(0x06, {0x09}, 0x01)), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
        {"no status", reply(kTsn, {0xF0, 0xF0, 0xF2, 0x06, 0x09, 0xF3, 0xF1, 0xF1}), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
        {"empty", reply(kTsn, {}, 0), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
        {"reserved token", reply(kTsn, cat({{0xF0, 0xF0, 0xF2, 0x06, 0xE5, 0xF3, 0xF1, 0xF1}, statusList(0)})),
         VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive drive;
        drive.answers = {opened, c.lifeCycle, enabled, kEndOfSession};
        script(drive);
        EXPECT_EQ(checkOpalActivation(kOurs, kDevice, &handle), c.status);
        // The session is ended whatever the Get answered.
        const std::vector<Bytes> sends = drive.sessionSends();
        ASSERT_FALSE(sends.empty());
        EXPECT_EQ(sends.back()[56], 0xFA);
        // The last send must be the end-of-session token, at payload start, on TSN 0x1001.
        EXPECT_EQ(get32(sends.back(), 20), kTsn);
    }

    // PSID Enabled: the value 1 under column 5, nothing else.
    for (const Bytes &value : {Bytes{0x00}, Bytes{0x02}}) {
        ScriptedDrive drive;
        drive.answers = {opened, reply(kTsn, getResult(0x06, {0x09})), reply(kTsn, getResult(0x05, value)),
                         kEndOfSession};
        script(drive);
        EXPECT_EQ(checkOpalActivation(kOurs, kDevice, &handle), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED);
        EXPECT_EQ(drive.sessionSends().back()[56], 0xFA);
    }
}

TEST_F(HostileTper, AnEndOfSessionTheDriveDoesNotConfirmIsFollowedByAStackReset)
{
    ScriptedDrive drive;
    // No end-of-session answer is queued, so the end's receive gets ScriptedDrive's empty
    // ComPacket.
    drive.answers = {reply(0, syncSession({0x01, 0x82, 0x10, 0x01})), reply(kTsn, getResult(0x06, {0x09})),
                     reply(kTsn, getResult(0x05, {0x01}))};
    script(drive);
    EXPECT_EQ(checkOpalActivation(kOurs, kDevice, &handle), VTRL_STATUS_TCG_SESSION_CLOSE_FAILED);
    EXPECT_EQ(drive.stackResets(), 2u);  // the one that starts the check, and the one that ends the session
}

TEST_F(HostileTper, RevertAnswers)
{
    const Bytes opened = reply(0, syncSession({0x01, 0x82, 0x10, 0x01}));
    const struct {
        const char *name;
        Bytes answer;
        VTRL_STATUS status;
        size_t resets;
    } cases[] = {
        // The TPer ends the session after a Revert; the unanswered end changes nothing.
        {"done", reply(kTsn, emptyResult(0)), VTRL_STATUS_SUCCESS, 0},
        {"not authorized", reply(kTsn, emptyResult(0x01)), VTRL_STATUS_FAILURE, 1},
        {"empty", reply(kTsn, {}, 0), VTRL_STATUS_FAILURE, 1},
        {"no status", reply(kTsn, {0xF0, 0xF1}), VTRL_STATUS_FAILURE, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDrive drive;
        drive.answers = {opened, c.answer};
        script(drive);
        EXPECT_EQ(psidRevertOpt(kOurs, kDevice, &handle, kPsid), c.status);
        const std::vector<Bytes> sends = drive.sessionSends();
        ASSERT_EQ(sends.size(), 3u);
        EXPECT_EQ(sends[2][56], 0xFA);
        // The end's receive also gets an empty ComPacket here. After a successful Revert that
        // brings no reset, while each failure adds one.
        EXPECT_EQ(drive.stackResets(), c.resets);
    }
}

}  // namespace
