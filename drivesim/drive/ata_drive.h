// The ATA drive model: a table of command handlers registered by opcode (and by FEATURES
// subcommand), one source file per command family, over shared drive state: the profile, the
// sparse media, persistent key/value state in the state directory and volatile state that a
// power cycle drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "drive/drive_factory.h"
#include "drive/media.h"

namespace drivesim {

namespace ata_status {
inline constexpr uint8_t BSY = 0x80, DRDY = 0x40, DF = 0x20, DSC = 0x10, DRQ = 0x08, ERR = 0x01;
}
namespace ata_error {
inline constexpr uint8_t ICRC = 0x80, UNC = 0x40, IDNF = 0x10, ABRT = 0x04;
}

// The registers of one command as the host wrote them.
struct Taskfile {
    uint16_t feature = 0;
    uint16_t count = 0;
    uint64_t lba = 0;  // 28-bit commands: LBA 23:0 here, 27:24 in DEVICE bits 3:0
    uint8_t device = 0;
    uint8_t command = 0;
    bool ext = false;  // 48-bit register set (EXTEND)
};

// The registers the drive returns at the end of the command.
struct AtaOutcome {
    uint8_t status = ata_status::DRDY | ata_status::DSC;
    uint8_t error = 0;
    uint16_t count = 0;
    uint64_t lba = 0;
    uint8_t device = 0;
    // Time the command itself takes in the drive (an erase), on top of the latency model.
    uint64_t busyNs = 0;
    bool failed() const { return (status & (ata_status::ERR | ata_status::DF)) != 0; }
};

// Normal outputs echo the input registers, as drives commonly leave them.
AtaOutcome ataSuccess(const Taskfile &tf);
AtaOutcome ataFailure(const Taskfile &tf, uint8_t error);
inline AtaOutcome ataAbort(const Taskfile &tf) { return ataFailure(tf, ata_error::ABRT); }

// The data phase of one command as the host set it up. A handler asks for exactly the bytes
// its command moves; a null answer means the host's data phase cannot carry them (no buffer,
// wrong direction, too short a buffer for data the drive must receive), and the handler
// aborts the command without acting on it.
class DataPort {
public:
    DataPort(DataDir dir, uint8_t *buffer, size_t length) : dir_(dir), buf_(buffer), len_(length) {}
    // Bytes for the host. A host buffer shorter than n takes the first bytes, as an AHCI
    // controller drops what its PRD table has no room for.
    uint8_t *toHost(size_t n);
    // Bytes from the host.
    const uint8_t *fromHost(size_t n);

    size_t transferred() const { return transferred_; }
    // Called by the SAT layer after the handler: moves a truncated transfer into place.
    void finish();

private:
    DataDir dir_;
    uint8_t *buf_;
    size_t len_;
    size_t transferred_ = 0;
    std::vector<uint8_t> scratch_;
};

class AtaDrive;
using AtaHandler = AtaOutcome (*)(AtaDrive &, const Taskfile &, DataPort &);
// Runs before any handler of its opcode; false aborts the command (e.g. the SMART signature).
using AtaGuard = bool (*)(AtaDrive &, const Taskfile &);
// Adjusts IDENTIFY DEVICE words for a family's features before the checksum is set.
using IdentifyHook = void (*)(AtaDrive &, uint16_t *words);
using PowerCycleHook = void (*)(AtaDrive &);
// Runs after the guard and before the opcode's handler: true when it took the command over
// (as a vendor channel on one LBA does), with the outcome set; false leaves it to the handler.
using AtaInterceptor = bool (*)(AtaDrive &, const Taskfile &, DataPort &, AtaOutcome &);

class CommandTable {
public:
    void add(uint8_t opcode, AtaHandler handler);
    // A handler for one FEATURES (7:0) value of an opcode; it wins over the opcode's handler.
    void addSubcommand(uint8_t opcode, uint8_t feature, AtaHandler handler);
    void addGuard(uint8_t opcode, AtaGuard guard);
    void addIdentifyHook(IdentifyHook hook);
    void addPowerCycleHook(PowerCycleHook hook);
    void addInterceptor(AtaInterceptor interceptor);

