// The ATA command layer: every ATA command goes to the drive as an ATA PASS-THROUGH (16)
// over SG_IO through VtrlSendSataCommand, which judges the outcome, reports failures and
// keeps the ring of the last commands.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "ata_sense.h"

// Results of the send routine.
constexpr int kSataOk = 0;
constexpr int kSataPassThroughFailed = 10;
constexpr int kSataDeviceError = 11;
// A request the layer refuses before sending (does not fit the command's form).
constexpr int kSataRefused = -1;

constexpr size_t kSectorSize = 512;
constexpr size_t kSenseBufferSize = 32;
constexpr unsigned kTraceEntries = 30;

using AtaCdb = std::array<uint8_t, 16>;

// CDB byte 1 (PROTOCOL << 1 | EXTEND) and byte 2 flags.
namespace atapt {
constexpr uint8_t kOpcode = 0x85;
constexpr uint8_t kNonData = 0x06;
constexpr uint8_t kNonDataExt = 0x07;
constexpr uint8_t kPioIn = 0x08;
constexpr uint8_t kPioInExt = 0x09;
constexpr uint8_t kPioOut = 0x0A;
constexpr uint8_t kDma = 0x0C;
constexpr uint8_t kDmaExt = 0x0D;
constexpr uint8_t kCkCond = 0x20;
constexpr uint8_t kTDir = 0x08;
constexpr uint8_t kBytBlok = 0x04;
constexpr uint8_t kTLengthInCount = 0x02;
constexpr uint8_t kDeviceLba = 0x40;
}  // namespace atapt

// Transfer state of the one command in flight.
extern sg_io_hdr_t io_hdr;
extern uint8_t sense_buffer[kSenseBufferSize];
extern uint32_t sgTimeout;
// Registers returned by the last exchange that carried ATA registers in its sense data.
extern AtaReturnRegs lastAtaReturn;
extern uint8_t dcoIDData[512];

struct TraceEntry {
    uint8_t command, feature;
    uint16_t count;
    uint32_t lba;
    uint8_t status, error;
    uint16_t statusCount;
    uint32_t statusLba;
};
extern TraceEntry Torvik_TraceTable[kTraceEntries];
extern uint32_t Torvik_TrcTblNdx;

// Milliseconds for the SG_IO header: sgTimeout x 5000, clamped to what the header holds.
unsigned sgTimeoutMs(uint32_t timeoutUnits);

// The time-out of one long command (a security erase, a captive self-test): sgTimeout holds
// it while the object lives and returns to what it was afterwards, so no later command
// inherits it.
class CommandTimeout {
public:
    explicit CommandTimeout(uint32_t timeoutUnits) : previous_(sgTimeout) { sgTimeout = timeoutUnits; }
    ~CommandTimeout() { sgTimeout = previous_; }
    CommandTimeout(const CommandTimeout &) = delete;
    CommandTimeout &operator=(const CommandTimeout &) = delete;

private:
    uint32_t previous_;
};

int VtrlSendSataCommand(int fd, const AtaCdb &cdb, uint32_t length, void *data);
int satacmnd_check_results(int ioctlResult, const AtaCdb &cdb);

// The send routine in its three steps, so that the wait for the drive can run on another
// thread while everything else (the trace ring, the judgement, the messages, the globals
// above) stays on the main thread: VtrlSendSataCommand is prepare, run, finish.
struct SataExchange {
    AtaCdb cdb{};
    sg_io_hdr_t hdr{};
    uint8_t sense[kSenseBufferSize]{};
    int ioctlResult = 0;
    int ioctlErrno = 0;
    // A deferred error reported instead of the command's outcome (the command was not carried
    // out and went out once more): its sense data, kept for the report.
    uint8_t deferredSense[kSenseBufferSize]{};
    size_t deferredSenseLen = 0;
};
// Builds the header (the exchange must stay where it is until it is finished).
void VtrlPrepareSataExchange(SataExchange &ex, const AtaCdb &cdb, uint32_t length, void *data);
// Only the transport: safe on any thread. A command answered with a deferred error (of an
// earlier command; this one was not carried out) is sent once more.
void VtrlRunSataExchange(int fd, SataExchange &ex);
// Records, judges and reports the exchange as the send routine does; the result is its result.
int VtrlFinishSataExchange(SataExchange &ex);
// True when finishing the exchange will give kSataOk (no state is touched).
bool VtrlSataExchangeGood(const SataExchange &ex);
const char *TranslateHostStatus(unsigned hostStatus);
const char *TranslateScsiStatus(unsigned maskedStatus);
const char *get_SATA_Cmndstr(uint32_t opcode);
void Torvik_Trace(int kind, uint8_t command, uint8_t feature, uint16_t count, uint32_t lba, uint8_t status,
                  uint8_t error);
void Torvik_TraceShow();

// True when the last exchange completed and returned a STATUS without ERR, DF or BSY under a
// sense key that reports no error: the test of the commands that ask for the returned
// registers (CK_COND).
bool VtrlLastReturnGood();
// True when the last exchange was refused by a translator that carries no ATA commands (a
// SCSI disk, most USB sticks): a current ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE, to
// the pass-through itself, without any ATA registers. Nothing else proves it.
bool VtrlLastRefusedAsNotAta();

