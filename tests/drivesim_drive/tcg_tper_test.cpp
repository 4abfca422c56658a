// The Opal TPer behind TRUSTED SEND/RECEIVE, held to the TCG Core and Opal SSC layouts byte for
// byte, and the SAT layer's translation of SECURITY PROTOCOL IN/OUT under libata's conditions.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "drive_test_support.h"

namespace drivesim::test {
namespace {

// Drives the simulated TPer through TRUSTED SEND and RECEIVE carried in ATA PASS-THROUGH (16), and
// through SECURITY PROTOCOL IN/OUT as the SAT layer translates them. cat, uid, call and the method
// builders produce TCG Core token streams. comPacket wraps a stream in a one-block ComPacket, and
// exchange sends it on ComID 7FFEh and returns the reply's SubPacket payload. TperFixture applies
// profile keys before the lazily built drive exists, and it reads the persisted state.txt to check
// session, lifecycle and revert records. The session tests rely on the TPer numbering sessions
// from 0x1001 and holding one session at a time.
constexpr uint16_t kComId = 0x7FFE;
const std::vector<uint8_t> kSmUid = {0, 0, 0, 0, 0, 0, 0, 0xFF};
const std::vector<uint8_t> kStartSessionUid = {0, 0, 0, 0, 0, 0, 0xFF, 0x02};
const std::vector<uint8_t> kSyncSessionUid = {0, 0, 0, 0, 0, 0, 0xFF, 0x03};
const std::vector<uint8_t> kAdminSp = {0, 0, 2, 5, 0, 0, 0, 1};
const std::vector<uint8_t> kLockingSp = {0, 0, 2, 5, 0, 0, 0, 2};
const std::vector<uint8_t> kPsidAuth = {0, 0, 0, 9, 0, 1, 0xFF, 1};
const std::vector<uint8_t> kGetUid = {0, 0, 0, 6, 0, 0, 0, 0x16};
const std::vector<uint8_t> kRevertUid = {0, 0, 0, 6, 0, 0, 2, 2};
const std::string kPsid = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

using Bytes = std::vector<uint8_t>;

// Concatenates the parts in order; an empty list gives an empty vector.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Prefixes an 8-byte UID with A8h, the Core's short-atom header for an 8-byte byte string.
Bytes uid(const Bytes &u) { return cat({{0xA8}, u}); }
// A method call is the Call token F8h, then the invoking UID, then the method UID.
Bytes call(const Bytes &object, const Bytes &method) { return cat({{0xF8}, uid(object), uid(method)}); }
// EndOfData, followed by the status list [0 0 0].
const Bytes kEndCall = {0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1};

Bytes startSession(bool psid, const std::string &pin = kPsid)
{
    // The arguments are HostSessionID 1, the Admin SP and Write set to 1, followed by the optional
    // named arguments.
    Bytes p = cat({call(kSmUid, kStartSessionUid), {0xF0, 0x01}, uid(kAdminSp), {0x01}});
    if (psid) {
        // Named argument 0 carries the PIN as a medium atom, with the length byte after D0h, so
        // the PIN must be at most 255 bytes.
        p.insert(p.end(), {0xF2, 0x00, 0xD0, uint8_t(pin.size())});
        p.insert(p.end(), pin.begin(), pin.end());
        // Named argument 3 names the PSID authority as the host signing authority.
        p = cat({p, {0xF3, 0xF2, 0x03}, uid(kPsidAuth), {0xF3}});
    }
    return cat({p, {0xF1}, kEndCall});
}
Bytes getColumn(const Bytes &row, uint8_t column)
{
    // Named values 3 and 4 (start column and end column) are both set to column, so exactly one
    // cell comes back.
    return cat({call(row, kGetUid), {0xF0, 0xF0, 0xF2, 0x03, column, 0xF3, 0xF2, 0x04, column, 0xF3, 0xF1, 0xF1}, kEndCall});
}
Bytes revertAdminSp() { return cat({call(kAdminSp, kRevertUid), {0xF0, 0xF1}, kEndCall}); }

// A ComPacket in one 512-byte block, headers as the Core lays them out.
Bytes comPacket(uint32_t tsn, uint32_t hsn, const Bytes &payload, uint16_t comId = kComId)
{
    Bytes b(512, 0);
    // The SubPacket's 12-byte header plus the payload, rounded up to a multiple of 4. A 31-byte
    // payload gives 44, and the ComPacket length is then 68.
    const uint32_t packet = (12 + payload.size() + 3) & ~3u;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    b[4] = uint8_t(comId >> 8), b[5] = uint8_t(comId);
    // The ComPacket length counts the 24-byte Packet header plus the Packet. The payload starts at
    // byte 56, so it must fit in the 456 bytes left in the block.
    put32(16, 24 + packet);
    put32(20, tsn);
    put32(24, hsn);
    put32(40, packet);
    put32(52, uint32_t(payload.size()));
    std::copy(payload.begin(), payload.end(), b.begin() + 56);
    return b;
}

// Reads four bytes as a big-endian 32-bit value.
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct TperFixture : ::testing::Test {
    FixedClock clock;
    StateDir dir;
    DriveProfile profile;
    std::unique_ptr<Device> dev;

    // Fixed sense in the SAT layout, so the tests read the key at byte 2, the ASC at byte 12 and
    // the field pointer's low byte at byte 17.
    TperFixture() { profile.senseForm = SenseForm::FixedSat; }
    void keys(std::initializer_list<std::pair<const char *, const char *>> settings)
    {
        for (const auto &[k, v] : settings) {
            std::string error;
            // A rejected key or value fails the test with setProfileKey's message. Keys take
            // effect only if set before drive() first builds the device.
            ASSERT_TRUE(setProfileKey(profile, k, v, error)) << error;
        }
    }
    Device &drive()
    {
        if (!dev)
            dev = makeAtaDrive(profile, dir.path, clock);
        return *dev;
    }
    // TRUSTED RECEIVE / SEND of one block by PIO, as ATA PASS-THROUGH (16) carries them.
    ScsiResponse receive(uint8_t protocol, uint16_t sp, Bytes &block)
    {
        block.assign(512, 0);
        // The protocol goes in the feature field and the SP-specific ComID in LBA bits 23:8, with
        // a count of one 512-byte block.
        return run(drive(), ata16(kPioIn, kFlagsIn, 0x5C, protocol, 1, uint64_t(sp) << 8, 0x40), DataDir::FromDevice,
                   block.data(), block.size());
    }
    ScsiResponse send(uint8_t protocol, uint16_t sp, Bytes block)
    {
        // Pads or truncates the block to exactly 512 bytes.
        block.resize(512, 0);
        return run(drive(), ata16(kPioOut, kFlagsOut, 0x5E, protocol, 1, uint64_t(sp) << 8, 0x40), DataDir::ToDevice,
                   block.data(), block.size());
    }
    // One method exchange on the ComID: the reply's payload (empty when none came).
    Bytes exchange(uint32_t tsn, uint32_t hsn, const Bytes &payload)
    {
        EXPECT_EQ(send(1, kComId, comPacket(tsn, hsn, payload)).status, 0);
        Bytes reply;
        EXPECT_EQ(receive(1, kComId, reply).status, 0);
        // The SubPacket length sits at byte 52. It is capped at 456 so the slice never runs past
        // the 512-byte block.
        const uint32_t sub = be32(&reply[52]);
        return Bytes(reply.begin() + 56, reply.begin() + 56 + std::min<uint32_t>(sub, 456));
    }
    uint32_t openSession(bool psid = false)
    {
        Bytes r = exchange(0, 0, startSession(psid));
        // SyncSession [ HSN = 1, TSN as a 2-byte atom for the default 0x1001 ]
        EXPECT_EQ(r, cat({call(kSmUid, kSyncSessionUid), {0xF0, 0x01, 0x82, 0x10, 0x01, 0xF1}, kEndCall}));
        // Returned without reading the reply, so it holds only while the TPer's first session
        // number is 0x1001.
        return 0x1001;
    }
    std::string state(const std::string &key)
    {
        std::ifstream in(dir.path + "/state.txt");
        std::string line;
        while (std::getline(in, line)) {
            // Only a line beginning with key followed by '=' matches, so a longer key sharing the
            // prefix is skipped.
            if (line.rfind(key + "=", 0) != 0)
                continue;
            std::string value;  // values are %XX-escaped
            for (size_t i = key.size() + 1; i < line.size(); ++i) {
                // A % with fewer than two characters after it is copied as is.
                if (line[i] == '%' && i + 2 < line.size()) {
                    value += char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += line[i];
                }
            }
            return value;
        }
        // A missing file or key reads as empty, which the tests take to mean no session.
        return "";
    }
};

TEST_F(TperFixture, ADriveWithoutTheTperReportsNoTrustedComputingAndAbortsTrustedCommands)
{
    uint8_t id[512];
    ASSERT_EQ(run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id, 512).status, 0);
    // Word 48 reads 4000h: bit 14 marks the word valid, and bit 0 (trusted computing) is clear.
    EXPECT_EQ(idWord(id, 48), 0x4000);
    Bytes block;
    // Sense key 0Bh, aborted command.
    EXPECT_EQ(receive(0, 0, block).sense[2] & 0x0F, 0x0B);
}

TEST_F(TperFixture, ProtocolListAndIdentifyWordSayTrustedComputing)
{
    keys({{"opal", "1"}, {"opal_edrive", "1"}});
    uint8_t id[512];
    ASSERT_EQ(run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id, 512).status, 0);
    EXPECT_EQ(idWord(id, 48), 0x4001);
    Bytes block;
    ASSERT_EQ(receive(0, 0x0000, block).status, 0);
    // The protocol 0 list gives length 4 at bytes 6-7, then protocols 00h, 01h, 02h and EEh.
    EXPECT_EQ(hex(block.data(), 12), "00 00 00 00 00 00 00 04 00 01 02 ee");
    ASSERT_EQ(receive(0, 0x0001, block).status, 0);  // no certificate
    EXPECT_EQ(hex(block.data(), 4), "00 00 00 00");
    EXPECT_EQ(receive(0, 0x0002, block).sense[2] & 0x0F, 0x0B);  // no such SP-specific page
    EXPECT_EQ(receive(7, 0x0000, block).sense[2] & 0x0F, 0x0B);  // no such protocol
}

