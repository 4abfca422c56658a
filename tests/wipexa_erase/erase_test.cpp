// The "cssd" erase operations inside the real library on bench drives: erase times and time-outs,
// the jobs each erase gets and how they end, whole-drive TRIM, the sanitize methods, and the
// refusals that must leave a drive untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ata_cmds.h"
#include "cssd_erase.h"
#include "plugin_bench.h"
#include "vtrl_job.h"
#include "vtrllib.h"

namespace {

using drivesim::CommandRecord;

// Model string of the supported bench drives; tests pair it with an "Orbis" model to show another
// maker's drive refused as a device type not supported.
const char kMaker[] = "Vantrel SSD M300";

// Counts records with the given opcode. A negative feature matches every feature, so -1 counts all
// SANITIZE sub-commands, while 0x12 counts only BLOCK ERASE EXT.
int countCommand(const std::vector<CommandRecord> &rec, int opcode, int feature = -1)
{
    int n = 0;
    // Each comparison yields a bool that adds as 0 or 1, so the sum is the number of matches.
    for (const CommandRecord &r : rec) n += r.opcode() == opcode && (feature < 0 || r.feature() == feature);
    return n;
}

// Returns the latest matching record, or null if none matched. The pointer points into rec and is
// valid only while that vector lives, which is why callers keep the record in a named const local.
const CommandRecord *lastCommand(const std::vector<CommandRecord> &rec, int opcode)
{
    const CommandRecord *last = nullptr;
    for (const CommandRecord &r : rec)
        if (r.opcode() == opcode) last = &r;
    return last;
}

// Reads a whole file into one string; a path that cannot be opened gives an empty string rather
// than an error.
std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fixture for erase tests on the plugin bench. Each test opens a bench, opens drive handles and
// drives the library or the cSSD plugin through them, then inspects each drive's command record.
class Erase : public PluginBench {
protected:
    // One erase of one drive through the library; the job's final record.
    VTRL_JOB_STATUS erase(VTRL_HANDLE handle, VTRL_ERASE_MODE mode, const VTRL_ERASE_PARAMETERS &params = {},
                          VTRL_STATUS *launched = nullptr)
    {
        // Stays null when the erase is refused before a job exists; the result then keeps
        // JOB_RESULT_UNKNOWN, with every other field zero.
        VTRL_JOB job = nullptr;
        // -1 is only a sentinel; callers judge the outcome by the job's record, not this
        // per-device status.
        VTRL_STATUS deviceStatus = -1;
        VTRL_STATUS status = vtrlSecureErase(&handle, 1, mode, params, &deviceStatus, &job);
        if (launched) *launched = status;
        VTRL_JOB_STATUS out;
        // Zeroed first so fields the wait leaves unwritten compare as zero, not as stack contents.
        memset(&out, 0, sizeof out);
        out.jobStatus = JOB_RESULT_UNKNOWN;
        if (job) {
            // Waits with the largest 32-bit time-out, so the erase's own end finishes the call.
            // EXPECT rather than ASSERT lets the job still be closed below.
            EXPECT_EQ(vtrlWaitForJobsToComplete(&job, 1, 0xFFFFFFFFu, &out), VTRL_STATUS_SUCCESS);
            // Closed only after its final record has been copied into out, so no job outlives the
            // helper.
            vtrlCloseJobs(&job, 1, nullptr);
        }
        return out;
    }

    // Text the library wrote to the bench's trace file; the TRIM test searches it for the last
    // range trimmed.
    std::string trace() const { return readText(traceFile()); }

