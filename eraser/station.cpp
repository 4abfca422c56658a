/*
 * Runs one command (secure erase, sanitize, PSID revert or media-less firmware update) on several
 * drives at once, with no operator prompts. takeStationOptions strips the station options from the
 * arguments, and stationOptionsFit checks that they suit the command. runStation then lists the
 * drives, waiting for a count if asked, and chooses rows by node or serial. It prepares each
 * chosen drive by holding it, reopening it, confirming it is the listed drive and checking it may
 * be erased; any other drive is refused and printed at once. Each remaining drive gets a worker
 * thread that runs its flow with its console captured, while the main thread waits on the
 * station's condition variable, prints each finished drive's lines and redraws the progress
 * between them. Stop signals stay deferred for the whole run and are delivered only at its end.
 */
#include "station.h"

#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "attempt.h"
#include "dialogue.h"
#include "drive_hold.h"
#include "flows.h"
#include "listing.h"
#include "progress.h"
#include "properties.h"
#include "utils_signals.h"
#include "vtrl_front.h"

namespace {

// ProgressBoard shows nothing for a drive until its flow has reported at least this much elapsed
// time.
constexpr unsigned long long kQuietMs = 10 * 1000;  // as a single drive's progress: nothing before
// When stdout is not a terminal, a drive's progress line is repeated after this long even if its
// tenth has not advanced.
constexpr unsigned long long kLineEveryMs = 60 * 1000;
// The sleep between two listings in waitForDrives.
constexpr unsigned kWaitRoundMs = 2000;
// The longest serial readPsidFile accepts: 10 words of 2 bytes each give 20 characters.
constexpr size_t kSerialField = 20;  // IDENTIFY words 10-19
// readPsidFile accepts a PSID only at exactly this length, made of letters and digits.
constexpr size_t kPsidLength = 32;

// Handed to UtilsDeferStopSignals when runStation begins.
const char kStopNotice[] =
    "\n  !! Stop requested: the drives already started run to their end first, none is started any more, "
    "then wipexa stops. !!\n";

// ---- options ----

struct OptionForm {
    const char *name;
    // When set, the value comes either as the next argument or after '=' in the same argument.
    // Options without it are matched only as the bare word.
    bool takesValue;
};

// The words takeStationOptions recognises; every other argument is left in place for the caller.
// "--yes" is the only one without a value.
const OptionForm kOptions[] = {{"--yes", false}, {"--device", true}, {"--serial", true}, {"--method", true}, {"--psid-file", true}, {"--wait-for", true}};

// The text may be only one or two decimal digits, so stoul cannot throw or overflow here. The
// result must then lie in 1..kMaxListed: "05" gives 5, while "0", "33" and "100" (too long) fail.
bool parseCount(const std::string &text, unsigned &out)
{
    if (text.empty() || text.size() > 2) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    out = static_cast<unsigned>(std::stoul(text));
    return out >= 1 && out <= kMaxListed;
}

// Applies one recognised option. --device and --serial may repeat and add names in order.
// --method, --psid-file and --wait-for may each be given once, and a second use fails even if it
// repeats the same value.
bool applyOption(const std::string &name, const std::string &value, StationOptions &options, std::string &error)
{
    if (name == "--yes") {
        options.yes = true;
    } else if (name == "--device" || name == "--serial") {
        if (value.empty()) {
            error = name + " needs a value";
            return false;
        }
        // The pair is {bySerial, text}. rowsNamed matches a serial exactly and a node without
        // regard to case.
        options.names.push_back({name == "--serial", value});
    } else if (name == "--method") {
        // Only the three option words of kSanitizeMethods are accepted.
        if (!options.method.empty() || (value != "block" && value != "overwrite" && value != "crypto")) {
            error = "--method takes one of block, overwrite or crypto, once";
            return false;
        }
        options.method = value;
    } else if (name == "--psid-file") {
        if (!options.psidFile.empty() || value.empty()) {
            error = "--psid-file takes one file";
            return false;
        }
        options.psidFile = value;
    } else if (name == "--wait-for") {
        // A waitFor of 0 means not yet given. parseCount never accepts 0, so any second --wait-for
        // fails.
        if (options.waitFor != 0 || !parseCount(value, options.waitFor)) {
            error = "--wait-for takes a number of drives from 1 to 32, once";
            return false;
        }
    }
    return true;
}

// ---- the PSID file ----

// Lines "SERIAL PSID"; blank lines and lines whose first non-blank is '#' say nothing. A line
// that is anything else stops the run: the file names the drives a revert may destroy.
bool readPsidFile(const std::string &path, std::map<std::string, std::string> &psids, std::string &error)
{
    std::string text;
    // readWholeFile fails for anything but a regular file of at most 1 MiB.
    if (!readWholeFile(path.c_str(), text)) {
        error = "the PSID file " + path + " cannot be read (or is not a regular file of at most 1 MiB)";
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    // Lines are counted from 1, so each error names the line as an editor shows it.
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        // A trailing CR is dropped, so a file with CRLF line ends reads the same as one with LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = path + " line " + std::to_string(number) + ": ";
        for (char c : line) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Any control character other than tab, and any byte of 0x7f or above (every non-ASCII
            // UTF-8 byte included), stops the whole file rather than being skipped.
            if ((u < 0x20 && c != '\t') || u >= 0x7f) {
                error = where + "a character that is not printable ASCII";
                return false;
            }
        }
        std::istringstream fields(line);
        std::string serial, psid, more;
        // Three words are read: a blank line leaves serial empty, and a third word means the line
        // holds more than SERIAL PSID.
        fields >> serial >> psid >> more;
        // A comment line's first word begins with '#', since the extraction skips the leading
        // blanks.
        if (serial.empty() || serial[0] == '#') continue;
        if (psid.empty() || !more.empty()) {
            error = where + "not SERIAL PSID";
            return false;
        }
        if (serial.size() > kSerialField) {
            error = where + "a serial number is at most 20 characters";
            return false;
        }
        const bool alnum = std::all_of(psid.begin(), psid.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)); });
        // For example, a PSID of 31 characters, or one containing '-', stops the run.
        if (psid.size() != kPsidLength || !alnum) {
            error = where + "a PSID is 32 letters and digits";
            return false;
        }
        // A serial listed twice with the same PSID is accepted and kept once; a different PSID for
        // the same serial stops the run.
        auto [at, added] = psids.emplace(serial, psid);
        if (!added && at->second != psid) {
            error = where + "a second PSID for " + serial;
            return false;
        }
    }
    return true;
}