TEST_F(TperFixture, Level0DiscoveryIsLaidOutAsTheCoreAndOpalSay)
{
    const struct {
        const char *activated, *locked;
        uint8_t lockingByte;
    } cases[] = {{"1", "0", 0x0B}, {"1", "1", 0x0F}, {"0", "0", 0x09}, {"0", "1", 0x09}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("activated ") + c.activated + " locked " + c.locked);
        // Each case gets a fresh state directory and a copy of the profile, so no state carries
        // between cases.
        StateDir fresh;
        DriveProfile p = profile;
        std::string error;
        for (auto [k, v] : {std::pair{"opal", "1"}, {"opal_activated", c.activated}, {"opal_locked", c.locked}})
            ASSERT_TRUE(setProfileKey(p, k, v, error));
        auto d = makeAtaDrive(p, fresh.path, clock);
        Bytes b(512);
        // Protocol 1 on ComID 0001h returns Level 0 Discovery.
        ASSERT_EQ(run(*d, ata16(kPioIn, kFlagsIn, 0x5C, 1, 1, 0x0001 << 8, 0x40), DataDir::FromDevice, b.data(), 512)
                      .status,
                  0);
        // Header: length of what follows the length field, version 0.1.
        const uint32_t total = be32(&b[0]) + 4;
        EXPECT_EQ(hex(&b[4], 4), "00 00 00 01");
        // Descriptors from byte 48 in ascending feature order, each inside the data.
        std::vector<std::pair<uint16_t, uint8_t>> seen;
        // Each descriptor has a feature code in bytes 0-1 and, in byte 3, its length after the
        // 4-byte header, so the next one starts 4 + length further on.
        for (uint32_t at = 48; at < total; at += 4 + b[at + 3]) {
            ASSERT_LE(at + 4 + b[at + 3], total);
            seen.emplace_back(uint16_t(b[at] << 8 | b[at + 1]), b[at + 3]);
            if (seen.back().first == 0x0002) {
                EXPECT_EQ(b[at + 4], c.lockingByte);
            }
            if (seen.back().first == 0x0203) {
                EXPECT_EQ(hex(&b[at + 4], 4), "7f fe 00 01");  // base ComID, one ComID
            }
        }
        EXPECT_EQ(seen, (std::vector<std::pair<uint16_t, uint8_t>>{
                            {0x0001, 12}, {0x0002, 12}, {0x0003, 28}, {0x0202, 12}, {0x0203, 16}}));
        // The 48-byte header plus descriptors of 16, 16, 32, 16 and 20 bytes gives 148.
        EXPECT_EQ(total, 48u + 16 + 16 + 32 + 16 + 20);
    }
}

