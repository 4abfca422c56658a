#include "drive/scsi_common.h"

#include <algorithm>
#include <cstring>

namespace drivesim {

void setSense(ScsiResponse &rsp, bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::memset(rsp.sense, 0, sizeof rsp.sense);
    if (descriptor) {
        rsp.sense[0] = 0x72;
        rsp.sense[1] = key & 0x0F;
        rsp.sense[2] = asc;
        rsp.sense[3] = ascq;
        rsp.sense[7] = 0;
        rsp.senseLen = 8;
    } else {
        rsp.sense[0] = 0x70;
        rsp.sense[2] = key & 0x0F;
        rsp.sense[7] = 0x0A;
        rsp.sense[12] = asc;
        rsp.sense[13] = ascq;
        rsp.senseLen = 18;
    }
    rsp.status = kStatusCheckCondition;
    rsp.driverStatus = kDriverSense;
}

void setSenseKeySpecific(ScsiResponse &rsp, bool descriptor, uint8_t byte0, uint16_t value)
{
    const uint8_t sks[3] = {uint8_t(0x80 | byte0), uint8_t(value >> 8), uint8_t(value)};
    if (descriptor) {
        uint8_t *d = rsp.sense + 8;
        d[0] = 0x02;  // sense key specific descriptor
        d[1] = 0x06;
        std::memcpy(d + 4, sks, 3);
        rsp.sense[7] = 8;
        rsp.senseLen = 16;
    } else {
        std::memcpy(rsp.sense + 15, sks, 3);
    }
}

void setInvalidFieldInCdb(ScsiResponse &rsp, bool descriptor, uint16_t byte, int bit)
{
    setSense(rsp, descriptor, sense_key::IllegalRequest, 0x24, 0x00);
    uint8_t flags = 0x40;  // C/D: the field is in the CDB
    if (bit >= 0 && bit < 8)
        flags |= 0x08 | uint8_t(bit);
    setSenseKeySpecific(rsp, descriptor, flags, byte);
}

DataDir effectiveDirection(const ScsiRequest &req)
{
    if (req.dataLen == 0 || req.data == nullptr)
        return DataDir::None;
    switch (req.dir) {
    case DataDir::None:
        return DataDir::None;
    case DataDir::ToDevice:
        return DataDir::ToDevice;
    default:
        return DataDir::FromDevice;
    }
}

void returnData(const ScsiRequest &req, ScsiResponse &rsp, std::span<const uint8_t> data,
                size_t allocationLength)
{
    size_t n = 0;
    if (effectiveDirection(req) == DataDir::FromDevice) {
        n = std::min({data.size(), allocationLength, req.dataLen});
        std::memcpy(req.data, data.data(), n);
    }
    rsp.resid = int32_t(req.dataLen - n);
}

bool acceptCdb(const ScsiRequest &req, ScsiResponse &rsp, uint8_t (&cdb)[16])
{
    rsp = ScsiResponse{};
    rsp.resid = int32_t(req.dataLen);
    std::memset(cdb, 0, 16);
    if (!req.cdb || req.cdbLen == 0 || req.cdbLen > 16) {
        rsp.hostStatus = 0x07;  // DID_ERROR
        return false;
    }
    std::memcpy(cdb, req.cdb, req.cdbLen);
    return true;
}

void applyGarbageFault(const ScsiRequest &req, const ScsiResponse &rsp, uint32_t seed)
{
    // Keyed on the bytes that moved, not on GOOD: a CK_COND command returns data with CHECK
    // CONDITION, and a failed one moves nothing.
    if (req.fault.kind != DriveFault::Kind::GarbageData ||
        effectiveDirection(req) != DataDir::FromDevice)
        return;
    fillGarbage(req.data, req.dataLen - size_t(std::max(rsp.resid, 0)), seed);
}

uint64_t driveBusyNs(const DriveProfile &profile, size_t bytes)
{
    uint64_t ns = uint64_t(profile.latencyUs) * 1000;
    if (profile.throughputMBps != 0)
        ns += uint64_t(bytes) * 1000 / profile.throughputMBps;  // MB = 10^6 bytes
    return ns;
}

void fillGarbage(uint8_t *data, size_t n, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    if (x == 0)
        x = 1;  // xorshift never leaves zero
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = uint8_t(x);
    }
}

void padCopy(uint8_t *dst, size_t n, std::string_view text)
{
    std::memset(dst, ' ', n);
    std::memcpy(dst, text.data(), std::min(n, text.size()));
}

}  // namespace drivesim
