#include "tcg_security.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "tcg_transport.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

constexpr u32 kBlock = TCG_TRANSFER_BLOCK_SIZE;
constexpr u8 kProtocolInformation = 0x00;
constexpr u8 kProtocolTcg = 0x01;
constexpr u8 kProtocolComIdManagement = 0x02;
constexpr u16 kLevel0ComId = 0x0001;
constexpr u32 kLevel0HeaderSize = 48;
constexpr u16 kFeatureLocking = 0x0002;
constexpr u16 kFeatureOpalV2 = 0x0203;
constexpr u64 kLifeCycleManufactured = 9;
constexpr u64 kSpTableLifeCycleColumn = 6;
constexpr u64 kAuthorityEnabledColumn = 5;
constexpr u32 kStackResetRequest = 2;
constexpr u32 kHostSessionNumber = 1;
constexpr u64 kNotAuthorized = 0x01, kNoSessionsAvailable = 0x07;
constexpr u8 kLockingEnabledBit = 0x02;

// Where the ComPacket, Packet and SubPacket headers put their fields.
constexpr u32 kComPacketComId = 4;
constexpr u32 kComPacketOutstanding = 8;
constexpr u32 kComPacketMinTransfer = 12;
constexpr u32 kComPacketLength = 16;
constexpr u32 kPacketTsn = 20;
constexpr u32 kPacketHsn = 24;
constexpr u32 kPacketLength = 40;
constexpr u32 kSubPacketLength = 52;
constexpr u32 kPayload = 56;

// A TPer still working on a method says so with an empty ComPacket and OutstandingData set; it
// is asked again, with growing pauses, for as long as a Revert may take.
constexpr unsigned kFirstPollPauseMs = 1;
constexpr unsigned kLongestPollPauseMs = 100;
constexpr u64 kPollBudgetNs = 30ULL * 1000 * 1000 * 1000;

using Uid = std::array<u8, 8>;
constexpr Uid kSessionManagerUid = {0, 0, 0, 0, 0, 0, 0x00, 0xFF};
constexpr Uid kStartSessionUid = {0, 0, 0, 0, 0, 0, 0xFF, 0x02};
constexpr Uid kSyncSessionUid = {0, 0, 0, 0, 0, 0, 0xFF, 0x03};
constexpr Uid kAdminSpUid = {0, 0, 0x02, 0x05, 0, 0, 0, 0x01};
constexpr Uid kLockingSpUid = {0, 0, 0x02, 0x05, 0, 0, 0, 0x02};
constexpr Uid kPsidAuthorityUid = {0, 0, 0, 0x09, 0, 0x01, 0xFF, 0x01};
constexpr Uid kGetMethodUid = {0, 0, 0, 0x06, 0, 0, 0, 0x16};
constexpr Uid kRevertMethodUid = {0, 0, 0, 0x06, 0, 0, 0x02, 0x02};

namespace token {
constexpr u8 StartList = 0xF0, EndList = 0xF1, StartName = 0xF2, EndName = 0xF3, Call = 0xF8, EndOfData = 0xF9,
             EndOfSession = 0xFA, Empty = 0xFF, ShortBytes8 = 0xA8;
}
// The status list that closes every method call: no status, two reserved values.
constexpr std::initializer_list<u8> kMethodStatusList = {token::StartList, 0, 0, 0, token::EndList};

u32 be32(const u8 *p) { return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | p[2] << 8 | p[3]; }
u16 be16(const u8 *p) { return static_cast<u16>(p[0] << 8 | p[1]); }
void putBe32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}
void putBe16(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v >> 8);
    p[1] = static_cast<u8>(v);
}

struct Device {
    const char *name;
    void *handle;
};

// ---- requests ----

// One session request: the payload is appended token by token, finish() writes the headers.
// The few fixed requests fill less than a third of the block.
class Request {
public:
    Request &put(std::initializer_list<u8> bytes)
    {
        for (u8 b : bytes) block_[length_++] = b;
        return *this;
    }
    Request &put(const u8 *bytes, u32 count)
    {
        memcpy(block_.data() + length_, bytes, count);
        length_ += count;
        return *this;
    }
    Request &uid(const Uid &u)
    {
        put({token::ShortBytes8});
        return put(u.data(), static_cast<u32>(u.size()));
    }
    Request &call(const Uid &object, const Uid &method) { return put({token::Call}).uid(object).uid(method); }
    Request &endCall() { return put({token::EndOfData}).put(kMethodStatusList); }