TEST_F(TperFixture, OneSessionAtATimeUntilItEndsOrTheStackIsReset)
{
    keys({{"opal", "1"}});
    const uint32_t tsn = openSession();
    // A second StartSession: NO_SESSIONS_AVAILABLE, answered with an empty SyncSession.
    EXPECT_EQ(exchange(0, 0, startSession(false)),
              cat({call(kSmUid, kSyncSessionUid), {0xF0, 0xF1, 0xF9, 0xF0, 0x07, 0x00, 0x00, 0xF1}}));
    // A packet for another session is discarded: an empty ComPacket comes back.
    EXPECT_TRUE(exchange(tsn + 1, 1, {0xFA}).empty());
    // The record begins with the session number 4097 (0x1001) and the host session number 1.
    EXPECT_EQ(state("tcg_session"), "4097 1 0 1");
    // The end of session is answered with the TPer's own, in the session's packet.
    EXPECT_EQ(send(1, kComId, comPacket(tsn, 1, {0xFA})).status, 0);
    Bytes reply;
    ASSERT_EQ(receive(1, kComId, reply).status, 0);
    // The reply's Packet carries the session's TSN and HSN, and a one-byte SubPacket holding the
    // EndOfSession token FAh.
    EXPECT_EQ(be32(&reply[20]), tsn);
    EXPECT_EQ(be32(&reply[24]), 1u);
    EXPECT_EQ(be32(&reply[52]), 1u);
    EXPECT_EQ(reply[56], 0xFA);
    EXPECT_EQ(state("tcg_session"), "");

    // The next session gets the next number; a stack reset ends it.
    EXPECT_EQ(exchange(0, 0, startSession(false))[23], 0x02);
    Bytes reset(512, 0);
    // STACK_RESET on protocol 2 puts the ComID in bytes 0-1 and request code 2 in bytes 4-7.
    reset[0] = 0x7F, reset[1] = 0xFE, reset[7] = 0x02;
    ASSERT_EQ(send(2, kComId, reset).status, 0);
    ASSERT_EQ(receive(2, kComId, reply).status, 0);
    // The answer echoes the ComID and request code, gives length 4 in bytes 8-11 and then a zero
    // status word.
    EXPECT_EQ(hex(reply.data(), 16), "7f fe 00 00 00 00 00 02 00 00 00 04 00 00 00 00");
    EXPECT_EQ(state("tcg_session"), "");
    // Nothing pending any more: request code and length 0.
    ASSERT_EQ(receive(2, kComId, reply).status, 0);
    EXPECT_EQ(hex(reply.data(), 16), "7f fe 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

    // A power cycle ends a session too.
    EXPECT_EQ(exchange(0, 0, startSession(false)).size(), 31u);
    EXPECT_NE(state("tcg_session"), "");
    drive().powerCycle();
    EXPECT_EQ(state("tcg_session"), "");
}

TEST_F(TperFixture, OtherComIdsAreAbortedAndMalformedPacketsDiscarded)
{
    keys({{"opal", "1"}});
    Bytes reply;
    // ComID 1000h is not the TPer's, so both directions abort.
    EXPECT_EQ(receive(1, 0x1000, reply).sense[2] & 0x0F, 0x0B);
    EXPECT_EQ(send(1, 0x1000, comPacket(0, 0, startSession(false), 0x1000)).sense[2] & 0x0F, 0x0B);
    // A ComPacket naming another ComID, one whose lengths reach past the block, and bytes that
    // are no tokens: no session, no answer.
    Bytes longer = comPacket(0, 0, startSession(false));
    // Setting byte 16 to 0x10 pushes the ComPacket length past 0x10000000, far beyond the block.
    longer[16] = 0x10;
    Bytes junk = comPacket(0, 0, {0xF8, 0xE5, 0x00});
    for (const Bytes &packet : {comPacket(0, 0, startSession(false), 0x1000), longer, junk}) {
        ASSERT_EQ(send(1, kComId, packet).status, 0);
        ASSERT_EQ(receive(1, kComId, reply).status, 0);
        // A zero ComPacket length at bytes 16-19 means nothing was answered.
        EXPECT_EQ(be32(&reply[16]), 0u);
    }
    EXPECT_EQ(state("tcg_session"), "");
}

TEST_F(TperFixture, GetReadsTheLifeCycleAndThePsidAuthority)
{
    keys({{"opal", "1"}, {"opal_activated", "0"}});
    const uint32_t tsn = openSession();
    // Column 6 of the Locking SP row reads 8 while the SP is not activated. It is the same value
    // the revert test expects in tcg_lifecycle afterwards.
    EXPECT_EQ(exchange(tsn, 1, getColumn(kLockingSp, 6)),
              cat({{0xF0, 0xF0, 0xF2, 0x06, 0x08, 0xF3, 0xF1, 0xF1}, kEndCall}));
    // Column 5 of the PSID authority row reads 1.
    EXPECT_EQ(exchange(tsn, 1, getColumn(kPsidAuth, 5)),
              cat({{0xF0, 0xF0, 0xF2, 0x05, 0x01, 0xF3, 0xF1, 0xF1}, kEndCall}));
    // A row the TPer does not keep: INVALID_PARAMETER with an empty result.
    EXPECT_EQ(exchange(tsn, 1, getColumn(kGetUid, 6)), (Bytes{0xF0, 0xF1, 0xF9, 0xF0, 0x0C, 0x00, 0x00, 0xF1}));
}

TEST_F(TperFixture, OnlyThePsidAuthorityRevertsAndTheRevertErasesTheData)
{
    keys({{"opal", "1"}});
    Bytes data(512, 0x5A);
    // WRITE SECTORS EXT puts a block of 5Ah at LBA 77, so the revert's erase can be seen.
    ASSERT_EQ(run(drive(), ata16(kPioOut48, kFlagsOut, 0x34, 0, 1, 77, 0x40), DataDir::ToDevice, data.data(), 512)
                  .status,
              0);
    // An Anybody session may not revert.
    uint32_t tsn = openSession();
    // Status 01h (NOT_AUTHORIZED) with an empty result list.
    EXPECT_EQ(exchange(tsn, 1, revertAdminSp()), (Bytes{0xF0, 0xF1, 0xF9, 0xF0, 0x01, 0x00, 0x00, 0xF1}));
    // Ends the Anybody session so that a new one can start.
    exchange(tsn, 1, {0xFA});
    // A wrong PSID: NOT_AUTHORIZED in an empty SyncSession, and no session.
    EXPECT_EQ(exchange(0, 0, startSession(true, "0123456789ABCDEFGHIJKLMNOPQRSTUW")),
              cat({call(kSmUid, kSyncSessionUid), {0xF0, 0xF1, 0xF9, 0xF0, 0x01, 0x00, 0x00, 0xF1}}));
    EXPECT_EQ(state("tcg_session"), "");
    Bytes back(512);
    ASSERT_EQ(run(drive(), ata16(kPioIn48, kFlagsIn, 0x24, 0, 1, 77, 0x40), DataDir::FromDevice, back.data(), 512)
                  .status,
              0);
    // Neither the refused revert nor the wrong PSID touched the block.
    EXPECT_EQ(back, data);

    // The right PSID reverts; the session ends with the answer.
    tsn = 0x1002;  // the refused session took no number
    EXPECT_EQ(exchange(0, 0, startSession(true))[23], 0x02);
    EXPECT_EQ(exchange(tsn, 1, revertAdminSp()), (Bytes{0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1}));
    EXPECT_EQ(state("tcg_session"), "");
    // The session ended with the revert's answer, so an EndOfSession on it gets no reply.
    EXPECT_TRUE(exchange(tsn, 1, {0xFA}).empty());
    ASSERT_EQ(run(drive(), ata16(kPioIn48, kFlagsIn, 0x24, 0, 1, 77, 0x40), DataDir::FromDevice, back.data(), 512)
                  .status,
              0);
    EXPECT_EQ(back, Bytes(512, 0));
    // The persisted lifecycle is 8, and one revert is counted.
    EXPECT_EQ(state("tcg_lifecycle"), "8");
    EXPECT_EQ(state("tcg_reverts"), "1");
}

// A revert answered as done by a drive that lies changes nothing; a drive that ties ATA security
// to its TPer (opal_revert_clears_ata) loses its ATA user password with the revert, any other
// keeps it.
TEST_F(TperFixture, WhatARevertLeavesOfTheDataAndTheAtaPassword)
{
    const struct {
        const char *key;
        bool reverted, passwordStays;
    } cases[] = {{"erase_lies", false, true}, {"opal_revert_clears_ata", true, false}, {nullptr, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key ? c.key : "plain");
        // Each case drops the device, rebuilds the profile and wipes the directory, so it starts
        // from a blank drive with only its own keys.
        dev.reset();
        profile = DriveProfile();
        profile.senseForm = SenseForm::FixedSat;
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directories(dir.path);
        keys({{"opal", "1"}});
        if (c.key)
            keys({{c.key, "1"}});
        Bytes data(512, 0x5A);
        ASSERT_EQ(run(drive(), ata16(kPioOut48, kFlagsOut, 0x34, 0, 1, 77, 0x40), DataDir::ToDevice, data.data(), 512)
                      .status,
                  0);
        Bytes password(512, 0);
        // In SECURITY SET PASSWORD (F1h), the password starts at byte 2, after the control word.
        password[2] = 'p';
        ASSERT_EQ(run(drive(), ata16(kPioOut, kFlagsOut, 0xF1, 0, 1, 0, 0), DataDir::ToDevice, password.data(), 512)
                      .status,
                  0);
        // This is the first session on the fresh drive, so its TSN is 0x1001, and the revert below
        // goes to it.
        EXPECT_EQ(exchange(0, 0, startSession(true))[23], 0x01);
        EXPECT_EQ(exchange(0x1001, 1, revertAdminSp()), (Bytes{0xF0, 0xF1, 0xF9, 0xF0, 0x00, 0x00, 0x00, 0xF1}));
        Bytes back(512);
        ASSERT_EQ(run(drive(), ata16(kPioIn48, kFlagsIn, 0x24, 0, 1, 77, 0x40), DataDir::FromDevice, back.data(), 512)
                      .status,
                  0);
        EXPECT_EQ(back, c.reverted ? Bytes(512, 0) : data);
        EXPECT_EQ(state("tcg_lifecycle"), c.reverted ? "8" : "9");
        Bytes id(512);
        ASSERT_EQ(run(drive(), ata16(kPioIn, kFlagsIn, 0xEC, 0, 1, 0, 0xA0), DataDir::FromDevice, id.data(), 512).status,
                  0);
        // IDENTIFY byte 256 is the low byte of word 128; bit 1 set means the user password is
        // still in force.
        EXPECT_EQ((id[256] & 0x02) != 0, c.passwordStays);
    }
}

TEST_F(TperFixture, AnAnswerInTheMakingIsAnnouncedUntilItIsReady)
{
    keys({{"opal", "1"}, {"opal_pending_polls", "2"}});
    // Sent once; the answer arrives only on the third RECEIVE.
    ASSERT_EQ(send(1, kComId, comPacket(0, 0, startSession(false))).status, 0);
    Bytes reply;
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_EQ(receive(1, kComId, reply).status, 0);
        EXPECT_EQ(be32(&reply[8]), 1u);   // OutstandingData
        EXPECT_EQ(be32(&reply[16]), 0u);  // no ComPacket yet
    }
    ASSERT_EQ(receive(1, kComId, reply).status, 0);
    EXPECT_EQ(be32(&reply[8]), 0u);
    // A 24-byte Packet header, a 12-byte SubPacket header and the 31-byte SyncSession padded to
    // 32.
    EXPECT_EQ(be32(&reply[16]), 24u + 12 + 32);
    EXPECT_EQ(reply[56], 0xF8);
}

