#include "flows.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "attempt.h"
#include "dialogue.h"
#include "firmware_record.h"
#include "listing.h"
#include "progress.h"
#include "properties.h"
#include "utils_signals.h"
#include "verify.h"
#include "vtrl_front.h"

namespace {

void pauseSecs(unsigned secs) { VtrlHostSleepMs(secs * 1000U); }

constexpr u16 kSecuritySupported = 0x0001;
constexpr u16 kSecurityEnabled = 0x0002;
constexpr u16 kSecurityFrozen = 0x0008;
constexpr u16 kSecurityCountExpired = 0x0010;

constexpr int kPasswordField = 32;
constexpr int kPsidLength = 32;
constexpr int kPsidAttempts = 3;
// A drive whose progress (in whole per cent) has not moved for this many polls, about three hours,
// is not waited for any longer: an outcome nobody can read is not a success. A sanitize slow enough
// to take three hours per per cent would run for two weeks.
constexpr unsigned kPollsWithoutProgress = 3 * 3600;
// A drive that does not answer its progress queries is asked again, less and less often (up to a
// minute apart), for this long; then its outcome is unknown. Its operation goes on meanwhile.
constexpr unsigned kUnansweredSecs = 10 * 60;
constexpr unsigned kLongestQueryPauseSecs = 60;
// Answers in a row, a few seconds apart, that say no device is attached.
constexpr unsigned kDetachedAnswers = 3;

const char kStopNotice[] =
    "\n  !! Stop requested: the operation on the drive runs to its end first, then wipexa stops. !!\n";
const char kSanitizeFailedState[] =
    "\nThe drive stays in the Sanitize Operation Failed state and refuses access to its data until a sanitize "
    "completes without error: run Sanitize again.\n";
const char kFrozenSteps[] =
    "\n  1) Disconnect the power cable to the device"
    "\n  2) Re-connect the power cable to the device and wait for 10 seconds";
const char kHotPlugPrompt[] = "  Type 'y' after HOT-PLUG - 'n' to abort: ";

// One job entry per started operation, closed when the flow is done with it.
struct JobEntry {
    VTRL_JOB job = nullptr;
    ~JobEntry()
    {
        if (job) vtrlCloseJobs(&job, 1, nullptr);
    }
};

// Stop signals are held back while an operation the drive must finish runs; one that came is
// delivered (ending wipexa) once the outcome has been printed. A drive worked on without an
// operator runs inside its run's deferral, which delivers the stop once every drive is done.
class StopDeferral {
public:
    StopDeferral() : own_(wxOperatorPresent())
    {
        if (own_) UtilsDeferStopSignals(kStopNotice);
    }
    ~StopDeferral()
    {
        if (!own_) return;
        if (int sig = UtilsEndStopDeferral()) {
            // The outcome has been printed and settled: its record is written before wipexa ends.
            attemptClose();
            UtilsDeliverStopSignal(sig);
        }
    }
    StopDeferral(const StopDeferral &) = delete;
    StopDeferral &operator=(const StopDeferral &) = delete;

private:
    bool own_;
};

void printReason(VTRL_STATUS status)
{
    // A plain -1 says nothing the failure message has not said.
    if (status == VTRL_STATUS_SUCCESS || status == VTRL_STATUS_FAILURE) return;
    char text[160] = "";
    vtrlGetErrorString(status, text, sizeof text);
    wxPrint("\nReason: %s\n", text);
}

// What the drive says of an operation: done, failed, or nothing that can be read.
enum class Outcome { Done,
                     Failed,
                     Unknown };

// How the progress of a followed job is told: the drive's own share done, or the time passed
// against the drive's estimate (estimateSecs 0: none), or not at all.
struct JobProgress {
    ProgressLine *line = nullptr;
    bool drivesShare = false;
    unsigned long long estimateSecs = 0;

