// The SCSI disk that is not an ATA device (SPC/SBC): identity and capacity, sector access on
// the sparse media, mode pages (caching, control with D_SENSE, informational exceptions),
// log pages, READ/WRITE BUFFER, SANITIZE and SEND DIAGNOSTIC self-tests. Sense is fixed or
// descriptor as the control page's D_SENSE says. Saved mode values, a running sanitize and the
// self-test log persist in the state directory.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "drive/drive_factory.h"
#include "drive/media.h"

namespace drivesim {

// Drive keys of the SCSI disk: scsi_sense = fixed|descriptor (D_SENSE at power-on).
bool setScsiDiskKey(DriveProfile &profile, const std::string &key, const std::string &value, std::string &error,
                    bool &ok);

class ScsiDisk final : public Device {
public:
    ScsiDisk(const DriveProfile &profile, const std::string &stateDir, Clock &clock);

    void execute(const ScsiRequest &req, ScsiResponse &rsp) override;
    void powerCycle() override;

    // The mode values a page shows, by page control (0 current, 1 changeable, 2 default, 3 saved).
    struct ModeValues {
        bool wce = true;      // caching page: write cache enabled
        bool dsense = false;  // control page: descriptor sense
        bool dexcpt = false;  // informational exceptions page: reporting disabled
        uint8_t mrie = 6;     // informational exceptions page: report on request only
    };

private:
    // scsi_disk.cpp
    void dispatch(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void inquiry(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void readCapacity(bool sixteen, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void readWrite(bool write, uint64_t lba, uint64_t blocks, const ScsiRequest &req, ScsiResponse &rsp);
    void fail(ScsiResponse &rsp, uint8_t key, uint8_t asc, uint8_t ascq = 0);
    void invalidCdb(ScsiResponse &rsp, uint16_t byte, int bit = -1);
    void invalidParameter(ScsiResponse &rsp, uint16_t byte, int bit = -1);
    // The parameter list of a data-out command, or null (CHECK CONDITION set) when the data
    // phase cannot carry the length the CDB names.
    const uint8_t *parameterList(const ScsiRequest &req, ScsiResponse &rsp, size_t length);
    std::string state(const std::string &key, const std::string &fallback = "") const;
    uint64_t stateNumber(const std::string &key, uint64_t fallback = 0) const;
    void setState(const std::string &key, const std::string &value);
    void loadState();
    void saveState() const;

    // scsi_pages.cpp
    ModeValues modeValues(int pageControl) const;
    // Current values last as long as the disk stays powered (across the bench's processes);
    // saved ones survive power cycles.
    ModeValues storedModeValues(const std::string &prefix, const ModeValues &fallback) const;
    void storeModeValues(const std::string &prefix, const ModeValues &values);
    uint16_t selfTestSeconds() const;  // extended self-test, as the control page announces it
    void modeSense(bool ten, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void modeSelect(bool ten, const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void logSense(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);

    // scsi_tasks.cpp
    bool sanitizeRunning();  // completes a finished operation first
    bool sanitizeFailed();
    uint16_t sanitizeProgress();
    void sanitize(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void requestSense(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void sendDiagnostic(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void readBuffer(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void writeBuffer(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp);
    void notReadySanitizing(ScsiResponse &rsp);
    void logSelfTest(uint8_t code, uint8_t result, uint64_t whenNs);
    void advanceSelfTest();
    std::vector<uint8_t> selfTestLogPage();

    std::mutex lock_;  // one command at a time, as the device queue delivers them
    DriveProfile profile_;
    std::string stateDir_;
    Clock &clock_;
    SparseMedia media_;
    ModeValues current_;
    std::map<std::string, std::string> persistent_;
    std::vector<uint8_t> dataBuffer_;  // READ/WRITE BUFFER mode 02h (volatile)
    std::vector<uint8_t> echoBuffer_;  // mode 0Ah
    uint64_t busyNs_ = 0;              // time the current command itself needs
};

}  // namespace drivesim