TEST_F(TperFixture, SessionNumbersUseTheShortestAtom)
{
    const struct {
        const char *first;
        Bytes atom;
    } cases[] = {{"5", {0x05}}, {"0x80", {0x81, 0x80}}, {"0x10001", {0x83, 0x01, 0x00, 0x01}}, {"0x10000001", {0x84, 0x10, 0x00, 0x00, 0x01}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        StateDir fresh;
        DriveProfile p = profile;
        std::string error;
        ASSERT_TRUE(setProfileKey(p, "opal", "1", error));
        ASSERT_TRUE(setProfileKey(p, "opal_tsn", c.first, error));
        // Assigned to dev so that exchange talks to this drive, and reset afterwards so the next
        // case builds its own.
        dev = makeAtaDrive(p, fresh.path, clock);
        EXPECT_EQ(exchange(0, 0, startSession(false)),
                  cat({call(kSmUid, kSyncSessionUid), {0xF0, 0x01}, c.atom, {0xF1}, kEndCall}));
        dev.reset();
    }
}

// --- SECURITY PROTOCOL IN/OUT through the SAT layer ----------------------------------------

std::array<uint8_t, 12> securityProtocolIn(uint8_t protocol, uint16_t sp, uint32_t length, uint8_t byte4 = 0)
{
    // Operation A2h, with the protocol in byte 1, SP-specific bytes 2-3, byte 4 as given, and the
    // allocation length big-endian in bytes 6-9.
    return {0xA2, protocol, uint8_t(sp >> 8), uint8_t(sp), byte4, 0,
            uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length), 0, 0};
}