// ---- the drives ----

struct FlowTexts {
    const char *name;  // as the progress calls it
    // printOutcome drops flow lines that end in done or failed. outcomeOf shows failed or unknown
    // according to the record's drive outcome.
    const char *done, *failed, *unknown;
};

// Any type not named in the switch, COMMAND_SANITIZE included, gets the Sanitize texts. For an
// update, the failed and unknown texts are the same.
FlowTexts textsOf(COMMAND_TYPE type)
{
    switch (type) {
    case COMMAND_MEDIA_LESS:
        return {"Firmware Update", "Firmware Update done successfully", "Firmware Update failed",
                "Firmware Update failed"};
    case COMMAND_SE:
        return {"Secure Erase", "Secure Erase Done successfully", "secure erase Failed", "Secure Erase outcome unknown"};
    case COMMAND_PSID:
        return {"Crypto Erase", "Crypto Erase Done successfully", "Crypto Erase Failed", "Crypto Erase outcome unknown"};
    default:
        break;
    }
    return {"Sanitize", "Sanitize Done successfully", "Sanitize Failed", "Sanitize outcome unknown"};
}

struct SanitizeMethodName {
    // The --method word that selects this entry.
    const char *option;
    u16 bit;  // of the drive's sanitize word
    VTRL_ERASE_MODE mode;
    // Shown in the progress table's Method column and in refusals.
    const char *shown;
};

// In the dialogue's order of preference.
const SanitizeMethodName kSanitizeMethods[] = {
    {"block", 0x8000, VTRL_BLOCK_ERASE, "block erase"},
    {"overwrite", 0x4000, VTRL_OVERWRITE_ERASE, "overwrite"},
    {"crypto", 0x2000, VTRL_CRYPTO_SCRAMBLE_ERASE, "crypto scramble"},
};

// Returns null both for an empty option (no --method given) and for an unknown word.
const SanitizeMethodName *sanitizeMethod(const std::string &option)
{
    for (const SanitizeMethodName &m : kSanitizeMethods)
        if (option == m.option) return &m;
    return nullptr;
}

// One drive of the run. The worker thread owns the drive's flow; the main thread reads what it
// printed once `done` is set, and its progress under progressLock meanwhile.
struct StationDrive : ProgressSink {
    // Copied from deviceList in prepare; zero-filled until then.
    VTRL_DEVICE_NAME node = {};
    std::string label;  // node and serial number, the head of each of its lines
    std::string serial;
    std::string method;  // as the progress table shows it
    // Opened by identify; runStation closes it once every worker has ended.
    VTRL_HANDLE handle = nullptr;
    // Taken in identify before anything is opened. A failed take is reported as another job
    // holding the drive.
    DriveHold hold;
    // AttemptScope makes this the current attempt in prepare, work and runStation, so the attempt*
    // calls there write into it.
    Attempt attempt;
    // Stays invalid unless --method named a method, and work then calls perform_sanitize_erase
    // instead of perform_sanitize_with.
    VTRL_ERASE_MODE mode = VTRL_INVALID_ERASE_MODE;  // a sanitize by --method
    // Set only for a revert, from the PSID file; work hands it to the console capture followed by
    // a newline.
    std::string psid;
    // When non-empty, the drive is never started, and outcomeOf shows this text.
    std::string refusal;  // why the run refused it before starting it
    // Set by start. ProgressBoard skips drives that were not started.
    bool started = false;

    // Stays non-joinable when no thread could be created and work ran on the main thread.
    std::thread worker;
    bool done = false;       // under the station's lock
    std::string output;      // what the flow printed, once done
    bool gone = false;       // the drive no longer answers at its node after a failure
    bool cancelled = false;  // a stop came before its erase command was sent
    bool upToDate = false;   // ml: it runs the new firmware already, nothing to do
    bool printed = false;    // main thread only

    // Guards the fields below between report on the worker and progress on the main thread.
    std::mutex progressLock;
    bool reported = false;
    // firstPercent and firstAtMs hold the first percentage reported and when it came; both go to
    // progressText.
    unsigned long long elapsedMs = 0, estimateSecs = 0, firstAtMs = 0;
    // A percent of -1 means the flow gave no percentage, and the estimate alone then gives the
    // tenth.
    int percent = -1, firstPercent = -1;