    // ComPacket, Packet (padded to a multiple of 4) and data SubPacket around the payload.
    u8 *finish(u32 comId, u32 tsn, u32 hsn)
    {
        const u32 subPacket = length_ - kPayload;
        const u32 packet = (12 + subPacket + 3) & ~3u;
        putBe16(block_.data() + kComPacketComId, comId);
        putBe32(block_.data() + kComPacketLength, 24 + packet);
        putBe32(block_.data() + kPacketTsn, tsn);
        putBe32(block_.data() + kPacketHsn, hsn);
        putBe32(block_.data() + kPacketLength, packet);
        putBe32(block_.data() + kSubPacketLength, subPacket);
        return block_.data();
    }

private:
    std::array<u8, kBlock> block_ = {};
    u32 length_ = kPayload;
};

// StartSession to the Admin SP, host session 1, read-write; the PSID form adds the host
// challenge (the label's 32 characters as they are) and the PSID authority.
void startSessionRequest(Request &r, bool psid, const char *psidLabel)
{
    r.call(kSessionManagerUid, kStartSessionUid).put({token::StartList, static_cast<u8>(kHostSessionNumber)});
    r.uid(kAdminSpUid).put({0x01});
    if (psid) {
        r.put({token::StartName, 0x00, 0xD0, static_cast<u8>(TCG_PSID_LENGTH)})
            .put(reinterpret_cast<const u8 *>(psidLabel), TCG_PSID_LENGTH)
            .put({token::EndName});
        r.put({token::StartName, 0x03}).uid(kPsidAuthorityUid).put({token::EndName});
    } else {
        for (int i = 0; i < 12; ++i) r.put({token::Empty});
    }
    r.put({token::EndList}).endCall();
}

// Get of one column of one row: [ [ startColumn = c, endColumn = c ] ].
void getColumnRequest(Request &r, const Uid &row, u8 column)
{
    r.call(row, kGetMethodUid)
        .put({token::StartList, token::StartList, token::StartName, 0x03, column, token::EndName, token::StartName, 0x04,
              column, token::EndName, token::EndList, token::EndList})
        .endCall();
}

void revertRequest(Request &r) { r.call(kAdminSpUid, kRevertMethodUid).put({token::StartList, token::EndList}).endCall(); }

// ---- replies ----

// One token of a reply: a control token, or an atom (integer or byte sequence) of any of the
// four sizes the TCG Core defines.
struct Token {
    u8 control = 0;  // 0 for an atom
    bool bytes = false;
    bool isSigned = false;
    u64 value = 0;  // integers of up to 8 bytes
    u32 length = 0;
    const u8 *data = nullptr;

    bool isUnsigned() const { return control == 0 && !bytes && !isSigned && length <= 8; }
    bool isUid(const Uid &u) const { return control == 0 && bytes && length == 8 && memcmp(data, u.data(), 8) == 0; }
};

class Tokens {
public:
    Tokens(const u8 *data, u32 size) : p_(data), size_(size) {}

    // false at the end of the payload or at bytes that are no token (then malformed()).
    bool next(Token &t)
    {
        while (pos_ < size_ && p_[pos_] == token::Empty) ++pos_;
        if (pos_ >= size_) return false;
        t = Token();
        const u8 b = p_[pos_];
        u32 header = 1, length = 0;
        if (b < 0x80) {  // tiny atom
            t.isSigned = b & 0x40;
            t.value = b & 0x3F;
            ++pos_;
            return true;
        }
        if (b < 0xC0) {  // short atom
            t.bytes = b & 0x20;
            t.isSigned = b & 0x10;
            length = b & 0x0F;
        } else if (b < 0xE0) {  // medium atom
            if (pos_ + 2 > size_) return fail();
            t.bytes = b & 0x10;
            t.isSigned = b & 0x08;
            length = static_cast<u32>(b & 0x07) << 8 | p_[pos_ + 1];
            header = 2;
        } else if (b < 0xE4) {  // long atom
            if (pos_ + 4 > size_) return fail();
            t.bytes = b & 0x02;
            t.isSigned = b & 0x01;
            length = static_cast<u32>(p_[pos_ + 1]) << 16 | p_[pos_ + 2] << 8 | p_[pos_ + 3];
            header = 4;
        } else {
            switch (b) {
            case token::StartList:
            case token::EndList:
            case token::StartName:
            case token::EndName:
            case token::Call:
            case token::EndOfData:
            case token::EndOfSession:
            case 0xFB:
            case 0xFC:
                t.control = b;
                ++pos_;
                return true;
            default: return fail();
            }
        }
        if (pos_ + header > size_ || length > size_ - pos_ - header) return fail();
        t.length = length;
        t.data = p_ + pos_ + header;
        if (!t.bytes && length <= 8)
            for (u32 i = 0; i < length; ++i) t.value = t.value << 8 | t.data[i];
        pos_ += header + length;
        return true;
    }
    bool malformed() const { return malformed_; }

private:
    bool fail()
    {
        malformed_ = true;
        return false;
    }
    const u8 *p_;
    u32 size_;
    u32 pos_ = 0;
    bool malformed_ = false;
};

