// The seam between the bench host (drivesim/host: bench file, system root, SG_IO transport,
// faults, record, clocks) and the drive models (drivesim/drive: an ATA drive behind a SAT
// layer, a SCSI disk). The host turns each sg_io_hdr into a ScsiRequest, applies transport
// faults, and hands the rest to the Device that owns the node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace drivesim {

// The bench's clock: virtual (sleep advances it at once) or real, chosen by the bench file.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowNs() = 0;
};

// As the sg driver's dxfer_direction.
enum class DataDir { None,
                     ToDevice,
                     FromDevice,
                     ToFromDevice,
                     Unknown };

// A fault the host asks the drive model to produce for one command (the host matches rules
// and handles transport-level faults such as errno, host/driver status and time-outs itself).
struct DriveFault {
    enum class Kind { None,
                      AtaError,
                      GarbageData };
    Kind kind = Kind::None;
    uint8_t ataError = 0x04;   // ERROR register for AtaError (ABRT by default)
    uint8_t ataStatus = 0x51;  // STATUS register for AtaError (DRDY | DSC | ERR)
};

struct ScsiRequest {
    const uint8_t *cdb = nullptr;
    size_t cdbLen = 0;
    DataDir dir = DataDir::None;
    uint8_t *data = nullptr;  // the caller's buffer: read for ToDevice, written for FromDevice
    size_t dataLen = 0;       // dxfer_len
    uint32_t timeoutMs = 0;
    DriveFault fault;
};

struct ScsiResponse {
    uint8_t status = 0;  // SCSI status byte: 0x00 GOOD, 0x02 CHECK CONDITION
    uint8_t sense[96] = {};
    size_t senseLen = 0;        // bytes of sense the device produced (the host bounds by mx_sb_len)
    uint16_t hostStatus = 0;    // as the kernel's host byte (DID_*)
    uint16_t driverStatus = 0;  // as the kernel's driver byte (DRIVER_SENSE 0x08 with sense)
    int32_t resid = 0;          // dxfer_len minus bytes actually transferred
    uint64_t busyNs = 0;        // time the drive itself needed (its latency model)
};

class Device {
public:
    virtual ~Device() = default;
    // Executes one command. Drive state that must survive the process (stored data,
    // passwords, firmware revision, logs) is persisted by the device in its state directory.
    virtual void execute(const ScsiRequest &req, ScsiResponse &rsp) = 0;
    // A power cycle (hot-plug): volatile state is lost, persistent state stays.
    virtual void powerCycle() = 0;
};

}  // namespace drivesim
