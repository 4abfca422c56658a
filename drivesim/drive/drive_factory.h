// What the bench host needs of the drive models: a profile read from the bench file, and the
// two device kinds built from it. The drive models own the profile's keys; the bench file
// parser hands every drive key it does not know itself to setProfileKey.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../device.h"

namespace drivesim {

enum class SenseForm {
    Descriptor,     // 72h with the ATA Status Return descriptor (libata, D_SENSE set)
    FixedSat,       // 70h/F0h, registers where SAT-4 puts them (kernel 6.12 for failures)
    FixedKernel61,  // 70h, registers at bytes 8-11 as kernel 6.1 places them
    FixedAlways,    // fixed (as SAT-4) for successful CK_COND commands too
};

struct DriveProfile {
    bool scsi = false;  // a SCSI disk that is not an ATA device
    std::string model = "Vantrel SSD M300";
    std::string serial = "VT0000000001";
    std::string firmware = "VT1.0.0";
    std::string vendor = "ATA";            // SCSI INQUIRY vendor; "ATA" for ATA drives as libata says
    uint64_t sectors = 0x1D1C5970;         // user-addressable logical sectors (about 250 GB)
    uint32_t logicalSectorSize = 512;      // bytes per logical sector: 512 or 4096 (4Kn)
    uint64_t wwn = 0x50025F3000000001ULL;  // NAA 5, IEEE OUI 0x0025F3
    SenseForm senseForm = SenseForm::Descriptor;
    bool smartThresholdExceeded = false;  // SMART RETURN STATUS answers F4h/2Ch
    // The drive's own time per command: a fixed part and a data rate (0: no transfer cost).
    uint32_t latencyUs = 0;
    uint32_t throughputMBps = 0;
    // libata refuses the TRUSTED commands (5Ch-5Fh) unless booted with libata.allow_tpm=1: the
    // bench-wide allow_tpm (default on) sets it for every drive, a drive's own key overrides it.
    bool allowTpm = true;
    // The controller runs each command in the protocol ACS gives it, as an IDE-mode controller
    // (ata_piix) does: a command sent with another PROTOCOL never completes, and the host's
    // time-out ends it (lost interrupt, port reset). -1: as the controller's class says (on
    // for IDE controllers); AHCI and libata's other drivers let it pass.
    int protocolCheck = -1;
    // The translator takes the transfer direction from T_DIR, as USB bridges and HBAs that
    // honour SAT do, and refuses a transfer that T_DIR contradicts. libata ignores T_DIR.
    bool tdirCheck = false;
    // DOWNLOAD MICROCODE (microcode.cpp): the offset subcommands 03h/0Eh, and IDENTIFY words
    // 234/235 (minimum/maximum blocks per offset command; 0 or FFFFh: not indicated).
    bool microcodeOffsets = true;
    uint16_t microcodeMinBlocks = 1;
    uint16_t microcodeMaxBlocks = 128;
    // SMART self-tests and logs: every self-test's outcome, the polling times in minutes, and
    // how many read errors the error logs have recorded so far.
    bool selfTestFails = false;
    uint8_t selfTestShortMinutes = 2;
    uint16_t selfTestExtendedMinutes = 20;
    uint32_t errorHistory = 0;
    // DEVICE CONFIGURATION OVERLAY: supported, and freeze-locked at every power-on (as a
    // BIOS that issues DEVICE CONFIGURATION FREEZE LOCK at boot).
    bool dco = false;
    bool dcoFrozen = false;
    // IDENTIFY words as a particular drive reports them: all zero first (a drive that reports
    // nothing), then single words set ("identify_word.N = value"). Applied after every family.
    bool identifyZero = false;
    // Device Sleep (IDENTIFY word 78 bit 8) and whether it is enabled at power-on (word 79 bit 8;
    // SET FEATURES 10h/90h with COUNT 09h change it until the next power cycle).
    bool devslp = false;
    bool devslpEnabled = false;
    // The maker's SATA PHY configuration log (A2h: page 0 current settings, page 1 defaults) of
    // one product line; vendor_logs.cpp.
    bool phyConfigLog = false;
    std::vector<std::pair<uint16_t, uint16_t>> identifyWords;
    // Further keys (feature words, latency model, security, logs, ...) live in the model.
    std::string extra;  // opaque to the host
};

// Applies one "key = value" of a drive's section. false with a message for an unknown key or
// a bad value.
bool setProfileKey(DriveProfile &profile, const std::string &key, const std::string &value,
                   std::string &error);

// stateDir exists and belongs to this drive alone; the model keeps its stored sectors and its
// persistent state there, so the next process sees what this one did.
std::unique_ptr<Device> makeAtaDrive(const DriveProfile &profile, const std::string &stateDir, Clock &clock);
std::unique_ptr<Device> makeScsiDisk(const DriveProfile &profile, const std::string &stateDir, Clock &clock);

}  // namespace drivesim