// The payload of a session reply; empty when the TPer sent no SubPacket (or one that claims
// more than the block holds).
struct Payload {
    const u8 *data = nullptr;
    u32 size = 0;
    bool empty() const { return size == 0; }
};

Payload payloadOf(const u8 *block)
{
    const u32 length = be32(block + kSubPacketLength);
    if (length == 0 || length > kBlock - kPayload) return {};
    return {block + kPayload, length};
}

// The method status after End Of Data; false when the reply carries none.
bool methodStatus(const Payload &reply, u64 &status)
{
    Tokens tokens(reply.data, reply.size);
    Token t;
    int depth = 0;
    while (tokens.next(t)) {
        if (t.control == token::StartList) ++depth;
        if (t.control == token::EndList) --depth;
        if (t.control != token::EndOfData || depth != 0) continue;
        Token open, value;
        if (!tokens.next(open) || open.control != token::StartList || !tokens.next(value) || !value.isUnsigned())
            return false;
        status = value.value;
        return true;
    }
    return false;
}

// SyncSession's answer to our StartSession: the host session number echoed and the TPer's own.
bool syncSessionNumber(const Payload &reply, u32 &tsn)
{
    Tokens tokens(reply.data, reply.size);
    Token call, object, method, open, hsn, sn;
    if (!tokens.next(call) || call.control != token::Call || !tokens.next(object) ||
        !object.isUid(kSessionManagerUid) || !tokens.next(method) || !method.isUid(kSyncSessionUid) ||
        !tokens.next(open) || open.control != token::StartList || !tokens.next(hsn) || !hsn.isUnsigned() ||
        hsn.value != kHostSessionNumber || !tokens.next(sn) || !sn.isUnsigned() || sn.value > 0xFFFFFFFFu)
        return false;
    tsn = static_cast<u32>(sn.value);
    return true;
}

// The value of one column in a Get result: a Name/value pair inside the result list.
bool columnValue(const Payload &reply, u64 column, u64 &value)
{
    Tokens tokens(reply.data, reply.size);
    Token t;
    while (tokens.next(t) && t.control != token::EndOfData) {
        if (t.control != token::StartName) continue;
        Token name, v, close;
        if (!tokens.next(name) || !tokens.next(v) || !tokens.next(close)) return false;
        if (name.isUnsigned() && name.value == column && v.isUnsigned() && close.control == token::EndName) {
            value = v.value;
            return true;
        }
    }
    return false;
}

bool isEndOfSession(const Payload &reply)
{
    Tokens tokens(reply.data, reply.size);
    Token t;
    return tokens.next(t) && t.control == token::EndOfSession;
}

// ---- exchanges ----

