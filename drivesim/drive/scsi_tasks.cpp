// The SCSI disk's longer tasks and buffers: SANITIZE (SBC-3) over the bench clock, SEND
// DIAGNOSTIC self-tests with their log, REQUEST SENSE with progress, READ/WRITE BUFFER.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drive/erase_features.h"
#include "drive/scsi_common.h"
#include "drive/scsi_disk.h"

namespace drivesim {

namespace {

// Data buffer size for READ/WRITE BUFFER mode 02h; offsets are byte offsets into it.
constexpr size_t kDataBufferCapacity = 64 * 1024;
// Echo buffer size for modes 0Ah/0Bh.
constexpr size_t kEchoBufferCapacity = 252;
constexpr uint64_t kNsPerMinute = 60ULL * 1000000000ULL;
constexpr uint64_t kNsPerHour = 60 * kNsPerMinute;
// The self-test log is a ring of 20 entries, the number of parameters in the self-test results log
// page.
constexpr size_t kSelfTestEntries = 20;
constexpr uint64_t kSelfTestFailingLba = 1234567;  // as the ATA drive's failing self-test reports

// Self-test results (SPC-4 self-test results log parameter).
constexpr uint8_t kResultPassed = 0x0, kResultAborted = 0x1, kResultFailedSegment = 0x7, kResultInProgress = 0xF;

// "code,result,startNs,endNs" of one logged self-test.
struct SelfTest {
    // code and result are packed into log byte 4 as bits 7:5 and 3:0.
    uint8_t code = 0, result = 0;
    uint64_t startNs = 0, endNs = 0;
};

// Any text without all four fields yields a zeroed entry: code 0, result 0 (passed), times 0.
SelfTest parseSelfTest(const std::string &text)
{
    SelfTest t;
    unsigned code = 0, result = 0;
    unsigned long long start = 0, end = 0;
    if (std::sscanf(text.c_str(), "%u,%u,%llu,%llu", &code, &result, &start, &end) == 4) {
        t.code = uint8_t(code);
        t.result = uint8_t(result);
        t.startNs = start;
        t.endNs = end;
    }
    return t;
}

// Inverse of parseSelfTest; the stored form is four decimal numbers separated by commas.
std::string formatSelfTest(const SelfTest &t)
{
    return std::to_string(t.code) + "," + std::to_string(t.result) + "," + std::to_string(t.startNs) + "," +
           std::to_string(t.endNs);
}

// Sense data with a progress indication (sense key specific), fixed or descriptor.
void setProgressSense(ScsiResponse &rsp, bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq, uint16_t progress)
{
    // Progress is a fraction of 65536 and goes into the sense-key-specific field.
    setSense(rsp, descriptor, key, asc, ascq);
    setSenseKeySpecific(rsp, descriptor, 0x00, progress);
}

}  // namespace

uint16_t ScsiDisk::selfTestSeconds() const
{
    // Minutes become seconds, clamped to the two-byte field of the control page. For example, 1200
    // minutes is 72000 seconds, which becomes FFFFh.
    return uint16_t(std::min<uint32_t>(profile_.selfTestExtendedMinutes * 60u, 0xFFFF));
}

// --- sanitize -----------------------------------------------------------------------------

bool ScsiDisk::sanitizeRunning()
{
    // san.phase is "running", "failed" or "idle". Any other value, including none, counts as not
    // running.
    if (state("san.phase") != "running")
        return false;
    // sanitize_hang keeps the operation running forever; otherwise it runs until san.end_ns.
    if (eraseFeature(profile_, "sanitize_hang", "0") == "1" || clock_.nowNs() < stateNumber("san.end_ns"))
        return true;
    // Completion happens lazily, on the first check after the end time. The whole medium is
    // discarded, and a failed discard or the sanitize_fail setting marks the phase failed.
    const bool failed = eraseFeature(profile_, "sanitize_fail", "0") == "1" || !media_.discard(0, media_.sectors());
    setState("san.phase", failed ? "failed" : "idle");
    return false;
}

// sanitizeRunning runs first, so an expired operation is completed before its phase is read.
bool ScsiDisk::sanitizeFailed() { return !sanitizeRunning() && state("san.phase") == "failed"; }

uint16_t ScsiDisk::sanitizeProgress()
{
    const uint64_t start = stateNumber("san.start_ns"), end = stateNumber("san.end_ns");
    if (eraseFeature(profile_, "sanitize_hang", "0") == "1")
        return 0x1000;
    const uint64_t now = clock_.nowNs();
    // Guards the division when the interval is empty, and reports 0 before the clock has moved
    // past the start.
    if (end <= start || now <= start)
        return 0;
    // Elapsed share of the run, scaled to 16 bits. Start 0, end 10 s, now 2.5 s gives 2.5/10 ×
    // 65536 = 16384 (4000h); a finished run is clamped to FFFFh.
    return uint16_t(std::min<uint64_t>((now - start) * 65536 / (end - start), 0xFFFF));
}

void ScsiDisk::notReadySanitizing(ScsiResponse &rsp)
{
    // NOT READY, 04h/1Bh (sanitize in progress), in the format that the current D_SENSE value
    // selects.
    setProgressSense(rsp, current_.dsense, sense_key::NotReady, 0x04, 0x1B, sanitizeProgress());
}

void ScsiDisk::sanitize(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    // Service action in bits 4:0 of byte 1, IMMED in bit 7.
    const uint8_t action = cdb[1] & 0x1F;
    const bool immediate = cdb[1] & 0x80;
    const size_t length = getBe(cdb + 7, 2);
    if (action == 0x1F) {  // EXIT FAILURE MODE: the media stays as the failed operation left it
        if (length != 0) {
            invalidCdb(rsp, 7);
            return;
        }
        setState("san.phase", "idle");
        return;
    }
    // Service actions 01h, 02h and 03h; any other value leaves method null and is rejected.
    const char *method = action == 0x01 ? "overwrite" : action == 0x02 ? "block"
                                                    : action == 0x03   ? "crypto"
                                                                       : nullptr;
    // Commas at both ends make find match whole names only. "crypto,block" becomes
    // ",crypto,block,", which contains ",block," but not ",overwrite,".
    const std::string methods = "," + eraseFeature(profile_, "sanitize", "crypto,block") + ",";
    if (!method || methods.find(std::string(",") + method + ",") == std::string::npos) {
        invalidCdb(rsp, 1, 4);
        return;
    }
    if (action == 0x01) {
        // INVERT/TEST/OWCOUNT, reserved, pattern length, pattern of at most one block.
        if (length < 5) {
            invalidCdb(rsp, 7);
            return;
        }
        const uint8_t *list = parameterList(req, rsp, length);
        if (!list)
            return;
        const size_t pattern = getBe(list + 2, 2);
        // An overwrite count of zero (bits 4:0 of byte 0) is rejected.
        if ((list[0] & 0x1F) == 0) {
            invalidParameter(rsp, 0, 4);
            return;
        }
        // The pattern must be 1 to kSectorSize bytes and fill the rest of the list exactly. A list
        // of 516 bytes with a pattern length of 512 passes.
        if (pattern == 0 || pattern > kSectorSize || pattern != length - 4) {
            invalidParameter(rsp, 2);
            return;
        }
    } else if (length != 0) {
        invalidCdb(rsp, 7);
        return;
    }
    // The duration comes from sanitize_seconds, default 10 seconds.
    const uint64_t duration = eraseFeatureNumber(profile_, "sanitize_seconds", 10) * 1000000000ULL;
    const uint64_t now = clock_.nowNs();
    setState("san.start_ns", std::to_string(now));
    setState("san.end_ns", std::to_string(now + duration));
    setState("san.phase", "running");
    // With IMMED the command ends now; later commands see the operation through sanitizeRunning
    // until its end time.
    if (immediate)
        return;
    // Without IMMED the command ends with the operation.
    busyNs_ += duration;
    // A hanging sanitize stays running even without IMMED.
    if (eraseFeature(profile_, "sanitize_hang", "0") == "1")
        return;
    // The end time is pulled back to now so that the next call completes the operation at once;
    // busyNs_ carries its duration instead.
    setState("san.end_ns", std::to_string(now));
    sanitizeRunning();
    if (state("san.phase") == "failed")
        fail(rsp, sense_key::MediumError, 0x31, 0x03);
}

void ScsiDisk::requestSense(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    // The DESC bit of this CDB picks the sense format, independent of D_SENSE.
    const bool descriptor = cdb[1] & 0x01;
    // The sense is built in a separate response, and its sense bytes become the data returned to
    // the host.
    ScsiResponse pending;
    // This call also completes an expired sanitize, so the poll that passes the end time reports
    // NO SENSE.
    if (sanitizeRunning())
        setProgressSense(pending, descriptor, sense_key::NotReady, 0x04, 0x1B, sanitizeProgress());
    else
        setSense(pending, descriptor, sense_key::NoSense, 0x00, 0x00);
    returnData(req, rsp, std::span<const uint8_t>(pending.sense, pending.senseLen), cdb[4]);
}

// --- self-tests ---------------------------------------------------------------------------

void ScsiDisk::logSelfTest(uint8_t code, uint8_t result, uint64_t endNs)
{
    // count only grows, and each entry goes to slot count % 20. Entry 20 lands in slot 0, and
    // entry 21 overwrites slot 1.
    const uint64_t count = stateNumber("st.count") + 1;
    SelfTest t{code, result, clock_.nowNs(), endNs};
    setState("st." + std::to_string(count % kSelfTestEntries), formatSelfTest(t));
    setState("st.count", std::to_string(count));
}

// A background test whose time is up ends now with the drive's result.
void ScsiDisk::advanceSelfTest()
{
    // Only the newest entry, at slot count % 20, is examined.
    const uint64_t count = stateNumber("st.count");
    if (count == 0)
        return;
    const std::string key = "st." + std::to_string(count % kSelfTestEntries);
    SelfTest t = parseSelfTest(state(key));
    // Nothing to do unless the newest entry is still in progress and its end time has passed.
    if (t.result != kResultInProgress || clock_.nowNs() < t.endNs)
        return;
    // The result is decided at completion, from the profile.
    t.result = profile_.selfTestFails ? kResultFailedSegment : kResultPassed;
    setState(key, formatSelfTest(t));
}

std::vector<uint8_t> ScsiDisk::selfTestLogPage()
{
    std::vector<uint8_t> page(4, 0);
    page[0] = 0x10;
    const uint64_t count = stateNumber("st.count");
    // Always 20 parameters, newest first; entries beyond count keep only their parameter header.
    for (size_t n = 0; n < kSelfTestEntries; ++n) {
        uint8_t p[20] = {};
        // Parameter codes run 1 to 20, each with control byte 03h and a 16-byte value.
        putBe(p, n + 1, 2);
        p[2] = 0x03;
        p[3] = 0x10;
        if (n < count) {
            // (count - n) % 20 walks back from the newest entry. With count 22 the slots read are
            // 2, 1, 0, 19, and so on.
            const SelfTest t = parseSelfTest(state("st." + std::to_string((count - n) % kSelfTestEntries)));
            p[4] = uint8_t(t.code << 5 | t.result);
            // Whole hours of the bench clock at the start of the test.
            putBe(p + 6, t.startNs / kNsPerHour, 2);
            if (t.result == kResultFailedSegment) {
                // A failed segment reports segment 1, the fixed LBA, and MEDIUM ERROR 11h.
                p[5] = 1;
                putBe(p + 8, kSelfTestFailingLba, 8);
                p[16] = sense_key::MediumError;
                p[17] = 0x11;
            } else {
                // No failing address: all FFh.
                std::memset(p + 8, 0xFF, 8);
            }
        }
        page.insert(page.end(), p, p + sizeof p);
    }
    // 4 + 20 × 20 = 404 bytes, so the page length is 400.
    putBe(&page[2], page.size() - 4, 2);
    return page;
}

void ScsiDisk::sendDiagnostic(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    // Self-test code in bits 7:5, PF in bit 4, SELFTEST in bit 2.
    const uint8_t code = cdb[1] >> 5;
    const bool pf = cdb[1] & 0x10, selfTest = cdb[1] & 0x04;
    const size_t length = getBe(cdb + 3, 2);
    const uint64_t count = stateNumber("st.count");
    // Judged from the newest stored entry alone.
    const bool backgroundRunning =
        count && parseSelfTest(state("st." + std::to_string(count % kSelfTestEntries))).result == kResultInProgress;

    if (selfTest) {  // the default self-test: short, in the foreground, not logged
        // SELFTEST requires a self-test code of 0.
        if (code != 0) {
            invalidCdb(rsp, 1, 7);
            return;
        }
        if (profile_.selfTestFails)
            fail(rsp, sense_key::HardwareError, 0x3E, 0x03);  // LOGICAL UNIT FAILED SELF-TEST
        return;
    }
    if (code != 0) {
        // Codes 03h and 07h are rejected, and every nonzero code takes no parameter list.
        if (code == 0x03 || code == 0x07 || length != 0) {
            // The field pointer names byte 1 bit 7 for the code, or byte 3 for the list length.
            invalidCdb(rsp, code == 0x03 || code == 0x07 ? 1 : 3, code == 0x03 || code == 0x07 ? 7 : -1);
            return;
        }
        if (code == 0x04) {  // abort the background self-test
            if (backgroundRunning) {
                const std::string key = "st." + std::to_string(count % kSelfTestEntries);
                SelfTest t = parseSelfTest(state(key));
                t.result = kResultAborted;
                setState(key, formatSelfTest(t));
            }
            return;
        }
        // No new test may start while a background test runs: NOT READY 04h/09h.
        if (backgroundRunning) {
            fail(rsp, sense_key::NotReady, 0x04, 0x09);  // SELF-TEST IN PROGRESS
            return;
        }
        // Codes 01h/02h run short/extended in the background; 05h/06h run them in the foreground.
        const bool extended = code == 0x02 || code == 0x06;
        const uint64_t duration =
            uint64_t(extended ? profile_.selfTestExtendedMinutes : profile_.selfTestShortMinutes) * kNsPerMinute;
        const uint8_t logged = extended ? 0x02 : 0x01;  // logged as the background code
        if (code == 0x01 || code == 0x02) {
            // Logged as in progress; advanceSelfTest sets the result once the end time has passed.
            logSelfTest(logged, kResultInProgress, clock_.nowNs() + duration);
            return;
        }
        // Foreground: the command holds until the test ends.
        busyNs_ += duration;
        logSelfTest(uint8_t(code), profile_.selfTestFails ? kResultFailedSegment : kResultPassed,
                    clock_.nowNs() + duration);
        if (profile_.selfTestFails)
            fail(rsp, sense_key::HardwareError, 0x3E, 0x03);
        return;
    }
    // Code 0 with no parameter list has nothing to do.
    if (length == 0)
        return;
    // A parameter list is taken only in page format.
    if (!pf) {
        invalidCdb(rsp, 1, 4);
        return;
    }
    const uint8_t *list = parameterList(req, rsp, length);
    if (!list)
        return;
    // The page length in bytes 2-3 must equal the list length minus its 4-byte header.
    if (length < 4 || getBe(list + 2, 2) != length - 4) {
        invalidParameter(rsp, 2);
        return;
    }
    switch (list[0]) {
    case 0x00:  // supported diagnostic pages: nothing to do
        return;
    case 0x3F:  // protocol specific: the SAS phy test function page of SPL
        // Byte 1 bits 3:0 must hold protocol identifier 6. A page that passes every check is
        // accepted with no further effect.
        if ((list[1] & 0x0F) != 0x06)
            invalidParameter(rsp, 1, 3);
        else if (length != 32)
            invalidParameter(rsp, 2);
        else if (list[4] > 1)
            invalidParameter(rsp, 4);  // phy identifier: a dual-port disk
        else if (list[5] > 1)
            invalidParameter(rsp, 5);  // phy test function: stop or transmit a pattern
        return;
    default:
        invalidParameter(rsp, 0);
        return;
    }
}

// --- buffers ------------------------------------------------------------------------------

void ScsiDisk::readBuffer(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    const uint8_t mode = cdb[1] & 0x1F;
    // Buffer offset in bytes 3-5, allocation length in bytes 6-8.
    const size_t offset = getBe(cdb + 3, 3), alloc = getBe(cdb + 6, 3);
    // Data and descriptor modes accept only buffer ID 0.
    if ((mode == 0x02 || mode == 0x03) && cdb[2] != 0) {
        invalidCdb(rsp, 2);
        return;
    }
    switch (mode) {
    case 0x02: {  // data
        // An offset equal to the capacity is allowed and returns no bytes.
        if (offset > kDataBufferCapacity) {
            invalidCdb(rsp, 3);
            return;
        }
        // The buffer is grown to full size on first use and zero-filled, so bytes never written
        // read back as 0.
        dataBuffer_.resize(kDataBufferCapacity, 0);
        returnData(req, rsp, std::span<const uint8_t>(dataBuffer_).subspan(offset), alloc);
        return;
    }
    case 0x03: {  // descriptor: byte offsets, capacity
        // Offset boundary 0 (byte granularity), then the capacity in three bytes.
        uint8_t d[4] = {0x00};
        putBe(d + 1, kDataBufferCapacity, 3);
        returnData(req, rsp, d, alloc);
        return;
    }
    case 0x0A:  // echo buffer
        // Always returns all 252 bytes, whatever the length of the last write.
        echoBuffer_.resize(kEchoBufferCapacity, 0);
        returnData(req, rsp, echoBuffer_, alloc);
        return;
    case 0x0B: {  // echo buffer descriptor
        uint8_t d[4] = {};
        putBe(d + 2, kEchoBufferCapacity, 2);
        returnData(req, rsp, d, alloc);
        return;
    }
    default:
        invalidCdb(rsp, 1, 4);
        return;
    }
}

void ScsiDisk::writeBuffer(const uint8_t *cdb, const ScsiRequest &req, ScsiResponse &rsp)
{
    const uint8_t mode = cdb[1] & 0x1F;
    // Parameter list length in bytes 6-8.
    const size_t offset = getBe(cdb + 3, 3), length = getBe(cdb + 6, 3);
    if (mode == 0x02) {
        if (cdb[2] != 0) {
            invalidCdb(rsp, 2);
            return;
        }
        // Written as length > capacity - offset so that offset + length cannot overflow. Offset
        // 65000 with length 600 fails, since 600 > 536.
        if (offset > kDataBufferCapacity || length > kDataBufferCapacity - offset) {
            invalidCdb(rsp, offset > kDataBufferCapacity ? 3 : 6);
            return;
        }
        if (length == 0)
            return;
        const uint8_t *list = parameterList(req, rsp, length);
        if (!list)
            return;
        // resize keeps earlier contents, so a partial write changes only its own range.
        dataBuffer_.resize(kDataBufferCapacity, 0);
        std::memcpy(dataBuffer_.data() + offset, list, length);
        return;
    }
    if (mode == 0x0A) {
        if (length > kEchoBufferCapacity) {
            invalidCdb(rsp, 6);
            return;
        }
        const uint8_t *list = parameterList(req, rsp, length);
        // With length 0 no list is needed, but the buffer is still cleared.
        if (length != 0 && !list)
            return;
        // The whole echo buffer is zeroed first, so bytes past this write read back as 0.
        echoBuffer_.assign(kEchoBufferCapacity, 0);
        if (length)
            std::memcpy(echoBuffer_.data(), list, length);
        return;
    }
    // Any other mode is rejected.
    invalidCdb(rsp, 1, 4);
}

}  // namespace drivesim