    void show(const VTRL_JOB_STATUS &now) const
    {
        if (!line) return;
        if (drivesShare)
            line->percent(VtrlHostMonotonicMs(), now.percentCompleted);
        else
            line->elapsed(VtrlHostMonotonicMs(), estimateSecs);
    }
    void end() const
    {
        if (line) line->finish();
    }
};

// Follows a job to its end; last holds the final status record read (JOB_RESULT_UNKNOWN until a
// query answered). A query the drive does not answer is no outcome: it is asked again.
Outcome followJob(VTRL_JOB *jobs, VTRL_JOB_STATUS &last, const JobProgress &progress = {})
{
    memset(&last, 0, sizeof last);
    last.jobStatus = JOB_RESULT_UNKNOWN;
    unsigned still = 0, unanswered = 0, pause = 1, detached = 0;
    int lastPercent = -1;
    // No job (the operation could not open one) has nothing to follow.
    if (!jobs || !*jobs) return Outcome::Failed;
    for (;;) {
        VTRL_JOB_STATUS now;
        memset(&now, 0, sizeof now);
        now.jobStatus = JOB_RESULT_UNKNOWN;
        const VTRL_STATUS queried = vtrlQueryJobs(jobs, 1, &now);
        if (queried == VTRL_STATUS_INVALID_INPUT_PARAMETER) return Outcome::Failed;  // the job is gone
        if (queried != VTRL_STATUS_SUCCESS) {
            // The host says nothing is attached any more: the drive was pulled out, and its
            // handle will never answer again (back in, it is a new device).
            detached = queried == VTRL_STATUS_INVALID_DEVICE ? detached + 1 : 0;
            if (detached >= kDetachedAnswers) {
                progress.end();
                wxPrint("\nThe drive is no longer attached (pulled out?); wipexa stops waiting for it.\n");
                return Outcome::Unknown;
            }
            if (unanswered >= kUnansweredSecs) {
                progress.end();
                wxPrint("\nThe drive has not answered for %u minutes; wipexa stops waiting for it.\n",
                        kUnansweredSecs / 60);
                return Outcome::Unknown;
            }
            pause = std::min(pause * 2, kLongestQueryPauseSecs);
            pauseSecs(pause);
            unanswered += pause;
            continue;
        }
        unanswered = 0;
        pause = 1;
        last = now;
        if (now.jobStatus == JOB_RESULT_SUCCESS) return Outcome::Done;
        if (now.jobStatus == JOB_RESULT_UNKNOWN) return Outcome::Unknown;
        if (now.jobStatus != JOB_RESULT_IN_PROGRESS) return Outcome::Failed;
        progress.show(now);
        // Only a new high counts as progress: a drive whose figure goes up and down is not followed for ever.
        if (static_cast<int>(now.percentCompleted) > lastPercent) {
            lastPercent = now.percentCompleted;
            still = 0;
        } else if (++still >= kPollsWithoutProgress) {
            progress.end();
            wxPrint("\nThe drive has reported no progress for 3 hours; wipexa stops waiting for it.\n");
            return Outcome::Unknown;
        }
        pauseSecs(1);
    }
}

// What the drive reported, for the record: done, failed or unknown, with the library's reason.
void noteDriveSaid(Outcome outcome, VTRL_STATUS reason)
{
    std::string said = outcome == Outcome::Done ? "done" : outcome == Outcome::Unknown ? "unknown"
                                                                                       : "failed";
    if (outcome != Outcome::Done && reason != VTRL_STATUS_SUCCESS) {
        char text[160] = "";
        vtrlGetErrorString(reason, text, sizeof text);
        said += std::string(": ") + text;
    }
    attemptDriveSaid(said);
}

bool readAsset(VTRL_HANDLE handle, VTRL_DEVICE_ASSET &asset)
{
    memset(&asset, 0, sizeof asset);
    return vtrlGetDeviceAssetInfo(handle, &asset) == VTRL_STATUS_SUCCESS;
}

struct EraseResult {
    Outcome outcome = Outcome::Failed;
    VTRL_STATUS reason = VTRL_STATUS_SUCCESS;
    JOB_CURRENT_STATUS job = JOB_RESULT_UNKNOWN;  // the job's final state
    std::shared_ptr<ReadBack> sample;             // marked before the erase; null when it could not be
};

bool isSanitize(VTRL_ERASE_MODE mode)
{
    return mode == VTRL_BLOCK_ERASE || mode == VTRL_OVERWRITE_ERASE || mode == VTRL_CRYPTO_SCRAMBLE_ERASE;
}

// How long the drive says this erase takes, in seconds; 0 when it does not say.
unsigned long long eraseEstimateSecs(VTRL_HANDLE handle, VTRL_ERASE_MODE mode)
{
    VTRL_HANDLE handles[1] = {handle};
    VTRL_ERASE_INFO info;
    memset(&info, 0, sizeof info);
    if (vtrlGetEraseInfo(handles, 1, mode, &info) != VTRL_STATUS_SUCCESS || info.status != VTRL_STATUS_SUCCESS)
        return 0;
    return static_cast<unsigned long long>(info.estimatedTime) * 60;
}

// Starts one erase and follows its job: done only when both say success.
EraseResult eraseAndFollow(VTRL_HANDLE handle, VTRL_ERASE_MODE mode, const VTRL_ERASE_PARAMETERS &params)
{
    JobEntry entry;
    VTRL_STATUS deviceStatus = VTRL_STATUS_SUCCESS;
    VTRL_HANDLE handles[1] = {handle};
    EraseResult result;
    if (!attemptBeforeErase()) {
        result.reason = VTRL_STATUS_UNABLE_TO_WRITE_OUTPUT_FILE;
        return result;
    }
    auto sample = std::make_shared<ReadBack>(handle, readBackSeed());
    if (sample->prepare()) result.sample = sample;
    // A sanitize runs in the drive, which tells its share done; a security erase is one command
    // the drive gives only a time for.
    const bool sanitize = isSanitize(mode);
    const unsigned long long estimateSecs = sanitize ? 0 : eraseEstimateSecs(handle, mode);
    ProgressLine line(sanitize ? "Sanitize" : "Secure Erase");
    VTRL_STATUS started;
    {
        ProgressTicker ticker(line, estimateSecs);
        started = vtrlSecureErase(handles, 1, mode, params, &deviceStatus, &entry.job);
    }
    VTRL_JOB_STATUS last;
    result.outcome = followJob(&entry.job, last, JobProgress{&line, sanitize, estimateSecs});
    line.finish();
    result.job = last.jobStatus;
    result.reason = started != VTRL_STATUS_SUCCESS ? started : last.status;
    if (started != VTRL_STATUS_SUCCESS && result.outcome == Outcome::Done) result.outcome = Outcome::Failed;
    noteDriveSaid(result.outcome, result.reason);
    // The drive says it did nothing: what the markers replaced goes back.
    if (result.outcome == Outcome::Failed && result.sample) result.sample->restore();
    return result;
}

// After the operator's hot-plug: the drive with this serial number, by its old path or, when it
// came back under another name, by a fresh listing. Null when it cannot be found or read.
VTRL_HANDLE findAfterHotPlug(const char *devPath, const char *serial, VTRL_DEVICE_ASSET &asset)
{
    VTRL_HANDLE handle = nullptr;
    char path[sizeof(VTRL_DEVICE_NAME)];
    snprintf(path, sizeof path, "%s", devPath);
    if (vtrlOpenDevice(path, &handle) == VTRL_STATUS_SUCCESS) {
        if (readAsset(handle, asset) && strcmp(asset.serialNo, serial) == 0) {
            if (currDevIndex >= 0 && currDevIndex < kMaxListed) devHandles[currDevIndex] = handle;
            return handle;
        }
        // Another drive now answers at that path: it is not the one the operator chose.
        vtrlCloseDevice(handle);
    }
    char wanted[sizeof asset.serialNo];
    snprintf(wanted, sizeof wanted, "%s", serial);
    int row = findDevice(wanted, COMMAND_PSID);
    if (row < 0) {
        wxPrint("\nDevice not found");
        return nullptr;
    }
    currDevIndex = validDevIndex[row];
    handle = devHandles[currDevIndex];
    if (!handle) {
        wxPrint("\nUnknown error occured while reading device");
        return nullptr;
    }
    if (!readAsset(handle, asset)) {
        wxPrint("\nUnknown error occured while reading device");
        return nullptr;
    }
    return handle;
}

// The handle is closed (the drive may come back under another name after a hot-plug) and the
// drive looked for again; the asset of the drive found. Null (with a message) when it is gone.
VTRL_HANDLE reopenAfterHotPlug(VTRL_HANDLE handle, const char *devPath, VTRL_DEVICE_ASSET &asset)
{
    char serial[sizeof asset.serialNo];
    snprintf(serial, sizeof serial, "%s", asset.serialNo);
    if (vtrlCloseDevice(handle) != VTRL_STATUS_SUCCESS) {
        wxPrint("\nunknown error occured while reading device");
        return nullptr;
    }
    if (currDevIndex >= 0 && currDevIndex < kMaxListed) devHandles[currDevIndex] = nullptr;
    currDevHandle = nullptr;
    handle = findAfterHotPlug(devPath, serial, asset);
    currDevHandle = handle;
    return handle;
}

// The user password for the erase, asked until one fits its field or the input ends; false at
// the end of input. A password not taken is never replaced by another.
bool askUserPassword(VTRL_ERASE_PARAMETERS &params)
{
    for (;;) {
        wxPrint("\nplease enter secure user password ");
        char line[kPasswordField + 1];
        if (getString(line, sizeof line)) {
            // A 32-byte field: a 32-character password fills it and carries no terminator.
            memcpy(params.password, line, strlen(line));
            params.isUserPassword = VTRL_TRUE;
            return true;
        }
        if (wxEndOfInput()) return false;
        if (wxLastLineHadNul())
            wxPrint("\nThe password contains a NUL character and was not taken.\n");
        else
            wxPrint("\nThe password is longer than 32 characters and was not taken.\n");
    }
}

// A failure that left the drive as it was before, so that the erase may be tried once more.
bool leftAsItWas(const EraseResult &r)
{
    return r.outcome == Outcome::Failed && r.reason != VTRL_STATUS_TEMPORARY_PASSWORD_LEFT &&
           r.reason != VTRL_STATUS_TEMPORARY_PASSWORD_UNKNOWN;
}

// After the drive said done: the sample (or, with --verify full, every block) read back, the
// verdict told and put in the record.
AttemptResult verifyErase(const std::shared_ptr<ReadBack> &sample, EraseKind kind)
{
    const bool full = verifyScope() == VerifyScope::Full;
    ReadBackVerdict verdict;
    if (sample && full) {
        ProgressLine line("Read-back");
        verdict = sample->checkAll(kind, [&line](uint64_t done, uint64_t total) {
            line.percent(VtrlHostMonotonicMs(), static_cast<int>(done * 100 / total));
        });
    } else if (sample) {
        verdict = sample->check(kind);
    }
    const std::string seed = sample ? sample->seedText() : "";
    const char *scope = full ? "full" : "sample";
    if (!verdict.done) {
        wxPrint("\nThe drive's size cannot be read, so no block can be read back: the erase is not verified.\n");
        attemptVerified("failed", 0, seed, {}, scope, 0, 0);
        return AttemptResult::NotVerified;
    }
    if (verdict.failedCount == 0) {
        if (full)
            wxPrint("\nRead back: every block of the drive (%llu), none holds what was written before the erase: "
                    "verified.\n",
                    static_cast<unsigned long long>(verdict.read));
        else
            wxPrint("\nRead back: %llu blocks (the first and last MiB and 1024 across the drive), none holds what was "
                    "written before the erase: verified.\n",
                    static_cast<unsigned long long>(verdict.sampled));
        attemptVerified("passed", verdict.sampled, seed, {}, scope, verdict.read, 0);
        return AttemptResult::Done;
    }
    wxPrint("\nRead back: %llu of %llu blocks still hold what was written before the erase, or cannot be read "
            "(the first at LBA %llu): the erase is not verified.\n",
            static_cast<unsigned long long>(verdict.failedCount), static_cast<unsigned long long>(verdict.read),
            static_cast<unsigned long long>(verdict.failed.front()));
    attemptVerified("failed", verdict.sampled, seed, verdict.failed, scope, verdict.read, verdict.failedCount);
    return AttemptResult::NotVerified;
}

// What an erase's result comes to for the run: done, refused before the drive changed, or failed
// (an outcome nobody can read included).
AttemptResult resultOf(const EraseResult &r)
{
    if (r.outcome == Outcome::Done) return AttemptResult::Done;
    if (r.outcome == Outcome::Failed && isRefusal(r.reason)) return AttemptResult::Refused;
    return AttemptResult::Failed;
}

}  // namespace