u64 monotonicNs()
{
    struct timespec ts = {};
    VtrlHostClockNow(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ULL + static_cast<u64>(ts.tv_nsec);
}

// The TPer's answer on comID; while it reports its answer still in the making (and small
// enough for one block), it is asked again.
VTRL_STATUS receiveReply(const Device &d, u16 comId, u8 *block)
{
    const u64 start = monotonicNs();
    unsigned pauseMs = kFirstPollPauseMs;
    for (;;) {
        VTRL_STATUS status = tcgIfRecv(d.name, d.handle, kProtocolTcg, comId, block);
        if (status != VTRL_STATUS_SUCCESS) return status;
        const bool pending = be32(block + kComPacketLength) == 0 && be32(block + kComPacketOutstanding) != 0 &&
                             be32(block + kComPacketMinTransfer) <= kBlock;
        if (!pending || monotonicNs() - start >= kPollBudgetNs) return VTRL_STATUS_SUCCESS;
        VtrlHostSleepMs(pauseMs);
        pauseMs = std::min(pauseMs * 2, kLongestPollPauseMs);
    }
}

VTRL_STATUS exchange(const Device &d, u16 comId, u8 *request, u8 *reply)
{
    VTRL_STATUS status = tcgIfSend(d.name, d.handle, kProtocolTcg, comId, request);
    if (status != VTRL_STATUS_SUCCESS) return status;
    return receiveReply(d, comId, reply);
}

bool refusedDevice(VTRL_DEVICE_TYPE devType) { return devType == VTRL_DEVICE_TYPE_ATA_NOT_VANTREL; }

// Offset of the first descriptor of a feature in Level 0 discovery data, or 0. The walk ends at
// the data the drive says it sent or at the block's end, whichever is first; a descriptor that
// reaches past that end is not trusted, nor anything after it.
u32 findFeature(const u8 *data, u16 feature)
{
    const u64 end = std::min<u64>(kBlock, 4ULL + be32(data));
    for (u64 offset = kLevel0HeaderSize; offset + 4 <= end; offset += 4ULL + data[offset + 3]) {
        if (offset + 4 + data[offset + 3] > end) return 0;
        if (be16(data + offset) == feature) return static_cast<u32>(offset);
    }
    return 0;
}

VTRL_STATUS readLevel0(const Device &d, u8 *block)
{
    return tcgIfRecv(d.name, d.handle, kProtocolTcg, kLevel0ComId, block);
}

// A Get of one column in an open session. 0 with the value; -192 for an empty or failed reply
// or one without the column; a command's status.
VTRL_STATUS getColumn(const Device &d, u16 comId, u32 tsn, const Uid &row, u8 column, u64 &value)
{
    Request request;
    getColumnRequest(request, row, column);
    u8 reply[kBlock];
    VTRL_STATUS status = exchange(d, comId, request.finish(comId, tsn, kHostSessionNumber), reply);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const Payload payload = payloadOf(reply);
    u64 methodResult = 1;
    if (payload.empty() || !methodStatus(payload, methodResult) || methodResult != 0 ||
        !columnValue(payload, column, value))
        return VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED;
    return VTRL_STATUS_SUCCESS;
}

// Ends a session; when the TPer does not confirm the end, a stack reset of the ComID ends
// whatever is still open on it.
VTRL_STATUS endSession(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comId, u32 session)
{
    VTRL_STATUS status = tcgCloseSession(devType, device, pDevHandle, comId, session);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, " End of session %u not confirmed; resetting ComID 0x%x", session, comId);
        tcgStackReset(devType, device, pDevHandle, comId);
    }
    return status;
}

}  // namespace

