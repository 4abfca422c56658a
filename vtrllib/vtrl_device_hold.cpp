// A job's claim on a drive, from the operator's choice to the job's end. It is keyed on what the
// drive says it is (its world wide name, else its serial number), so that the same drive under
// another name after a hot-plug, or reached by another path, is the same drive; only a drive
// that names itself by neither falls back to its device numbers, then to its node name. The
// claim is an exclusive flock on /tmp/VTRL_DRIVE_<key>: every open of the file excludes every
// other, in this process or another, and the kernel drops it when the process ends however it
// ends. The file is never removed (a newcomer could lock a fresh file while the old one is held).
// The holder also marks the node's device numbers as it found them, so that another process can
// leave a held drive alone without sending it a command (which would wait behind a long erase).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "trace_scope.h"
#include "utils_sync.h"
#include "utils_trace.h"
#include "vtrl_handle.h"
#include "vtrl_host.h"
#include "vtrllib.h"

struct _VTRL_DEVICE_HOLD {
    std::string name;
    void *lock;
    pid_t owner;           // a forked child holds nothing of its parent's
    std::string nodeName;  // the node's mark; empty when there is none
    void *nodeLock;
};

namespace {

// This process's holds: a launch by a holder goes ahead, and a second hold of one drive in this
// process is refused like one from another.
std::mutex gHoldsMutex;
std::vector<VTRL_DEVICE_HOLD> gHolds;

std::string hex(const char *text, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

// The drive's own identity as its plugin reports it; empty when it names itself by nothing.
std::string identityOf(PVTRL_HANDLE_INTERNAL handle)
{
    VTMIGetDeviceAssetInfo assetSlot = handle->vtmiHandle->vtmiGetDeviceAssetInfo;
    if (!assetSlot) return "";
    VTRL_DEVICE_ASSET asset = {};
    {
        DeviceLockGuard lock(handle);
        if (lock.status() != VTRL_STATUS_SUCCESS || assetSlot(handle->pluginHandle, &asset) != VTRL_STATUS_SUCCESS)
            return "";
    }
    if (asset.WWNLUN != 0) {
        char text[32];
        snprintf(text, sizeof text, "WWN_%016llX", static_cast<unsigned long long>(asset.WWNLUN));
        return text;
    }
    const size_t length = strnlen(asset.serialNo, sizeof asset.serialNo);
    size_t start = 0, end = length;
    while (start < end && asset.serialNo[start] == ' ') ++start;
    while (end > start && asset.serialNo[end - 1] == ' ') --end;
    // Hexadecimal: a serial number holds any byte a drive sends, a file name does not.
    return end > start ? "SN_" + hex(asset.serialNo + start, end - start) : "";
}

// The mark of the drive at a node, by its device numbers; empty when the node is no block device.
std::string nodeHoldName(const char *device)
{
    struct stat st;
    if (VtrlHostStat(device, &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    return "VTRL_DRIVE_DEV_" + std::to_string(major(st.st_rdev)) + "_" + std::to_string(minor(st.st_rdev));
}

std::string holdName(PVTRL_HANDLE_INTERNAL handle)
{
    const std::string key = identityOf(handle);
    if (!key.empty()) return "VTRL_DRIVE_" + key;
    const std::string node = nodeHoldName(handle->deviceName);
    if (!node.empty()) return node;
    const char *slash = strrchr(handle->deviceName, '/');
    const char *shortName = slash ? slash + 1 : handle->deviceName;
    return "VTRL_DRIVE_NAME_" + hex(shortName, strnlen(shortName, 100));
}

bool heldHere(const std::string &name)
{
    const pid_t self = getpid();
    for (VTRL_DEVICE_HOLD hold : gHolds)
        if (hold->owner == self && (hold->name == name || hold->nodeName == name)) return true;
    return false;
}

// 0 when nobody else holds the file name: this process does, or nobody; -221 (and the holder)
// when another does. Under gHoldsMutex.
VTRL_STATUS checkFree(const std::string &name, u32 *holderPid)
{
    if (heldHere(name)) return VTRL_STATUS_SUCCESS;
    std::string file = name;
    VTRL_STATUS status = UtilsTestGlobalLock(file.data(), holderPid);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "%s is held by process %u: 0x%x", name.c_str(), *holderPid,
                           static_cast<unsigned>(status));
    return status;
}

}  // namespace

VTRL_STATUS vtrlHoldDevice(VTRL_HANDLE devHandle, VTRL_DEVICE_HOLD *hold, u32 *holderPid)
{
    TraceScope scope(__func__);
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(devHandle);
    if (!handle || !hold || !holderPid) return VTRL_STATUS_INVALID_PARAMETER;
    *hold = nullptr;
    *holderPid = 0;
    const std::string name = holdName(handle);
    std::lock_guard<std::mutex> guard(gHoldsMutex);
    if (heldHere(name)) {
        UtilsTraceFunction(LEVEL_DEBUG, "%s is held by this process already", name.c_str());
        *holderPid = static_cast<u32>(getpid());
        return VTRL_STATUS_DEVICE_IN_USE;
    }
    auto *made = new (std::nothrow) _VTRL_DEVICE_HOLD{name, nullptr, getpid(), "", nullptr};
    if (!made) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    VTRL_STATUS status = UtilsTryGlobalLock(made->name.data(), &made->lock, holderPid);
    if (status == VTRL_STATUS_SUCCESS) {
        try {
            gHolds.push_back(made);
        } catch (...) {
            status = VTRL_STATUS_INSUFFICIENT_MEMORY;
            UtilsDropGlobalLock(made->lock);
        }
    }
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to hold %s: 0x%x (holder %u)", name.c_str(),
                           static_cast<unsigned>(status), *holderPid);
        delete made;
        return status;
    }
    // The node's mark is a courtesy to listings elsewhere: held by another (a number handed on
    // after a hot-plug), it is simply not taken.
    std::string node = nodeHoldName(handle->deviceName);
    u32 nodeHolder = 0;
    if (!node.empty() && node != name && UtilsTryGlobalLock(node.data(), &made->nodeLock, &nodeHolder) == 0)
        made->nodeName = node;
    *hold = made;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS vtrlReleaseDeviceHold(VTRL_DEVICE_HOLD hold)
{
    TraceScope scope(__func__);
    if (!hold) return VTRL_STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(gHoldsMutex);
    for (auto it = gHolds.begin(); it != gHolds.end(); ++it) {
        if (*it != hold) continue;
        gHolds.erase(it);
        if (hold->nodeLock) UtilsDropGlobalLock(hold->nodeLock);
        VTRL_STATUS status = UtilsDropGlobalLock(hold->lock);
        delete hold;
        return status;
    }
    return VTRL_STATUS_INVALID_PARAMETER;
}

VTRL_STATUS vtrlCheckDeviceFree(PVTRL_HANDLE_INTERNAL handle)
{
    if (!handle) return VTRL_STATUS_INVALID_PARAMETER;
    const std::string name = holdName(handle);
    std::lock_guard<std::mutex> guard(gHoldsMutex);
    u32 holder = 0;
    return checkFree(name, &holder);
}

VTRL_STATUS vtrlCheckDeviceNodeFree(s8 *device, u32 *holderPid)
{
    TraceScope scope(__func__);
    if (!device || !holderPid) return VTRL_STATUS_INVALID_PARAMETER;
    *holderPid = 0;
    const std::string node = nodeHoldName(device);
    if (node.empty()) return VTRL_STATUS_SUCCESS;
    std::lock_guard<std::mutex> guard(gHoldsMutex);
    return checkFree(node, holderPid);
}
