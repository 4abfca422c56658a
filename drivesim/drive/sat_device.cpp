// The SAT layer in front of the ATA drive model, answering as the Linux kernel's libata does:
// ATA PASS-THROUGH (16) and (12), INQUIRY with the VPD pages libata builds from IDENTIFY,
// REQUEST SENSE, TEST UNIT READY, READ CAPACITY, and SECURITY PROTOCOL IN/OUT translated to the
// TRUSTED commands for a drive libata found trusted. Everything else is an invalid opcode.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "drive/ata_sense.h"
#include "drive/drive_factory.h"
#include "drive/scsi_common.h"
#include "drive/settings_features.h"

namespace drivesim {

namespace {

// SAT PROTOCOL values libata accepts; the rest (resets, device diagnostic, DMA queued,
// reserved, return response information) are refused as an invalid field.
bool protocolAccepted(uint8_t protocol)
{
    switch (protocol) {
    case 3:  // non-data
    case 4:
    case 5:  // PIO data-in, data-out
    case 6:
    case 10:
    case 11:  // DMA, UDMA data-in, data-out
    case 12:  // FPDMA
        return true;
    default:
        return false;
    }
}

// The data phase the drive can use: libata passes a mismatch between PROTOCOL and the buffer
// on to the controller, where the data never arrives; the model aborts such commands.
DataDir driveDirection(uint8_t protocol, DataDir dir)
{
    switch (protocol) {
    case 3:
        return DataDir::None;
    case 4:
    case 10:
        return dir == DataDir::FromDevice ? dir : DataDir::None;
    case 5:
    case 11:
        return dir == DataDir::ToDevice ? dir : DataDir::None;
    default:
        return dir;
    }
}

// The PROTOCOL ACS gives a command, for the commands whose protocol does not vary: 3 non-data,
// 4 PIO data-in, 5 PIO data-out, 6 DMA (UDMA 10/11 count as DMA too); 0 when not listed here.
uint8_t acsProtocol(uint8_t command, uint8_t feature)
{
    switch (command) {
    case 0x06:
    case 0x25:
    case 0x35:
    case 0x3D:
    case 0x47:
    case 0x57:
    case 0x5D:
    case 0x5F:
    case 0x93:
    case 0xC8:
    case 0xCA:
        return 6;
    case 0x20:
    case 0x24:
    case 0x2F:
    case 0x5C:
    case 0xE4:
    case 0xEC:
        return 4;
    case 0x30:
    case 0x34:
    case 0x3F:
    case 0x5E:
    case 0x92:
    case 0xE8:
    case 0xF1:
    case 0xF2:
    case 0xF4:
    case 0xF6:
        return 5;
    case 0x27:
    case 0x37:
    case 0x40:
    case 0x42:
    case 0x5B:
    case 0x78:
    case 0xB4:
    case 0xE0:
    case 0xE1:
    case 0xE2:
    case 0xE3:
    case 0xE5:
    case 0xE7:
    case 0xEA:
    case 0xEF:
    case 0xF3:
    case 0xF5:
        return 3;
    case 0xB0:  // SMART, by subcommand
        switch (feature) {
        case 0xD0:
        case 0xD1:
        case 0xD5: return 4;
        case 0xD6: return 5;
        case 0xD4:
        case 0xD8:
        case 0xD9:
        case 0xDA:
        case 0xDB: return 3;
        default: return 0;
        }
    case 0xB1:  // DEVICE CONFIGURATION OVERLAY, by subcommand
        switch (feature) {
        case 0xC2: return 4;
        case 0xC3: return 5;
        case 0xC0:
        case 0xC1: return 3;
        default: return 0;
        }
    default:
        return 0;
    }
}

bool protocolFits(uint8_t protocol, uint8_t command, uint8_t feature)
{
    uint8_t wanted = acsProtocol(command, feature);
    if (wanted == 0)
        return true;
    if (wanted == 6)
        return protocol == 6 || protocol == 10 || protocol == 11;
    return protocol == wanted;
}

bool isMultipleCommand(uint8_t command)
{
    switch (command) {
    case 0xC4:
    case 0xC5:
    case 0x29:
    case 0x39:
    case 0xCE:
        return true;
    default:
        return false;
    }
}

// Copies IDENTIFY text words (high byte first) into a plain character field.
void idString(const uint8_t *id, size_t firstWord, uint8_t *dst, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        dst[i] = id[2 * firstWord + (i ^ 1)];
}

uint64_t lastLba(uint64_t sectors) { return sectors ? sectors - 1 : 0; }

class SatDevice final : public Device {
public:
    SatDevice(const DriveProfile &profile, const std::string &stateDir, Clock &clock)
        : drive_(profile, stateDir, clock) {}