    // Main thread only: the plain lines shown so far.
    int lastTenth = -1;
    // The elapsed time of the last plain line printed for this drive.
    unsigned long long lastLineMs = 0;
    bool lineShown = false;

    // Called on the worker thread through the ProgressSinkScope set up in work. Only the first
    // non-negative share is kept as the starting point.
    void report(unsigned long long elapsed, int share, unsigned long long estimate) override
    {
        std::lock_guard<std::mutex> guard(progressLock);
        reported = true;
        elapsedMs = elapsed;
        percent = share;
        estimateSecs = estimate;
        if (share >= 0 && firstPercent < 0) {
            firstPercent = share;
            firstAtMs = elapsed;
        }
    }

    // The progress text now; empty within the quiet time. tenth: its tenth done, or -1.
    std::string progress(unsigned long long &elapsed, int &tenth)
    {
        std::lock_guard<std::mutex> guard(progressLock);
        elapsed = elapsedMs;
        tenth = -1;
        // Before the first report, or within the first 10 s, the text is empty, though elapsed is
        // still handed back.
        if (!reported || elapsedMs < kQuietMs) return "";
        // For example, 57% gives tenth 5. Without a percentage, 90500 ms against a 300 s estimate
        // gives 90*10/300 = 3; past the estimate the tenth is capped at 10.
        if (percent >= 0)
            tenth = percent / 10;
        else if (estimateSecs)
            tenth = static_cast<int>(std::min<unsigned long long>(elapsedMs / 1000 * 10 / estimateSecs, 10));
        // A firstPercent that was never set goes to progressText as 0.
        return progressText(elapsedMs, percent, estimateSecs, std::max(firstPercent, 0), firstAtMs);
    }
};

using Drives = std::vector<std::unique_ptr<StationDrive>>;

// Strips trailing spaces and CRs and drops empty lines, so "a \r\n\nb" gives {"a", "b"}.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string withoutReasonLabel(const std::string &line)
{
    static const char kReason[] = "Reason: ";
    // sizeof counts the terminating NUL, so minus one strips the 8 characters of "Reason: ", and
    // only at the very start of the line.
    return line.rfind(kReason, 0) == 0 ? line.substr(sizeof kReason - 1) : line;
}

// ---- choosing the drives ----

// The rows the name chooses: a node (with or without /dev/, in any case) or an exact serial.
std::vector<int> rowsNamed(const StationOptions::Name &name)
{
    std::vector<int> rows;
    std::string node = name.text;
    // "sda" becomes "/dev/sda"; a serial is left as given.
    if (!name.bySerial && node.rfind("/dev/", 0) != 0) node = "/dev/" + node;
    // k is the row among the maker's drives, and validDevIndex maps it to the index used in
    // deviceList, assetInfo and devHandles.
    for (u32 k = 0; k < vantrelDevices; ++k) {
        const int f = validDevIndex[k];
        // The fixed-width serial field is made printable before the exact, case-sensitive
        // comparison.
        const bool match = name.bySerial ? printable(assetInfo[f].serialNo, sizeof assetInfo[f].serialNo) == name.text
                                         : strcasecmp(deviceList[f], node.c_str()) == 0;
        if (match) rows.push_back(static_cast<int>(k));
    }
    return rows;
}

// The name comes from the command line, so it is printed through printable. Each refusal sets the
// refused exit code and adds one to refused.
void printRefusedName(const StationOptions::Name &name, const std::string &why, size_t &refused)
{
    wxPrint("\n%s: refused, nothing was sent: %s\n", printable(name.text.data(), name.text.size()).c_str(), why.c_str());
    noteExit(WIPEXA_EXIT_REFUSED);
    ++refused;
}

// The rows the names choose, each once, in the order named; a name that chooses none, or
// several, is refused (and counted in refused).
std::vector<int> chooseRows(const StationOptions &options, size_t &refused)
{
    std::vector<int> chosen;
    // Without names (only --wait-for), every listed row is chosen, in listing order.
    if (options.names.empty()) {
        for (u32 k = 0; k < vantrelDevices; ++k) chosen.push_back(static_cast<int>(k));
        return chosen;
    }
    for (const StationOptions::Name &name : options.names) {
        const std::vector<int> rows = rowsNamed(name);
        if (rows.empty()) {
            printRefusedName(name,
                             name.bySerial ? "no drive of the maker has this serial number"
                                           : "no drive of the maker answers at this name",
                             refused);
            continue;
        }
        // The refusal lists every node the name matched.
        if (rows.size() > 1) {
            std::string nodes;
            for (int k : rows) nodes += std::string(nodes.empty() ? "" : ", ") + deviceList[validDevIndex[k]];
            printRefusedName(name, "this serial number names " + std::to_string(rows.size()) + " drives (" + nodes + ")",
                             refused);
            continue;
        }
        // A drive named twice, for example by node and by serial, is kept once and is neither
        // refused nor counted.
        if (std::find(chosen.begin(), chosen.end(), rows[0]) != chosen.end()) {
            wxPrint("\n%s names %s again; it is erased once\n", printable(name.text.data(), name.text.size()).c_str(),
                    deviceList[validDevIndex[rows[0]]]);
            continue;
        }
        chosen.push_back(rows[0]);
    }
    return chosen;
}