void showDrive(const char *devPath, const VTRL_DEVICE_ASSET &asset)
{
    const std::string line = std::string("Drive ") + (devPath ? devPath : "") + "  Model: " +
                             printable(asset.productId, sizeof asset.productId) +
                             "  Serial Number: " + printable(asset.serialNo, sizeof asset.serialNo);
    wxPrint("\n%s\n", line.c_str());
    attemptShown(line);
}

VTRL_BOOL get_job_status(VTRL_HANDLE handle, VTRL_JOB *jobs, JOB_OPERATION_TYPE jobType)
{
    (void)handle;
    (void)jobType;
    VTRL_JOB_STATUS last;
    return followJob(jobs, last) == Outcome::Done ? VTRL_TRUE : VTRL_FALSE;
}

int perform_secure_erase(VTRL_HANDLE handle, char *devPath)
{
    VTRL_DEVICE_ASSET asset;
    if (!readAsset(handle, asset)) {
        wxPrint("\nUnknown error occured while reading device");
        attemptSettle(AttemptResult::Failed);
        return 0;
    }
    if (!(asset.security_word & kSecuritySupported)) {
        wxPrint("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"
                "!! Security Erase Is Not Supported By SSD             !!"
                "!! Please Get Firmware With Security Erase Support    !!"
                "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        attemptSettle(AttemptResult::Refused);
        return -1;
    }
    bool wasFrozen = false;
    if (asset.security_word & kSecurityCountExpired) {
        wxPrint("\n  !! Security count Is expired !!");
        wxPrint("\n  **>> PLEASE HOT-PLUG THE DEVICE BEORE EXECUTING SECURITY ERASE. <<** \n");
    } else if ((asset.security_word & kSecurityFrozen) && !wxOperatorPresent()) {
        // Nobody is there to power-cycle it.
        wxPrint("\nSecure Erase cannot be performed on the selected drive becasue it is Security Frozen");
        attemptSettle(AttemptResult::Refused);
        return -1;
    } else if (asset.security_word & kSecurityFrozen) {
        wxPrint("\nThe selected device is in a Security Frozen state. please follow steps below to unfreeze the drive");
        wxPrint("%s", kFrozenSteps);
        wxPrint("%s", kHotPlugPrompt);
        wasFrozen = true;
        if (get_user_input() != VTRL_TRUE) {
            wxPrint("\n  !! Terminating Security Erase At User's Request.\n");
            attemptSettle(AttemptResult::Declined);
            return -1;
        }
        handle = reopenAfterHotPlug(handle, devPath, asset);
        if (!handle) {
            attemptSettle(AttemptResult::Failed);
            return 0;
        }
        if (asset.security_word & kSecurityFrozen) {
            wxPrint("\nSecure Erase cannot be performed on the selected drive becasue it is Security Frozen");
            attemptSettle(AttemptResult::Refused);
            return -1;
        }
        showDrive(deviceList[currDevIndex], asset);
    }

    VTRL_ERASE_PARAMETERS params;
    memset(&params, 0, sizeof params);
    if ((asset.security_word & kSecurityEnabled) && !wxOperatorPresent()) {
        // The erase needs the user password, and nobody is there to give it.
        wxPrint("\nSecurity is enabled on the drive (a user password is set); without an operator to give the "
                "password Secure Erase cannot be performed\n");
        attemptSettle(AttemptResult::Refused);
        return -1;
    }
    if ((asset.security_word & kSecurityEnabled) && !askUserPassword(params)) {
        wxPrint("\n  !! Terminating Security Erase At User's Request.\n");
        attemptSettle(AttemptResult::Declined);
        return -1;
    }

    EraseResult result;
    {
        StopDeferral deferral;
        result = eraseAndFollow(handle, VTRL_STANDARD_ERASE, params);
        if (wasFrozen && leftAsItWas(result)) {
            // A drive just powered up may need a moment before it takes the erase.
            pauseSecs(5);
            result = eraseAndFollow(handle, VTRL_STANDARD_ERASE, params);
        }
        if (result.outcome == Outcome::Done) {
            wxPrint("\nSecure Erase Done successfully\n");
            attemptSettle(verifyErase(result.sample, EraseKind::SecurityErase));
        } else if (result.outcome == Outcome::Unknown) {
            wxPrint("\nSecure Erase outcome unknown\n");
            printReason(result.reason);
        } else {
            wxPrint("\nsecure erase Failed\n\n");
            printReason(result.reason);
        }
        attemptSettle(resultOf(result));
    }
    return result.outcome == Outcome::Done ? 1 : 0;
}

namespace {

// The operator's hot-plug of a drive whose sanitize is frozen, as for a frozen security erase:
// the drive reopened, or null (with a message) when the operator declines or it is gone.
VTRL_HANDLE unfreezeSanitize(VTRL_HANDLE handle)
{
    VTRL_DEVICE_ASSET asset;
    if (!readAsset(handle, asset)) {
        wxPrint("\nUnknown error occured while reading device");
        attemptSettle(AttemptResult::Failed);
        return nullptr;
    }
    wxPrint("\nThe selected device is in a Sanitize Frozen state. please follow steps below to unfreeze the drive");
    wxPrint("%s", kFrozenSteps);
    wxPrint("%s", kHotPlugPrompt);
    if (get_user_input() != VTRL_TRUE) {
        wxPrint("\n  !! Terminating Sanitize At User's Request.\n");
        attemptSettle(AttemptResult::Declined);
        return nullptr;
    }
    handle = reopenAfterHotPlug(handle, currDevIndex >= 0 ? deviceList[currDevIndex] : "", asset);
    if (handle)
        showDrive(deviceList[currDevIndex], asset);
    else
        attemptSettle(AttemptResult::Failed);
    return handle;
}

// One sanitize, its outcome printed; stops wait for it. frozen: the drive refused it as frozen.
EraseResult sanitizeOnce(VTRL_HANDLE handle, VTRL_ERASE_MODE mode, bool &frozen)
{
    StopDeferral deferral;
    VTRL_ERASE_PARAMETERS params;
    memset(&params, 0, sizeof params);
    EraseResult result = eraseAndFollow(handle, mode, params);
    frozen = result.outcome == Outcome::Failed && result.reason == VTRL_STATUS_SANITIZE_FROZEN;
    if (frozen && !UtilsStopRequested()) return result;  // the operator is asked about a hot-plug
    if (result.outcome == Outcome::Done) {
        wxPrint("\nSanitize Done successfully\n");
        attemptSettle(verifyErase(result.sample, mode == VTRL_BLOCK_ERASE       ? EraseKind::BlockErase
                                                 : mode == VTRL_OVERWRITE_ERASE ? EraseKind::Overwrite
                                                                                : EraseKind::CryptoScramble));
    } else if (result.outcome == Outcome::Unknown) {
        wxPrint("\nSanitize outcome unknown: the drive may still be sanitizing. Run Sanitize on it again to "
                "follow it to its end.\n");
        printReason(result.reason);
    } else {
        wxPrint("\nSanitize Failed\n");
        printReason(result.reason);
        // A sanitize that started and failed leaves the drive refusing its data until one succeeds.
        if (result.job == JOB_RESULT_FAILED) wxPrint("%s", kSanitizeFailedState);
    }
    frozen = false;
    attemptSettle(resultOf(result));
    return result;
}

}  // namespace

int perform_sanitize_erase(VTRL_HANDLE handle)
{
    VTRL_DEVICE_ASSET asset;
    if (!readAsset(handle, asset)) {
        wxPrint("\nUnknown error occured while reading device");
        attemptSettle(AttemptResult::Failed);
        return 0;
    }
    VTRL_ERASE_MODE mode;
    if (asset.sanitize_word & 0x8000)
        mode = VTRL_BLOCK_ERASE;
    else if (asset.sanitize_word & 0x4000)
        mode = VTRL_OVERWRITE_ERASE;
    else if (asset.sanitize_word & 0x2000)
        mode = VTRL_CRYPTO_SCRAMBLE_ERASE;
    else {
        attemptMethod("SANITIZE", "none supported", "Purge");
        wxPrint("\nthe drive doesnt support sanitize");
        attemptSettle(AttemptResult::Refused);
        return 0;
    }
    return perform_sanitize_with(handle, mode);
}

int perform_sanitize_with(VTRL_HANDLE handle, VTRL_ERASE_MODE mode)
{
    attemptMethod(mode == VTRL_BLOCK_ERASE       ? "SANITIZE BLOCK ERASE EXT"
                  : mode == VTRL_OVERWRITE_ERASE ? "SANITIZE OVERWRITE EXT"
                                                 : "SANITIZE CRYPTO SCRAMBLE EXT",
                  mode == VTRL_BLOCK_ERASE       ? "block erase"
                  : mode == VTRL_OVERWRITE_ERASE ? "overwrite"
                                                 : "crypto scramble",
                  "Purge");
    bool frozen = false;
    EraseResult result = sanitizeOnce(handle, mode, frozen);
    if (frozen && !wxOperatorPresent()) {
        // Nobody is there to power-cycle it.
        wxPrint("\nSanitize cannot be performed on the selected drive because it is Sanitize Frozen\n");
        attemptSettle(AttemptResult::Refused);
        return 0;
    }
    if (frozen) {
        handle = unfreezeSanitize(handle);
        if (!handle) return 0;
        result = sanitizeOnce(handle, mode, frozen);
        if (frozen) {
            wxPrint("\nSanitize cannot be performed on the selected drive because it is Sanitize Frozen\n");
            attemptSettle(AttemptResult::Refused);
            return 0;
        }
    }
    return result.outcome == Outcome::Done ? 1 : 0;
}

VTRL_BOOL isValidPSID(char *text)
{
    const size_t length = text ? strlen(text) : 0;
    if (length != kPsidLength) {
        wxPrint("\n%d characters detected. PSID is a 32 character string. Please try again.\n", static_cast<int>(length));
        return VTRL_FALSE;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9')) {
            wxPrint("\nInvalid Character detected. Please try again.\n");
            return VTRL_FALSE;
        }
    }
    return VTRL_TRUE;
}