// Data structures that end in a checksum byte (SMART data and thresholds, most logs): all 512
// bytes sum to zero. Data that fails it was damaged and is not shown as the drive's.
bool VtrlStructureChecksumGood(const uint8_t *block512);
// Prints "\n! '<what>' RETURNED DATA THAT FAILS ITS CHECKSUM !" as a line.
void VtrlReportChecksumFailure(const char *what);

// Command operations.
int VtrlGetId(int fd, uint8_t *buf560);
// IDENTIFY DEVICE in the three steps; buf560 is zeroed and receives the data. Finishing also
// refuses data that fails its checksum, as VtrlGetId does.
void VtrlPrepareIdentify(SataExchange &ex, uint8_t *buf560);
int VtrlFinishIdentify(SataExchange &ex, const uint8_t *buf560);
// True when finishing the IDENTIFY exchange will give kSataOk.
bool VtrlIdentifyGood(const SataExchange &ex, const uint8_t *buf560);
int VtrlGetDCOId(int fd);
int VtrlDownloadMicrocode(int fd, uint32_t bytes, void *data, uint8_t subcommand, uint16_t offset);
// The same command asking for the returned registers: *returnedCount gets COUNT 7:0 as the
// drive returned it, or -1 when the host returned no registers.
int VtrlDownloadMicrocodeChecked(int fd, uint32_t bytes, void *data, uint8_t subcommand, uint16_t offset,
                                 int *returnedCount);
int VtrlDataSet(int fd, uint32_t bytes, void *data);
int VtrlSecuritySetPassword(int fd, void *data512);
int VtrlSecurityErasePrepare(int fd);
int VtrlSecurityErase(int fd, void *data512);
int VtrlSmartEnableOperations(int fd);
int VtrlSmartReturnStatus(int fd, int *out);
int VtrlSmartReadData(int fd, uint8_t *buf512);
int VtrlSmartReadThresholds(int fd, uint8_t *buf512);
int VtrlSmartReadLog(int fd, uint8_t log, uint8_t count, uint8_t *buf);
int VtrlSmartExecuteOfflineImmed(int fd, uint8_t subcommand);
int VtrlReadLog(int fd, uint8_t log, uint8_t page, uint16_t count, uint8_t feature, uint8_t *buf);
// 28-bit form: LBA below 2^28, 1..256 sectors; 48-bit form: LBA below 2^48, 1..65535 sectors.
// Anything else is refused (kSataRefused) without sending.
int VtrlReadDma(int fd, int ext, uint64_t lba, uint32_t count, void *buf);
int VtrlWriteDma(int fd, int flags, uint64_t lba, uint32_t count, const void *buf);
int satacmnd_sanitize_device(int fd, uint8_t feature, uint16_t count, uint16_t lbaHigh, uint32_t lba,
                             uint16_t *outCount, uint32_t *outLba);
// READ NATIVE MAX ADDRESS EXT (27h), or GET NATIVE MAX ADDRESS EXT (78h/0000h) on a drive with
// Accessible Max Address Configuration, asking for the returned registers: *nativeMaxLba gets
// the LBA. kSataOk only when the drive's answer and all 48 bits of the LBA came back.
int VtrlReadNativeMaxAddress(int fd, bool accessibleMax, uint64_t *nativeMaxLba);
// SET MAX ADDRESS EXT (37h) with the value volatile (until the next power cycle; the drive takes
// it only right after READ NATIVE MAX ADDRESS EXT), or SET ACCESSIBLE MAX ADDRESS EXT
// (78h/0001h), which the drive keeps.
int VtrlSetMaxAddress(int fd, bool accessibleMax, uint64_t maxLba);

// CDB builders (no I/O), one per operation above; exposed so the taskfiles can be checked.
namespace cdbs {
AtaCdb identify();
AtaCdb dcoIdentify();
AtaCdb downloadMicrocode(uint32_t bytes, uint8_t subcommand, uint16_t offset, bool checkCondition = false);
AtaCdb dataSetTrim(uint32_t bytes);
AtaCdb securitySetPassword();
AtaCdb securityErasePrepare();
AtaCdb securityEraseUnit();
AtaCdb smartEnable();
AtaCdb smartReturnStatus();
AtaCdb smartReadData();
AtaCdb smartReadThresholds();
AtaCdb smartReadLog(uint8_t log, uint8_t count);
AtaCdb smartExecuteOffline(uint8_t subcommand);
AtaCdb readLogExt(uint8_t log, uint8_t page, uint16_t count, uint8_t feature);
// false when the request does not fit the form.
bool readDma(int ext, uint64_t lba, uint32_t count, AtaCdb &out);
bool writeDma(int flags, uint64_t lba, uint32_t count, AtaCdb &out);
AtaCdb sanitize(uint8_t feature, uint16_t count, uint16_t lbaHigh, uint32_t lba);
AtaCdb readNativeMax(bool accessibleMax);
AtaCdb setMax(bool accessibleMax, uint64_t maxLba);
}  // namespace cdbs
