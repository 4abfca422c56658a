// A SCSI disk that is not an ATA device: SPC/SBC commands on the sparse media, fixed-format
// sense (D_SENSE clear), and no ATA translation at all.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "drive/ata_sense.h"
#include "drive/drive_factory.h"
#include "drive/media.h"
#include "drive/scsi_common.h"

namespace drivesim {

namespace {

uint64_t getBe(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

void putBe(uint8_t *p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

class ScsiDisk final : public Device {
public:
    ScsiDisk(const DriveProfile &profile, const std::string &stateDir)
        : profile_(profile), media_(stateDir, profile.sectors) {}

    void execute(const ScsiRequest &req, ScsiResponse &rsp) override;
    void powerCycle() override {}

private:
    void inquiry(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void readCapacity(bool sixteen, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void readWrite(bool write, uint64_t lba, uint64_t blocks, const ScsiRequest &req,
                   ScsiResponse &rsp);
    void illegal(ScsiResponse &rsp, uint8_t asc) {
        setSense(rsp, false, sense_key::IllegalRequest, asc, 0x00);
    }

    std::mutex lock_;  // one command at a time, as the device queue delivers them
    DriveProfile profile_;
    SparseMedia media_;
};

void ScsiDisk::execute(const ScsiRequest &req, ScsiResponse &rsp) {
    std::lock_guard<std::mutex> hold(lock_);
    uint8_t cdb[16];
    if (!acceptCdb(req, rsp, cdb))
        return;

    if (req.fault.kind == DriveFault::Kind::AtaError) {
        SenseTriple s = ataErrorToSense(req.fault.ataStatus, req.fault.ataError);
        setSense(rsp, false, s.key, s.asc, s.ascq);
        return;
    }

    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        break;
    case 0x03: {  // REQUEST SENSE: nothing pending
        uint8_t buf[18] = {0x70, 0, 0, 0, 0, 0, 0, 0x0A};
        returnData(req, rsp, buf, cdb[4]);
        break;
    }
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
            setInvalidFieldInCdb(rsp, false, 1);
        break;
    case 0x28:
    case 0x2A:
        readWrite(cdb[0] == 0x2A, getBe(cdb + 2, 4), getBe(cdb + 7, 2), req, rsp);
        break;
    case 0x88:
    case 0x8A:
        readWrite(cdb[0] == 0x8A, getBe(cdb + 2, 8), getBe(cdb + 10, 4), req, rsp);
        break;
    default:  // ATA PASS-THROUGH included: this disk translates nothing
        illegal(rsp, 0x20);
        break;
    }
    const size_t moved = rsp.status == kStatusGood ? req.dataLen - size_t(std::max(rsp.resid, 0)) : 0;
    rsp.busyNs = driveBusyNs(profile_, moved);
    applyGarbageFault(req, rsp, cdb[0]);
}

void ScsiDisk::inquiry(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp) {
    if (cdb[1] & 0x02) {
        setInvalidFieldInCdb(rsp, false, 1);
        return;
    }
    const size_t alloc = getBe(cdb + 3, 2);
    std::vector<uint8_t> buf;
    if (!(cdb[1] & 0x01)) {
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
        setInvalidFieldInCdb(rsp, false, 2);
        return;
    }
    returnData(req, rsp, buf, alloc);
}

void ScsiDisk::readCapacity(bool sixteen, const uint8_t *cdb, const ScsiRequest &req,
                            ScsiResponse &rsp) {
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

void ScsiDisk::readWrite(bool write, uint64_t lba, uint64_t blocks, const ScsiRequest &req,
                         ScsiResponse &rsp) {
    if (!media_.inRange(lba, blocks)) {
        illegal(rsp, 0x21);  // LOGICAL BLOCK ADDRESS OUT OF RANGE
        return;
    }
    if (blocks == 0)
        return;
    const size_t bytes = blocks * kSectorSize;
    const DataDir dir = effectiveDirection(req);
    if (write) {
        // Writing fewer bytes than the command names would leave the rest undefined: refuse.
        if (dir != DataDir::ToDevice || req.dataLen < bytes) {
            setSense(rsp, false, sense_key::AbortedCommand, 0x4B, 0x00);  // DATA PHASE ERROR
            return;
        }
        if (!media_.write(lba, blocks, req.data)) {
            setSense(rsp, false, sense_key::MediumError, 0x0C, 0x00);  // WRITE ERROR
            return;
        }
        rsp.resid = int32_t(req.dataLen - bytes);
        return;
    }
    if (dir != DataDir::FromDevice) {
        setSense(rsp, false, sense_key::AbortedCommand, 0x4B, 0x00);
        return;
    }
    std::vector<uint8_t> scratch;
    uint8_t *dst = req.data;
    if (req.dataLen < bytes) {
        scratch.resize(bytes);
        dst = scratch.data();
    }
    if (!media_.read(lba, blocks, dst)) {
        setSense(rsp, false, sense_key::MediumError, 0x11, 0x00);  // UNRECOVERED READ ERROR
        return;
    }
    size_t n = std::min(bytes, req.dataLen);
    if (dst != req.data)
        std::memcpy(req.data, dst, n);
    rsp.resid = int32_t(req.dataLen - n);
}

}  // namespace

std::unique_ptr<Device> makeScsiDisk(const DriveProfile &profile, const std::string &stateDir,
                                     Clock &) {
    return std::make_unique<ScsiDisk>(profile, stateDir);
}

}  // namespace drivesim