// Holds the drive of row k for the run and opens it afresh; false (with the reason) when another
// job has it or another drive answers there now.
bool identify(StationDrive &d, int k, VTRL_DEVICE_ASSET &asset)
{
    const int f = validDevIndex[k];
    // The hold comes before the open, so the drive stays held for the run even when a later check
    // refuses it.
    if (!d.hold.take(devHandles[f], deviceList[f])) {
        d.refusal = "another job holds it";
        return false;
    }
    // Zeroed, so that the fields compared below start empty.
    memset(&asset, 0, sizeof asset);
    if (vtrlOpenDevice(deviceList[f], &d.handle) != VTRL_STATUS_SUCCESS ||
        vtrlGetDeviceAssetInfo(d.handle, &asset) != VTRL_STATUS_SUCCESS) {
        d.refusal = "it cannot be read any more";
        return false;
    }
    const VTRL_DEVICE_ASSET &listed = assetInfo[f];
    // The serial and product id are read again and compared with the listing, so a drive swapped
    // in at the node since listing is refused.
    if (strcmp(asset.serialNo, listed.serialNo) != 0 || strcmp(asset.productId, listed.productId) != 0) {
        d.refusal = "another drive answers there now (serial number " + printable(asset.serialNo, sizeof asset.serialNo) +
                    ")";
        return false;
    }
    return true;
}

// What may not be erased without an operator: the running system's disk, a disk in use, one whose
// use cannot be read; a sanitize by a method the drive lacks; a revert without a PSID.
bool admissible(COMMAND_TYPE type, StationDrive &d, const VTRL_DEVICE_ASSET &asset, const StationOptions &options,
                const std::map<std::string, std::string> &psids)
{
    VTRL_BOOT_INDICATOR boot = VTRL_BOOT_INDICATOR_FALSE;
    // The boot query is made for every command type.
    const VTRL_STATUS bootKnown = vtrlIsBootDev(d.handle, &boot);
    // A known boot drive is refused for every type, a firmware update included.
    if (bootKnown == VTRL_STATUS_SUCCESS && boot == VTRL_BOOT_INDICATOR_TRUE) {
        attemptWarning("This is a boot Device. Your System will crash");
        d.refusal = "This is a boot Device (it holds the running system)";
        return false;
    }
    // Nobody is there to judge a drive that may hold the running system: an erase is not sent.
    if (bootKnown != VTRL_STATUS_SUCCESS && type != COMMAND_MEDIA_LESS) {
        attemptWarning("Whether this is the boot Device cannot be determined. Your System may crash");
        d.refusal = "whether it holds the running system cannot be determined";
        return false;
    }
    // An update skips the disk-use check below.
    if (type == COMMAND_MEDIA_LESS) {
        // An update keeps the data: only the properties file's verdict on the revision it runs now.
        d.method = "firmware update";
        switch (updateStatusOfDrive(asset)) {
        case STATUS_CANNOT_UPDATE:
            d.refusal = "The selected SSD doesn't have the correct firmware for this update";
            return false;
        case STATUS_UPTODATE:
            // Nothing is sent, yet prepare settles the attempt as Done, and outcomeOf reports the
            // latest firmware.
            d.upToDate = true;
            attemptFirmwareEnded("up-to-date", "", "");
            return false;
        case STATUS_CANUPDATE:
            break;
        }
        return true;
    }
    char users[512] = "";
    if (VTRLGetDiskUsers(d.node, users, sizeof users) != VTRL_STATUS_SUCCESS) {
        attemptWarning("What uses this Device cannot be determined. Your System may crash");
        d.refusal = "what uses this Device cannot be determined";
        return false;
    }
    // Any text in users names what uses the disk, and the drive is refused.
    if (users[0]) {
        attemptWarning(std::string("This Device is in use (") + users + "). Your System will crash");
        d.refusal = std::string("This Device is in use (") + users + ")";
        return false;
    }
    if (type == COMMAND_SANITIZE) {
        // wanted is the --method choice. chosen falls back to the first method, in
        // kSanitizeMethods order, whose bit the drive's sanitize word has, and it only sets the
        // name shown.
        const SanitizeMethodName *wanted = sanitizeMethod(options.method);
        const SanitizeMethodName *chosen = wanted;
        for (const SanitizeMethodName &m : kSanitizeMethods)
            if (!chosen && (asset.sanitize_word & m.bit)) chosen = &m;
        // For example, --method block on a drive whose sanitize word is 0x2000 is refused. Without
        // --method, a word of 0x6000 is shown as "overwrite", and mode stays invalid.
        if (wanted && !(asset.sanitize_word & wanted->bit)) {
            d.refusal = std::string("the drive doesnt support sanitize by ") + wanted->shown;
            return false;
        }
        // With no method bit set, the table shows plain "sanitize".
        d.method = chosen ? chosen->shown : "sanitize";
        if (wanted) d.mode = wanted->mode;
    } else if (type == COMMAND_SE) {
        d.method = "security erase";
    } else {
        d.method = "PSID revert";
        // The PSID is looked up by the printable serial taken from the listing.
        auto at = psids.find(d.serial);
        if (at == psids.end()) {
            d.refusal = "no PSID for serial number " + d.serial + " in " + options.psidFile;
            return false;
        }
        d.psid = at->second;
    }
    return true;
}