VTRL_STATUS securityGetSupportedProtocols(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle,
                                          u16 *numProtocols, u8 *supportedProtocols)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle || !numProtocols || !supportedProtocols) return VTRL_STATUS_INVALID_PARAMETER;
    u8 block[kBlock];
    VTRL_STATUS status = tcgIfRecv(device, pDevHandle, kProtocolInformation, 0x0000, block);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // The list starts at byte 8; neither the block nor the caller's list holds as many as the
    // 16-bit length can claim.
    const u16 listed = be16(block + 6);
    const u16 kept = static_cast<u16>(std::min<u32>({listed, kBlock - 8, TCG_MAX_SUPPORTED_PROTOCOLS}));
    if (kept < listed) UtilsTraceFunction(LEVEL_DEBUG, "Drive lists %u security protocols; %u kept", listed, kept);
    memcpy(supportedProtocols, block + 8, kept);
    *numProtocols = kept;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS tcgLevel0Discovery(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32,
                               tcgLevel0DiscoverResponse *response)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle || !response) return VTRL_STATUS_INVALID_PARAMETER;
    u8 block[kBlock];
    VTRL_STATUS status = readLevel0({device, pDevHandle}, block);
    if (status != VTRL_STATUS_SUCCESS) return status;
    if (findFeature(block, kFeatureOpalV2) == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, " TCG Version 2 is not supported ");
        return VTRL_STATUS_FAILURE;
    }
    UtilsTraceFunction(LEVEL_DEBUG, " TCG Version 2 is supported ");
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS isDriveLocked(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32,
                          tcgLevel0DiscoverResponse *response, VTRL_BOOL *isDriveLocked)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle || !response || !isDriveLocked) return VTRL_STATUS_INVALID_PARAMETER;
    *isDriveLocked = VTRL_FALSE;
    u8 block[kBlock];
    VTRL_STATUS status = readLevel0({device, pDevHandle}, block);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u32 offset = findFeature(block, kFeatureLocking);
    // The Locked bit is in the first feature byte, which a zero-length descriptor lacks.
    if (offset == 0 || block[offset + 3] == 0) return VTRL_STATUS_FAILURE;
    *isDriveLocked = (block[offset + 4] & 0x04) ? VTRL_TRUE : VTRL_FALSE;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS tcgLockingEnabled(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, VTRL_BOOL *enabled)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle || !enabled) return VTRL_STATUS_INVALID_PARAMETER;
    *enabled = VTRL_FALSE;
    u8 block[kBlock];
    VTRL_STATUS status = readLevel0({device, pDevHandle}, block);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const u32 offset = findFeature(block, kFeatureLocking);
    if (offset == 0 || block[offset + 3] == 0) return VTRL_STATUS_FAILURE;
    *enabled = (block[offset + 4] & kLockingEnabledBit) ? VTRL_TRUE : VTRL_FALSE;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS tcgStackReset(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comID)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    u8 block[kBlock] = {};
    putBe16(block, comID);
    putBe32(block + 4, kStackResetRequest);
    VTRL_STATUS status = tcgIfSend(device, pDevHandle, kProtocolComIdManagement, static_cast<u16>(comID), block);
    if (status == VTRL_STATUS_SUCCESS)
        status = tcgIfRecv(device, pDevHandle, kProtocolComIdManagement, static_cast<u16>(comID), block);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // The answer names the request and carries its 4-byte result; an answer without them (all
    // zeros, as a TPer that has nothing to say returns) reports nothing done.
    const bool answered = be32(block + 4) == kStackResetRequest && be16(block + 10) >= 4;
    if (!answered || be32(block + 12) != 0) {
        UtilsTraceFunction(LEVEL_DEBUG, " TCG Session counter reset failed ");
        return VTRL_STATUS_TCG_PROTOCOL_RESET_FAILED;
    }
    UtilsTraceFunction(LEVEL_DEBUG, " TCG Session counter reset successfully ");
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS tcgOpenSession(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comID,
                           VTRL_BOOL isPsidSession, u32 *sessionId, const char *psidLabel)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    const bool psid = isPsidSession == VTRL_TRUE;
    if (!pDevHandle || !sessionId || (psid && (!psidLabel || strnlen(psidLabel, TCG_PSID_LENGTH) < TCG_PSID_LENGTH)))
        return VTRL_STATUS_INVALID_PARAMETER;
    const Device d = {device, pDevHandle};
    const u16 comId = static_cast<u16>(comID);
    Request request;
    startSessionRequest(request, psid, psidLabel);
    VTRL_STATUS status = tcgIfSend(device, pDevHandle, kProtocolTcg, comId, request.finish(comId, 0, 0));
    u8 reply[kBlock] = {};
    if (status == VTRL_STATUS_SUCCESS) status = receiveReply(d, comId, reply);
    const Payload payload = payloadOf(reply);
    u64 methodResult = 0;
    const bool answered = status == VTRL_STATUS_SUCCESS && !payload.empty() && methodStatus(payload, methodResult);
    u32 tsn = 0;
    if (answered && methodResult == 0 && syncSessionNumber(payload, tsn)) {
        *sessionId = tsn;
        UtilsTraceFunction(LEVEL_DEBUG, " sessionId retrieved is %u ", tsn);
        return VTRL_STATUS_SUCCESS;
    }
    if (!answered || methodResult == 0 || methodResult == kNoSessionsAvailable) {
        // The TPer may have taken the request, but what it made of it cannot be read: a session
        // it may have started would stay open without a number to end it by. One that has no
        // session left may hold ours, started by a request the host sent twice.
        UtilsTraceFunction(LEVEL_DEBUG, " StartSession answer unreadable; resetting ComID 0x%x", comID);
        tcgStackReset(devType, device, pDevHandle, comID);
        if (status != VTRL_STATUS_SUCCESS) return status;
    }
    UtilsTraceFunction(LEVEL_DEBUG, " Failed to open the session");
    if (psid) UtilsTraceFunction(LEVEL_DEBUG, " Invalid PSID String,Authentication failed");
    return psid && methodResult == kNotAuthorized ? VTRL_STATUS_PSID_NOT_ACCEPTED : VTRL_STATUS_TCG_SESSION_OPEN_FAILED;
}

