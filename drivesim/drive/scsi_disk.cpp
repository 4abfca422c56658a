// The SCSI disk: dispatch, identity, capacity, sector access and the disk's persistent state.
// Mode and log pages live in scsi_pages.cpp, sanitize, self-tests and buffers in
// scsi_tasks.cpp.
#include "drive/scsi_disk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "drive/ata_sense.h"
#include "drive/erase_features.h"
#include "drive/scsi_common.h"

namespace drivesim {

bool setScsiDiskKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
                    bool &ok)
{
    if (key != "scsi_sense")
        return false;
    ok = value == "fixed" || value == "descriptor";
    if (ok)
        profile.extra += key + "=" + value + "\n";
    else
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
    return true;
}

ScsiDisk::ScsiDisk(const DriveProfile &profile, const std::string &stateDir, Clock &clock)
    : profile_(profile), stateDir_(stateDir), clock_(clock), media_(stateDir, profile.sectors)
{
    loadState();
    current_ = storedModeValues("cur.", modeValues(3));
}

void ScsiDisk::powerCycle()
{
    std::lock_guard<std::mutex> hold(lock_);
    current_ = modeValues(3);
    storeModeValues("cur.", current_);
    dataBuffer_.clear();
    echoBuffer_.clear();
}

void ScsiDisk::execute(const ScsiRequest &req, ScsiResponse &rsp)
{
    std::lock_guard<std::mutex> hold(lock_);
    uint8_t cdb[16];
    if (!acceptCdb(req, rsp, cdb))
        return;
    busyNs_ = 0;

    if (req.fault.kind == DriveFault::Kind::AtaError) {
        SenseTriple s = ataErrorToSense(req.fault.ataStatus, req.fault.ataError);
        fail(rsp, s.key, s.asc, s.ascq);
        return;
    }
    dispatch(cdb, req, rsp);
    const size_t moved = rsp.status == kStatusGood ? req.dataLen - size_t(std::max(rsp.resid, 0)) : 0;
    rsp.busyNs = driveBusyNs(profile_, moved) + busyNs_;
    applyGarbageFault(req, rsp, cdb[0]);
}

void ScsiDisk::dispatch(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    // While a sanitize runs only these are served; everything else hears that it runs.
    const uint8_t op = cdb[0];
    if (op != 0x12 && op != 0x03 && op != 0xA0 && sanitizeRunning()) {
        notReadySanitizing(rsp);
        return;
    }
    advanceSelfTest();
    switch (op) {
    case 0x00:  // TEST UNIT READY
        break;
    case 0x03:
        requestSense(cdb, req, rsp);
        break;
    case 0x12:
        inquiry(cdb, req, rsp);
        break;
    case 0x25:
        readCapacity(false, cdb, req, rsp);
        break;
    case 0x9E:
        if ((cdb[1] & 0x1F) == 0x10)
            readCapacity(true, cdb, req, rsp);
        else
            invalidCdb(rsp, 1, 4);
        break;
    case 0x28:
    case 0x2A:
        readWrite(op == 0x2A, getBe(cdb + 2, 4), getBe(cdb + 7, 2), req, rsp);
        break;
    case 0x88:
    case 0x8A:
        readWrite(op == 0x8A, getBe(cdb + 2, 8), getBe(cdb + 10, 4), req, rsp);
        break;
    case 0x1A:
    case 0x5A:
        modeSense(op == 0x5A, cdb, req, rsp);
        break;
    case 0x15:
    case 0x55:
        modeSelect(op == 0x55, cdb, req, rsp);
        break;
    case 0x4D:
        logSense(cdb, req, rsp);
        break;
    case 0x3C:
        readBuffer(cdb, req, rsp);
        break;
    case 0x3B:
        writeBuffer(cdb, req, rsp);
        break;
    case 0x48:
        sanitize(cdb, req, rsp);
        break;
    case 0x1D:
        sendDiagnostic(cdb, req, rsp);
        break;
    default:  // ATA PASS-THROUGH included: this disk translates nothing
        fail(rsp, sense_key::IllegalRequest, 0x20);
        break;
    }
}

void ScsiDisk::fail(ScsiResponse &rsp, uint8_t key, uint8_t asc, uint8_t ascq)
{
    setSense(rsp, current_.dsense, key, asc, ascq);
}

void ScsiDisk::invalidCdb(ScsiResponse &rsp, uint16_t byte, int bit)
{
    setInvalidFieldInCdb(rsp, current_.dsense, byte, bit);
}

void ScsiDisk::invalidParameter(ScsiResponse &rsp, uint16_t byte, int bit)
{
    // INVALID FIELD IN PARAMETER LIST, C/D clear: the field pointer counts in the list.
    setSense(rsp, current_.dsense, sense_key::IllegalRequest, 0x26, 0x00);
    setSenseKeySpecific(rsp, current_.dsense, bit >= 0 && bit < 8 ? uint8_t(0x08 | bit) : 0, byte);
}

const uint8_t *ScsiDisk::parameterList(const ScsiRequest &req, ScsiResponse &rsp, size_t length)
{
    if (length == 0)
        return nullptr;
    if (effectiveDirection(req) != DataDir::ToDevice || req.dataLen < length) {
        fail(rsp, sense_key::AbortedCommand, 0x4B);  // DATA PHASE ERROR
        return nullptr;
    }
    return req.data;
}