// ---- the work on each drive ----

// Whether the drive still answers at its node as itself.
bool stillThere(const StationDrive &d)
{
    VTRL_DEVICE_NAME node;
    // A local copy of the node is what gets opened.
    memcpy(node, d.node, sizeof node);
    VTRL_HANDLE handle = nullptr;
    if (vtrlOpenDevice(node, &handle) != VTRL_STATUS_SUCCESS) return false;
    VTRL_DEVICE_ASSET asset;
    memset(&asset, 0, sizeof asset);
    // True only when the node opens, its asset can be read and it shows the listed serial. The
    // handle opened here is closed before returning.
    const bool same = vtrlGetDeviceAssetInfo(handle, &asset) == VTRL_STATUS_SUCCESS &&
                      printable(asset.serialNo, sizeof asset.serialNo) == d.serial;
    vtrlCloseDevice(handle);
    return same;
}

// lock guards each drive's done flag, and every worker notifies changed when it ends.
struct Station {
    std::mutex lock;
    std::condition_variable changed;
};

// The order matters: the console capture, then the current attempt, then the progress sink, so
// that everything the flow prints, records and reports lands on this drive.
void work(COMMAND_TYPE type, StationDrive &d, Station &station)
{
    {
        // Given the PSID and a newline for a revert, and empty text for other types.
        ConsoleCapture console(d.psid.empty() ? "" : d.psid + "\n");
        AttemptScope scope(d.attempt);
        ProgressSinkScope sink(d);
        switch (type) {
        case COMMAND_SE:
            perform_secure_erase(d.handle, d.node);
            break;
        case COMMAND_SANITIZE:
            // An explicit mode is passed only when --method named one.
            if (d.mode != VTRL_INVALID_ERASE_MODE)
                perform_sanitize_with(d.handle, d.mode);
            else
                perform_sanitize_erase(d.handle);
            break;
        case COMMAND_MEDIA_LESS:
            perform_firmware_update(d.handle, d.node, fwFile);
            break;
        case COMMAND_PSID: {
            VTRL_DEVICE_SECURITY_INFO security;
            memset(&security, 0, sizeof security);
            // Without readable security info, no revert is sent and the attempt is settled as
            // Refused.
            if (securityKnown(vtrlGetSecurityInfo(d.handle, &security), security))
                perform_psid(d.handle, security);
            else
                attemptSettle(AttemptResult::Refused);
            break;
        }
        default:
            break;
        }
        // A stop that came before the erase command went out ended the flow there: not started.
        char cancelled[160] = "";
        // The flow's outcome is compared with "failed: " followed by the library's text for a user
        // cancel. A match becomes Declined rather than Failed.
        vtrlGetErrorString(VTRL_STATUS_USER_CANCELLED, cancelled, sizeof cancelled);
        if (d.attempt.record.driveOutcome == std::string("failed: ") + cancelled) {
            d.cancelled = true;
            d.attempt.result = AttemptResult::Declined;
        } else if ((!d.attempt.settled || d.attempt.result == AttemptResult::Failed) && !stillThere(d)) {
            d.gone = true;
            attemptWarning("The drive no longer answered at its node when the erase ended");
        }
        // The attempt is closed while it is still current, before the scopes end.
        attemptClose();
        // The output is taken before done is set, so the main thread reads it only after it sees
        // done.
        d.output = console.take();
    }
    {
        // done is set under the lock after the scopes have ended, and the notify follows outside
        // the lock.
        std::lock_guard<std::mutex> guard(station.lock);
        d.done = true;
    }
    station.changed.notify_all();
}

// Starts the drive's worker with every signal held back on it (a stop is the main thread's).
// Without a thread the drive is worked on here.
void start(COMMAND_TYPE type, StationDrive &d, Station &station)
{
    d.started = true;
    sigset_t all, previous;
    // Every signal is blocked on the main thread while the thread is created, so the new thread
    // starts with all signals blocked. The previous mask is then restored here.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool threaded = false;
    try {
        d.worker = std::thread(work, type, std::ref(d), std::ref(station));
        threaded = true;
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // Run inline, the drive's done is already set when the main loop first waits, so its outcome
    // is printed in the first round.
    if (!threaded) work(type, d, station);
}

// ---- what the main thread prints ----

std::string outcomeOf(COMMAND_TYPE type, const StationDrive &d, const std::vector<std::string> &lines)
{
    const FlowTexts texts = textsOf(type);
    // The flow's last line, without any "Reason: " label, explains a refusal or a decline.
    const std::string last = lines.empty() ? "" : withoutReasonLabel(lines.back());
    // The checks run in order: up to date, refused before start, cancelled by a stop, then the
    // attempt's result.
    if (d.upToDate) return "the selected SSD has the latest firmware";
    if (!d.refusal.empty()) return "refused, nothing was sent: " + d.refusal;
    if (d.cancelled) return "not started: a stop was requested";
    switch (d.attempt.result) {
    case AttemptResult::Done:
        return texts.done;
    case AttemptResult::NotVerified:
        return std::string(texts.done) + ", but the read-back does not show it: not verified";
    case AttemptResult::Refused:
        return "refused, nothing was sent: " + last;
    case AttemptResult::Declined:
        return "not done: " + last;
    case AttemptResult::Failed:
        break;
    }
    // A recorded drive outcome that begins with "unknown" picks the unknown text rather than the
    // failed one.
    std::string text = d.attempt.record.driveOutcome.rfind("unknown", 0) == 0 ? texts.unknown : texts.failed;
    // Added when work found the node no longer answering as this drive.
    if (d.gone) text += ": the drive is gone from " + std::string(d.node) + " (pulled out during the erase?)";
    return text;
}

// The drive's lines: what its flow said, then its outcome.
void printOutcome(COMMAND_TYPE type, const StationDrive &d)
{
    const FlowTexts texts = textsOf(type);
    const std::vector<std::string> lines = linesOf(d.output);
    const std::string outcome = outcomeOf(type, d, lines);
    auto endsWith = [](const std::string &line, const std::string &text) {
        return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
    };
    // The outcome line says what the flow's own outcome text, or its reason, said.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        // The flow's own done and failed lines are dropped, since the outcome line says the same.
        if (endsWith(line, texts.done) || endsWith(line, texts.failed)) continue;
        // For example, a last line "Reason: X" with a Refused result gives the outcome "refused,
        // nothing was sent: X", so the last line is dropped.
        if (i + 1 == lines.size() && endsWith(outcome, withoutReasonLabel(line))) continue;
        wxPrint("\n%s: %s", d.label.c_str(), line.c_str());
    }
    wxPrint("\n%s: %s\n", d.label.c_str(), outcome.c_str());
}

