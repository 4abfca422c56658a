// The "cssd" General Purpose log pages: the log directory, and five logs read with READ LOG EXT
// and decoded into the records of cssd_smart.h. Every offset into a page is a constant of the
// log's layout; what the drive says about counts and lengths is bounded by the pages read.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "ata_cmds.h"
#include "cssd_smart.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

// Every General Purpose log page is 512 bytes; page offsets, the work buffer and each command's
// length are counted in these units.
constexpr u32 kPageSize = 512;
// The log addresses that readerFor and decode dispatch on; decode sends any address other than the
// first four to the extended SMART error decoder.
constexpr u8 kExtSmartErrorLog = 0x03, kDeviceStatisticsLog = 0x04, kExtSelfTestLog = 0x07, kNcqErrorLog = 0x10,
             kPhyEventCounterLog = 0x11;

// Little-endian: bytes 0x34, 0x12 give 0x1234.
u16 le16(const u8 *p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 le32(const u8 *p) { return static_cast<u32>(le16(p)) | static_cast<u32>(le16(p + 2)) << 16; }
// Little-endian value of the first `bytes` bytes, read from the last byte down so p[0] ends up
// lowest; bytes {0x01, 0x02, 0x03} with bytes 3 give 0x030201. A u64 holds at most 8 bytes.
u64 le(const u8 *p, unsigned bytes)
{
    u64 v = 0;
    for (unsigned b = bytes; b-- > 0;) v = v << 8 | p[b];
    return v;
}

// ---- Device statistics ----

// Quadword n of a statistics page: bit 63 says the drive supports the statistic; its value is
// in the low bytes.
bool statistic(const u8 *page, unsigned n, unsigned bytes, u64 &value)
{
    // Quadword n starts at byte 8n; q[7] is its top byte, so 0x80 there is bit 63.
    const u8 *q = page + 8 * n;
    // Unsupported: value is left as it was and the caller records the field as unsupported.
    if (!(q[7] & 0x80)) return false;
    // Only the low `bytes` bytes are taken, so the flag bits in the top byte never reach the
    // value.
    value = le(q, bytes);
    return true;
}

// Sets fieldSupported to 1 or 0 and writes field only when supported, cast to the field's own
// type. Expects a `page` pointer in scope; do/while(0) makes it one statement after an if.
#define CSSD_STATISTIC(record, field, n, bytes)                                                        \
    do {                                                                                               \
        u64 value_ = 0;                                                                                \
        (record).field##Supported = statistic(page, n, bytes, value_) ? 1 : 0;                         \
        if ((record).field##Supported) (record).field = static_cast<decltype((record).field)>(value_); \
    } while (0)

// Bytes 0-1 of every statistics page are its revision and byte 2 its page number.
template <typename Page>
void pageHeader(const u8 *page, Page &record)
{
    record.logPageNumber = page[2];
    record.revisionNumber = le16(page);
}

// number is the page's index in the log; each statistic's quadword index and byte width follow
// that page's layout, and pages other than 1-7 are ignored.
void decodeStatisticsPage(unsigned number, const u8 *page, VTRL_ATA_DEVICE_STATISTICS_LOG &log)
{
    switch (number) {
    case 1: {
        GENERAL_STATISTICS_PAGE &r = log.generalStatisticsPage;
        pageHeader(page, r);
        CSSD_STATISTIC(r, powerOnResetEventNum, 1, 4);
        CSSD_STATISTIC(r, powerOnHours, 2, 4);
        // Sector and command counts are 6 bytes (48 bits) wide, the plain counters 4.
        CSSD_STATISTIC(r, logicalSectorsWritten, 3, 6);
        CSSD_STATISTIC(r, noOfWriteCommands, 4, 6);
        CSSD_STATISTIC(r, logicalSectorsRead, 5, 6);
        CSSD_STATISTIC(r, noOfReadCommands, 6, 6);
        CSSD_STATISTIC(r, timeStamp, 7, 6);
        break;
    }
    case 2: {
        FREE_FALL_STATISTICS_PAGE &r = log.freeFallStatisticsPage;
        pageHeader(page, r);
        CSSD_STATISTIC(r, noOfFreeFallEventsDetected, 1, 4);
        CSSD_STATISTIC(r, noOfShockEvents, 2, 4);
        break;
    }
    case 3: {
        ROTATING_MEDIA_STATISTICS_PAGE &r = log.rotatingMediaStatisticsPage;
        pageHeader(page, r);
        CSSD_STATISTIC(r, spindlePowerOnHours, 1, 4);
        CSSD_STATISTIC(r, headFlyingHours, 2, 4);
        CSSD_STATISTIC(r, headLoadEvents, 3, 4);
        CSSD_STATISTIC(r, noOfReallocatedLogicalSectors, 4, 4);
        CSSD_STATISTIC(r, readRecoveryAttempts, 5, 4);
        CSSD_STATISTIC(r, noOfMechanicalStartFailures, 6, 4);
        CSSD_STATISTIC(r, noOfReaalocationCandidateLogicalSectors, 7, 4);
        CSSD_STATISTIC(r, noOfOfHighPriorityUnloadEvents, 8, 4);
        break;
    }
    case 4: {
        GENERAL_ERROR_STATISTICS_PAGE &r = log.generalErrorStatisticsPage;
        pageHeader(page, r);
        CSSD_STATISTIC(r, noOfUncorrectableErrors, 1, 4);
        CSSD_STATISTIC(r, noOfResetsBetweenCommandAcceptanceAndCompletion, 2, 4);
        break;
    }
    case 5: {
        TEMPERATURE_STATISTICS_PAGE &r = log.temperatureStatisticsPage;
        pageHeader(page, r);
        // Temperatures are one byte each.
        CSSD_STATISTIC(r, currentTemperature, 1, 1);
        CSSD_STATISTIC(r, avgShortTemperature, 2, 1);
        CSSD_STATISTIC(r, avgLongTemperature, 3, 1);
        CSSD_STATISTIC(r, highestTemperature, 4, 1);
        CSSD_STATISTIC(r, lowestTemperature, 5, 1);
        CSSD_STATISTIC(r, highestAverageShortTermTemperature, 6, 1);
        CSSD_STATISTIC(r, lowestAverageShortTermTemperature, 7, 1);
        CSSD_STATISTIC(r, highestAverageLongTermTemperature, 8, 1);
        CSSD_STATISTIC(r, lowestAverageLongTermTemperature, 9, 1);
        CSSD_STATISTIC(r, timeInOverTemperature, 10, 1);
        CSSD_STATISTIC(r, specifiedMaximumOperatingTemperature, 11, 1);
        CSSD_STATISTIC(r, timeInUnderTemperature, 12, 1);
        CSSD_STATISTIC(r, specifiedMinimumOperatingTemperature, 13, 1);
        break;
    }
    case 6: {
        TRANSPORT_STATISTICS_PAGE &r = log.transportStatisticsPage;
        pageHeader(page, r);
        CSSD_STATISTIC(r, noOfHardwareResets, 1, 4);
        CSSD_STATISTIC(r, noOfASREvents, 2, 4);
        CSSD_STATISTIC(r, noOfCRCErrors, 3, 4);
        break;
    }
    case 7: {
        SOLID_STATE_DEVICE_STATISTICS_PAGE &r = log.solidStateDeviceStatisticsPage;
        pageHeader(page, r);
        CSSD_STATISTIC(r, percentUsedEnduranceIndicator, 1, 1);
        break;
    }
    default: break;
    }
}

#undef CSSD_STATISTIC

// The statistics pages this record holds: 0 (the list) to 7.
constexpr u16 kLastStatisticsPage = 7;

// ---- Extended comprehensive SMART error log ----

constexpr unsigned kErrorEntriesPerPage = 4, kErrorEntrySize = 124, kErrorEntriesOffset = 4;
// Each entry is 124 bytes, four per page starting at byte 4; inside an entry five 18-byte command
// structures (5 × 18 = 90 bytes) precede the error structure at byte 90.
constexpr unsigned kCommandStructures = 5, kCommandStructureSize = 18, kErrorStructureOffset = 90;

// Copies one error entry's five command structures and its error structure, each field from its
// fixed offset.
void decodeErrorEntry(const u8 *e, ERROR_LOG_DATA_STRUCTURE &out)
{
    for (unsigned m = 0; m < kCommandStructures; ++m) {
        const u8 *c = e + kCommandStructureSize * m;
        COMMAND_DATA_STRUCTURE &r = out.commandDataStructure[m];
        r.feature = le16(c + 1);
        r.count = le16(c + 3);
        // The LBA is six little-endian bytes, c[5] to c[10].
        r.lba = le(c + 5, 6);
        r.device = c[11];
        r.command = c[12];
        r.timestamp = le32(c + 14);
    }
    const u8 *er = e + kErrorStructureOffset;
    ERROR_DATA_STRUCTURE &r = out.errorDataStructure;
    r.error = er[1];
    r.count = le16(er + 2);
    r.lba = le(er + 4, 6);
    r.device = er[10];
    r.status = er[11];
    r.state = er[31];
    r.timestamp = le16(er + 32);
}

// ---- Which reader, how many pages ----

struct LogReader {
    // Log address the reader serves.
    u8 address;
    // Bytes of the caller's record for this log; cSSDGetATALogPages refuses a smaller buffer.
    u32 recordSize;
};
// The logs that have a decoder; readerFor returns null for any other address and the request is
// refused before anything is read.
constexpr LogReader kReaders[] = {
    {kDeviceStatisticsLog, sizeof(VTRL_ATA_DEVICE_STATISTICS_LOG)},
    {kExtSelfTestLog, sizeof(VTRL_ATA_EXTENDED_SELF_TEST_LOG)},
    {kNcqErrorLog, sizeof(VTRL_ATA_NCQ_COMMAND_ERROR_LOG)},
    {kPhyEventCounterLog, sizeof(VTRL_ATA_PHY_EVENT_COUNTER_LOG)},
    {kExtSmartErrorLog, sizeof(VTRL_ATA_EXT_SMART_ERROR_LOG)},
};

const LogReader *readerFor(u8 address)
{
    for (const LogReader &r : kReaders)
        if (r.address == address) return &r;
    return nullptr;
}

// Pages from page 0 that the decoder of the log needs for the range asked: never more than
// the log has, nor pages no decoder looks at.
u16 pagesToRead(u8 address, u16 pageCount, u16 startLogPage, u16 noOfPages)
{
    u32 needed = pageCount;
    switch (address) {
    // Statistics: pages 0 to start + count - 1, never past page 7; start 2 with 10 pages asks for
    // min(12, 8) = 8.
    case kDeviceStatisticsLog: needed = std::min<u32>(u32{startLogPage} + noOfPages, kLastStatisticsPage + 1); break;
    case kExtSelfTestLog:
    // These decoders treat noOfPages as an end page counted from page 0 and begin at startLogPage,
    // so pages 0 to noOfPages - 1 are read.
    case kExtSmartErrorLog: needed = noOfPages; break;
    // The NCQ and Phy event decoders look only at page 0.
    default: needed = 1; break;
    }
    // Capped at the directory's count and kept at least 1: statistics with 5 pages in the log and
    // 8 wanted reads 5.
    needed = std::min<u32>(needed, pageCount);
    return static_cast<u16>(std::max<u32>(1, needed));
}

// Reads pages 0 to pages - 1 of the log into work. The host path carries only so many pages in
// one command: a longer log goes in several, so no page the decoder reads is left unread.
VTRL_STATUS readLog(const cSSDPluginHandle *handle, u8 address, u16 pages, u8 *work)
{
    // The device handle carries the host path's largest transfer in bytes.
    const auto *path = static_cast<const DEVHANDLE_LINUX *>(handle->vtrlutilsHandle);
    // Whole pages per command; a limit below 512 bytes gives 0.
    const u64 pathPages = path ? path->maxTransferLen / kPageSize : 0;
    // Unknown (0): one command, which the device layer then refuses.
    const u32 perCommand = pathPages == 0 ? pages : static_cast<u32>(std::min<u64>(pathPages, pages));
    for (u32 first = 0; first < pages; first += perCommand) {
        const u16 count = static_cast<u16>(std::min<u32>(perCommand, pages - first));
        // The log page offset `first` and the buffer at first × 512 keep each page at its own
        // index in work.
        VTRL_STATUS status = sendATASendReadLogExtCommand(handle->devName, handle->vtrlutilsHandle, 0, count, address,
                                                          static_cast<u16>(first), work + first * kPageSize,
                                                          u32{count} * kPageSize);
        // The first failing command ends the read; the caller frees work and returns that status.
        if (status != VTRL_STATUS_SUCCESS) return status;
    }
    return VTRL_STATUS_SUCCESS;
}

// Decodes the pages read into the caller's record, which first learns the log's page count.
VTRL_STATUS decode(u8 address, u16 pageCount, const u8 *pages, u16 pagesRead, u16 startLogPage, u16 noOfPages,
                   void *record)
{
    // Stores the directory's page count in the record and returns the same pointer so it can be
    // passed on inline.
    auto counted = [pageCount](auto *log) {
        log->maxPossiblePagesInDirectory = pageCount;
        return log;
    };
    switch (address) {
    case kDeviceStatisticsLog:
        // The decoder's pageCount here is the number of pages read, which bounds what it indexes.
        return cSSDDecodeDeviceStatistics(pages, pagesRead, startLogPage, noOfPages,
                                          counted(static_cast<PVTRL_ATA_DEVICE_STATISTICS_LOG>(record)));
    case kExtSelfTestLog:
        return cSSDDecodeExtendedSelfTestLog(pages, pagesRead, startLogPage, noOfPages,
                                             counted(static_cast<PVTRL_ATA_EXTENDED_SELF_TEST_LOG>(record)));
    case kNcqErrorLog:
        // Only page 0 is passed.
        return cSSDDecodeNcqCommandErrorLog(pages, counted(static_cast<PVTRL_ATA_NCQ_COMMAND_ERROR_LOG>(record)));
    case kPhyEventCounterLog:
        return cSSDDecodePhyEventCounters(pages, counted(static_cast<PVTRL_ATA_PHY_EVENT_COUNTER_LOG>(record)));
    // Only the extended SMART error log reaches here, since readerFor has already refused other
    // addresses.
    default:
        return cSSDDecodeExtSmartErrorLog(pages, pagesRead, startLogPage, noOfPages,
                                          counted(static_cast<PVTRL_ATA_EXT_SMART_ERROR_LOG>(record)));
    }
}

}  // namespace

// Decodes pages from startLogPage to the end of the range: page 0 is the list of supported pages,
// the others go to decodeStatisticsPage. NO_LOG_PAGES_FOUND when no page in the range decodes.
VTRL_STATUS cSSDDecodeDeviceStatistics(const u8 *pages, u16 pageCount, u16 startLogPage, u16 noOfPages,
                                       PVTRL_ATA_DEVICE_STATISTICS_LOG log)
{
    bool decoded = false;
    // Start 3, 2 pages, 8 read: pages 3 and 4.
    const u32 end = std::min<u32>({u32{startLogPage} + noOfPages, pageCount, kLastStatisticsPage + 1u});
    for (u32 i = startLogPage; i < end; ++i) {
        const u8 *page = pages + kPageSize * i;
        if (i == 0) {
            // The list of supported pages: its count, then the page numbers.
            log->listOfSupportedPages.noOfLogPages = page[8];
            const unsigned listed = std::min<unsigned>(page[8], std::size(log->listOfSupportedPages.supportedPageNumbers));
            memcpy(log->listOfSupportedPages.supportedPageNumbers, page + 9, listed);
            decoded = true;
            continue;
        }
        // A page whose revision word is not 1 is skipped and does not count as decoded.
        if (le16(page) != 1) continue;
        decodeStatisticsPage(i, page, *log);
        decoded = true;
    }
    return decoded ? VTRL_STATUS_SUCCESS : VTRL_STATUS_NO_LOG_PAGES_FOUND;
}

// Header fields come from page 0; records are allocated for pages 0 to noOfPages - 1 so record i
// is page i, and those below startLogPage stay zeroed. Each page holds descriptors of 26 bytes
// from byte 4.
VTRL_STATUS cSSDDecodeExtendedSelfTestLog(const u8 *pages, u16 pageCount, u16 startLogPage, u16 noOfPages,
                                          PVTRL_ATA_EXTENDED_SELF_TEST_LOG log)
{
    // The descriptor count is the record's array length.
    constexpr unsigned kDescriptors = std::size(SELF_TEST_LOG_PAGE{}.descriptorEntry), kDescriptorSize = 26;
    log->revisionNumber = pages[0];
    log->descriptorIndex = le16(pages + 2);
    // The record takes the pointer; any pointer already in it is overwritten.
    log->selfTestLogPage = static_cast<SELF_TEST_LOG_PAGE *>(calloc(noOfPages, sizeof(SELF_TEST_LOG_PAGE)));
    if (!log->selfTestLogPage) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    // Pages past those read are left zeroed.
    const u32 end = std::min<u32>(noOfPages, pageCount);
    for (u32 i = startLogPage; i < end; ++i) {
        const u8 *page = pages + kPageSize * i;
        SELF_TEST_LOG_PAGE &out = log->selfTestLogPage[i];
        for (unsigned k = 0; k < kDescriptors; ++k) {
            const u8 *d = page + 4 + kDescriptorSize * k;
            DESCRIPTOR_ENTRY &e = out.descriptorEntry[k];
            e.lbaContent = d[0];
            e.selfTestExecutionStatus = d[1];
            e.lifeTimeStamp = d[2];
            e.selfTestFailureCheckPoint = d[4];
            memcpy(e.failingLBA, d + 5, sizeof e.failingLBA);
        }
        // A page's checksum is its last byte.
        out.checkSum = page[kPageSize - 1];
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDDecodeNcqCommandErrorLog(const u8 *page, PVTRL_ATA_NCQ_COMMAND_ERROR_LOG log)
{
    // NQBit is 1 when bit 7 of byte 0 is clear; the tag is the low 5 bits.
    log->NQBit = (page[0] & 0x80) ? 0 : 1;
    log->NCQTag = page[0] & 0x1F;
    const u8 status = page[2], error = page[3];
    STATUS_FIELD &s = log->statusField;
    s.error = status & 1;
    s.senseDataAvailable = (status >> 1) & 1;
    s.alignmentError = (status >> 2) & 1;
    s.dataRequest = (status >> 3) & 1;
    s.deferredWriteError = (status >> 4) & 1;
    s.deviceFault = (status >> 5) & 1;
    s.deviceReady = (status >> 6) & 1;
    s.busy = (status >> 7) & 1;
    // Error bits 3 and 5 are not decoded.
    ERROR_FIELD &e = log->errorField;
    e.illegalLengthIndicator = error & 1;
    e.endOfMedia = (error >> 1) & 1;
    e.abort = (error >> 2) & 1;
    e.idNotFound = (error >> 4) & 1;
    e.uncorrectableError = (error >> 6) & 1;
    e.interfaceCRC = (error >> 7) & 1;
    // The six LBA bytes sit at 4-6 and 8-10; byte 7 is skipped.
    static const unsigned kLbaBytes[6] = {4, 5, 6, 8, 9, 10};
    for (unsigned i = 0; i < 6; ++i) log->lba[i] = page[kLbaBytes[i]];
    log->count = le16(page + 12);
    log->senseKey = page[14];
    log->additionalSenseCode = page[15];
    log->additionalSenseCodeQualifier = page[16];
    return VTRL_STATUS_SUCCESS;
}

// After a 4-byte header each counter is a word (identifier in bits 0-11, value length in words in
// bits 12-14) and then its value. Word 0x2001 is counter 1 with a 2-word value, and the next
// counter starts 6 bytes later.
VTRL_STATUS cSSDDecodePhyEventCounters(const u8 *page, PVTRL_ATA_PHY_EVENT_COUNTER_LOG log)
{
    // Counters end before the checksum byte; one value holds at most 64 bits.
    constexpr unsigned kFirst = 4, kEnd = kPageSize - 1, kMaxValueWords = 4;
    // Cleared first so slots after the last counter read as 0.
    memset(log->ataPhyCounter, 0, sizeof log->ataPhyCounter);
    unsigned offset = kFirst;
    for (unsigned n = 0; n < CSSD_MAX_PHY_EVENT_COUNTERS && offset + 2 <= kEnd; ++n) {
        const u16 word = le16(page + offset);
        const u16 id = word & 0x0FFF;
        const unsigned words = (word >> 12) & 0x7;
        // Identifier 0 ends the list, as does a counter whose value would reach the checksum byte
        // at 511.
        if (id == 0 || offset + 2 + 2 * words > kEnd) break;
        log->ataPhyCounter[n].counterIdentifier = id;
        // A value longer than 4 words yields only its first 8 bytes, but offset still skips its
        // full length.
        log->ataPhyCounter[n].counterValue = le(page + offset + 2, 2 * std::min(words, kMaxValueWords));
        offset += 2 + 2 * words;
    }
    log->checkSum = page[kPageSize - 1];
    return VTRL_STATUS_SUCCESS;
}

// Header fields come from page 0, the device error count from bytes 500-501. Entry i is slot i % 4
// of page i / 4; the array has noOfPages × 4 entries, and those before startLogPage stay zeroed.
VTRL_STATUS cSSDDecodeExtSmartErrorLog(const u8 *pages, u16 pageCount, u16 startLogPage, u16 noOfPages,
                                       PVTRL_ATA_EXT_SMART_ERROR_LOG log)
{
    log->logVersion = pages[0];
    log->errorLogIndex = le16(pages + 2);
    log->deviceErrorCount = le16(pages + 500);
    log->checkSum = pages[kPageSize - 1];
    // In 32 bits, 65535 pages × 4 cannot overflow.
    const u32 entries = u32{noOfPages} * kErrorEntriesPerPage;
    log->errorLogDataStructure = static_cast<ERROR_LOG_DATA_STRUCTURE *>(calloc(entries, sizeof(ERROR_LOG_DATA_STRUCTURE)));
    if (!log->errorLogDataStructure) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    // Entries up to the drive's index, and only those on pages that were read.
    const u32 end = std::min<u32>({entries, log->errorLogIndex, u32{pageCount} * kErrorEntriesPerPage});
    for (u32 i = u32{startLogPage} * kErrorEntriesPerPage; i < end; ++i) {
        const u8 *page = pages + kPageSize * (i / kErrorEntriesPerPage);
        decodeErrorEntry(page + kErrorEntriesOffset + kErrorEntrySize * (i % kErrorEntriesPerPage),
                         log->errorLogDataStructure[i]);
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetATALogDirectory(VTRL_HANDLE devHandle, PVTRL_ATA_LOG_DIRECTORY logDirectory)
{
    TraceScope scope(__func__);
    if (!devHandle || !logDirectory) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    // Other makers' drives are refused before any command is sent.
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    return cSSDSATAGetLogDirectory(handle->devName, handle->vtrlutilsHandle, logDirectory);
}

// Reads the directory for the log's page count, checks the request and the caller's buffer, reads
// the pages needed into a scratch buffer and decodes them into plogData, which must be the record
// type of logAddress.
VTRL_STATUS cSSDGetATALogPages(VTRL_HANDLE devHandle, u8 logAddress, u16 startLogPage, u16 noOfPages, void *plogData,
                               u32 bufferSize)
{
    TraceScope scope(__func__);
    if (!devHandle || !plogData) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    VTRL_ATA_LOG_DIRECTORY directory = {};
    VTRL_STATUS status = cSSDSATAGetLogDirectory(handle->devName, handle->vtrlutilsHandle, &directory);
    if (status != VTRL_STATUS_SUCCESS) return status;
    u16 pageCount = 0;
    // Capped at the array's length; if an address is listed twice the later entry's count is used.
    for (unsigned i = 0; i < std::min<unsigned>(directory.numOfSupportedLogs, std::size(directory.logEntry)); ++i)
        if (directory.logEntry[i].logAddress == logAddress) pageCount = directory.logEntry[i].noOflogPages;
    // A log the drive does not list, a start past its last page, or zero pages asked fails before
    // any read.
    if (pageCount == 0 || startLogPage >= pageCount || noOfPages == 0) return VTRL_STATUS_NO_LOG_PAGES_FOUND;

    const LogReader *reader = readerFor(logAddress);
    if (!reader) {
        UtilsTraceFunction(LEVEL_DEBUG, "Log 0x%02x has no decoder", logAddress);
        return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
    }
    // bufferSize must cover the whole record of this log.
    if (bufferSize < reader->recordSize) {
        UtilsTraceFunction(LEVEL_DEBUG, "A buffer of %u bytes cannot hold the record of log 0x%02x (%u bytes)",
                           bufferSize, logAddress, reader->recordSize);
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    const u16 pages = pagesToRead(logAddress, pageCount, startLogPage, noOfPages);
    // Decoders copy values out of work and allocate their own arrays, so work can be freed once
    // decoding ends.
    auto *work = static_cast<u8 *>(calloc(pages, kPageSize));
    if (!work) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    status = readLog(handle, logAddress, pages, work);
    if (status == VTRL_STATUS_SUCCESS) status = decode(logAddress, pageCount, work, pages, startLogPage, noOfPages, plogData);
    free(work);
    return status;
}
