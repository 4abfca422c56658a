#include "listing.h"

#include <signal.h>
#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "dialogue.h"
#include "properties.h"
#include "table.h"

unsigned listingDeadlineMs = 10000;

namespace {

using Clock = std::chrono::steady_clock;

char drvActivationStatus[15];
char drvLockStatus[10];
char protocolsSupported[160];
char firmwareVersion[kMaxListed][kArgumentSize];
VTRL_DEVICE_TYPE devType[kMaxListed];

template <size_t N>
void copyText(char (&dest)[N], const char *text)
{
    size_t n = text ? strnlen(text, N - 1) : 0;
    if (n) memcpy(dest, text, n);
    dest[n] = '\0';
}

// Appends text when it fits whole.
template <size_t N>
void appendText(char (&dest)[N], const char *text)
{
    size_t used = strlen(dest), add = strlen(text);
    if (used + add < N) memcpy(dest + used, text, add + 1);
}

void closeListedHandles()
{
    for (u32 i = 0; i < totalDevices && i < kMaxListed; ++i)
        if (devHandles[i]) vtrlCloseDevice(devHandles[i]);
    memset(devHandles, 0, sizeof devHandles);
}

bool modelMatches(const VTRL_DEVICE_ASSET &asset)
{
    size_t n = strlen(modelName);
    return n > 0 && strncmp(asset.productId, modelName, n) == 0;
}

UPDATE_STATUS updateStatusOf(const char *revision)
{
    const char *newVersion = getNewFwVersion();
    if (newVersion && strcmp(revision, newVersion) == 0) return STATUS_UPTODATE;
    char *versions[kMaxPropertyValues] = {};
    int count = 0;
    getDependentVersion(versions, &count);
    for (int i = 0; i < count; ++i)
        if (versions[i] && strcmp(revision, versions[i]) == 0) return STATUS_CANUPDATE;
    return STATUS_CANNOT_UPDATE;
}

// Activation, lock and protocol texts of device f, whose security query answered queried.
void describeSecurity(int f, VTRL_STATUS queried)
{
    const u16 word = assetInfo[f].security_word;
    copyText(drvActivationStatus, (word & 0x0002) ? "Activated" : "Deactivated");
    copyText(drvLockStatus, (word & 0x0004) ? "Locked" : "Unlocked");
    protocolsSupported[0] = '\0';
    const VTRL_DEVICE_SECURITY_INFO &info = securityInfo[f];
    const u16 listed = info.noOfProtocols < sizeof info.supportedProtocols ? info.noOfProtocols
                                                                           : sizeof info.supportedProtocols;
    if (listed == 0) {
        // A drive whose protocols never reached us is not thereby unsecured.
        if (queried == VTRL_STATUS_TCG_BLOCKED_BY_HOST)
            copyText(protocolsSupported, "Blocked by the kernel");
        else if (queried != VTRL_STATUS_SUCCESS)
            copyText(protocolsSupported, "Unreadable");
        else
            copyText(protocolsSupported, "Unsecured Device");
        return;
    }
    for (u16 i = 0; i < listed; ++i) {
        if (info.supportedProtocols[i] == 0x02) appendText(protocolsSupported, "TCG OPAL");
        if (info.supportedProtocols[i] == 0xEE) appendText(protocolsSupported, ",eDrive");
    }
    copyText(drvActivationStatus, info.isDriveSecurityActivated ? "Activated" : "Deactivated");
    copyText(drvLockStatus, info.isDriveLocked ? "Locked" : "Unlocked");
}

// One drive as the listing opened it. Filled on the probe's own thread; read by the listing
// only once `done` is set under the board's mutex.
struct DriveProbe {
    VTRL_DEVICE_NAME node;  // a copy: the next listing rewrites deviceList while a late probe runs
    Clock::time_point deadline;
    VTRL_HANDLE handle = nullptr;
    VTRL_STATUS typeStatus = VTRL_STATUS_FAILURE;
    VTRL_DEVICE_TYPE type = VTRL_DEVICE_TYPE_ALL;
    VTRL_DEVICE_ASSET asset = {};
    bool held = false;  // another wipexa's job holds the drive at this node
    u32 holder = 0;     // that process, 0 when unknown
    bool done = false;
    bool abandoned = false;  // the listing stopped waiting: the probe closes what it opened
};

// One listing's probes, shared with their threads, which may outlive the listing.
struct ProbeBoard {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<DriveProbe> probes;
};

// Probes still running anywhere, so that a caller can wait for the late ones. Never destroyed:
// a late probe may end while the process is ending.
struct RunningProbes {
    std::mutex mutex;
    std::condition_variable none;
    unsigned count = 0;
};

RunningProbes &runningProbes()
{
    static RunningProbes *running = new RunningProbes;
    return *running;
}

// The library calls of one drive's listing; they may wait on the drive for as long as its
// commands' time-outs. A drive another wipexa works on is not even opened: a command to it would
// wait behind that job (its node says so without a command).
void probeDrive(DriveProbe &p)
{
    if (vtrlCheckDeviceNodeFree(p.node, &p.holder) == VTRL_STATUS_DEVICE_IN_USE) {
        p.held = true;
        return;
    }
    if (vtrlOpenDevice(p.node, &p.handle) != VTRL_STATUS_SUCCESS) {
        p.handle = nullptr;
        return;
    }
    p.typeStatus = vtrlGetDeviceType(p.handle, &p.type);
    if (p.typeStatus == VTRL_STATUS_SUCCESS && p.type != VTRL_DEVICE_TYPE_ATA_NOT_VANTREL)
        vtrlGetDeviceAssetInfo(p.handle, &p.asset);
}

void runProbe(std::shared_ptr<ProbeBoard> board, size_t i)
{
    DriveProbe &p = board->probes[i];
    probeDrive(p);
    bool abandoned;
    {
        std::lock_guard<std::mutex> guard(board->mutex);
        p.done = true;
        abandoned = p.abandoned;
    }
    board->finished.notify_all();
    if (abandoned && p.handle) vtrlCloseDevice(p.handle);
    RunningProbes &running = runningProbes();
    {
        std::lock_guard<std::mutex> guard(running.mutex);
        --running.count;
    }
    running.none.notify_all();
}

// Starts the probe on a thread of its own, every signal held back there (a stop is the main
// thread's to handle). Without a thread the probe runs here, and cannot be given up on.
void startProbe(const std::shared_ptr<ProbeBoard> &board, size_t i)
{
    RunningProbes &running = runningProbes();
    {
        std::lock_guard<std::mutex> guard(running.mutex);
        ++running.count;
    }
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = false;
    try {
        std::thread(runProbe, board, i).detach();
        started = true;
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) runProbe(board, i);
}

// True when the probe finished by its deadline; otherwise it is given up on.
bool awaitProbe(ProbeBoard &board, size_t i)
{
    DriveProbe &p = board.probes[i];
    std::unique_lock<std::mutex> lock(board.mutex);
    if (board.finished.wait_until(lock, p.deadline, [&p] { return p.done; })) return true;
    p.abandoned = true;
    return false;
}

}  // namespace