VTRL_BOOL securityKnown(VTRL_STATUS queried, const VTRL_DEVICE_SECURITY_INFO &info)
{
    // Protocols read: the query's later steps (the lock bit) cannot hide what is needed here.
    if (queried == VTRL_STATUS_SUCCESS || info.noOfProtocols != 0) return VTRL_TRUE;
    if (queried == VTRL_STATUS_TCG_BLOCKED_BY_HOST) {
        wxPrint("\nThe kernel passes no TCG security command to this Device. Crypto Erase not possible");
        int allowTpm = 0;
        if (VTRLGetLibataAllowTpm(&allowTpm) == VTRL_STATUS_SUCCESS)
            wxPrint("\nRestart with libata.allow_tpm=1 on the kernel command line "
                    "(/sys/module/libata/parameters/allow_tpm reads %d)\n",
                    allowTpm);
        else
            wxPrint("\nRestart with libata.allow_tpm=1 on the kernel command line "
                    "(/sys/module/libata/parameters/allow_tpm cannot be read)\n");
        return VTRL_FALSE;
    }
    wxPrint("\nThe security of this Device cannot be read. Crypto Erase not possible");
    printReason(queried);
    return VTRL_FALSE;
}

VTRL_BOOL psidRevertPossible(const VTRL_DEVICE_SECURITY_INFO &info)
{
    if (info.noOfProtocols == 0) {
        wxPrint("\nThis is a unsecured Device. Crypto Erase not allowed\n");
        return VTRL_FALSE;
    }
    if (!info.isDriveSecurityActivated) {
        wxPrint("\nSecurity is not activated in the Device. Crypto Erase not allowed\n");
        return VTRL_FALSE;
    }
    return VTRL_TRUE;
}

