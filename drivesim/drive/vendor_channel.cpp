// The maker's vendor command channel: on a drive that speaks it, a one-sector write to LBA 256
// that opens with the channel signature is a command, not data. The sectors that follow at
// LBA 256 are the command's data phase (as many as its transfer length needs), then one read
// of LBA 256 returns the status sector marked "STAT". Anything out of that order abandons the
// command; the drive's stored sector 256 is never touched by the channel. The diagnostic
// application behind it answers the diagnostic command blocks with deterministic data.
#include "drive/vendor_channel.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "drive/erase_features.h"
#include "drive/families.h"

namespace drivesim {

namespace {

constexpr uint64_t kChannelLba = 256;
constexpr uint8_t kCommandSignature[32] = {0x2e, 0x2c, 0x50, 0xa6, 0xc8, 0xe6, 0x3d, 0x52, 0xa4, 0x2d, 0x3f,
                                           0x04, 0xa5, 0xa4, 0x7a, 0x2f, 0x7f, 0x6d, 0x7e, 0x23, 0xd8, 0xd5,
                                           0xc9, 0x79, 0x5a, 0x1f, 0x9c, 0x43, 0xd7, 0xd9, 0xa9, 0xd7};
constexpr uint8_t kDiagnosticApp[32] = {0xc9, 0x4e, 0x27, 0xb1, 0xa0, 0x5d, 0x83, 0xf6, 0xe2, 0xb1, 0x7c,
                                        0x49, 0xd8, 0xa0, 0x6f, 0x35, 0xb7, 0xe1, 0xc2, 0x4a, 0x9f, 0x0d,
                                        0x6e, 0x83, 0xa5, 0xb2, 0xc7, 0x1f, 0x04, 0xe9, 0xd6, 0xa3};

// CtrlFlag1 values.
constexpr uint8_t kHostToDrive = 0, kDriveToHost = 1, kNoData = 2;

// Command statuses of the bench's diagnostic application (byte 76 non-zero: failed).
constexpr uint32_t kOk = 0, kUnknownOpcode = 1, kBadParameter = 2, kWrongDirection = 3, kNoSuchFile = 4,
                   kUnknownApplication = 0x10;

// Volatile state keys: the sequence in progress is lost at a power cycle.
const char kPhase[] = "vc.phase";      // "", "out", "in", "status"
const char kCommand[] = "vc.command";  // the command sector
const char kData[] = "vc.data";        // response (in) or data received so far (out)
const char kExpect[] = "vc.expect";    // sectors of the data phase
const char kDone[] = "vc.done";        // sectors moved so far
const char kStatus[] = "vc.status";
const char kTag[] = "vc.tag";

const char *const kKeys[] = {"vendor_channel", "vendor_fs_sectors", "vendor_status_marker", "vendor_status_error"};

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void putLe32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

bool speaksChannel(AtaDrive &drive) { return eraseFeature(drive.profile(), "vendor_channel", "0") == "1"; }

std::string &slot(AtaDrive &drive, const char *key) { return drive.volatileState()[key]; }
uint64_t number(AtaDrive &drive, const char *key)
{
    const std::string &v = slot(drive, key);
    return v.empty() ? 0 : std::stoull(v);
}
void setNumber(AtaDrive &drive, const char *key, uint64_t v) { slot(drive, key) = std::to_string(v); }

void reset(AtaDrive &drive)
{
    for (const char *key : {kPhase, kCommand, kData, kExpect, kDone, kStatus})
        drive.volatileState().erase(key);
}

// Deterministic bytes standing for firmware data the bench does not model in detail.
std::string pattern(size_t n, uint32_t seed)
{
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char((seed * 31 + i * 7 + (i >> 8)) & 0xFF);
    return out;
}

std::string fileKey(uint16_t id) { return "vc.fs." + std::to_string(id); }

// The stored file, or file 1's factory content; false when there is no such file. (Stored
// files are whole sectors, so a one-byte fallback cannot be one of them.)
bool file(AtaDrive &drive, uint16_t id, std::string &content)
{
    const std::string none = "-";
    content = drive.state(fileKey(id), none);
    if (content != none)
        return true;
    if (id != 1)
        return false;
    content = pattern(3 * kSectorSize, 0xF11E);
    return true;
}

struct Outcome {
    uint32_t status = kOk;
    std::string data;  // the response of a read command
};

// A command block whose data must move one way: wrong direction or length fails it.
bool expects(uint8_t flag, uint8_t wanted, Outcome &o)
{
    if (flag == wanted)
        return true;
    o.status = kWrongDirection;
    return false;
}

Outcome readCommand(AtaDrive &drive, const uint8_t *cdb, uint32_t length)
{
    Outcome o;
    switch (cdb[0]) {
    case 0x65:  // firmware parameters
        if (cdb[2] < 1 || cdb[2] > 8)
            o.status = kBadParameter;
        else
            o.data = pattern(length, 0x6500 + cdb[2]);
        break;
    case 0x61:  // hot counts
        if (cdb[1] > 11)
            o.status = kBadParameter;
        else
            o.data = pattern(length, 0x6100 + cdb[1] + cdb[10] * 16u);
        break;
    case 0xEC: {  // identify
        if (cdb[2] != 1) {
            o.status = kBadParameter;
            break;
        }
        uint8_t id[512];
        drive.identifyData(id);
        o.data.assign(reinterpret_cast<char *>(id), std::min<size_t>(length, sizeof id));
        break;
    }
    case 0x8A: {  // file system read: 1 information, 0 data
        const uint16_t id = le16(cdb + 4);
        std::string content;
        if (!file(drive, id, content)) {
            o.status = kNoSuchFile;
            break;
        }
        const uint32_t sectors = uint32_t(content.size() / kSectorSize);
        if (cdb[2] == 1) {
            o.data.assign(std::min<size_t>(length, kSectorSize), '\0');
            uint8_t info[8] = {};
            putLe32(info, uint32_t(eraseFeatureNumber(drive.profile(), "vendor_fs_sectors", sectors)));
            info[4] = uint8_t(id), info[5] = uint8_t(id >> 8);
            o.data.replace(0, std::min<size_t>(o.data.size(), sizeof info), reinterpret_cast<char *>(info),
                           std::min<size_t>(o.data.size(), sizeof info));
        } else if (cdb[2] == 0 && le32(cdb + 8) == sectors && length == content.size()) {
            o.data = content;
        } else {
            o.status = kBadParameter;
        }
        break;
    }
    case 0x70:  // format status: done or idle, and percent
        o.data.assign(length, '\0');
        if (length >= 2) {
            o.data[0] = slot(drive, "vc.formatted") == "1" ? 1 : 0;
            o.data[1] = 100;
        }
        break;
    case 0xB8:  // flash geometry of a chip position
        o.data = pattern(length, 0xB800 + cdb[1]);
        break;
    case 0xF8:  // flash id (0) or bytes read from the flash (10h)
        if (cdb[2] == 0)
            o.data = pattern(length, 0xF800 + cdb[1] * 16u + cdb[7]);
        else if (cdb[2] == 0x10 && cdb[8] <= length)
            o.data = pattern(length, 0xF810 + cdb[7]);
        else
            o.status = kBadParameter;
        break;
    case 0x8D: {  // port read: the bytes of consecutive addresses
        const uint32_t address = le32(cdb + 4);
        if (le32(cdb + 8) != length) {
            o.status = kBadParameter;
            break;
        }
        o.data.assign(length, '\0');
        for (uint32_t i = 0; i < length; ++i)
            o.data[i] = char((address + i) & 0xFF);
        break;
    }
    case 0x64:  // back-end error logs
        o.data = pattern(length, 0x6400 + cdb[2]);
        break;
    default:
        o.status = kUnknownOpcode;
        break;
    }
    o.data.resize(length, '\0');
    if (o.status != kOk)
        o.data.assign(length, '\0');
    return o;
}

uint32_t writeCommand(AtaDrive &drive, const uint8_t *cdb, const std::string &data)
{
    switch (cdb[0]) {
    case 0x8C:  // DLE download: its length is in the block too
        if (le32(cdb + 8) != data.size() || data.empty())
            return kBadParameter;
        slot(drive, "vc.dle") = data;
        return kOk;
    case 0x8B: {  // file system write of whole sectors
        if (cdb[2] != 0 || uint64_t(le32(cdb + 8)) * kSectorSize != data.size())
            return kBadParameter;
        return drive.setState(fileKey(le16(cdb + 4)), data) ? kOk : kBadParameter;
    }
    case 0x8F:  // format with its parameters
        slot(drive, "vc.formatted") = "1";
        return kOk;
    default:
        return kUnknownOpcode;
    }
}

uint32_t noDataCommand(AtaDrive &drive, const uint8_t *cdb)
{
    switch (cdb[0]) {
    case 0x90:  // jump (0) or jump to idle (1)
        return cdb[2] <= 1 ? kOk : kBadParameter;
    case 0x93:  // secure end of a downloaded DLE
        return cdb[2] == 1 && !slot(drive, "vc.dle").empty() ? kOk : kBadParameter;
    case 0xF8:  // flash command, address or data bytes: at most seven
        return (cdb[2] == 0 || cdb[2] == 2 || cdb[2] == 4) && cdb[8] <= 7 ? kOk : kBadParameter;
    default:
        return kUnknownOpcode;
    }
}

// Which way each opcode's data moves. F8h step 0 is both the flash id (read) and the flash
// command bytes (no data): the frame's direction tells them apart.
uint8_t directionOf(const uint8_t *cdb, uint8_t flag)
{
    switch (cdb[0]) {
    case 0x8C:
    case 0x8B:
    case 0x8F:
        return kHostToDrive;
    case 0x90:
    case 0x93:
        return kNoData;
    case 0xF8:
        if (cdb[2] == 0x00)
            return flag == kNoData ? kNoData : kDriveToHost;
        return cdb[2] == 0x02 || cdb[2] == 0x04 ? kNoData : kDriveToHost;
    default:
        return kDriveToHost;
    }
}

// All data of a write command is in: run it, unless the command was refused on arrival.
void finishWrite(AtaDrive &drive)
{
    const std::string &command = slot(drive, kCommand);
    const uint8_t *cdb = reinterpret_cast<const uint8_t *>(command.data()) + 80;
    std::string data = slot(drive, kData);
    data.resize(le32(reinterpret_cast<const uint8_t *>(command.data()) + 76));
    if (number(drive, kStatus) == kOk)
        setNumber(drive, kStatus, writeCommand(drive, cdb, data));
    slot(drive, kData).clear();
    slot(drive, kPhase) = "status";
}

// A command sector arrived: decide the data phase and, for reads and commands without data,
// run the command now.
void receiveCommand(AtaDrive &drive, const uint8_t *sector)
{
    reset(drive);
    slot(drive, kCommand).assign(reinterpret_cast<const char *>(sector), kSectorSize);
    const uint8_t flag = sector[74];
    const uint32_t length = le32(sector + 76);
    const uint8_t *cdb = sector + 80;
    const bool diagnostic = std::memcmp(sector + 32, kDiagnosticApp, sizeof kDiagnosticApp) == 0;
    const uint64_t sectors = (uint64_t(length) + kSectorSize - 1) / kSectorSize;
    setNumber(drive, kExpect, flag == kNoData ? 0 : sectors);
    setNumber(drive, kDone, 0);
    Outcome o;
    if (flag > kNoData)
        o.status = kWrongDirection;
    else if (!diagnostic)
        o.status = kUnknownApplication;
    else if (flag == kNoData && length != 0)
        o.status = kBadParameter;
    else if (expects(flag, directionOf(cdb, flag), o) && flag == kDriveToHost)
        o = readCommand(drive, cdb, length);
    else if (o.status == kOk && flag == kNoData)
        o.status = noDataCommand(drive, cdb);

    setNumber(drive, kStatus, o.status);
    if (flag == kDriveToHost && sectors) {
        o.data.resize(sectors * kSectorSize, '\0');
        slot(drive, kData) = o.data;
        slot(drive, kPhase) = "in";
    } else if (flag == kHostToDrive && sectors) {
        slot(drive, kPhase) = "out";
    } else if (flag == kHostToDrive && o.status == kOk) {
        finishWrite(drive);
    } else {
        slot(drive, kPhase) = "status";
    }
}

void statusSector(AtaDrive &drive, uint8_t *out)
{
    std::memset(out, 0, kSectorSize);
    const std::string &command = slot(drive, kCommand);
    if (command.size() == kSectorSize)
        std::memcpy(out + 32, command.data() + 32, 32);
    const uint64_t tag = number(drive, kTag) + 1;
    setNumber(drive, kTag, tag);
    putLe32(out + 64, uint32_t(tag));
    if (eraseFeature(drive.profile(), "vendor_status_marker", "1") == "1")
        std::memcpy(out + 72, "STAT", 4);
    const uint64_t forced = eraseFeatureNumber(drive.profile(), "vendor_status_error", 0);
    putLe32(out + 76, forced ? uint32_t(forced) : uint32_t(number(drive, kStatus)));
}

struct Access {
    bool read = false, write = false, is48 = false;
};

Access accessOf(uint8_t opcode)
{
    switch (opcode) {
    case 0x20:
    case 0xC8: return {true, false, false};
    case 0x24:
    case 0x25: return {true, false, true};
    case 0x30:
    case 0xCA: return {false, true, false};
    case 0x34:
    case 0x35:
    case 0x3D: return {false, true, true};
    default: return {};
    }
}

bool intercept(AtaDrive &drive, const Taskfile &tf, DataPort &port, AtaOutcome &out)
{
    const Access a = accessOf(tf.command);
    if ((!a.read && !a.write) || !speaksChannel(drive))
        return false;
    uint64_t lba, count;
    if (a.is48) {
        lba = tf.lba & 0xFFFFFFFFFFFFULL;
        count = tf.count == 0 ? 65536 : tf.count;
    } else {
        if (!(tf.device & 0x40))
            return false;  // the read/write family aborts it
        lba = uint64_t(tf.device & 0x0F) << 24 | (tf.lba & 0xFFFFFF);
        count = uint8_t(tf.count) == 0 ? 256 : uint8_t(tf.count);
    }
    if (lba != kChannelLba)
        return false;
    const std::string phase = slot(drive, kPhase);
    out = ataSuccess(tf);
    auto abandon = [&] {
        reset(drive);
        out = ataAbort(tf);
        return true;
    };

    if (a.write) {
        if (phase == "out") {
            const uint8_t *in = port.fromHost(count * kSectorSize);
            const uint64_t done = number(drive, kDone);
            if (!in || done + count > number(drive, kExpect))
                return abandon();
            slot(drive, kData).append(reinterpret_cast<const char *>(in), count * kSectorSize);
            setNumber(drive, kDone, done + count);
            if (done + count == number(drive, kExpect))
                finishWrite(drive);
            return true;
        }
        if (count == 1) {
            const uint8_t *in = port.fromHost(kSectorSize);
            if (in && std::memcmp(in, kCommandSignature, sizeof kCommandSignature) == 0) {
                receiveCommand(drive, in);
                return true;
            }
        }
        reset(drive);  // an ordinary write: user data, and the end of any sequence
        return false;
    }

    if (phase == "in") {
        const uint64_t done = number(drive, kDone);
        if (done + count > number(drive, kExpect))
            return abandon();
        uint8_t *dst = port.toHost(count * kSectorSize);
        if (!dst)
            return abandon();
        std::memcpy(dst, slot(drive, kData).data() + done * kSectorSize, count * kSectorSize);
        setNumber(drive, kDone, done + count);
        if (done + count == number(drive, kExpect))
            slot(drive, kPhase) = "status";
        return true;
    }
    if (phase == "status") {
        uint8_t *dst = count == 1 ? port.toHost(kSectorSize) : nullptr;
        if (!dst)
            return abandon();
        statusSector(drive, dst);
        reset(drive);
        return true;
    }
    if (phase == "out")
        return abandon();  // the status asked for before the data came
    return false;          // no sequence: sector 256 is read as stored
}

}  // namespace

bool setVendorChannelKey(DriveProfile &profile, const std::string &key, const std::string &value,
                         std::string &error, bool &ok)
{
    if (std::find_if(std::begin(kKeys), std::end(kKeys), [&](const char *k) { return key == k; }) == std::end(kKeys))
        return false;
    uint64_t n = 0;
    const bool isBool = key == "vendor_channel" || key == "vendor_status_marker";
    ok = parseFeatureNumber(value, isBool ? 1 : 0xFFFFFFFF, n);
    if (!ok) {
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
        return true;
    }
    profile.extra += key + "=" + std::to_string(n) + "\n";
    return true;
}

void registerVendorChannelFamily(CommandTable &table) { table.addInterceptor(intercept); }

}  // namespace drivesim