void ScsiDisk::inquiry(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    if (cdb[1] & 0x02) {
        invalidCdb(rsp, 1);
        return;
    }
    const size_t alloc = getBe(cdb + 3, 2);
    std::vector<uint8_t> buf;
    if (!(cdb[1] & 0x01)) {
        if (cdb[2] != 0) {
            invalidCdb(rsp, 2);
            return;
        }
        buf.assign(36, 0);
        buf[2] = 0x06;  // SPC-4
        buf[3] = 0x02;
        buf[4] = 36 - 5;
        buf[7] = 0x02;
        padCopy(&buf[8], 8, profile_.vendor);
        padCopy(&buf[16], 16, profile_.model);
        padCopy(&buf[32], 4, profile_.firmware);
    } else if (cdb[2] == 0x00) {
        buf = {0, 0x00, 0, 3, 0x00, 0x80, 0x83};
    } else if (cdb[2] == 0x80) {
        buf.assign(4, 0);
        buf[1] = 0x80;
        buf.insert(buf.end(), profile_.serial.begin(), profile_.serial.end());
        buf[3] = uint8_t(buf.size() - 4);
    } else if (cdb[2] == 0x83) {
        buf = {0, 0x83, 0, 0};
        if (profile_.wwn != 0) {
            buf.insert(buf.end(), {0x01, 0x03, 0x00, 0x08});
            buf.resize(buf.size() + 8);
            putBe(&buf[buf.size() - 8], profile_.wwn, 8);
        }
        buf[3] = uint8_t(buf.size() - 4);
    } else {
        invalidCdb(rsp, 2);
        return;
    }
    returnData(req, rsp, buf, alloc);
}

void ScsiDisk::readCapacity(bool sixteen, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    uint64_t last = media_.sectors() ? media_.sectors() - 1 : 0;
    if (!sixteen) {
        uint8_t buf[8];
        putBe(buf, std::min<uint64_t>(last, 0xFFFFFFFF), 4);
        putBe(buf + 4, kSectorSize, 4);
        returnData(req, rsp, buf, sizeof buf);
        return;
    }
    uint8_t buf[32] = {};
    putBe(buf, last, 8);
    putBe(buf + 8, kSectorSize, 4);
    returnData(req, rsp, buf, getBe(cdb + 10, 4));
}

void ScsiDisk::readWrite(bool write, uint64_t lba, uint64_t blocks, const ScsiRequest &req, ScsiResponse &rsp)
{
    if (sanitizeFailed()) {
        fail(rsp, sense_key::MediumError, 0x31, 0x03);  // SANITIZE COMMAND FAILED
        return;
    }
    if (!media_.inRange(lba, blocks)) {
        fail(rsp, sense_key::IllegalRequest, 0x21);  // LOGICAL BLOCK ADDRESS OUT OF RANGE
        return;
    }
    if (blocks == 0)
        return;
    const size_t bytes = blocks * kSectorSize;
    const DataDir dir = effectiveDirection(req);
    if (write) {
        // Writing fewer bytes than the command names would leave the rest undefined: refuse.
        if (dir != DataDir::ToDevice || req.dataLen < bytes) {
            fail(rsp, sense_key::AbortedCommand, 0x4B);  // DATA PHASE ERROR
            return;
        }
        if (!media_.write(lba, blocks, req.data)) {
            fail(rsp, sense_key::MediumError, 0x0C);  // WRITE ERROR
            return;
        }
        rsp.resid = int32_t(req.dataLen - bytes);
        return;
    }
    if (dir != DataDir::FromDevice) {
        fail(rsp, sense_key::AbortedCommand, 0x4B);
        return;
    }
    std::vector<uint8_t> scratch;
    uint8_t *dst = req.data;
    if (req.dataLen < bytes) {
        scratch.resize(bytes);
        dst = scratch.data();
    }
    if (!media_.read(lba, blocks, dst)) {
        fail(rsp, sense_key::MediumError, 0x11);  // UNRECOVERED READ ERROR
        return;
    }
    size_t n = std::min(bytes, req.dataLen);
    if (dst != req.data)
        std::memcpy(req.data, dst, n);
    rsp.resid = int32_t(req.dataLen - n);
}

// scsi_state.txt: "key=value" lines of numbers and plain words.
std::string ScsiDisk::state(const std::string &key, const std::string &fallback) const
{
    auto it = persistent_.find(key);
    return it == persistent_.end() ? fallback : it->second;
}

uint64_t ScsiDisk::stateNumber(const std::string &key, uint64_t fallback) const
{
    auto it = persistent_.find(key);
    return it == persistent_.end() ? fallback : std::strtoull(it->second.c_str(), nullptr, 10);
}

void ScsiDisk::setState(const std::string &key, const std::string &value)
{
    persistent_[key] = value;
    saveState();
}

void ScsiDisk::loadState()
{
    std::ifstream in(stateDir_ + "/scsi_state.txt");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            persistent_[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

void ScsiDisk::saveState() const
{
    const std::string tmp = stateDir_ + "/scsi_state.txt.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto &[key, value] : persistent_)
            out << key << '=' << value << '\n';
    }
    std::rename(tmp.c_str(), (stateDir_ + "/scsi_state.txt").c_str());
}

std::unique_ptr<Device> makeScsiDisk(const DriveProfile &profile, const std::string &stateDir, Clock &clock)
{
    return std::make_unique<ScsiDisk>(profile, stateDir, clock);
}

}  // namespace drivesim
