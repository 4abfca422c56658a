// A TCG Opal 2 TPer behind TRUSTED SEND/RECEIVE (5Ch-5Fh), laid out as the TCG Storage Core and
// Opal SSC specifications say: the security protocol list (protocol 0), Level 0 discovery
// (protocol 1, ComID 0001h), ComID management with STACK_RESET (protocol 2), and on its one
// ComID the session manager's StartSession/SyncSession, sessions to the Admin SP as Anybody or
// as the PSID authority, Get of the SP table and the PSID authority, Revert of the Admin SP
// (which erases the stored data and returns the Locking SP to Manufactured-Inactive) and the
// end of session. One session at a time, as many Opal drives offer.
//
// The TPer's state is persistent, as a drive keeps it across the runs of a tool: the life cycle,
// the open session and an answer not yet fetched. A power cycle ends the session and drops
// unfetched answers.
#include "drive/tcg_tper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "drive/erase_features.h"
#include "drive/families.h"
#include "drive/scsi_common.h"

namespace drivesim {

namespace {

constexpr uint8_t kTrustedNonData = 0x5B, kTrustedReceive = 0x5C, kTrustedReceiveDma = 0x5D, kTrustedSend = 0x5E,
                  kTrustedSendDma = 0x5F;
constexpr uint16_t kLevel0ComId = 0x0001;
constexpr uint32_t kStackReset = 2;
constexpr char kDefaultPsid[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

// Method status codes (TCG Core).
constexpr uint8_t kSuccess = 0x00, kNotAuthorized = 0x01, kNoSessionsAvailable = 0x07, kInvalidParameter = 0x0C;
constexpr uint8_t kManufacturedInactive = 8, kManufactured = 9;

namespace tok {
constexpr uint8_t StartList = 0xF0, EndList = 0xF1, StartName = 0xF2, EndName = 0xF3, Call = 0xF8, EndOfData = 0xF9,
                  EndOfSession = 0xFA, Empty = 0xFF;
}

using Uid = std::vector<uint8_t>;
const Uid kSessionManager = {0, 0, 0, 0, 0, 0, 0x00, 0xFF};
const Uid kStartSession = {0, 0, 0, 0, 0, 0, 0xFF, 0x02};
const Uid kSyncSession = {0, 0, 0, 0, 0, 0, 0xFF, 0x03};
const Uid kAdminSp = {0, 0, 0x02, 0x05, 0, 0, 0, 0x01};
const Uid kLockingSp = {0, 0, 0x02, 0x05, 0, 0, 0, 0x02};
const Uid kPsidAuthority = {0, 0, 0, 0x09, 0, 0x01, 0xFF, 0x01};
const Uid kGet = {0, 0, 0, 0x06, 0, 0, 0, 0x16};
const Uid kRevert = {0, 0, 0, 0x06, 0, 0, 0x02, 0x02};

// ---- keys ----

struct KeySpec {
    const char *key;
    bool text;
    uint64_t max;
};
const KeySpec kKeys[] = {
    {"opal", false, 1},
    {"opal_psid", true, 32},
    {"opal_activated", false, 1},
    {"opal_locked", false, 1},
    {"opal_psid_enabled", false, 1},
    {"opal_comid", false, 0xFFFF},
    {"opal_tsn", false, 0xFFFFFFFF},
    {"opal_edrive", false, 1},
    {"opal_pending_polls", false, 1000},
    {"opal_security_page", false, 1},
    {"opal_revert_clears_ata", false, 1},
};

bool hasTper(const AtaDrive &drive) { return eraseFeature(drive.profile(), "opal", "0") == "1"; }
uint64_t keyNumber(const AtaDrive &drive, const char *key, uint64_t fallback)
{
    return eraseFeatureNumber(drive.profile(), key, fallback);
}
uint16_t comId(const AtaDrive &drive) { return uint16_t(keyNumber(drive, "opal_comid", 0x7FFE)); }
uint64_t stateNumber(const AtaDrive &drive, const char *key, uint64_t fallback)
{
    std::string v = drive.state(key);
    return v.empty() ? fallback : std::strtoull(v.c_str(), nullptr, 10);
}

// The first use of the drive's state takes the bench file's settings.
void initialise(AtaDrive &drive)
{
    if (!drive.state("tcg_init").empty())
        return;
    drive.setState("tcg_lifecycle",
                   std::to_string(keyNumber(drive, "opal_activated", 1) ? kManufactured : kManufacturedInactive));
    drive.setState("tcg_locked", std::to_string(keyNumber(drive, "opal_locked", 0)));
    drive.setState("tcg_psid_enabled", std::to_string(keyNumber(drive, "opal_psid_enabled", 1)));
    drive.setState("tcg_next_tsn", std::to_string(keyNumber(drive, "opal_tsn", 0x1001)));
    drive.setState("tcg_init", "1");
}

// ---- tokens ----

struct Tok {
    uint8_t control = 0;  // 0: an atom
    bool bytes = false;
    bool isSigned = false;
    uint64_t value = 0;
    std::vector<uint8_t> data;

    bool isUint() const { return control == 0 && !bytes && !isSigned && data.size() <= 8; }
    bool is(const Uid &u) const { return control == 0 && bytes && data == u; }
};

// Every encoding the Core allows; empty atoms are dropped. false for bytes that are no token.
bool tokenize(const uint8_t *p, size_t n, std::vector<Tok> &out)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        Tok t;
        size_t header = 1, length = 0;
        if (b == tok::Empty) {
            ++i;
            continue;
        }
        if (b < 0x80) {
            t.isSigned = b & 0x40;
            t.value = b & 0x3F;
            out.push_back(t);
            ++i;
            continue;
        }
        if (b < 0xC0) {
            t.bytes = b & 0x20, t.isSigned = b & 0x10, length = b & 0x0F;
        } else if (b < 0xE0) {
            if (i + 2 > n)
                return false;
            t.bytes = b & 0x10, t.isSigned = b & 0x08, length = size_t(b & 0x07) << 8 | p[i + 1], header = 2;
        } else if (b < 0xE4) {
            if (i + 4 > n)
                return false;
            t.bytes = b & 0x02, t.isSigned = b & 0x01, header = 4;
            length = size_t(p[i + 1]) << 16 | size_t(p[i + 2]) << 8 | p[i + 3];
        } else if ((b >= 0xF0 && b <= 0xF3) || (b >= 0xF8 && b <= 0xFC)) {
            t.control = b;
            out.push_back(t);
            ++i;
            continue;
        } else {
            return false;
        }
        if (i + header > n || length > n - i - header)
            return false;
        t.data.assign(p + i + header, p + i + header + length);
        if (!t.bytes)
            for (uint8_t v : t.data)
                t.value = t.value << 8 | v;
        out.push_back(t);
        i += header + length;
    }
    return true;
}

// The shortest encoding of an unsigned integer, as the Core asks of a TPer.
void putUint(std::vector<uint8_t> &out, uint64_t v)
{
    if (v < 0x40) {
        out.push_back(uint8_t(v));
        return;
    }
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    out.push_back(uint8_t(0x80 | n));
    for (int k = n - 1; k >= 0; --k)
        out.push_back(uint8_t(v >> (8 * k)));
}
void putBytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes)
{
    out.push_back(uint8_t(0xA0 | bytes.size()));  // short byte sequences only (up to 15 bytes)
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void putStatus(std::vector<uint8_t> &out, uint8_t status)
{
    out.insert(out.end(), {tok::EndOfData, tok::StartList, status, 0x00, 0x00, tok::EndList});
}

// ---- ComPackets ----

std::vector<uint8_t> comPacket(AtaDrive &drive, uint32_t tsn, uint32_t hsn, const std::vector<uint8_t> &payload)
{
    const size_t padded = (payload.size() + 3) & ~size_t(3);
    std::vector<uint8_t> b(56 + padded, 0);
    putBe(&b[4], comId(drive), 2);
    putBe(&b[16], 24 + 12 + padded, 4);
    putBe(&b[20], tsn, 4);
    putBe(&b[24], hsn, 4);
    putBe(&b[40], 12 + padded, 4);
    putBe(&b[52], payload.size(), 4);
    std::copy(payload.begin(), payload.end(), b.begin() + 56);
    return b;
}

void storeReply(AtaDrive &drive, const std::vector<uint8_t> &packet)
{
    drive.setState("tcg_reply", std::string(packet.begin(), packet.end()));
    drive.setState("tcg_reply_polls", std::to_string(keyNumber(drive, "opal_pending_polls", 0)));
}

struct Session {
    bool open = false;
    uint32_t tsn = 0, hsn = 0;
    bool psid = false, write = false;
};

Session loadSession(const AtaDrive &drive)
{
    Session s;
    std::string v = drive.state("tcg_session");
    unsigned long tsn = 0, hsn = 0;
    int psid = 0, write = 0;
    if (!v.empty() && std::sscanf(v.c_str(), "%lu %lu %d %d", &tsn, &hsn, &psid, &write) == 4) {
        s = {true, uint32_t(tsn), uint32_t(hsn), psid != 0, write != 0};
    }
    return s;
}

void saveSession(AtaDrive &drive, const Session &s)
{
    drive.setState("tcg_session", s.open ? std::to_string(s.tsn) + " " + std::to_string(s.hsn) + " " +
                                               (s.psid ? "1" : "0") + " " + (s.write ? "1" : "0")
                                         : "");
}

void endSession(AtaDrive &drive) { saveSession(drive, Session{}); }

// ---- the session manager ----

std::vector<uint8_t> syncSession(uint8_t status, uint32_t hsn, uint32_t tsn)
{
    std::vector<uint8_t> p = {tok::Call};
    putBytes(p, kSessionManager);
    putBytes(p, kSyncSession);
    p.push_back(tok::StartList);
    if (status == kSuccess) {
        putUint(p, hsn);
        putUint(p, tsn);
    }
    p.push_back(tok::EndList);
    putStatus(p, status);
    return p;
}

// StartSession [ HostSessionID, SPID, Write, HostChallenge = 0, HostSigningAuthority = 3 ].
void startSession(AtaDrive &drive, const std::vector<Tok> &t)
{
    auto fail = [&](uint8_t status) { storeReply(drive, comPacket(drive, 0, 0, syncSession(status, 0, 0))); };
    if (t.size() < 7 || t[3].control != tok::StartList || !t[4].isUint() || t[5].control != 0 || !t[5].bytes ||
        !t[6].isUint() || t[4].value == 0 || t[4].value > 0xFFFFFFFFu)
        return fail(kInvalidParameter);
    const uint32_t hsn = uint32_t(t[4].value);
    const bool write = t[6].value != 0;
    const std::vector<uint8_t> *challenge = nullptr;
    const Tok *authority = nullptr;
    size_t i = 7;
    while (i < t.size() && t[i].control == tok::StartName) {
        if (i + 3 >= t.size() || !t[i + 1].isUint() || t[i + 3].control != tok::EndName)
            return fail(kInvalidParameter);
        if (t[i + 1].value == 0)
            challenge = &t[i + 2].data;
        else if (t[i + 1].value == 3)
            authority = &t[i + 2];
        i += 4;
    }
    if (i >= t.size() || t[i].control != tok::EndList)
        return fail(kInvalidParameter);
    if (!t[5].is(kAdminSp))
        return fail(kInvalidParameter);  // the Locking SP is not offered to sessions here
    bool psid = false;
    if (authority) {
        const std::string expected = eraseFeature(drive.profile(), "opal_psid", kDefaultPsid);
        const bool matches = challenge && std::string(challenge->begin(), challenge->end()) == expected;
        if (!authority->is(kPsidAuthority) || !matches || drive.state("tcg_psid_enabled") != "1")
            return fail(kNotAuthorized);
        psid = true;
    } else if (challenge) {
        return fail(kInvalidParameter);
    }
    if (loadSession(drive).open)
        return fail(kNoSessionsAvailable);
    const uint32_t tsn = uint32_t(stateNumber(drive, "tcg_next_tsn", 0x1001));
    drive.setState("tcg_next_tsn", std::to_string(tsn == 0xFFFFFFFFu ? 1 : tsn + 1));
    saveSession(drive, {true, tsn, hsn, psid, write});
    storeReply(drive, comPacket(drive, 0, 0, syncSession(kSuccess, hsn, tsn)));
}

// ---- methods inside a session ----

// The columns of a row this TPer keeps: (column, encoded value).
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> rowColumns(AtaDrive &drive, const Tok &object, bool &known)
{
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> cols;
    auto add = [&](uint64_t col, auto encode) {
        std::vector<uint8_t> v;
        encode(v);
        cols.emplace_back(col, v);
    };
    auto text = [](const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    known = true;
    if (object.is(kAdminSp) || object.is(kLockingSp)) {  // rows of the Admin SP's SP table
        const bool locking = object.is(kLockingSp);
        const uint64_t lifeCycle = locking ? stateNumber(drive, "tcg_lifecycle", kManufactured) : kManufactured;
        add(0, [&](auto &v) { putBytes(v, object.data); });
        add(1, [&](auto &v) { putBytes(v, text(locking ? "Locking" : "Admin")); });
        add(6, [&](auto &v) { putUint(v, lifeCycle); });
        add(7, [&](auto &v) { putUint(v, 0); });  // Frozen
    } else if (object.is(kPsidAuthority)) {       // a row of the Admin SP's Authority table
        add(0, [&](auto &v) { putBytes(v, kPsidAuthority); });
        add(1, [&](auto &v) { putBytes(v, text("PSID")); });
        add(3, [&](auto &v) { putUint(v, 0); });  // IsClass
        add(5, [&](auto &v) { putUint(v, drive.state("tcg_psid_enabled") == "1"); });
    } else {
        known = false;
    }
    return cols;
}

// Get [ Cellblock ]: the named startColumn (3) and endColumn (4) bound the columns returned.
std::vector<uint8_t> getMethod(AtaDrive &drive, const std::vector<Tok> &t)
{
    std::vector<uint8_t> p = {tok::StartList};
    uint64_t first = 0, last = UINT64_MAX;
    bool known = false;
    auto cols = rowColumns(drive, t[1], known);
    bool wellFormed = t.size() > 4 && t[3].control == tok::StartList && t[4].control == tok::StartList;
    size_t i = 5;
    while (wellFormed && i < t.size() && t[i].control == tok::StartName) {
        wellFormed = i + 3 < t.size() && t[i + 1].isUint() && t[i + 3].control == tok::EndName;
        if (wellFormed && t[i + 1].value == 3)
            first = t[i + 2].value;
        if (wellFormed && t[i + 1].value == 4)
            last = t[i + 2].value;
        i += 4;
    }
    if (!wellFormed || !known) {
        p.push_back(tok::EndList);
        putStatus(p, kInvalidParameter);
        return p;
    }
    p.push_back(tok::StartList);
    for (const auto &[col, value] : cols) {
        if (col < first || col > last)
            continue;
        p.push_back(tok::StartName);
        putUint(p, col);
        p.insert(p.end(), value.begin(), value.end());
        p.push_back(tok::EndName);
    }
    p.insert(p.end(), {tok::EndList, tok::EndList});
    putStatus(p, kSuccess);
    return p;
}

// Revert of the Admin SP by the PSID authority: the TPer returns to its factory state, and the
// keys that encrypted the user data go with it.
bool revert(AtaDrive &drive)
{
    if (eraseLies(drive.profile()))
        return true;
    if (!eraseMedia(drive))
        return false;
    drive.setState("tcg_lifecycle", std::to_string(kManufacturedInactive));
    drive.setState("tcg_locked", "0");
    drive.setState("tcg_reverts", std::to_string(stateNumber(drive, "tcg_reverts", 0) + 1));
    if (keyNumber(drive, "opal_revert_clears_ata", 0))
        securityDisabledByRevert(drive);
    return true;
}

void sessionPacket(AtaDrive &drive, const Session &s, const std::vector<Tok> &t)
{
    if (t.size() == 1 && t[0].control == tok::EndOfSession) {
        endSession(drive);
        storeReply(drive, comPacket(drive, s.tsn, s.hsn, {tok::EndOfSession}));
        return;
    }
    std::vector<uint8_t> p;
    bool ended = false;
    if (t.size() < 3 || t[0].control != tok::Call) {
        p = {tok::StartList, tok::EndList};
        putStatus(p, kInvalidParameter);
    } else if (t[2].is(kGet)) {
        p = getMethod(drive, t);
    } else if (t[2].is(kRevert) && t[1].is(kAdminSp)) {
        uint8_t status = kNotAuthorized;
        if (s.psid && s.write)
            status = revert(drive) ? kSuccess : uint8_t(0x3F);
        p = {tok::StartList, tok::EndList};
        putStatus(p, status);
        ended = status == kSuccess;  // a reverted Admin SP ends the session after its answer
    } else {
        p = {tok::StartList, tok::EndList};
        putStatus(p, kInvalidParameter);
    }
    storeReply(drive, comPacket(drive, s.tsn, s.hsn, p));
    if (ended)
        endSession(drive);
}

// IF-SEND on the TPer's ComID. Packets that do not hold together, or that belong to no open
// session, are discarded without an answer, as the Core has it.
void ifSendSession(AtaDrive &drive, const uint8_t *in, size_t n)
{
    drive.setState("tcg_reply", "");
    if (n < 56 || getBe(in + 4, 2) != comId(drive))
        return;
    const uint64_t comPacket = getBe(in + 16, 4), packet = getBe(in + 40, 4), sub = getBe(in + 52, 4);
    if (comPacket < 36 || comPacket > n - 20 || packet < 12 || packet > comPacket - 24 || sub > packet - 12)
        return;
    const uint32_t tsn = uint32_t(getBe(in + 20, 4)), hsn = uint32_t(getBe(in + 24, 4));
    std::vector<Tok> t;
    if (!tokenize(in + 56, sub, t) || t.empty())
        return;
    if (tsn == 0 && hsn == 0) {
        if (t.size() >= 3 && t[0].control == tok::Call && t[1].is(kSessionManager) && t[2].is(kStartSession))
            startSession(drive, t);
        return;
    }
    const Session s = loadSession(drive);
    if (s.open && s.tsn == tsn && s.hsn == hsn)
        sessionPacket(drive, s, t);
}

// IF-RECV on the TPer's ComID: the answer waiting, or an empty ComPacket.
void ifRecvSession(AtaDrive &drive, uint8_t *out, size_t n)
{
    putBe(out + 4, comId(drive), 2);
    const std::string reply = drive.state("tcg_reply");
    if (reply.empty())
        return;
    const uint64_t polls = stateNumber(drive, "tcg_reply_polls", 0);
    if (polls > 0) {  // still in the making
        drive.setState("tcg_reply_polls", std::to_string(polls - 1));
        putBe(out + 8, 1, 4);
        return;
    }
    if (reply.size() > n) {  // the host must ask with a larger transfer
        putBe(out + 8, reply.size(), 4);
        putBe(out + 12, reply.size(), 4);
        return;
    }
    std::memcpy(out, reply.data(), reply.size());
    drive.setState("tcg_reply", "");
}

// ---- protocols 0 and 2, Level 0 discovery ----

void protocolList(AtaDrive &drive, uint8_t *out)
{
    std::vector<uint8_t> ids = {0x00, 0x01, 0x02};
    if (keyNumber(drive, "opal_edrive", 0))
        ids.push_back(0xEE);
    putBe(out + 6, ids.size(), 2);
    std::copy(ids.begin(), ids.end(), out + 8);
}

void level0(AtaDrive &drive, uint8_t *out, size_t n)
{
    std::vector<uint8_t> d(48, 0);
    d[7] = 0x01;  // version 0.1
    auto feature = [&](uint16_t code, std::initializer_list<uint8_t> data) {
        d.insert(d.end(), {uint8_t(code >> 8), uint8_t(code), 0x10, uint8_t(data.size())});
        d.insert(d.end(), data);
    };
    const bool enabled = stateNumber(drive, "tcg_lifecycle", kManufactured) == kManufactured;
    const bool locked = enabled && drive.state("tcg_locked") == "1";
    const uint16_t id = comId(drive);
    feature(0x0001, {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // TPer: sync, streaming
    // Locking: supported, enabled, locked, media encryption.
    feature(0x0002, {uint8_t(0x09 | (enabled ? 0x02 : 0) | (locked ? 0x04 : 0)), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    feature(0x0003, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00,                // geometry: 512-byte blocks,
                     0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0});        // granularity 8, aligned at 0
    feature(0x0202, {0, 0, 0x00, 0x09, 0x00, 0x0A, 0x00, 0x00, 0, 0, 0, 0x01});  // DataStore
    // Opal SSC V2.00: base ComID, one ComID, 4 admin and 8 user authorities, C_PIN_SID = MSID.
    feature(0x0203, {uint8_t(id >> 8), uint8_t(id), 0x00, 0x01, 0, 0x00, 0x04, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0});
    putBe(&d[0], d.size() - 4, 4);
    std::memcpy(out, d.data(), std::min(n, d.size()));
}

bool comIdRequest(AtaDrive &drive, const uint8_t *in)
{
    if (getBe(in, 2) != comId(drive) || getBe(in + 4, 4) != kStackReset)
        return false;
    endSession(drive);  // the stack reset ends every session and drops answers on the ComID
    drive.setState("tcg_reply", "");
    std::vector<uint8_t> r(16, 0);
    putBe(&r[0], comId(drive), 2);
    putBe(&r[4], kStackReset, 4);
    putBe(&r[10], 4, 2);  // available data: the 4-byte result, 0 = success
    drive.setState("tcg_comid_reply", std::string(r.begin(), r.end()));
    return true;
}

void comIdResponse(AtaDrive &drive, uint8_t *out)
{
    const std::string r = drive.state("tcg_comid_reply");
    putBe(out, comId(drive), 2);  // no request pending: request code and length 0
    if (r.empty())
        return;
    std::memcpy(out, r.data(), std::min<size_t>(r.size(), 16));
    drive.setState("tcg_comid_reply", "");
}

// ---- the commands ----

AtaOutcome trusted(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    if (!hasTper(drive) || tf.command == kTrustedNonData)
        return ataAbort(tf);
    initialise(drive);
    const uint8_t protocol = uint8_t(tf.feature);
    const size_t blocks = uint8_t(tf.count) | size_t(tf.lba & 0xFF) << 8;
    const uint16_t sp = uint16_t(tf.lba >> 8);
    const size_t bytes = blocks * 512;
    if (blocks == 0)
        return ataAbort(tf);
    if (tf.command == kTrustedSend || tf.command == kTrustedSendDma) {
        const uint8_t *in = port.fromHost(bytes);
        if (!in)
            return ataAbort(tf);
        if (protocol == 0x01 && sp == comId(drive)) {
            ifSendSession(drive, in, bytes);
            return ataSuccess(tf);
        }
        if (protocol == 0x02 && sp == comId(drive) && comIdRequest(drive, in))
            return ataSuccess(tf);
        return ataAbort(tf);
    }
    uint8_t *out = port.toHost(bytes);
    if (!out)
        return ataAbort(tf);
    std::memset(out, 0, bytes);
    if (protocol == 0x00 && sp == 0x0000)
        protocolList(drive, out);
    else if (protocol == 0x00 && sp == 0x0001)
        ;  // no certificate: length 0
    else if (protocol == 0x01 && sp == kLevel0ComId)
        level0(drive, out, bytes);
    else if (protocol == 0x01 && sp == comId(drive))
        ifRecvSession(drive, out, bytes);
    else if (protocol == 0x02 && sp == comId(drive))
        comIdResponse(drive, out);
    else
        return ataAbort(tf);
    return ataSuccess(tf);
}

void reportTrustedComputing(AtaDrive &drive, uint16_t *w)
{
    if (hasTper(drive))
        w[48] = 0x4001;  // valid, Trusted Computing feature set supported
}

void tperPowerCycle(AtaDrive &drive)
{
    if (!hasTper(drive) || drive.state("tcg_init").empty())
        return;
    endSession(drive);
    drive.setState("tcg_reply", "");
    drive.setState("tcg_comid_reply", "");
}

void putQword(uint8_t *p, uint64_t v)
{
    for (int b = 0; b < 8; ++b)
        p[b] = uint8_t(v >> (8 * b));
}

}  // namespace

bool setTcgKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
               bool &ok)
{
    const KeySpec *found = nullptr;
    for (const KeySpec &k : kKeys)
        if (key == k.key)
            found = &k;
    if (!found)
        return false;
    uint64_t n = 0;
    ok = found->text ? !value.empty() && value.size() <= found->max &&
                           std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; })
                     : parseFeatureNumber(value, found->max, n);
    if (!ok) {
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
        return true;
    }
    profile.extra += key + "=" + (found->text ? value : std::to_string(n)) + "\n";
    return true;
}

unsigned identifyDataLogPages(AtaDrive &drive, uint8_t (&pages)[8])
{
    unsigned n = 0;
    pages[n++] = 0x00;
    pages[n++] = 0x01;
    pages[n++] = 0x02;
    pages[n++] = 0x03;
    if (hasTper(drive) && keyNumber(drive, "opal_security_page", 1))
        pages[n++] = 0x06;
    return n;
}

void identifySecurityPage(AtaDrive &drive, uint8_t *page)
{
    uint8_t id[512];
    drive.identifyData(id);
    auto word = [&](unsigned n) { return uint64_t(id[2 * n] | id[2 * n + 1] << 8); };
    constexpr uint64_t kValid = 1ULL << 63;
    putQword(page, kValid | 0x06ULL << 16 | 0x0001);
    putQword(page + 8, kValid | word(92));
    putQword(page + 16, kValid | (word(128) & 0x3F) | ((word(128) >> 8) & 1) << 6);  // word 128 bits 5:0, 8
    putQword(page + 24, kValid | word(90));
    putQword(page + 32, kValid | word(89));
    putQword(page + 40, kValid | (word(48) & 0x0001));         // Trusted Computing feature set supported
    putQword(page + 48, kValid | ((word(69) >> 4) & 1) << 6);  // ENCRYPT ALL SUPPORTED
}

void registerTcgFamily(CommandTable &table)
{
    for (uint8_t opcode : {kTrustedNonData, kTrustedReceive, kTrustedReceiveDma, kTrustedSend, kTrustedSendDma})
        table.add(opcode, trusted);
    table.addIdentifyHook(reportTrustedComputing);
    table.addPowerCycleHook(tperPowerCycle);
}

}  // namespace drivesim
