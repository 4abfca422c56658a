// What the SAT layer and the SCSI disk share: sense data as the Linux kernel returns it, the
// data phase of one SCSI command, and the drive's latency model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device.h"
#include "drive/drive_factory.h"

namespace drivesim {

namespace sense_key {
inline constexpr uint8_t NoSense = 0x00;
inline constexpr uint8_t RecoveredError = 0x01;
inline constexpr uint8_t NotReady = 0x02;
inline constexpr uint8_t MediumError = 0x03;
inline constexpr uint8_t HardwareError = 0x04;
inline constexpr uint8_t IllegalRequest = 0x05;
inline constexpr uint8_t UnitAttention = 0x06;
inline constexpr uint8_t AbortedCommand = 0x0B;
}  // namespace sense_key

inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr uint16_t kDriverSense = 0x08;

// Plain sense data (no ATA registers), fixed (70h) or descriptor (72h) format; sets CHECK
// CONDITION and DRIVER_SENSE as the kernel does.
void setSense(ScsiResponse &rsp, bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq);

// ILLEGAL REQUEST, INVALID FIELD IN CDB with the sense-key specific field pointer to the
// offending CDB byte (bit < 0: no bit pointer).
void setInvalidFieldInCdb(ScsiResponse &rsp, bool descriptor, uint16_t byte, int bit = -1);

// The SG data phase as the kernel sees it: no transfer when the length is 0 or the direction
// is none; to-from and unknown directions read from the device.
DataDir effectiveDirection(const ScsiRequest &req);

// Copies a response of n bytes to the host, bounded by the allocation length and the buffer,
// and sets resid.
void returnData(const ScsiRequest &req, ScsiResponse &rsp, std::span<const uint8_t> data,
                size_t allocationLength);

// Starts a response: clears it, sets resid to the whole buffer and copies the CDB into a
// zero-padded 16-byte view. false (host status DID_ERROR) for a CDB the kernel would not pass.
bool acceptCdb(const ScsiRequest &req, ScsiResponse &rsp, uint8_t (&cdb)[16]);

// The GarbageData fault: whatever data the command returned is replaced by noise.
void applyGarbageFault(const ScsiRequest &req, const ScsiResponse &rsp, uint32_t seed);

// Time the drive itself needs for a command that moved `bytes` of data.
uint64_t driveBusyNs(const DriveProfile &profile, size_t bytes);

// Deterministic pseudo-random bytes for the GarbageData fault.
void fillGarbage(uint8_t *data, size_t n, uint32_t seed);

// Space-padded copy of text into a fixed field (SCSI INQUIRY style, no byte swapping).
void padCopy(uint8_t *dst, size_t n, std::string_view text);

// The sense-key specific field (SKSV and three bytes) in the sense data setSense built: bytes
// 15-17 of fixed sense, or a sense key specific descriptor (02h) of descriptor sense.
void setSenseKeySpecific(ScsiResponse &rsp, bool descriptor, uint8_t byte0, uint16_t value);

// Big-endian fields of n bytes, as SCSI CDBs and parameter data carry them.
inline uint64_t getBe(const uint8_t *p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}
inline void putBe(uint8_t *p, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

}  // namespace drivesim