int listvtrldevices(COMMAND_TYPE cmd)
{
    clearTable();
    free(assetInfo);
    assetInfo = nullptr;
    closeListedHandles();
    vantrelDevices = 0;
    totalDevices = 0;

    // A failed enumeration leaves the list as it was: start from a clean one and trust its count
    // only when the call succeeded or merely found more disks than the list holds.
    memset(deviceList, 0, sizeof deviceList);
    u32 found = kMaxListed;
    VTRL_STATUS status = vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, deviceList, &found);
    if (status == VTRL_STATUS_MORE_DEVICES_PRESENT) {
        wxPrint("\nMore than %d drives found; only the first %d are listed\n", kMaxListed, kMaxListed);
        found = kMaxListed;
    } else if (status != VTRL_STATUS_SUCCESS) {
        found = 0;
    }
    totalDevices = found < kMaxListed ? found : kMaxListed;
    if (totalDevices == 0) return 0;

    assetInfo = static_cast<PVTRL_DEVICE_ASSET>(calloc(totalDevices, sizeof *assetInfo));
    if (!assetInfo) {
        totalDevices = 0;
        return 0;
    }
    // Every drive is looked at at once, each with its own deadline; what they answered is judged
    // here, in list order.
    auto board = std::make_shared<ProbeBoard>();
    board->probes.resize(totalDevices);
    for (u32 i = 0; i < totalDevices; ++i) {
        DriveProbe &p = board->probes[i];
        memcpy(p.node, deviceList[i], sizeof p.node);
        p.deadline = Clock::now() + std::chrono::milliseconds(listingDeadlineMs);
        startProbe(board, i);
    }
    for (u32 i = 0; i < totalDevices; ++i) {
        if (!awaitProbe(*board, i)) {
            wxPrint("\nThe drive %s does not answer; it is not listed.\n", deviceList[i]);
            continue;
        }
        const DriveProbe &p = board->probes[i];
        if (p.held && p.holder) {
            wxPrint("\nThe drive %s is in use by another wipexa (process %u); it is not listed.\n", deviceList[i],
                    p.holder);
            continue;
        }
        if (p.held) {
            wxPrint("\nThe drive %s is in use by another wipexa; it is not listed.\n", deviceList[i]);
            continue;
        }
        devHandles[i] = p.handle;
        if (!p.handle || p.typeStatus != VTRL_STATUS_SUCCESS) continue;
        devType[i] = p.type;
        if (devType[i] == VTRL_DEVICE_TYPE_ATA_NOT_VANTREL) continue;
        assetInfo[i] = p.asset;
        if (cmd == COMMAND_FFU && !modelMatches(assetInfo[i])) continue;
        validDevIndex[vantrelDevices++] = static_cast<int>(i);
    }
    if (cmd != COMMAND_FFU) return static_cast<int>(vantrelDevices);

    for (u32 k = 0; k < vantrelDevices; ++k) {
        copyText(firmwareVersion[k], assetInfo[validDevIndex[k]].firmwareRevision);
        removeSpaces(firmwareVersion[k]);
        firmwareUpdateStatus[k] = updateStatusOf(firmwareVersion[k]);
    }
    return static_cast<int>(vantrelDevices);
}