    // One sector through the drive's own commands (the library offers no sector access here).
    void writeSector(VTRL_HANDLE handle, u64 lba, u8 value)
    {
        // One 512-byte sector filled with a single byte value. Reading it back tells erased
        // sectors (all zero) from untouched ones.
        std::vector<u8> data(512, value);
        cSSDPluginHandle *h = cssd(handle);
        // An ASSERT in a void helper returns only from the helper; the calling test goes on with
        // the failure recorded.
        ASSERT_EQ(sendATAWriteSectorsExtCommand(h->devName, h->vtrlutilsHandle, VTRL_TRUE, data.data(), 512, 1, &lba), 0);
    }
    std::vector<u8> readSector(VTRL_HANDLE handle, u64 lba)
    {
        // Pre-filled with 0xEE so a read that returns no data is not mistaken for an erased,
        // zero-filled sector.
        std::vector<u8> data(512, 0xEE);
        cSSDPluginHandle *h = cssd(handle);
        EXPECT_EQ(sendATAReadSectorsExtCommand(h->devName, h->vtrlutilsHandle, VTRL_TRUE, data.data(), 512, 1, &lba), 0);
        return data;
    }
};

// IDENTIFY word 89 or 90 decoded. With bit 15 clear only the low byte counts, in two-minute units,
// and 0xFF gives the same 508 as 0xFE. With bit 15 set, bits 14-0 count, so 0x80FF gives 510 and
// both 0xFFFE and 0xFFFF give 65532. A zero count, as in 0x7F00, means unreported.
TEST(EraseTime, WordsEightyNineAndNinety)
{
    struct Case {
        u16 word;
        u32 minutes;
        // Seconds are minutes × 120 + 900: 10 minutes → 1200 + 900 = 2100, and 65532 → 7864740.
        u64 timeout;
    } cases[] = {
        // Twice the estimate and a quarter of an hour: drives overrun their estimates, and an erase
        // cut off by its time-out has an outcome nobody can read.
        {0x0005, 10, 2100},
        {0x00FE, 508, 61860},
        {0x00FF, 508, 61860},
        {0x8005, 10, 2100},
        {0x80FF, 510, 62100},
        {0xFFFE, 65532, 7864740},
        {0xFFFF, 65532, 7864740},
        // No time from the drive: no estimate, and a generous time-out rather than SG_IO's default.
        {0x0000, 0, CSSD_UNREPORTED_ERASE_TIMEOUT_SECS},
        {0x8000, 0, CSSD_UNREPORTED_ERASE_TIMEOUT_SECS},
        {0x7F00, 0, CSSD_UNREPORTED_ERASE_TIMEOUT_SECS},
    };
    for (const Case &c : cases) {
        CssdEraseTime t = cSSDEraseTime(c.word);
        EXPECT_EQ(t.minutes, c.minutes) << std::hex << c.word;
        EXPECT_EQ(t.timeoutSecs, c.timeout) << std::hex << c.word;
    }
}

// One vtrlGetEraseInfo call over three handles answers for each drive separately. sda answers from
// its configured words, sdb is another maker's model, and sdc is the boot drive because partition
// sdc1 lies on it.
TEST_F(Erase, EraseInformationOfEachDrive)
{
    open(benchWith({{"sda", kMaker, "security_erase_word = 5\nsecurity_enhanced_erase_word = 0x80ff\n"},
                    {"sdb", "Orbis 860 EVO 500GB", ""},
                    {"sdc", kMaker, ""}},
                   "boot = sdc1\n"));
    VTRL_HANDLE handles[3] = {openDevice("/dev/sda"), openDevice("/dev/sdb"), openDevice("/dev/sdc")};
    // Expected for sda per mode: the security erases are synchronous, with minutes from words 89
    // and 90 (5 → 10, 0x80FF → 510). The sanitize modes run in the background with no estimate;
    // TRIM is synchronous with none.
    struct Case {
        VTRL_ERASE_MODE mode;
        u8 async;
        u32 minutes;
    } cases[] = {{VTRL_STANDARD_ERASE, 0, 10}, {VTRL_ENHANCED_ERASE, 0, 510}, {VTRL_BLOCK_ERASE, 1, 0}, {VTRL_OVERWRITE_ERASE, 1, 0}, {VTRL_CRYPTO_SCRAMBLE_ERASE, 1, 0}, {VTRL_TRIM_ERASE, 0, 0}};
    for (const Case &c : cases) {
        VTRL_ERASE_INFO info[3];
        // Filled with 0xAB so any field the call leaves unwritten fails the comparisons.
        memset(info, 0xAB, sizeof info);
        ASSERT_EQ(vtrlGetEraseInfo(handles, 3, c.mode, info), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(info[0].status, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(info[0].isAsync, c.async) << c.mode;
        EXPECT_EQ(info[0].estimatedTime, c.minutes) << c.mode;
        EXPECT_EQ(info[1].status, VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
        // The boot refusal is reported per drive; the call as a whole still returns success.
        EXPECT_EQ(info[2].status, VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE);
        EXPECT_EQ(info[2].estimatedTime, 0u);
    }
    // Nothing of this asks the drives.
    EXPECT_EQ(record("sda").size(), 1u);
}

// The erase mode, when one is given, decides the job whatever operation is named. Security erases
// give device-controlled erase jobs, TRIM a framework-controlled full-drive TRIM job, and sanitize
// modes device-controlled sanitize jobs. With VTRL_INVALID_ERASE_MODE the operation decides;
// VTRL_DEFAULT_ERASE_MODE gets no job.
TEST_F(Erase, JobKindForEachOperation)
{
    open(benchWith({{"sda", kMaker, ""}}, "boot = none\n"));
    VTRL_HANDLE handle = openDevice("/dev/sda");
    void *plugin = cssd(handle);
    struct Case {
        JOB_OPERATION_TYPE operation;
        VTRL_ERASE_MODE mode;
        VTRL_STATUS result;
        bool job;
        JOB_TYPE type;
        JOB_OPERATION_TYPE jobOperation;
    } cases[] = {
        {JOB_ERASE_OPERATION, VTRL_STANDARD_ERASE, 0, true, DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION},
        {JOB_SANITIZE_OPERATION, VTRL_ENHANCED_ERASE, 0, true, DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION},
        {JOB_ERASE_OPERATION, VTRL_TRIM_ERASE, 0, true, FRAMEWORK_CONTROLLED_JOB, JOB_FULL_DRIVE_TRIM_OPERATION},
        {JOB_ERASE_OPERATION, VTRL_BLOCK_ERASE, 0, true, DEVICE_CONTROLLED_JOB, JOB_SANITIZE_OPERATION},
        {JOB_SANITIZE_OPERATION, VTRL_OVERWRITE_ERASE, 0, true, DEVICE_CONTROLLED_JOB, JOB_SANITIZE_OPERATION},
        {JOB_ERASE_OPERATION, VTRL_CRYPTO_SCRAMBLE_ERASE, 0, true, DEVICE_CONTROLLED_JOB, JOB_SANITIZE_OPERATION},
        {JOB_ERASE_OPERATION, VTRL_DEFAULT_ERASE_MODE, 0, false, DEVICE_CONTROLLED_JOB, JOB_ERASE_OPERATION},
        {JOB_SELFTEST_OPERATION, VTRL_INVALID_ERASE_MODE, 0, true, DEVICE_CONTROLLED_JOB, JOB_SELFTEST_OPERATION},
        {JOB_FIRMWARE_UPDATE_OPERATION, VTRL_INVALID_ERASE_MODE, 0, true, FRAMEWORK_CONTROLLED_JOB,
         JOB_FIRMWARE_UPDATE_OPERATION},
        {JOB_FORMAT_OPERATION, VTRL_INVALID_ERASE_MODE, VTRL_STATUS_OPERATION_NOT_SUPPORTED, true,
         FRAMEWORK_CONTROLLED_JOB, JOB_FORMAT_OPERATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.operation << "/" << c.mode);
        VTRL_JOB job = nullptr;
        EXPECT_EQ(cSSDGetJobForOperation(plugin, c.mode, c.operation, &job), c.result);
        // ASSERT ends the test here, since a missing or unexpected job makes the field checks
        // below meaningless.
        ASSERT_EQ(job != nullptr, c.job);
        if (!job) continue;
        // The public job handle is the library's internal record; it is cast to read the type,
        // operation and events.
        auto *record = static_cast<PVTRL_JOB_INTERNAL>(job);
        EXPECT_EQ(record->jobType, c.type);
        EXPECT_EQ(record->jobStatus.operationType, c.jobOperation);
        // Every new job starts as INITIALIZED for the named device, even the unsupported format
        // job.
        EXPECT_EQ(record->jobStatus.jobStatus, JOB_RESULT_INITIALIZED);
        EXPECT_STREQ(record->jobStatus.deviceName, "/dev/sda");
        // Only a request that succeeds gets a completion event; the format job comes back without
        // one.
        EXPECT_EQ(record->completeEventHandle != nullptr, c.result == VTRL_STATUS_SUCCESS);
        EXPECT_EQ(closeJob(&job), VTRL_STATUS_SUCCESS);
    }
    // A mode without an erase does nothing at all, job or not.
    VTRL_ERASE_PARAMETERS params = {};
    // Called with a null job. Modes that name no erase return success and send nothing, as the
    // unchanged record length after them shows.
    EXPECT_EQ(cSSDSecureErase(plugin, VTRL_DEFAULT_ERASE_MODE, params, nullptr), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(cSSDSecureErase(plugin, VTRL_INVALID_ERASE_MODE, params, nullptr), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(record("sda").size(), 1u);
}

// The ERASE UNIT command's SG_IO time-out in milliseconds is the decoded seconds × 1000. Word 5 →
// 2100 s → 2100000 ms, 0x80FF → 62100 s, and word 0 → the unreported time-out, 86400000 ms here.
TEST_F(Erase, SecurityEraseTimeOutsAndOutcome)
{
    struct Case {
        const char *word;
        VTRL_ERASE_MODE mode;
        u32 timeoutMs;
    } cases[] = {
        {"security_erase_word = 5\n", VTRL_STANDARD_ERASE, 2100000},
        {"security_enhanced_erase_word = 0x80ff\n", VTRL_ENHANCED_ERASE, 62100000},
        {"security_erase_word = 0\n", VTRL_STANDARD_ERASE, 86400000},
        // 7863870 s does not fit SG_IO's 32-bit milliseconds: it saturates instead of wrapping.
        {"security_enhanced_erase_word = 0xffff\n", VTRL_ENHANCED_ERASE, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        // A fresh bench per case, since each configures a different word; closeAll releases it
        // before the next open.
        open(benchWith({{"sda", kMaker, c.word}}, "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        VTRL_JOB_STATUS out = erase(handle, c.mode);
        EXPECT_EQ(out.jobStatus, JOB_RESULT_SUCCESS);
        EXPECT_EQ(out.percentCompleted, 100);
        const auto rec = record("sda");
        // The last ERASE UNIT (0xF4) sent is the one whose time-out is checked.
        const CommandRecord *unit = lastCommand(rec, 0xF4);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->timeoutMs, c.timeoutMs);
        closeAll();
    }
}

TEST_F(Erase, PasswordsAndControlWords)
{
    // The drive has a user and a master password; which one the erase names decides.
    struct Case {
        const char *what;
        VTRL_BOOL user;
        const char *password;
        VTRL_ERASE_MODE mode;
        JOB_CURRENT_STATUS result;
    } cases[] = {
        {"user, standard", VTRL_TRUE, "secret", VTRL_STANDARD_ERASE, JOB_RESULT_SUCCESS},
        {"master, enhanced", VTRL_FALSE, "mastersecret", VTRL_ENHANCED_ERASE, JOB_RESULT_SUCCESS},
        {"master password named as user", VTRL_TRUE, "mastersecret", VTRL_STANDARD_ERASE, JOB_RESULT_FAILED},
        {"user password named as master", VTRL_FALSE, "secret", VTRL_ENHANCED_ERASE, JOB_RESULT_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(benchWith({{"sda", kMaker, "security_master_password = mastersecret\nsecurity_password = secret\n"}},
                       "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        VTRL_ERASE_PARAMETERS params = {};
        params.isUserPassword = c.user;
        // Copied without a terminator; the zeroed params supply the trailing zeros, so a password
        // must stay shorter than the field.
        memcpy(params.password, c.password, strlen(c.password));
        VTRL_JOB_STATUS out = erase(handle, c.mode, params);
        EXPECT_EQ(out.jobStatus, c.result);
        const auto rec = record("sda");
        // A password the drive already had is neither set nor removed by the erase.
        EXPECT_EQ(countCommand(rec, 0xF1) + countCommand(rec, 0xF6), 0);
        // Exactly one ERASE UNIT in every case. With a wrong password the erase is still sent, and
        // the job ends FAILED rather than failing to start.
        EXPECT_EQ(countCommand(rec, 0xF4), 1);
        closeAll();
    }
}

// Opcodes of the record among those wanted, in order.
std::vector<int> opcodesOf(const std::vector<CommandRecord> &rec, std::initializer_list<int> wanted)
{
    // Keeps matches in record order, so a command the drive saw twice appears twice; a value
    // listed twice in wanted would also double each match.
    std::vector<int> out;
    for (const CommandRecord &r : rec)
        for (int w : wanted)
            if (r.opcode() == w) out.push_back(w);
    return out;
}

// A security erase ends as the drive reads afterwards, whatever its commands answered: a lost
// or repeated answer, a drive slower than its estimate, one that answers the erase as done and
// erases nothing, one that cannot be read right after. A password the erase set never stays
// behind unsaid.
TEST_F(Erase, SecurityEraseEndsAsTheDriveReadsAfterwards)
{
    // SET PASSWORD, ERASE PREPARE, ERASE UNIT, with no DISABLE PASSWORD (0xF6) after them, because
    // a completed erase leaves no password.
    const std::vector<int> kFull = {0xF1, 0xF3, 0xF4};
    // sent lists the security opcodes expected, in order. Where the erase lied or SET PASSWORD's
    // answer was lost, a DISABLE PASSWORD follows, so the temporary password does not stay behind.
    struct Case {
        const char *what, *keys, *fault;
        JOB_CURRENT_STATUS job;
        VTRL_STATUS status;  // 1: any failure
        bool erased;
        std::vector<int> sent;
    } cases[] = {
        {"ERASE UNIT's answer lost", "", "opcode = 0xf4\neffect = lost", JOB_RESULT_SUCCESS, 0, true, kFull},
        {"ERASE UNIT sent twice by the host", "", "opcode = 0xf4\neffect = repeat", JOB_RESULT_SUCCESS, 0, true, kFull},
        // Two minutes announced, 160 s taken: well inside the time-out.
        {"40 s slower than its estimate", "security_erase_word = 1\n", "opcode = 0xf4\neffect = delay 40000",
         JOB_RESULT_SUCCESS, 0, true, kFull},
        // The same-drive check and the security bits come first; the two after the erase fail.
        {"IDENTIFY lost twice after the erase", "", "opcode = 0xec\nskip = 2\ntimes = 2\neffect = errno EIO",
         JOB_RESULT_SUCCESS, 0, true, kFull},
        {"the erase answered as done and not done", "erase_lies = 1\n", "", JOB_RESULT_FAILED, VTRL_STATUS_ERASE_NOT_DONE, false, {0xF1, 0xF3, 0xF4, 0xF6}},
        {"SET PASSWORD's answer lost", "", "opcode = 0xf1\neffect = lost", JOB_RESULT_FAILED_TO_START, 1, false, {0xF1, 0xF6}},
        {"SET PASSWORD never reached the drive", "", "opcode = 0xf1\neffect = errno EIO", JOB_RESULT_FAILED_TO_START, 1, false, {0xF1}},
        {"no answer after the erase", "", "opcode = 0xec\nskip = 2\ntimes = 0\neffect = errno EIO", JOB_RESULT_UNKNOWN,
         VTRL_STATUS_TEMPORARY_PASSWORD_UNKNOWN, true, kFull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(benchWith({{"sda", kMaker, c.keys}}, "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        // The marker at LBA 7 is written before any fault is set, so the write itself is never
        // hit.
        writeSector(handle, 7, 0x5A);
        // An empty fault string installs no fault section; otherwise the case's lines are scoped
        // to sda.
        setFaults(c.fault[0] ? std::string("[fault]\ndrive = sda\n") + c.fault + "\n" : "");
        // Drops the setup commands so only the erase's own commands are compared.
        clearRecord("sda");
        VTRL_JOB_STATUS out = erase(handle, VTRL_STANDARD_ERASE);
        EXPECT_EQ(out.jobStatus, c.job);
        // The sentinel 1 accepts any status other than success.
        if (c.status == 1)
            EXPECT_NE(out.status, VTRL_STATUS_SUCCESS);
        else
            EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(opcodesOf(record("sda"), {0xF1, 0xF3, 0xF4, 0xF6}), c.sent);
        // Faults are turned off before reading back, so the checks see the drive's real state and
        // not the injected failures.
        setFaults("");
        EXPECT_EQ(readSector(handle, 7), std::vector<u8>(512, c.erased ? 0 : 0x5A));
        const std::vector<u8> id = identifyNow(handle);
        ASSERT_EQ(id.size(), 512u);
        // Byte 256 is the low byte of IDENTIFY word 128, whose bit 1 is set while security (a
        // password) is enabled.
        EXPECT_EQ(id[256] & 0x02, 0) << "no password left behind";
        closeAll();
    }
}

// A job whose erase was read back as done, but whose drive does not answer now, is asked again
// until its deadline, the drive's estimate and two minutes on, measured as time, not clock fields.
TEST_F(Erase, AnUnreadableDriveIsAskedUntilTheDeadline)
{
    open(benchWith({{"sda", kMaker, ""}}, "boot = none\n"));
    VTRL_HANDLE handle = openDevice("/dev/sda");
    VTRL_JOB job = nullptr;
    ASSERT_EQ(cSSDGetJobForOperation(cssd(handle), VTRL_STANDARD_ERASE, JOB_ERASE_OPERATION, &job), VTRL_STATUS_SUCCESS);
    // Marks the job as an erase already read back as done: in progress at 100 per cent.
    updateJob(job, JOB_RESULT_IN_PROGRESS, 100, 0);
    // Start is now and completion is 10 minutes on. The deadline adds two minutes: 720 s after the
    // start.
    setJobStartTimeForBlockedOperations(job);
    setJobEstimatedCompletionTimeForBlockedOperations(job, 10 * 60);
    // Every IDENTIFY fails from here on, so each progress query finds the drive unreadable.
    setFaults("[fault]\ndrive = sda\nopcode = 0xec\ntimes = 0\neffect = errno EIO\n");
    VTRL_PROGRESS_INFO progress = {};
    // The sleeps add up to 0, 60 and then 660 s after the start. Each is inside the 720 s
    // deadline, so the job stays in progress.
    for (unsigned waited : {0u, 60u, 10u * 60}) {
        UtilsSleep(static_cast<unsigned short>(waited));
        ASSERT_EQ(cSSDgetEraseProgressInfo(cssd(handle), &progress, &job), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(progress.result, JOB_RESULT_IN_PROGRESS) << "after " << waited;
    }
    // 660 + 61 = 721 s, one second past the deadline.
    UtilsSleep(61);
    ASSERT_EQ(cSSDgetEraseProgressInfo(cssd(handle), &progress, &job), VTRL_STATUS_SUCCESS);
    // Past the deadline the job ends as success, from the erase read back earlier, though the
    // drive still gives no answer.
    EXPECT_EQ(progress.result, JOB_RESULT_SUCCESS);
    closeJob(&job);
}

// Each drive lacks or blocks what the mode needs. The job must fail to start with the specific
// status, and no command that changes the drive may reach it.
TEST_F(Erase, RefusalsLeaveTheDriveUntouched)
{
    struct Case {
        const char *what, *keys;
        VTRL_ERASE_MODE mode;
        VTRL_STATUS status;
    } cases[] = {
        {"frozen", "security_frozen = 1\n", VTRL_STANDARD_ERASE, VTRL_STATUS_SECURITY_FROZEN},
        {"no security", "security = 0\n", VTRL_STANDARD_ERASE, VTRL_STATUS_FAILURE},
        {"no enhanced erase", "security_enhanced = 0\n", VTRL_ENHANCED_ERASE, VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"no sanitize", "sanitize = none\n", VTRL_BLOCK_ERASE, VTRL_STATUS_SANITIZE_NOT_SUPPORTED},
        {"no block erase", "sanitize = crypto\n", VTRL_BLOCK_ERASE, VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"no overwrite", "sanitize = crypto,block\n", VTRL_OVERWRITE_ERASE, VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"no crypto scramble", "sanitize = block\n", VTRL_CRYPTO_SCRAMBLE_ERASE,
         VTRL_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"no TRIM", "trim = 0\n", VTRL_TRIM_ERASE, VTRL_STATUS_TRIM_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(benchWith({{"sda", kMaker, c.keys}}, "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        VTRL_JOB_STATUS out = erase(handle, c.mode);
        EXPECT_EQ(out.jobStatus, JOB_RESULT_FAILED_TO_START);
        EXPECT_EQ(out.status, c.status);
        const auto rec = record("sda");
        // SET PASSWORD, ERASE PREPARE, ERASE UNIT and DATA SET MANAGEMENT (TRIM).
        for (int op : {0xF1, 0xF3, 0xF4, 0x06}) EXPECT_EQ(countCommand(rec, op), 0) << op;
        // SANITIZE (0xB4) in any sub-command, status queries included.
        EXPECT_EQ(countCommand(rec, 0xB4), 0);
        closeAll();
    }
}

// Three handles, each refused for its own reason before any change. sda holds the boot partition
// sda1, sdb is another maker's model, and sdc no longer matches what its handle read at open.
TEST_F(Erase, BootDiskOtherMakersDriveAndAChangedDriveAreRefused)
{
    open(benchWith({{"sda", kMaker, ""}, {"sdb", "Orbis 860 EVO 500GB", ""}, {"sdc", kMaker, ""}}, "boot = sda1\n"));
    VTRL_HANDLE boot = openDevice("/dev/sda"), other = openDevice("/dev/sdb"), changed = openDevice("/dev/sdc");
    // What the handle read at open no longer matches the drive that answers.
    cssd(changed)->identifyDeviceBuffer[20] ^= 0x01;
    // Byte 20 lies in IDENTIFY word 10, among the serial-number words 10-19, so sdc's handle and
    // drive disagree on the serial.
    struct Case {
        VTRL_HANDLE handle;
        const char *drive;
        VTRL_STATUS status;
    } cases[] = {{boot, "sda", VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE},
                 {other, "sdb", VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED},
                 {changed, "sdc", VTRL_STATUS_INVALID_DEVICE}};
    for (const Case &c : cases) {
        // One mode of each kind, security erase, TRIM and sanitize, so every path must refuse
        // before sending anything.
        for (VTRL_ERASE_MODE mode : {VTRL_STANDARD_ERASE, VTRL_TRIM_ERASE, VTRL_BLOCK_ERASE}) {
            VTRL_JOB_STATUS out = erase(c.handle, mode);
            EXPECT_EQ(out.jobStatus, JOB_RESULT_FAILED_TO_START) << c.drive << mode;
            EXPECT_EQ(out.status, c.status) << c.drive << mode;
        }
        // Counted after all three modes, so a command from any one of them fails the check.
        const auto rec = record(c.drive);
        for (int op : {0xF1, 0xF3, 0xF4, 0x06, 0xB4}) EXPECT_EQ(countCommand(rec, op), 0) << c.drive << op;
    }
}

// With trim_max_blocks = 1, each DATA SET MANAGEMENT command carries one 512-byte block. That
// block holds 64 eight-byte ranges of at most 65535 sectors each: 4194240 sectors per command.
TEST_F(Erase, WholeDriveTrimInBatchesOfSixtyFourRanges)
{
    struct Case {
        const char *sectors;
        int commands;
        const char *lastTrace;
    } cases[] = {
        {"100000", 1, "Trimmed [End LBA] = 99999"},
        // 16 blocks of 64 ranges of 65535 sectors, then 45 ranges for the rest.
        {"70000001", 17, "Trimmed [End LBA] = 70000000"},
        {"1", 1, "Trimmed [End LBA] = 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sectors);
        open(benchWith({{"sda", kMaker, std::string("sectors = ") + c.sectors + "\ntrim_max_blocks = 1\n"}}, "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        // The last LBA is the count less one. 1 sector → LBA 0; 100000 → 99999, which is two
        // ranges in one command.
        const u64 last = strtoull(c.sectors, nullptr, 10) - 1;
        // Markers at the first, middle and last LBA, so both ends of the range list and its middle
        // must be trimmed.
        for (u64 lba : {u64{0}, last / 2, last}) writeSector(handle, lba, 0x5A);
        VTRL_JOB_STATUS out = erase(handle, VTRL_TRIM_ERASE);
        EXPECT_EQ(out.jobStatus, JOB_RESULT_SUCCESS);
        EXPECT_EQ(out.percentCompleted, 100);
        // 70000001 sectors: 16 × 4194240 = 67107840, leaving 2892161 sectors for 45 more ranges in
        // a 17th command.
        EXPECT_EQ(countCommand(record("sda"), 0x06), c.commands);
        // The trace's last range must end at the drive's last LBA.
        EXPECT_NE(trace().find(c.lastTrace), std::string::npos);
        // Trimmed sectors read back as zeros on the bench.
        for (u64 lba : {u64{0}, last / 2, last}) EXPECT_EQ(readSector(handle, lba), std::vector<u8>(512, 0)) << lba;
        closeAll();
    }
}

TEST_F(Erase, TrimThatFailsHalfwayReportsWhereItStopped)
{
    open(benchWith({{"sda", kMaker, "sectors = 70000001\n"}}, "boot = none\n"));
    VTRL_HANDLE handle = openDevice("/dev/sda");
    // skip = 8 lets eight TRIM commands pass; the ninth is answered with an ATA error.
    setFaults("[fault]\ndrive = sda\nopcode = 0x06\nskip = 8\neffect = ata 0x04 0x51\n");
    VTRL_JOB_STATUS out = erase(handle, VTRL_TRIM_ERASE);
    EXPECT_EQ(out.jobStatus, JOB_RESULT_FAILED);
    EXPECT_NE(out.status, VTRL_STATUS_SUCCESS);
    // Eight blocks of 4194240 sectors went through: 47 per cent.
    EXPECT_EQ(out.percentCompleted, 47);
    // The eight that passed plus the failing one: the failed batch is not retried and no later
    // batch is sent.
    EXPECT_EQ(countCommand(record("sda"), 0x06), 9);
}

TEST_F(Erase, TrimStopsWhenItsJobIsCancelled)
{
    // Real clock, so each injected TRIM delay really passes and the cancel lands mid-erase.
    open(benchWith({{"sda", kMaker, "sectors = 70000001\n"}}, "boot = none\nclock = real\n"));
    VTRL_HANDLE handle = openDevice("/dev/sda");
    setFaults("[fault]\ndrive = sda\nopcode = 0x06\ntimes = 0\neffect = delay 50\n");
    VTRL_JOB job = nullptr;
    // The job is made first and handed to the erase, so the test holds it and can cancel it while
    // the worker runs.
    ASSERT_EQ(cSSDGetJobForOperation(cssd(handle), VTRL_TRIM_ERASE, JOB_ERASE_OPERATION, &job), VTRL_STATUS_SUCCESS);
    std::thread worker([&] {
        VTRL_ERASE_PARAMETERS params = {};
        // Runs the whole TRIM on the worker thread, returning when the batches end or the job is
        // cancelled.
        cSSDSecureErase(cssd(handle), VTRL_TRIM_ERASE, params, job);
    });
    auto *record = static_cast<PVTRL_JOB_INTERNAL>(job);
    // Waits at most 400 × 10 ms = 4 s for a cancel event and some progress, read under the job
    // lock, so the cancel comes only once the TRIM is under way.
    for (int i = 0; i < 400; ++i) {
        UtilsLockAcquire(record->jobLock);
        const bool ready = record->cancelEventHandle && record->jobStatus.percentCompleted > 0;
        UtilsLockRelease(record->jobLock);
        if (ready) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    VTRL_STATUS cancelStatus = -1;
    EXPECT_EQ(vtrlCancelJobs(&job, 1, &cancelStatus), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(cancelStatus, VTRL_STATUS_SUCCESS);
    // Joined before the status is read, so the erase has set the job's final state.
    worker.join();
    VTRL_JOB_STATUS out;
    ASSERT_EQ(vtrlQueryJobs(&job, 1, &out), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(out.jobStatus, JOB_RESULT_CANCELED);
    EXPECT_LT(out.percentCompleted, 100);
    // this-> is needed because the local record pointer hides the fixture's record(). Fewer than a
    // full TRIM's 17 commands shows it stopped early.
    EXPECT_LT(countCommand(this->record("sda"), 0x06), 17);
    closeJob(&job);
}

// Each sanitize mode sends its sub-command once: BLOCK ERASE 0x12, OVERWRITE 0x14, CRYPTO SCRAMBLE
// 0x11. The job is then followed through vtrlQueryJobs until it leaves IN_PROGRESS.
TEST_F(Erase, SanitizeProgressAndOutcome)
{
    enum class End { Success,
                     Failed };
    struct Case {
        const char *keys;
        VTRL_ERASE_MODE mode;
        int feature;
        End end;
    } cases[] = {
        {"", VTRL_BLOCK_ERASE, 0x12, End::Success},
        {"sanitize = overwrite\n", VTRL_OVERWRITE_ERASE, 0x14, End::Success},
        {"", VTRL_CRYPTO_SCRAMBLE_ERASE, 0x11, End::Success},
        // The drive aborts SANITIZE STATUS EXT with the failure's reason: its word that it failed.
        {"sanitize_fail = 1\n", VTRL_BLOCK_ERASE, 0x12, End::Failed},
        // No sanitize runs and the last one did not complete without error: a failure, though the
        // status command itself shows no error.
        {"sanitize_fail = 1\nsanitize_fail_quiet = 1\n", VTRL_BLOCK_ERASE, 0x12, End::Failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        // sanitize_seconds = 20 makes the run long enough for several 2 s polls to see progress.
        open(benchWith({{"sda", kMaker, std::string(c.keys) + "sanitize_seconds = 20\n"}}, "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        VTRL_JOB job = nullptr;
        VTRL_STATUS deviceStatus = -1;
        ASSERT_EQ(vtrlSecureErase(&handle, 1, c.mode, VTRL_ERASE_PARAMETERS{}, &deviceStatus, &job), VTRL_STATUS_SUCCESS);
        // Right after the start the drive is at work.
        VTRL_JOB_STATUS out;
        ASSERT_EQ(vtrlQueryJobs(&job, 1, &out), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(out.jobStatus, JOB_RESULT_IN_PROGRESS);
        EXPECT_EQ(out.operationType, JOB_SANITIZE_OPERATION);
        // percent holds the last value seen; rises counts the polls where it went up.
        int percent = out.percentCompleted, rises = 0;
        VTRL_STATUS query = VTRL_STATUS_SUCCESS;
        // Stops on a failed query or on any state other than in progress.
        while (query == VTRL_STATUS_SUCCESS && out.jobStatus == JOB_RESULT_IN_PROGRESS) {
            UtilsSleep(2);
            query = vtrlQueryJobs(&job, 1, &out);
            if (query == VTRL_STATUS_SUCCESS && out.jobStatus == JOB_RESULT_IN_PROGRESS) {
                // Between polls progress may stay the same but never fall.
                EXPECT_GE(out.percentCompleted, percent);
                rises += out.percentCompleted > percent;
                percent = out.percentCompleted;
            }
        }
        switch (c.end) {
        case End::Success:
            EXPECT_EQ(query, VTRL_STATUS_SUCCESS);
            EXPECT_EQ(out.jobStatus, JOB_RESULT_SUCCESS);
            EXPECT_EQ(out.percentCompleted, 100);
            // More than three rises shows progress reported along the way, not a jump from 0 to
            // 100.
            EXPECT_GT(rises, 3);
            break;
        case End::Failed:
            EXPECT_EQ(query, VTRL_STATUS_SUCCESS);
            EXPECT_EQ(out.jobStatus, JOB_RESULT_FAILED);
            break;
        }
        // The count matches the feature, so status queries (feature 0) are left out and exactly
        // one start is required.
        EXPECT_EQ(countCommand(record("sda"), 0xB4, c.feature), 1);
        vtrlCloseJobs(&job, 1, nullptr);
        closeAll();
    }
}

// A sanitize starts and ends as the drive's status says: one it runs already is followed, not
// started again; a frozen one is refused before the command; a start whose answer was lost or
// repeated is followed to its end; a status query that fails, or one answer that says the sanitize
// failed while it runs, does not end the job.
TEST_F(Erase, SanitizeStartsAndEndsAsTheDriveSays)
{
    struct Case {
        const char *what, *keys, *fault;
        bool startedBefore;
        JOB_CURRENT_STATUS job;
        VTRL_STATUS status;
        int blockErases;
        bool erased;
    } cases[] = {
        {"running already", "", "", true, JOB_RESULT_SUCCESS, 0, 1, true},
        {"frozen", "sanitize_frozen = 1\n", "", false, JOB_RESULT_FAILED_TO_START, VTRL_STATUS_SANITIZE_FROZEN, 0, false},
        {"the start's answer lost", "", "opcode = 0xb4\nfeature = 0x12\neffect = lost", false, JOB_RESULT_SUCCESS, 0, 1,
         true},
        {"the start sent twice", "", "opcode = 0xb4\nfeature = 0x12\neffect = repeat", false, JOB_RESULT_SUCCESS, 0, 1,
         true},
        {"a status query lost", "", "opcode = 0xb4\nfeature = 0\nskip = 2\neffect = errno EIO", false,
         JOB_RESULT_SUCCESS, 0, 1, true},
        {"one answer saying it failed", "", "opcode = 0xb4\nfeature = 0\nskip = 2\neffect = ata 0x04 0x51", false,
         JOB_RESULT_SUCCESS, 0, 1, true},
        {"answered as started, nothing runs", "erase_lies = 1\n", "", false, JOB_RESULT_FAILED, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open(benchWith({{"sda", kMaker, std::string(c.keys) + "sanitize_seconds = 6\n"}}, "boot = none\n"));
        VTRL_HANDLE handle = openDevice("/dev/sda");
        writeSector(handle, 7, 0x5A);
        // Starts a BLOCK ERASE directly through the drive's command, leaving a sanitize running
        // that no job follows.
        if (c.startedBefore) {
            // An earlier run started it and could not follow it.
            cSSDPluginHandle *h = cssd(handle);
            ASSERT_EQ(sendATASendBlockEraseExtCommand(h->devName, h->vtrlutilsHandle), VTRL_STATUS_SUCCESS);
        }
        setFaults(c.fault[0] ? std::string("[fault]\ndrive = sda\n") + c.fault + "\n" : "");
        VTRL_JOB job = nullptr;
        VTRL_STATUS deviceStatus = -1;
        // The launch status is not checked; the outcome is read from the job alone, the frozen
        // refusal included.
        vtrlSecureErase(&handle, 1, VTRL_BLOCK_ERASE, VTRL_ERASE_PARAMETERS{}, &deviceStatus, &job);
        VTRL_JOB_STATUS out = {};
        int queries = 0;
        // Polls once a second, at most 60 times, well beyond the 6 s the bench sanitize takes.
        do {
            UtilsSleep(1);
            vtrlQueryJobs(&job, 1, &out);
        } while (out.jobStatus == JOB_RESULT_IN_PROGRESS && ++queries < 60);
        EXPECT_EQ(out.jobStatus, c.job);
        EXPECT_EQ(out.status, c.status);
        setFaults("");
        // In the running-already case the one BLOCK ERASE is the test's own; the library sends
        // none of its own.
        EXPECT_EQ(countCommand(record("sda"), 0xB4, 0x12), c.blockErases);
        // With erase_lies the start is answered as taken but the marker stays, and the job ends
        // FAILED with status 0.
        EXPECT_EQ(readSector(handle, 7), std::vector<u8>(512, c.erased ? 0 : 0x5A));
        vtrlCloseJobs(&job, 1, nullptr);
        closeAll();
    }
}

// A job that failed to start is final: queries return its stored result and send the drive no
// command.
TEST_F(Erase, FinishedJobsAskTheDriveNothing)
{
    open(benchWith({{"sda", kMaker, "security_frozen = 1\n"}}, "boot = none\n"));
    VTRL_HANDLE handle = openDevice("/dev/sda");
    VTRL_JOB job = nullptr;
    VTRL_STATUS deviceStatus = -1;
    vtrlSecureErase(&handle, 1, VTRL_STANDARD_ERASE, VTRL_ERASE_PARAMETERS{}, &deviceStatus, &job);
    // Cleared after the refusal, so only commands caused by the queries would show.
    clearRecord("sda");
    VTRL_JOB_STATUS out;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vtrlQueryJobs(&job, 1, &out), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(out.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_TRUE(record("sda").empty());
    vtrlCloseJobs(&job, 1, nullptr);
}

}  // namespace