    AtaHandler find(uint8_t opcode, uint8_t feature) const;
    AtaGuard guard(uint8_t opcode) const { return guards_[opcode]; }
    const std::vector<IdentifyHook> &identifyHooks() const { return identifyHooks_; }
    const std::vector<PowerCycleHook> &powerCycleHooks() const { return powerCycleHooks_; }
    const std::vector<AtaInterceptor> &interceptors() const { return interceptors_; }

private:
    AtaHandler handlers_[256] = {};
    AtaGuard guards_[256] = {};
    std::map<uint16_t, AtaHandler> subcommands_;
    std::vector<IdentifyHook> identifyHooks_;
    std::vector<PowerCycleHook> powerCycleHooks_;
    std::vector<AtaInterceptor> interceptors_;
};

// Fills the table with every command family (families.cpp). Declared here so that the drive
// does not include the families, which include the drive.
void registerAllFamilies(CommandTable &table);

class AtaDrive {
public:
    AtaDrive(const DriveProfile &profile, const std::string &stateDir, Clock &clock);

    // Runs one ATA command (fault applied first). Every command without a handler is aborted.
    AtaOutcome execute(const Taskfile &tf, DataPort &port, const DriveFault &fault);
    void powerCycle();

    // The command before the one now running, and whether it succeeded: SECURITY ERASE UNIT
    // must follow SECURITY ERASE PREPARE immediately.
    uint8_t previousCommand() const { return previousCommand_; }
    bool previousSucceeded() const { return previousSucceeded_; }

    const DriveProfile &profile() const { return profile_; }
    Clock &clock() { return clock_; }
    SparseMedia &media() { return media_; }
    const CommandTable &commands() const { return table_; }

    // Persistent state: survives power cycles and processes (state.txt in the state directory).
    // setState writes the file at once; false when it cannot be written.
    std::string state(const std::string &key, const std::string &fallback = "") const;
    bool setState(const std::string &key, const std::string &value);
    // Volatile state: what the drive forgets at a power cycle.
    std::map<std::string, std::string> &volatileState() { return volatile_; }

    // The firmware revision the drive runs now (persistent; the profile's until changed).
    std::string firmwareRevision() const { return state("firmware", profile_.firmware); }

    // The 512 bytes of IDENTIFY DEVICE data as the drive would return them now.
    void identifyData(uint8_t out[512]);

private:
    bool intercepted(const Taskfile &tf, DataPort &port, AtaOutcome &out);
    void loadState();
    bool saveState() const;

    DriveProfile profile_;
    std::string stateDir_;
    Clock &clock_;
    SparseMedia media_;
    CommandTable table_;
    std::map<std::string, std::string> persistent_;
    std::map<std::string, std::string> volatile_;
    uint8_t previousCommand_ = 0;
    bool previousSucceeded_ = false;
};

// Fills the IDENTIFY words from the profile (ata_identify.cpp); the hooks and the checksum are
// applied by AtaDrive::identifyData.
void buildIdentifyWords(AtaDrive &drive, uint16_t *words);

// Every 512-byte data structure that carries a checksum ends with it: byte 511 makes all the
// bytes sum to zero.
void sealPageChecksum(uint8_t *page);
// IDENTIFY-style data (IDENTIFY DEVICE, the overlay): words 0-254 little-endian, then the A5h
// signature and the checksum in word 255.
void sealWords(const uint16_t (&words)[256], uint8_t out[512]);

// Puts an ATA string into IDENTIFY words: two characters a word, the first in the high byte,
// padded with spaces.
void putAtaString(uint16_t *words, size_t firstWord, size_t wordCount, std::string_view text);

}  // namespace drivesim