TEST_F(TperFixture, SecurityProtocolIsTranslatedOnlyForADriveLibataFoundTrusted)
{
    // The pass-through TRUSTED RECEIVE is refused with 05h/24h whenever allow_tpm is 0. The SAT
    // translation depends only on a TPer that has the Security page.
    const struct {
        const char *name;
        const char *opal, *securityPage, *allowTpm;
        uint8_t passThroughKey, passThroughAsc;  // 0: answered
        bool translated;
    } cases[] = {
        {"TPer, allow_tpm=1", "1", "1", "1", 0, 0, true},
        {"TPer, allow_tpm=0", "1", "1", "0", 0x05, 0x24, true},
        {"TPer without the Security page, allow_tpm=0", "1", "0", "0", 0x05, 0x24, false},
        {"TPer without the Security page, allow_tpm=1", "1", "0", "1", 0, 0, false},
        {"no TPer", "0", "1", "1", 0x0B, 0x00, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StateDir fresh;
        DriveProfile p = profile;
        std::string error;
        for (auto [k, v] : {std::pair{"opal", c.opal}, {"opal_security_page", c.securityPage}, {"allow_tpm", c.allowTpm}})
            ASSERT_TRUE(setProfileKey(p, k, v, error)) << error;
        auto d = makeAtaDrive(p, fresh.path, clock);
        Bytes block(512);
        ScsiResponse r = run(*d, ata16(kPioIn, kFlagsIn, 0x5C, 0, 1, 0, 0x40), DataDir::FromDevice, block.data(), 512);
        EXPECT_EQ(r.sense[2] & 0x0F, c.passThroughKey);
        EXPECT_EQ(r.sense[12], c.passThroughAsc);
        block.assign(512, 0);
        r = run(*d, securityProtocolIn(0, 0, 512), DataDir::FromDevice, block.data(), 512);
        if (c.translated) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.resid, 0);
            // Bytes 6-7 give a list length of 3, and the protocols follow.
            EXPECT_EQ(hex(&block[6], 5), "00 03 00 01 02");
        } else {
            // Untranslated, the command is refused as an unknown operation code.
            EXPECT_EQ(senseHex(r).substr(0, 8), "70 00 05");
            EXPECT_EQ(r.sense[12], 0x20);  // INVALID COMMAND OPERATION CODE
        }
    }
}