// Progress: on a terminal one table drawn over in place, a row per running drive; otherwise a
// line per drive at each tenth and at least one a minute.
class ProgressBoard {
public:
    // Whether stdout is a terminal is decided once, for the whole run.
    ProgressBoard(COMMAND_TYPE type) : name_(textsOf(type).name), terminal_(VtrlHostStdoutIsTerminal()) {}

    // Takes the table away, so that other lines can be printed where it stood.
    void clear()
    {
        // ANSI sequences move the cursor up the lines drawn, go to column 0 and erase to the end
        // of the screen.
        if (drawnLines_ > 0) wxPrint("\033[%dA\r\033[J", drawnLines_);
        drawnLines_ = 0;
    }

    void show(const Drives &drives)
    {
        struct Row {
            StationDrive *d;
            std::string text;
        };
        std::vector<Row> rows;
        for (const auto &d : drives) {
            // Drives not started, or already printed, have no row.
            if (!d->started || d->printed) continue;
            unsigned long long elapsed;
            int tenth;
            const std::string text = d->progress(elapsed, tenth);
            if (text.empty()) continue;
            if (terminal_) {
                rows.push_back({d.get(), text});
                continue;
            }
            // A plain line is repeated only when the tenth has advanced or a minute has passed.
            // For example, a line at tenth 3 and 70 s is followed by none at 100 s and another at
            // 130 s.
            if (d->lineShown && tenth <= d->lastTenth && elapsed - d->lastLineMs < kLineEveryMs) continue;
            wxPrint("\n%s: %s: %s", d->label.c_str(), name_, text.c_str());
            d->lineShown = true;
            d->lastTenth = std::max(d->lastTenth, tenth);
            d->lastLineMs = elapsed;
        }
        if (!terminal_ || rows.empty()) return;
        // The minimum widths are the header lengths: "Node" is 4, "Serial Number" 13 and "Method"
        // 6.
        size_t nodeWidth = 4, serialWidth = 13, methodWidth = 6;
        for (const Row &r : rows) {
            nodeWidth = std::max(nodeWidth, strlen(r.d->node));
            serialWidth = std::max(serialWidth, r.d->serial.size());
            methodWidth = std::max(methodWidth, r.d->method.size());
        }
        // Each cell is padded to its width plus two spaces. The loop above keeps every width at
        // least as long as its text, so the subtraction cannot wrap.
        auto cell = [](const std::string &text, size_t width) { return text + std::string(width - text.size() + 2, ' '); };
        std::string table = "\n" + cell("Node", nodeWidth) + cell("Serial Number", serialWidth) +
                            cell("Method", methodWidth) + name_ + "\033[K";
        for (const Row &r : rows)
            table += "\n" + cell(r.d->node, nodeWidth) + cell(r.d->serial, serialWidth) +
                     cell(r.d->method, methodWidth) + r.text + "\033[K";
        // Shown while a stop waits for the running drives to finish.
        if (UtilsStopRequested()) table += "\n  stop held: the running drives finish first, then wipexa stops\033[K";
        table += "\n";
        clear();
        wxPrint("%s", table.c_str());
        // The table begins and ends with a newline, so counting newlines tells clear how many
        // lines to move up.
        drawnLines_ = static_cast<int>(std::count(table.begin(), table.end(), '\n'));
    }

private:
    const char *name_;
    bool terminal_;
    int drawnLines_ = 0;
};

// Lists until `wanted` drives of the maker are present, a round every two seconds; false when a
// stop came first.
bool waitForDrives(COMMAND_TYPE type, unsigned wanted)
{
    // Starts at -1, so the first count is always printed; afterwards a count is printed only when
    // it changes.
    int seen = -1;
    for (;;) {
        const int present = listvtrldevices(type);
        // More drives than wanted also end the wait.
        if (present >= static_cast<int>(wanted)) return true;
        // The stop is checked both before and after the sleep, so a stop ends the wait within one
        // round.
        if (UtilsStopRequested()) return false;
        if (present != seen) {
            wxPrint("\nWaiting for %u drives of the maker: %d present\n", wanted, present);
            seen = present;
        }
        VtrlHostSleepMs(kWaitRoundMs);
        if (UtilsStopRequested()) return false;
    }
}