int perform_psid(VTRL_HANDLE handle, VTRL_DEVICE_SECURITY_INFO info)
{
    if (!psidRevertPossible(info)) {
        attemptSettle(AttemptResult::Refused);
        return 0;
    }
    char psid[41];
    int attempts = 0;
    while (attempts < kPsidAttempts) {
        memset(psid, 0, sizeof psid);
        wxPrint("\nPlease enter your PSID(please ignore any spaces on the label):");
        VTRL_BOOL fits = getString(psid, kPsidLength + 1);
        if (!fits) {
            if (wxEndOfInput()) {
                attemptSettle(AttemptResult::Declined);
                return 0;
            }
            continue;  // too long: asked again, not counted
        }
        if (!isValidPSID(psid)) {
            ++attempts;
            continue;
        }
        wxPrint("\nErasing Device....");
        VTRL_STATUS status;
        {
            StopDeferral deferral;
            if (!attemptBeforeErase()) return 0;
            auto sample = std::make_shared<ReadBack>(handle, readBackSeed());
            if (!sample->prepare()) sample.reset();
            {
                ProgressLine line("Crypto Erase");
                ProgressTicker ticker(line, 0);
                status = vtrlPSIDRevert(handle, psid);
            }
            noteDriveSaid(status == VTRL_STATUS_SUCCESS           ? Outcome::Done
                          : status == VTRL_STATUS_OUTCOME_UNKNOWN ? Outcome::Unknown
                                                                  : Outcome::Failed,
                          status);
            if (status != VTRL_STATUS_SUCCESS && status != VTRL_STATUS_OUTCOME_UNKNOWN && sample) sample->restore();
            if (status == VTRL_STATUS_SUCCESS) {
                wxPrint("Crypto Erase Done successfully\n");
                attemptSettle(verifyErase(sample, EraseKind::Revert));
                // The revert leaves ATA security as it was: a user password set locks the drive
                // at its next power-on.
                VTRL_DEVICE_ASSET asset;
                if (readAsset(handle, asset) && (asset.security_word & kSecurityEnabled))
                    wxPrint("\nThe Device still has an ATA user password set: it will be locked at the next "
                            "power-on. Disable the password before power-off.\n");
            } else if (status == VTRL_STATUS_OUTCOME_UNKNOWN) {
                wxPrint("\nCrypto Erase outcome unknown");
                printReason(status);
            } else {
                wxPrint("\nCrypto Erase Failed");
                printReason(status);
            }
            attemptSettle(status == VTRL_STATUS_SUCCESS ? AttemptResult::Done
                          : isRefusal(status)           ? AttemptResult::Refused
                                                        : AttemptResult::Failed);
        }
        return status == VTRL_STATUS_SUCCESS ? 1 : 0;
    }
    // No PSID that could be sent: nothing was done.
    attemptSettle(AttemptResult::Declined);
    return 0;
}

