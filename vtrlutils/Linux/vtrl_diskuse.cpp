// What on the running system uses a disk: a mounted file system on the disk or one of its
// partitions, active swap there, or a volume (dm, md) built on it. Device numbers decide, not
// names: a mount's source may be /dev/root, a UUID or a mapper name.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

struct BlockDevice {
    std::string name;  // sdb, sdb1
    dev_t dev;
};

bool readFirstLine(const std::string &path, std::string &out)
{
    FILE *file = VtrlHostFopen(path.c_str(), "r");
    if (!file) return false;
    char line[256];
    bool ok = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!ok) return false;
    line[strcspn(line, "\n")] = '\0';
    out = line;
    return true;
}

bool parseDevNumbers(const char *text, dev_t &dev)
{
    char *end = nullptr;
    errno = 0;
    unsigned long maj = strtoul(text, &end, 10);
    if (end == text || *end != ':' || errno) return false;
    const char *minorText = end + 1;
    unsigned long min = strtoul(minorText, &end, 10);
    if (end == minorText || errno || maj > 0xfffff || min > 0xfffff) return false;
    dev = makedev(maj, min);
    return true;
}

bool readDev(const std::string &dir, dev_t &dev)
{
    std::string text;
    return readFirstLine(dir + "/dev", text) && parseDevNumbers(text.c_str(), dev);
}

std::vector<std::string> entriesOf(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = VtrlHostOpendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool isFile(const std::string &path)
{
    struct stat st;
    return VtrlHostLstat(path.c_str(), &st) == 0;
}

const BlockDevice *findDev(const std::vector<BlockDevice> &devices, dev_t dev)
{
    for (const BlockDevice &d : devices)
        if (d.dev == dev) return &d;
    return nullptr;
}

void addUse(std::string &uses, const std::string &use)
{
    if (!uses.empty()) uses += ", ";
    uses += use;
}

// A block node named by a path (a mount's source, a swap area), as device numbers.
bool nodeDev(const char *path, dev_t &dev)
{
    struct stat st;
    if (path[0] != '/' || VtrlHostStat(path, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    dev = st.st_rdev;
    return true;
}

// mountinfo: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPEROPTIONS".
// False when the file cannot be read (the mount table is consulted instead).
bool mountsFromMountinfo(const std::vector<BlockDevice> &devices, std::string &uses)
{
    FILE *file = VtrlHostFopen("/proc/self/mountinfo", "r");
    if (!file) return false;
    char line[4096];
    while (fgets(line, sizeof line, file)) {
        char devText[32], mountPoint[1024], source[1024];
        if (sscanf(line, "%*s %*s %31s %*s %1023s", devText, mountPoint) != 2) continue;
        const char *dash = strstr(line, " - ");
        if (!dash || sscanf(dash + 3, "%*s %1023s", source) != 1) source[0] = '\0';
        dev_t dev;
        if (!parseDevNumbers(devText, dev)) continue;
        const BlockDevice *hit = findDev(devices, dev);
        dev_t sourceDev;
        // File systems such as btrfs report an anonymous device; their source names the node.
        if (!hit && major(dev) == 0 && nodeDev(source, sourceDev)) hit = findDev(devices, sourceDev);
        if (hit) addUse(uses, hit->name + " mounted at " + mountPoint);
    }
    fclose(file);
    return true;
}

bool mountsFromMtab(const std::vector<BlockDevice> &devices, std::string &uses)
{
    FILE *file = VtrlHostFopen("/etc/mtab", "r");
    if (!file) return false;
    char line[4096];
    while (fgets(line, sizeof line, file)) {
        char source[1024], mountPoint[1024];
        if (sscanf(line, "%1023s %1023s", source, mountPoint) != 2) continue;
        dev_t dev;
        const BlockDevice *hit = nodeDev(source, dev) ? findDev(devices, dev) : nullptr;
        if (hit) addUse(uses, hit->name + " mounted at " + mountPoint);
    }
    fclose(file);
    return true;
}

// /proc/swaps: a header line, then "FILENAME TYPE SIZE USED PRIORITY". No file: no swap.
void swaps(const std::vector<BlockDevice> &devices, std::string &uses)
{
    FILE *file = VtrlHostFopen("/proc/swaps", "r");
    if (!file) return;
    char line[4096];
    bool header = true;
    while (fgets(line, sizeof line, file)) {
        if (header) {
            header = false;
            continue;
        }
        char name[1024];
        dev_t dev;
        if (sscanf(line, "%1023s", name) != 1 || !nodeDev(name, dev)) continue;
        if (const BlockDevice *hit = findDev(devices, dev)) addUse(uses, hit->name + " in use as swap");
    }
    fclose(file);
}

void holders(const std::string &sysDir, const std::string &name, std::string &uses)
{
    for (const std::string &holder : entriesOf(sysDir + "/holders")) addUse(uses, name + " held by " + holder);
}

}  // namespace

VTRL_STATUS VTRLGetDiskUsers(char *pcDevName, char *users, u32 usersSize)
{
    TraceScope scope(__func__);
    if (!pcDevName || !users || usersSize == 0) return VTRL_STATUS_INVALID_PARAMETER;
    users[0] = '\0';
    if (strncmp(pcDevName, "/dev/", 5) != 0) return VTRL_STATUS_INVALID_DEVICE;
    const std::string name = pcDevName + 5;
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return VTRL_STATUS_INVALID_DEVICE;

    const std::string diskDir = "/sys/block/" + name;
    std::vector<BlockDevice> devices;
    dev_t dev;
    if (!readDev(diskDir, dev)) {
        UtilsTraceFunction(LEVEL_DEBUG, "No sysfs entry for %s", pcDevName);
        return VTRL_STATUS_INVALID_DEVICE;
    }
    devices.push_back({name, dev});
    std::string uses;
    holders(diskDir, name, uses);
    for (const std::string &entry : entriesOf(diskDir)) {
        const std::string partDir = diskDir + "/" + entry;
        if (!isFile(partDir + "/partition") || !readDev(partDir, dev)) continue;
        devices.push_back({entry, dev});
        holders(partDir, entry, uses);
    }
    if (!mountsFromMountinfo(devices, uses) && !mountsFromMtab(devices, uses)) {
        UtilsTraceFunction(LEVEL_DEBUG, "No mount table to read");
        return VTRL_STATUS_FAILURE;
    }
    swaps(devices, uses);
    snprintf(users, usersSize, "%s", uses.c_str());
    return VTRL_STATUS_SUCCESS;
}