void printSummary(COMMAND_TYPE type, const Drives &drives, size_t refusedNames)
{
    // One counter for each AttemptResult value, indexed by its value.
    unsigned counts[5] = {};
    for (const auto &d : drives) ++counts[static_cast<int>(d->attempt.result)];
    const unsigned done = counts[static_cast<int>(AttemptResult::Done)];
    const unsigned failed = counts[static_cast<int>(AttemptResult::Failed)];
    // Names that chose no drive are counted as refused, and they also count toward the total.
    const unsigned refused = counts[static_cast<int>(AttemptResult::Refused)] + static_cast<unsigned>(refusedNames);
    const unsigned declined = counts[static_cast<int>(AttemptResult::Declined)];
    const size_t all = drives.size() + refusedNames;
    // An update's summary has no "not verified" count.
    if (type == COMMAND_MEDIA_LESS)
        wxPrint("\n%zu drives: %u updated, %u failed, %u refused, %u not done\n", all, done, failed, refused, declined);
    else
        wxPrint("\n%zu drives: %u erased, %u not verified, %u failed, %u refused, %u not done\n", all, done,
                counts[static_cast<int>(AttemptResult::NotVerified)], failed, refused, declined);
}

// Identifies, holds and checks the drive of row k; the drive, refused or ready to start.
std::unique_ptr<StationDrive> prepare(COMMAND_TYPE type, int k, const StationOptions &options,
                                      const std::map<std::string, std::string> &psids)
{
    auto d = std::make_unique<StationDrive>();
    const int f = validDevIndex[k];
    memcpy(d->node, deviceList[f], sizeof d->node);
    // The serial is kept in its printable form, for the label, the table and the PSID lookup.
    d->serial = printable(assetInfo[f].serialNo, sizeof assetInfo[f].serialNo);
    d->label = std::string(d->node) + " " + d->serial;
    AttemptScope scope(d->attempt);
    // The attempt is opened before identification, so a refused drive still has a record.
    attemptOpen();
    // The first record uses the listing's asset with no geometry; once identify succeeds, it is
    // recorded again with the fresh asset and geometry.
    attemptDrive(d->node, assetInfo[f], nullptr, devHandles[f]);
    recordMethod(type);
    // "--yes" is recorded in place of an operator's answer.
    attemptAnswer("--yes");
    VTRL_DEVICE_ASSET asset;
    std::string said;
    bool ready;
    {
        // Only identify's output is captured, and it is kept as the drive's lines if the drive is
        // refused.
        ConsoleCapture console;
        ready = identify(*d, k, asset);
        said = console.take();
    }
    if (ready) {
        VTRL_DEVICE_GEOMETRY_INFO geometry;
        memset(&geometry, 0, sizeof geometry);
        vtrlGetGeometryInfo(d->handle, &geometry);
        attemptDrive(d->node, asset, &geometry, d->handle);
        showDrive(d->node, asset);
        ready = admissible(type, *d, asset, options, psids);
    }
    if (!ready) {
        d->output = said;
        // A refused drive is printed here, before any drive starts. An up-to-date drive settles as
        // Done.
        attemptSettle(d->upToDate ? AttemptResult::Done : AttemptResult::Refused);
        attemptClose();
        d->printed = true;
        printOutcome(type, *d);
    }
    return d;
}

}  // namespace

bool takeStationOptions(std::vector<char *> &args, StationOptions &options, std::string &error)
{
    // The first two arguments are never examined.
    for (size_t i = 2; i < args.size();) {
        const std::string arg = args[i];
        const OptionForm *form = nullptr;
        std::string value;
        size_t used = 1;
        // Every option is tried against the argument. "--device=sda" is matched by its prefix,
        // while "--yes=..." is not recognised.
        for (const OptionForm &o : kOptions) {
            const std::string name = o.name;
            if (arg == name) {
                form = &o;
                if (o.takesValue) {
                    if (i + 1 >= args.size()) {
                        error = name + " needs a value";
                        return false;
                    }
                    // The next argument is taken as the value whatever it is, even one that begins
                    // with "--".
                    value = args[i + 1];
                    used = 2;
                }
            } else if (o.takesValue && arg.rfind(name + "=", 0) == 0) {
                form = &o;
                value = arg.substr(name.size() + 1);
            }
        }
        // Unrecognised arguments stay for the caller.
        if (!form) {
            ++i;
            continue;
        }
        // Any recognised option marks the options as given, which makes stationOptionsFit check
        // them.
        options.given = true;
        if (!applyOption(form->name, value, options, error)) return false;
        // The consumed arguments are removed and i stays put, since the next argument moves into
        // place i.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + used));
    }
    return true;
}