namespace {

// Runs the update and follows its job; fw receives the job's report of what the drive did.
VTRL_STATUS upgrade(VTRL_HANDLE devHandle, char *file, VTRL_FW_UPDATE_INFO &fw)
{
    memset(&fw, 0, sizeof fw);
    VTRL_DEVICE_ASSET asset;
    if (!readAsset(devHandle, asset)) return VTRL_STATUS_FAILURE;
    if (asset.security_word & kSecurityEnabled) {
        wxPrint("\nCannot update the device security is enabled");
        attemptSettle(AttemptResult::Refused);
        return VTRL_STATUS_FAILURE;
    }
    // The record, marked incomplete, is on disk before the first download command.
    if (!attemptBeforeErase()) return VTRL_STATUS_UNABLE_TO_WRITE_OUTPUT_FILE;
    JobEntry entry;
    VTRL_STATUS deviceStatus = VTRL_STATUS_SUCCESS;
    VTRL_HANDLE handles[1] = {devHandle};
    ProgressLine line("Firmware Update");
    VTRL_STATUS started;
    {
        // A download in segments tells its share through its job; one sent whole, or a first
        // segment not yet answered, shows 0%: the time passed is shown instead.
        ProgressTicker ticker(line, 0, [devHandle]() {
            VTRL_JOB_STATUS now;
            memset(&now, 0, sizeof now);
            if (vtrlPeekDeviceJob(devHandle, JOB_FIRMWARE_UPDATE_OPERATION, &now) != VTRL_STATUS_SUCCESS ||
                now.jobStatus != JOB_RESULT_IN_PROGRESS || now.percentCompleted == 0)
                return -1;
            return static_cast<int>(now.percentCompleted);
        });
        started = vtrlUpdateFirmware(handles, 1, file, 1, &deviceStatus, &entry.job);
    }
    line.finish();
    if (started != VTRL_STATUS_SUCCESS) return started;
    // Unwritten by a wait that failed or ended early: never read as a success.
    VTRL_JOB_STATUS outcome;
    memset(&outcome, 0, sizeof outcome);
    outcome.jobStatus = JOB_RESULT_UNKNOWN;
    VTRL_STATUS waited = vtrlWaitForJobsToComplete(&entry.job, 1, 0xFFFFFFFFu, &outcome);
    if (waited != VTRL_STATUS_SUCCESS) return waited;
    fw = outcome.info.fwUpdateInfo;
    fw.runningRevision[sizeof fw.runningRevision - 1] = '\0';
    if (outcome.jobStatus == JOB_RESULT_SUCCESS) return outcome.status;
    return outcome.status != VTRL_STATUS_SUCCESS ? outcome.status : VTRL_STATUS_FW_UPDATE_FAILED;
}

// The update's verdict from what the drive says it did, and the revision it runs now. A drive that
// applied an image but runs another revision than the update names did not get this update.
bool reportUpdate(VTRL_STATUS status, const VTRL_FW_UPDATE_INFO &fw)
{
    const std::string running = printable(fw.runningRevision, sizeof fw.runningRevision);
    const char *target = getNewFwVersion();
    const bool known = !running.empty();
    switch (fw.outcome) {
    case VTRL_FW_OUTCOME_APPLIED:
        if (known && target && running != target) {
            wxPrint("\nFirmware Update failed");
            wxPrint("\nThe drive reports the image applied, but it runs firmware %s, not %s.", running.c_str(),
                    printable(target, strlen(target)).c_str());
            return false;
        }
        wxPrint("\nFirmware Update done successfully");
        if (known)
            wxPrint("\nThe drive now runs firmware %s.", running.c_str());
        else
            wxPrint("\nThe drive reports the new firmware applied; its revision cannot be read now.");
        return true;
    case VTRL_FW_OUTCOME_DEFERRED:
        wxPrint("\nFirmware Update done successfully");
        if (known)
            wxPrint("\nThe new firmware is saved on the drive and takes effect at its next power cycle; until then "
                    "it runs firmware %s.",
                    running.c_str());
        else
            wxPrint("\nThe new firmware is saved on the drive and takes effect at its next power cycle.");
        return true;
    default:
        break;
    }
    wxPrint("\nFirmware Update failed");
    printReason(status);
    if (fw.outcome == VTRL_FW_OUTCOME_NOT_APPLIED) {
        if (known)
            wxPrint("\nThe drive still runs firmware %s.", running.c_str());
        else
            wxPrint("\nThe drive's firmware revision cannot be read now.");
    } else if (fw.outcome == VTRL_FW_OUTCOME_UNKNOWN) {
        if (known)
            wxPrint("\nThe outcome is unknown: the drive runs firmware %s now and may take the new firmware at its "
                    "next power cycle.",
                    running.c_str());
        else
            wxPrint("\nThe outcome is unknown: the drive's firmware revision cannot be read now, and it may take "
                    "the new firmware at its next power cycle.");
    }
    return false;
}

// The firmware record's account of the download: what the drive said, the revision it reports
// now and the mode sent. A download that never started is said by the refusal or failure alone.
void noteFirmwareEnded(VTRL_STATUS status, const VTRL_FW_UPDATE_INFO &fw, bool updated)
{
    const char *said = "not sent", *outcome = "";
    switch (fw.outcome) {
    case VTRL_FW_OUTCOME_APPLIED:
        said = "applied";
        outcome = updated ? "updated" : "failed";  // applied, but not the revision of this update
        break;
    case VTRL_FW_OUTCOME_DEFERRED:
        said = "saved for its next power cycle";
        outcome = "deferred";
        break;
    case VTRL_FW_OUTCOME_NOT_APPLIED:
        said = "not applied";
        outcome = "not-updated";
        break;
    case VTRL_FW_OUTCOME_UNKNOWN:
        said = "unknown";
        outcome = "unknown";
        break;
    default:
        break;
    }
    std::string text = said;
    if (status != VTRL_STATUS_SUCCESS && status != VTRL_STATUS_FAILURE) {
        char reason[160] = "";
        vtrlGetErrorString(status, reason, sizeof reason);
        text += std::string(": ") + reason;
    }
    attemptDriveSaid(text);
    const bool sent = fw.outcome != VTRL_FW_OUTCOME_NONE;
    attemptFirmwareEnded(outcome, sent ? printable(fw.runningRevision, sizeof fw.runningRevision) : "",
                         downloadModeText(fw.downloadMode, fw.lastSubcommand));
}

}  // namespace

VTRL_STATUS performUpgradation(VTRL_HANDLE devHandle, char *file)
{
    VTRL_FW_UPDATE_INFO fw;
    return upgrade(devHandle, file, fw);
}

int perform_firmware_update(VTRL_HANDLE handle, char *devName, char *file)
{
    (void)devName;
    bool updated;
    {
        StopDeferral deferral;
        VTRL_FW_UPDATE_INFO fw;
        const VTRL_STATUS status = upgrade(handle, file, fw);
        updated = reportUpdate(status, fw);
        noteFirmwareEnded(status, fw, updated);
        attemptSettle(updated ? AttemptResult::Done : isRefusal(status) ? AttemptResult::Refused
                                                                        : AttemptResult::Failed);
    }
    return updated ? 1 : 0;
}