void waitForLateProbes()
{
    RunningProbes &running = runningProbes();
    std::unique_lock<std::mutex> lock(running.mutex);
    running.none.wait(lock, [&running] { return running.count == 0; });
}

int findDevice(char *serial, COMMAND_TYPE cmd)
{
    listvtrldevices(cmd);
    // An empty serial number names no drive.
    if (!serial || !*serial) return -1;
    for (u32 k = 0; k < vantrelDevices; ++k)
        if (strcmp(serial, assetInfo[validDevIndex[k]].serialNo) == 0) return static_cast<int>(k);
    return -1;
}

UPDATE_STATUS updateStatusOfDrive(const VTRL_DEVICE_ASSET &asset)
{
    char revision[kArgumentSize];
    copyText(revision, asset.firmwareRevision);
    removeSpaces(revision);
    return updateStatusOf(revision);
}

int findRowByName(char *name)
{
    for (u32 k = 0; k < vantrelDevices; ++k)
        if (strcasecmp(deviceList[validDevIndex[k]], name) == 0) return static_cast<int>(k);
    return -1;
}

void displayDriveInfo(COMMAND_TYPE cmd_type)
{
    free(geoInfo);
    free(securityInfo);
    geoInfo = static_cast<PVTRL_DEVICE_GEOMETRY_INFO>(calloc(totalDevices ? totalDevices : 1, sizeof *geoInfo));
    securityInfo =
        static_cast<PVTRL_DEVICE_SECURITY_INFO>(calloc(totalDevices ? totalDevices : 1, sizeof *securityInfo));
    if (!geoInfo || !securityInfo) return;
    for (u32 k = 0; k < vantrelDevices; ++k) {
        const int f = validDevIndex[k];
        if (vtrlGetGeometryInfo(devHandles[f], &geoInfo[f]) != VTRL_STATUS_SUCCESS) continue;
        describeSecurity(f, vtrlGetSecurityInfo(devHandles[f], &securityInfo[f]));
        const VTRL_DEVICE_ASSET &asset = assetInfo[f];
        // Drive texts reach the terminal only as printable characters.
        const std::string model = printable(asset.productId, sizeof asset.productId);
        const std::string revision = printable(firmwareVersion[k], sizeof firmwareVersion[k]);
        const std::string serial = printable(asset.serialNo, sizeof asset.serialNo);
        if (cmd_type == COMMAND_FFU) {
            if (firmwareUpdateStatus[k] == STATUS_UPTODATE)
                wxPrint("\n%s  %s  %s  %s\n ", deviceList[f], model.c_str(), revision.c_str(), "Up-To-Date");
            else
                wxPrint("\n%s  %s  %s\n ", deviceList[f], model.c_str(), revision.c_str());
        } else {
            wxPrint("\n%s %s\n ", deviceList[f], model.c_str());
        }
        const std::string size = convertBytes(geoInfo[f].size, geoInfo[f].blockSize);
        addTableheader(5, "Serial Number", "Size", "Security Protocols", "Activation Status", "Lock status");
        addTableRow(5, serial.c_str(), size.c_str(), protocolsSupported, drvActivationStatus, drvLockStatus);
        displayTable(5, 1);
        clearTable();
    }
}