TEST_F(TperFixture, SecurityProtocolLengthsAndRefusalsFollowLibata)
{
    keys({{"opal", "1"}, {"allow_tpm", "0"}});
    Bytes block(512);
    // INC_512 as libata reads it (bits 2:0 of byte 4): a count of blocks; SPC's bit 7 is not it.
    EXPECT_EQ(run(drive(), securityProtocolIn(0, 0, 1, 0x01), DataDir::FromDevice, block.data(), 512).status, 0);
    // Length 1 with INC_512 means one 512-byte block, enough for the whole list, whose length byte
    // reads 3.
    EXPECT_EQ(block[7], 3);
    // Bit 7 alone is not read as INC_512, and the 1-byte request still succeeds.
    EXPECT_EQ(run(drive(), securityProtocolIn(0, 0, 1, 0x80), DataDir::FromDevice, block.data(), 512).status, 0);
    const struct {
        const char *name;
        std::array<uint8_t, 12> cdb;
        uint8_t key, asc, field;
    } cases[] = {
        {"ATA security protocol", securityProtocolIn(0xEF, 0, 512), 0x05, 0x24, 1},
        {"blocks beyond 16 bits", securityProtocolIn(0, 0, 0x10000, 0x01), 0x05, 0x24, 6},
        {"bytes beyond 0x1FFFE00", securityProtocolIn(0, 0, 0x01FFFE01), 0x05, 0x24, 6},
        {"a protocol the TPer lacks", securityProtocolIn(0x06, 0, 512), 0x0B, 0x00, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScsiResponse r = run(drive(), c.cdb, DataDir::FromDevice, block.data(), 512);
        EXPECT_EQ(r.status, 0x02);
        EXPECT_EQ(r.sense[2] & 0x0F, c.key);
        EXPECT_EQ(r.sense[12], c.asc);
        if (c.key == 0x05) {
            // Only sense key 05h refusals carry a field pointer, so only those are checked for it.
            EXPECT_EQ(r.sense[17], c.field);
        }
    }
    // SECURITY PROTOCOL OUT carries a session request; IN fetches its answer.
    Bytes packet = comPacket(0, 0, startSession(false));
    std::array<uint8_t, 12> out = securityProtocolIn(1, kComId, 512);
    // SECURITY PROTOCOL OUT (B5h) shares the IN layout, with the length now counting the data
    // sent.
    out[0] = 0xB5;
    ASSERT_EQ(run(drive(), out, DataDir::ToDevice, packet.data(), 512).status, 0);
    ASSERT_EQ(run(drive(), securityProtocolIn(1, kComId, 512), DataDir::FromDevice, block.data(), 512).status, 0);
    // SubPacket length 31 is the SyncSession answer to the StartSession.
    EXPECT_EQ(be32(&block[52]), 31u);
}

}  // namespace
}  // namespace drivesim::test