VTRL_STATUS tcgCloseSession(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, u32 comID,
                            u32 sessionId)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    const u16 comId = static_cast<u16>(comID);
    Request request;
    request.put({token::EndOfSession});
    u8 reply[kBlock];
    VTRL_STATUS status = exchange({device, pDevHandle}, comId, request.finish(comId, sessionId, kHostSessionNumber), reply);
    if (status != VTRL_STATUS_SUCCESS) return status;
    const Payload payload = payloadOf(reply);
    if (payload.empty() || !isEndOfSession(payload)) return VTRL_STATUS_TCG_SESSION_CLOSE_FAILED;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS checkOpalActivation(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    const Device d = {device, pDevHandle};
    constexpr u16 comId = TCG_SESSION_COMID;
    VTRL_STATUS status = tcgStackReset(devType, device, pDevHandle, comId);
    if (status != VTRL_STATUS_SUCCESS) return status;
    u32 session = 0;
    status = tcgOpenSession(devType, device, pDevHandle, comId, VTRL_FALSE, &session, nullptr);
    if (status != VTRL_STATUS_SUCCESS) return status;

    // From here on the session is ended on every path.
    u64 lifeCycle = 0;
    status = getColumn(d, comId, session, kLockingSpUid, kSpTableLifeCycleColumn, lifeCycle);
    if (status == VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, " Lifecycle value retrieved is %u ", static_cast<unsigned>(lifeCycle));
        if (lifeCycle != kLifeCycleManufactured) status = VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED;
    }
    u64 enabled = 0;
    if (status == VTRL_STATUS_SUCCESS)
        status = getColumn(d, comId, session, kPsidAuthorityUid, kAuthorityEnabledColumn, enabled);
    if (status == VTRL_STATUS_SUCCESS) {
        // Traced as column and value together, as the reply carries them.
        UtilsTraceFunction(LEVEL_DEBUG, " psidAuthorityEnabled value retrieved is %u ",
                           static_cast<unsigned>(kAuthorityEnabledColumn << 8 | (enabled & 0xFF)));
        if (enabled != 1) status = VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED;
    }
    VTRL_STATUS closed = endSession(devType, device, pDevHandle, comId, session);
    return status == VTRL_STATUS_SUCCESS ? closed : status;
}

VTRL_STATUS psidRevertOpt(VTRL_DEVICE_TYPE devType, const char *device, void *pDevHandle, const char *psidLabel)
{
    TraceScope scope(__func__);
    if (refusedDevice(devType)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!pDevHandle || !psidLabel || strnlen(psidLabel, TCG_PSID_LENGTH) < TCG_PSID_LENGTH)
        return VTRL_STATUS_INVALID_PARAMETER;
    constexpr u16 comId = TCG_SESSION_COMID;
    u32 session = 0;
    VTRL_STATUS status = tcgOpenSession(devType, device, pDevHandle, comId, VTRL_TRUE, &session, psidLabel);
    if (status != VTRL_STATUS_SUCCESS) return status;

    Request request;
    revertRequest(request);
    u8 reply[kBlock];
    status = exchange({device, pDevHandle}, comId, request.finish(comId, session, kHostSessionNumber), reply);
    if (status == VTRL_STATUS_SUCCESS) {
        const Payload payload = payloadOf(reply);
        u64 methodResult = 1;
        const bool done = !payload.empty() && methodStatus(payload, methodResult) && methodResult == 0;
        UtilsTraceFunction(LEVEL_DEBUG, done ? " PSID Revert done.." : " PSID Revert failed..");
        status = done ? VTRL_STATUS_SUCCESS : VTRL_STATUS_FAILURE;
    }
    // A TPer that reverted its Admin SP has ended the session itself; the end is sent anyway,
    // and what it answers does not change the outcome.
    if (status == VTRL_STATUS_SUCCESS)
        tcgCloseSession(devType, device, pDevHandle, comId, session);
    else
        endSession(devType, device, pDevHandle, comId, session);
    return status;
}