    void execute(const ScsiRequest &req, ScsiResponse &rsp) override;
    void powerCycle() override
    {
        std::lock_guard<std::mutex> hold(lock_);
        drive_.powerCycle();
        trusted_.reset();  // libata probes the drive again
    }

private:
    bool dsense() const { return drive_.profile().senseForm == SenseForm::Descriptor; }
    void passThrough(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void inquiry(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void requestSense(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void readCapacity10(const ScsiRequest &req, ScsiResponse &rsp);
    void readCapacity16(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void securityProtocol(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    bool trustedDevice();
    bool readLogPage(uint8_t log, uint8_t page, uint8_t (&buf)[512]);

    std::mutex lock_;  // one command at a time, as the device queue delivers them
    AtaDrive drive_;
    std::optional<bool> trusted_;  // what libata's probe found (ATA_DFLAG_TRUSTED)
};

// An AtaError fault reaches only commands the drive executes (pass-through); INQUIRY and the
// other commands the SATL answers from its own copy of IDENTIFY never involve the drive.
void SatDevice::execute(const ScsiRequest &req, ScsiResponse &rsp)
{
    std::lock_guard<std::mutex> hold(lock_);
    uint8_t cdb[16];
    if (!acceptCdb(req, rsp, cdb))
        return;

    switch (cdb[0]) {
    case 0x85:
    case 0xA1:
        passThrough(cdb, req, rsp);
        break;
    case 0x12:
        inquiry(cdb, req, rsp);
        break;
    case 0x03:
        requestSense(cdb, req, rsp);
        break;
    case 0x00:  // TEST UNIT READY
        break;
    case 0x25:
        readCapacity10(req, rsp);
        break;
    case 0xA2:  // SECURITY PROTOCOL IN
    case 0xB5:  // SECURITY PROTOCOL OUT
        securityProtocol(cdb, req, rsp);
        break;
    case 0x9E:
        if ((cdb[1] & 0x1F) == 0x10)
            readCapacity16(cdb, req, rsp);
        else
            setInvalidFieldInCdb(rsp, dsense(), 1);
        break;
    default:
        setSense(rsp, dsense(), sense_key::IllegalRequest, 0x20, 0x00);
        break;
    }
    applyGarbageFault(req, rsp, uint32_t(cdb[0]) << 8 | cdb[14]);
}

void SatDevice::passThrough(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    const bool is16 = cdb[0] == 0x85;
    const uint8_t protocol = (cdb[1] >> 1) & 0x0F;
    if (!protocolAccepted(protocol)) {
        setInvalidFieldInCdb(rsp, dsense(), 1);
        return;
    }
    const DataDir dir = effectiveDirection(req);
    // libata checks T_LENGTH only against "no data"; T_DIR, BYT_BLOK and the length itself are
    // left to the drive and the controller.
    if ((cdb[2] & 0x03) == 0 && dir != DataDir::None) {
        setInvalidFieldInCdb(rsp, dsense(), 2);
        return;
    }

    Taskfile tf;
    if (is16) {
        tf.ext = cdb[1] & 0x01;
        tf.feature = cdb[4];
        tf.count = cdb[6];
        tf.lba = uint64_t(cdb[12]) << 16 | uint64_t(cdb[10]) << 8 | cdb[8];
        if (tf.ext) {
            tf.feature |= uint16_t(cdb[3] << 8);
            tf.count |= uint16_t(cdb[5] << 8);
            tf.lba |= uint64_t(cdb[11]) << 40 | uint64_t(cdb[9]) << 32 | uint64_t(cdb[7]) << 24;
        }
        tf.device = cdb[13];
        tf.command = cdb[14];
    } else {
        tf.feature = cdb[3];
        tf.count = cdb[4];
        tf.lba = uint64_t(cdb[7]) << 16 | uint64_t(cdb[6]) << 8 | cdb[5];
        tf.device = cdb[8];
        tf.command = cdb[9];
    }
    tf.device &= uint8_t(~0x10);  // the drive is device 0 on its link

    if ((cdb[1] & 0xE0) && !isMultipleCommand(tf.command)) {
        setInvalidFieldInCdb(rsp, dsense(), 1);
        return;
    }
    if (tf.command == 0xEF && uint8_t(tf.feature) == 0x03) {  // SET FEATURES - transfer mode
        setInvalidFieldInCdb(rsp, dsense(), is16 ? 4 : 3);
        return;
    }
    if (tf.command >= 0x5C && tf.command <= 0x5F && !drive_.profile().allowTpm) {
        setInvalidFieldInCdb(rsp, dsense(), is16 ? 14 : 9);
        return;
    }

    if (drive_.profile().tdirCheck && dir != DataDir::None) {
        const bool tdirIn = (cdb[2] & 0x08) != 0;
        if (tdirIn != (dir == DataDir::FromDevice)) {
            setInvalidFieldInCdb(rsp, dsense(), 2);
            return;
        }
    }
    if (drive_.profile().protocolCheck == 1 && !protocolFits(protocol, tf.command, uint8_t(tf.feature))) {
        // The controller waits for an interrupt the drive never raises in that protocol: the
        // command outlives any time-out, and the drive never completes it.
        rsp.busyNs = UINT64_MAX / 2;
        return;
    }

    DataPort port(driveDirection(protocol, dir), req.data, req.dataLen);
    AtaOutcome out = drive_.execute(tf, port, req.fault);
    port.finish();
    rsp.busyNs = driveBusyNs(drive_.profile(), port.transferred()) + out.busyNs;

    const bool failed = out.failed() ||
                        (out.status & (ata_status::BSY | ata_status::DRQ)) != 0;
    rsp.resid = int32_t(req.dataLen - (failed ? 0 : port.transferred()));
    if (failed || (cdb[2] & 0x20))
        setPassThroughSense(rsp, drive_.profile().senseForm, out, tf.ext, failed);
}

void SatDevice::inquiry(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    if (cdb[1] & 0x02) {  // CMDDT
        setInvalidFieldInCdb(rsp, dsense(), 1);
        return;
    }
    const size_t alloc = size_t(cdb[3]) << 8 | cdb[4];
    uint8_t id[512];
    drive_.identifyData(id);
    auto idWord = [&](int w) { return uint16_t(id[2 * w] | id[2 * w + 1] << 8); };
    std::vector<uint8_t> buf;

    if (!(cdb[1] & 0x01)) {
        buf.assign(96, 0);
        buf[0] = 0x00;                             // direct access block device
        buf[1] = (idWord(0) & 0x0080) ? 0x80 : 0;  // RMB
        buf[2] = 0x05;                             // SPC-3
        buf[3] = 0x02;
        buf[4] = 95 - 4;
        buf[7] = 0x02;                                 // CMDQUE
        padCopy(&buf[8], 8, drive_.profile().vendor);  // "ATA" unless a bridge says otherwise
        idString(id, 27, &buf[16], 16);
        // SAT: the last four characters of the firmware revision unless they are blank.
        idString(id, 25, &buf[32], 4);
        if (std::memcmp(&buf[32], "    ", 4) == 0)
            idString(id, 23, &buf[32], 4);
        if (buf[32] == 0 || buf[32] == ' ')
            std::memcpy(&buf[32], "n/a ", 4);
        static const uint8_t versions[] = {0x00, 0x60, 0x03, 0x20, 0x03, 0x00};
        std::memcpy(&buf[58], versions, sizeof versions);
        returnData(req, rsp, buf, alloc);
        return;
    }

    switch (cdb[2]) {
    case 0x00: {
        static const uint8_t pages[] = {0x00, 0x80, 0x83, 0x89, 0xB1};
        buf.assign(4 + sizeof pages, 0);
        buf[3] = sizeof pages;
        std::memcpy(&buf[4], pages, sizeof pages);
        break;
    }
    case 0x80:
        buf.assign(4 + 20, 0);
        buf[1] = 0x80;
        buf[3] = 20;
        idString(id, 10, &buf[4], 20);
        break;
    case 0x83: {
        buf.assign(4, 0);
        buf[1] = 0x83;
        auto descriptor = [&](uint8_t codeSet, uint8_t type, size_t len) {
            buf.insert(buf.end(), {codeSet, type, 0, uint8_t(len)});
            buf.resize(buf.size() + len, 0);
            return buf.size() - len;
        };
        size_t at = descriptor(0x02, 0x00, 20);  // vendor specific: the serial number
        idString(id, 10, &buf[at], 20);
        at = descriptor(0x02, 0x01, 68);  // T10 vendor id: "ATA", model, serial
        std::memcpy(&buf[at], "ATA     ", 8);
        idString(id, 27, &buf[at + 8], 40);
        idString(id, 10, &buf[at + 48], 20);
        if ((idWord(87) & 0xC100) == 0x4100) {  // NAA world wide name
            at = descriptor(0x01, 0x03, 8);
            idString(id, 108, &buf[at], 8);
        }
        buf[3] = uint8_t(buf.size() - 4);
        break;
    }
    case 0x89:  // ATA Information: the SATL, the device signature and IDENTIFY DEVICE data
        buf.assign(4 + 0x238, 0);
        buf[1] = 0x89;
        buf[2] = 0x02;
        buf[3] = 0x38;
        std::memcpy(&buf[8], "linux   ", 8);
        std::memcpy(&buf[16], "libata          ", 16);
        std::memcpy(&buf[32], "3.00", 4);
        buf[36] = 0x34;  // D2H Register FIS
        buf[37] = 0x80;
        buf[38] = ata_status::DRDY;
        buf[40] = 0x01;
        buf[48] = 0x01;
        buf[56] = 0xEC;  // IDENTIFY DEVICE
        std::memcpy(&buf[60], id, 512);
        break;
    case 0xB1:  // block device characteristics
        buf.assign(64, 0);
        buf[1] = 0xB1;
        buf[3] = 0x3C;
        buf[4] = uint8_t(idWord(217) >> 8);
        buf[5] = uint8_t(idWord(217));
        buf[7] = uint8_t(idWord(168) & 0x0F);
        break;
    default:
        setInvalidFieldInCdb(rsp, dsense(), 2);
        return;
    }
    returnData(req, rsp, buf, alloc);
}

void SatDevice::requestSense(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    // Sense is delivered with each command, so there is never anything pending: NO SENSE.
    std::vector<uint8_t> buf;
    if (cdb[1] & 0x01) {
        buf = {0x72, 0, 0, 0, 0, 0, 0, 0};
    } else {
        buf.assign(18, 0);
        buf[0] = 0x70;
        buf[7] = 0x0A;
    }
    returnData(req, rsp, buf, cdb[4]);
}

void SatDevice::readCapacity10(const ScsiRequest &req, ScsiResponse &rsp)
{
    uint64_t last = lastLba(accessibleSectors(drive_));
    uint32_t last32 = last > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(last);
    uint8_t buf[8] = {uint8_t(last32 >> 24), uint8_t(last32 >> 16), uint8_t(last32 >> 8),
                      uint8_t(last32), 0, 0, uint8_t(kSectorSize >> 8), uint8_t(kSectorSize)};
    returnData(req, rsp, buf, sizeof buf);
}

void SatDevice::readCapacity16(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    size_t alloc = size_t(cdb[10]) << 24 | size_t(cdb[11]) << 16 | size_t(cdb[12]) << 8 | cdb[13];
    uint64_t last = lastLba(accessibleSectors(drive_));
    uint8_t buf[32] = {};
    for (int i = 0; i < 8; ++i)
        buf[i] = uint8_t(last >> (56 - 8 * i));
    buf[10] = uint8_t(kSectorSize >> 8);
    buf[11] = uint8_t(kSectorSize);
    returnData(req, rsp, buf, alloc);
}

// What libata's probe reads before it translates SECURITY PROTOCOL IN/OUT: Trusted Computing in
// IDENTIFY word 48 of a drive of ATA8-ACS or later, and the Security page of the IDENTIFY
// DEVICE data log (found through the log directory and the log's page list) confirming it.
bool SatDevice::trustedDevice()
{
    if (trusted_)
        return *trusted_;
    uint8_t id[512];
    drive_.identifyData(id);
    auto word = [&](int w) { return uint16_t(id[2 * w] | id[2 * w + 1] << 8); };
    int major = 0;
    for (int bit = 14; bit >= 1 && word(80) != 0xFFFF; --bit)
        if (word(80) & (1 << bit)) {
            major = bit;
            break;
        }
    bool trusted = major > 7 && (word(48) & 1);
    uint8_t buf[512];
    trusted = trusted && readLogPage(0x00, 0, buf) && (buf[2 * 0x30] | buf[2 * 0x30 + 1]) != 0;
    trusted = trusted && readLogPage(0x30, 0, buf) && std::count(buf + 9, buf + 9 + buf[8], 0x06);
    trusted = trusted && readLogPage(0x30, 0x06, buf);
    uint64_t capability = 0;  // the Trusted Computing qword, little-endian
    for (int i = 7; i >= 0 && trusted; --i)
        capability = capability << 8 | buf[40 + i];
    trusted_ = trusted && (capability >> 63) && (capability & 1);
    return *trusted_;
}

bool SatDevice::readLogPage(uint8_t log, uint8_t page, uint8_t (&buf)[512])
{
    Taskfile tf;
    tf.command = 0x2F;  // READ LOG EXT
    tf.ext = true;
    tf.count = 1;
    tf.lba = uint64_t(page) << 8 | log;
    tf.device = 0x40;
    std::memset(buf, 0, sizeof buf);
    DataPort port(DataDir::FromDevice, buf, sizeof buf);
    AtaOutcome out = drive_.execute(tf, port, DriveFault{});
    port.finish();
    return !out.failed();
}

// libata's translation: the byte count (or, with what it takes for INC_512, a block count) of
// sectors, the DMA forms of TRUSTED RECEIVE/SEND, TRUSTED NON-DATA for no data, the protocol in
// FEATURE and the SP-specific field in LBA 23:8.
void SatDevice::securityProtocol(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    if (!trustedDevice()) {
        setSense(rsp, dsense(), sense_key::IllegalRequest, 0x20, 0x00);
        return;
    }
    const bool send = cdb[0] == 0xB5;
    const uint8_t protocol = cdb[1];
    if (protocol == 0xEF) {  // the ATA Security feature set is not offered this way
        setInvalidFieldInCdb(rsp, dsense(), 1, 0);
        return;
    }
    const uint16_t spSpecific = uint16_t(getBe(cdb + 2, 2));
    uint64_t length = getBe(cdb + 6, 4);
    if (cdb[4] & 0x07) {
        if (length > 0xFFFF) {
            setInvalidFieldInCdb(rsp, dsense(), 6, 0);
            return;
        }
    } else {
        if (length > 0x01FFFE00) {
            setInvalidFieldInCdb(rsp, dsense(), 6, 0);
            return;
        }
        length = (length + 511) / 512;
    }
    Taskfile tf;
    tf.feature = protocol;
    tf.device = 0x40;
    tf.command = length == 0 ? 0x5B : send ? 0x5F
                                           : 0x5D;
    uint64_t high = spSpecific >> 8;
    if (length == 0 && !send)
        high = 0x80;
    tf.count = uint16_t(length & 0xFF);
    tf.lba = high << 16 | uint64_t(spSpecific & 0xFF) << 8 | ((length >> 8) & 0xFF);

    const DataDir want = length == 0 ? DataDir::None : send ? DataDir::ToDevice
                                                            : DataDir::FromDevice;
    const DataDir dir = effectiveDirection(req);
    DataPort port(dir == want ? want : DataDir::None, req.data, req.dataLen);
    AtaOutcome out = drive_.execute(tf, port, req.fault);
    port.finish();
    rsp.busyNs = driveBusyNs(drive_.profile(), port.transferred()) + out.busyNs;
    if (out.failed()) {
        const SenseTriple s = ataErrorToSense(out.status, out.error);
        setSense(rsp, dsense(), s.key, s.asc, s.ascq);
        return;
    }
    rsp.resid = int32_t(req.dataLen - port.transferred());
}

}  // namespace

std::unique_ptr<Device> makeAtaDrive(const DriveProfile &profile, const std::string &stateDir,
                                     Clock &clock)
{
    return std::make_unique<SatDevice>(profile, stateDir, clock);
}

}  // namespace drivesim