bool stationOptionsFit(COMMAND_TYPE type, const StationOptions &options, std::string &error)
{
    // Without any station option there is nothing to check.
    if (!options.given) return true;
    // The first rule broken sets the error. For example, "psid --serial X" without --yes fails on
    // the rule that the options go with --yes.
    if (type != COMMAND_SE && type != COMMAND_SANITIZE && type != COMMAND_PSID && type != COMMAND_MEDIA_LESS)
        error = "--yes and the options of several drives are for se, sanitize, psid and ml";
    else if (!options.yes)
        error = "--device, --serial, --method, --psid-file and --wait-for go with --yes";
    else if (options.names.empty() && options.waitFor == 0)
        error = "--yes needs the drives: --device NODE or --serial SERIAL (or --wait-for N)";
    else if (!options.method.empty() && type != COMMAND_SANITIZE)
        error = "--method is for sanitize";
    else if (type == COMMAND_PSID && options.psidFile.empty())
        error = "psid --yes takes the PSIDs from --psid-file FILE";
    else if (!options.psidFile.empty() && type != COMMAND_PSID)
        error = "--psid-file is for psid";
    return error.empty();
}

void runStation(COMMAND_TYPE type, const StationOptions &options)
{
    // A firmware update lists only the drives the properties file's model names, as "ml" does.
    const COMMAND_TYPE listed = type == COMMAND_MEDIA_LESS ? COMMAND_FFU : type;
    // Stop signals are deferred before any drive is touched, and the deferral ends only at the end
    // of this function.
    UtilsDeferStopSignals(kStopNotice);
    std::map<std::string, std::string> psids;
    std::string error;
    // The PSID file is read before any listing, and a bad file means nothing is done at all.
    if (type == COMMAND_PSID && !readPsidFile(options.psidFile, psids, error)) {
        wxPrint("\n%s; nothing was done.\n", error.c_str());
        noteExit(WIPEXA_EXIT_REFUSED);
    } else if (options.waitFor && !waitForDrives(listed, options.waitFor)) {
        wxPrint("\nStopped while waiting for the drives; nothing was done.\n");
        noteExit(WIPEXA_EXIT_DECLINED);
    } else if (!options.waitFor && listvtrldevices(listed) == 0) {
        // A model name set from the properties file means an update found no drive of its model.
        if (modelName[0])
            wxPrint("\nThere are no SSDs on this system that match the model string of this update");
        else
            wxPrint("\nNo devices found");
        noteExit(WIPEXA_EXIT_REFUSED);
    } else {
        size_t refusedNames = 0;
        const std::vector<int> rows = chooseRows(options, refusedNames);
        Drives drives;
        // Every drive is prepared, and any refusals printed, before any drive starts.
        for (int k : rows) drives.push_back(prepare(type, k, options, psids));
        size_t running = 0;
        Station station;
        for (auto &d : drives) {
            if (d->printed) continue;
            // A stop that came during preparation leaves the remaining drives settled as Declined
            // and never started.
            if (UtilsStopRequested()) {
                AttemptScope scope(d->attempt);
                attemptSettle(AttemptResult::Declined);
                attemptClose();
                d->printed = true;
                wxPrint("\n%s: not started: a stop was requested\n", d->label.c_str());
                continue;
            }
            ++running;
        }
        if (running == 1) wxPrint("\n%s of 1 drive\n", textsOf(type).name);
        if (running > 1) wxPrint("\n%s of %zu drives at once\n", textsOf(type).name, running);
        // Drives start only after the running count has been printed.
        for (auto &d : drives)
            if (!d->printed) start(type, *d, station);
        ProgressBoard board(type);
        while (running > 0) {
            std::vector<StationDrive *> finished;
            {
                std::unique_lock<std::mutex> guard(station.lock);
                // The wait lasts at most one second, so the table is redrawn at least that often.
                // The predicate reads done under the lock.
                station.changed.wait_for(guard, std::chrono::seconds(1), [&drives] {
                    for (const auto &d : drives)
                        if (d->done && !d->printed) return true;
                    return false;
                });
                for (auto &d : drives)
                    if (d->done && !d->printed) finished.push_back(d.get());
            }
            if (!finished.empty()) board.clear();
            for (StationDrive *d : finished) {
                // A worker that ran inline is not joinable.
                if (d->worker.joinable()) d->worker.join();
                d->printed = true;
                printOutcome(type, *d);
                --running;
            }
            board.show(drives);
        }
        board.clear();
        // Handles are closed only after every worker has been joined.
        for (auto &d : drives)
            if (d->handle) vtrlCloseDevice(d->handle);
        // The summary is printed only when more than one drive or name was involved.
        if (drives.size() + refusedNames > 1) printSummary(type, drives, refusedNames);
    }
    // A stop deferred during the run is delivered now that every drive has ended.
    if (int sig = UtilsEndStopDeferral()) UtilsDeliverStopSignal(sig);
}

// Sanitize is recorded as "not chosen" whatever --method said. Both update types record the
// firmware file and the properties file's new version.
void recordMethod(COMMAND_TYPE type)
{
    switch (type) {
    case COMMAND_SE:
        attemptMethod("SECURITY ERASE UNIT", "normal erase", "Clear");
        break;
    case COMMAND_SANITIZE:
        attemptMethod("SANITIZE", "not chosen", "Purge");
        break;
    case COMMAND_PSID:
        attemptMethod("TCG Revert", "PSID authority (cryptographic erase)", "Purge");
        break;
    case COMMAND_FFU:
    case COMMAND_MEDIA_LESS:
        attemptFirmware(type == COMMAND_FFU ? "ffu" : "ml", fwFile, getNewFwVersion());
        break;
    }
}
