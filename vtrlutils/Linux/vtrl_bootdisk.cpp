// Whether a disk holds the running system: its root file system or /boot. A mount's source
// names its disk only loosely (/dev/root, /dev/mapper/..., /dev/md0, a UUID), so the disk is
// found by device numbers: the device each of those file systems lives on, followed down
// through sysfs (a partition to its disk, a dm or md volume to its slaves, a loop device to
// the disk that holds its file) to whole disks, and compared with the drive's node. Anything
// that cannot be followed counts as the system's disk: erasing the running system's own disk
// is the one mistake an erase tool cannot take back.
#include <mntent.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

constexpr int kMaxDepth = 16;      // partition, volumes, loop files: real chains are a few deep
constexpr size_t kMaxDisks = 256;  // whole disks under the system's file systems
constexpr size_t kMaxMounts = 16384;

struct MountEntry {
    std::string source, dir, type, options;
    dev_t dev = 0;  // the file system's device, as the kernel's own table gives it; 0: not known
};

// The whole disks the running system lives on, and whether something could not be followed.
struct SystemDisks {
    std::vector<dev_t> disks;
    bool doubt = false;
    // Each mount is followed once: overlays whose layers share a file system, or lead back to
    // the overlay itself, would otherwise be walked again at every level of the chain.
    std::vector<const MountEntry *> mountsFollowed;
    std::vector<const MountEntry *> mountsOnChain;
};

void markDoubt(SystemDisks &sd, const char *what, const std::string &detail)
{
    if (!sd.doubt) UtilsTraceFunction(LEVEL_DEBUG, "Boot device undetermined: %s %s", what, detail.c_str());
    sd.doubt = true;
}

std::string devText(dev_t dev)
{
    return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

// The first line of a small sysfs or procfs file, without its newline.
bool readLine(const std::string &path, std::string &out)
{
    FILE *file = VtrlHostFopen(path.c_str(), "r");
    if (!file) return false;
    char line[4096];
    bool ok = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!ok) return false;
    line[strcspn(line, "\n")] = '\0';
    out = line;
    return true;
}

// A sysfs "dev" file: MAJOR:MINOR.
bool readDevFile(const std::string &dir, dev_t &dev)
{
    std::string text;
    if (!readLine(dir + "/dev", text)) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long maj = strtoul(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ':' || errno != 0) return false;
    const char *minorText = end + 1;
    unsigned long min = strtoul(minorText, &end, 10);
    if (end == minorText || *end != '\0' || errno != 0 || maj > 0xfffff || min > 0xfffff) return false;
    dev = makedev(maj, min);
    return true;
}

bool exists(const std::string &path)
{
    struct stat st;
    return VtrlHostLstat(path.c_str(), &st) == 0;
}

class SystemDiskFinder {
public:
    explicit SystemDiskFinder(const std::vector<MountEntry> &mounts) : mounts_(mounts) {}

    // Every whole disk under the block device dev.
    void followDevice(dev_t dev, int depth, SystemDisks &sd)
    {
        if (depth > kMaxDepth || sd.disks.size() >= kMaxDisks) return markDoubt(sd, "device chain too long at", devText(dev));
        char dir[PATH_MAX];
        const std::string link = "/sys/dev/block/" + devText(dev);
        if (!VtrlHostRealpath(link.c_str(), dir)) return markDoubt(sd, "no sysfs entry for", devText(dev));
        const std::string base = dir;

        if (exists(base + "/partition")) {
            const std::string parent = base.substr(0, base.find_last_of('/'));
            dev_t disk;
            if (!readDevFile(parent, disk)) return markDoubt(sd, "no disk above partition", base);
            return followDevice(disk, depth + 1, sd);
        }
        if (followSlaves(base, depth, sd)) return;
        std::string backing;
        if (readLine(base + "/loop/backing_file", backing)) {
            static const char kDeleted[] = " (deleted)";
            const size_t n = sizeof kDeleted - 1;
            if (backing.empty() || (backing.size() > n && backing.compare(backing.size() - n, n, kDeleted) == 0))
                return markDoubt(sd, "loop device without a file:", base);
            return followPath(backing, depth + 1, sd);
        }
        if (std::find(sd.disks.begin(), sd.disks.end(), dev) == sd.disks.end()) sd.disks.push_back(dev);
    }

    // Every whole disk under the file system that holds path.
    void followPath(const std::string &path, int depth, SystemDisks &sd)
    {
        if (depth > kMaxDepth) return markDoubt(sd, "mount chain too long at", path);
        struct stat st;
        if (VtrlHostStat(path.c_str(), &st) != 0) return markDoubt(sd, "cannot stat", path);
        if (major(st.st_dev) != 0) return followDevice(st.st_dev, depth + 1, sd);
        // An anonymous device (btrfs, overlay, tmpfs, network file systems): the mount table says more.
        const MountEntry *mount = coveringMount(path);
        if (!mount) return markDoubt(sd, "no mount holds", path);
        followMount(*mount, depth + 1, sd);
    }

    // Every whole disk under one mounted file system. A mount met again adds nothing new; one
    // that holds itself names no disk at all.
    void followMount(const MountEntry &m, int depth, SystemDisks &sd)
    {
        auto listed = [](const std::vector<const MountEntry *> &list, const MountEntry *e) {
            return std::find(list.begin(), list.end(), e) != list.end();
        };
        if (listed(sd.mountsOnChain, &m)) return markDoubt(sd, "mount built on itself at", m.dir);
        if (listed(sd.mountsFollowed, &m)) return;
        sd.mountsFollowed.push_back(&m);
        sd.mountsOnChain.push_back(&m);
        followMountOnce(m, depth, sd);
        sd.mountsOnChain.pop_back();
    }

private:
    void followMountOnce(const MountEntry &m, int depth, SystemDisks &sd)
    {
        if (depth > kMaxDepth) return markDoubt(sd, "mount chain too long at", m.dir);
        if (major(m.dev) != 0) return followDevice(m.dev, depth + 1, sd);
        struct stat st;
        if (!m.source.empty() && m.source[0] == '/' && VtrlHostStat(m.source.c_str(), &st) == 0 &&
            S_ISBLK(st.st_mode))
            return followDevice(st.st_rdev, depth + 1, sd);
        if (VtrlHostStat(m.dir.c_str(), &st) == 0 && major(st.st_dev) != 0)
            return followDevice(st.st_dev, depth + 1, sd);
        if (m.type == "overlay") {
            std::vector<std::string> layers = overlayLayers(m.options);
            if (layers.empty()) return markDoubt(sd, "overlay without layers at", m.dir);
            for (const std::string &layer : layers) followPath(layer, depth + 1, sd);
            return;
        }
        if (!holdsNoDisk(m.type)) markDoubt(sd, "cannot tell the disk of", m.dir + " (" + m.type + ")");
    }

    // A volume's slaves; false when it has none.
    bool followSlaves(const std::string &base, int depth, SystemDisks &sd)
    {
        const std::string slavesDir = base + "/slaves";
        DIR *dir = VtrlHostOpendir(slavesDir.c_str());
        if (!dir) return false;
        std::vector<std::string> names;
        while (struct dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
        }
        closedir(dir);
        for (const std::string &name : names) {
            char slave[PATH_MAX];
            dev_t dev;
            const std::string link = slavesDir + "/" + name;
            if (!VtrlHostRealpath(link.c_str(), slave) || !readDevFile(slave, dev)) {
                markDoubt(sd, "unreadable slave", link);
                continue;
            }
            followDevice(dev, depth + 1, sd);
        }
        return !names.empty();
    }

    // The mount whose directory is the longest prefix of path; the later of equal ones, which
    // covers the earlier.
    const MountEntry *coveringMount(const std::string &path) const
    {
        const MountEntry *best = nullptr;
        for (const MountEntry &m : mounts_) {
            const bool covers = m.dir == "/" || path == m.dir || path.rfind(m.dir + "/", 0) == 0;
            if (covers && (!best || m.dir.size() >= best->dir.size())) best = &m;
        }
        return best;
    }

    // The directories an overlay is made of: its lower layers and its upper layer.
    static std::vector<std::string> overlayLayers(const std::string &options)
    {
        std::vector<std::string> layers;
        size_t start = 0;
        while (start <= options.size()) {
            size_t end = options.find(',', start);
            if (end == std::string::npos) end = options.size();
            const std::string option = options.substr(start, end - start);
            start = end + 1;
            const size_t eq = option.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = option.substr(0, eq);
            if (key != "lowerdir" && key != "lowerdir+" && key != "upperdir" && key != "datadir+") continue;
            std::string value = option.substr(eq + 1);
            size_t from = 0;
            while (from <= value.size()) {
                size_t colon = value.find(':', from);
                if (colon == std::string::npos) colon = value.size();
                if (colon > from) layers.push_back(value.substr(from, colon - from));
                from = colon + 1;
            }
        }
        return layers;
    }

    // File systems that live in memory, in the kernel or on another machine.
    static bool holdsNoDisk(const std::string &type)
    {
        static const char *const kTypes[] = {"tmpfs", "ramfs", "rootfs", "devtmpfs", "proc", "sysfs",
                                             "nfs", "nfs4", "cifs", "smb3", "9p", "virtiofs"};
        for (const char *t : kTypes) {
            if (type == t) return true;
        }
        return false;
    }

    const std::vector<MountEntry> &mounts_;
};

// A field of the kernel's mount table, its blanks and backslashes written as octal escapes.
std::string unescapeMountField(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            out += static_cast<char>((p[1] - '0') << 6 | (p[2] - '0') << 3 | (p[3] - '0'));
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

// One line of /proc/self/mountinfo: "ID PARENT MAJ:MIN ROOT DIR OPTIONS [TAGS...] - TYPE SOURCE SUPER".
bool parseMountInfoLine(char *line, MountEntry &entry)
{
    std::vector<const char *> fields;
    for (char *save = nullptr, *f = strtok_r(line, " \t\n", &save); f; f = strtok_r(nullptr, " \t\n", &save))
        fields.push_back(f);
    size_t dash = 6;
    while (dash < fields.size() && strcmp(fields[dash], "-") != 0) ++dash;
    if (fields.size() < 7 || dash + 2 >= fields.size()) return false;
    unsigned maj = 0, min = 0;
    char end = 0;
    if (sscanf(fields[2], "%u:%u%c", &maj, &min, &end) != 2) return false;
    entry.dev = makedev(maj, min);
    entry.dir = unescapeMountField(fields[4]);
    entry.type = unescapeMountField(fields[dash + 1]);
    entry.source = unescapeMountField(fields[dash + 2]);
    // The overlay's layers are among the file system's own options.
    entry.options = dash + 3 < fields.size() ? unescapeMountField(fields[dash + 3]) : "";
    return !entry.dir.empty();
}

bool readMtabFile(const char *path, std::vector<MountEntry> &mounts)
{
    FILE *table = VtrlHostFopen(path, "r");
    if (!table) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open the file :%s", path);
        return false;
    }
    struct mntent entry;
    char line[4096];
    while (mounts.size() < kMaxMounts && getmntent_r(table, &entry, line, sizeof line)) {
        mounts.push_back({entry.mnt_fsname, entry.mnt_dir, entry.mnt_type, entry.mnt_opts});
    }
    fclose(table);
    return true;
}

// The kernel's table: what is mounted now, whatever /etc/mtab says. Entries /etc/mtab already
// listed alike are not listed twice.
bool readMountInfo(std::vector<MountEntry> &mounts)
{
    FILE *table = VtrlHostFopen("/proc/self/mountinfo", "r");
    if (!table) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open the file :%s", "/proc/self/mountinfo");
        return false;
    }
    const size_t fromMtab = mounts.size();
    char line[4096];
    while (mounts.size() < kMaxMounts && fgets(line, sizeof line, table)) {
        if (!strchr(line, '\n') && !feof(table)) {
            // Longer than any sane line: skipped whole rather than read as two.
            int c;
            while ((c = fgetc(table)) != EOF && c != '\n') {
            }
            continue;
        }
        MountEntry entry;
        if (!parseMountInfoLine(line, entry)) continue;
        bool listed = false;
        for (size_t i = 0; i < fromMtab && !listed; ++i) {
            MountEntry &m = mounts[i];
            if (m.dir != entry.dir || m.source != entry.source) continue;
            if (m.dev == 0) m.dev = entry.dev;
            listed = true;
        }
        if (!listed) mounts.push_back(entry);
    }
    fclose(table);
    return true;
}

// /etc/mtab and the kernel's own table together: /etc/mtab may be a plain file written at boot
// (busybox images, older systems) that misses everything mounted since, and any mount either
// lists counts. /proc/self/mounts stands in for a kernel table without mountinfo.
bool readMountTable(std::vector<MountEntry> &mounts)
{
    const bool mtab = readMtabFile("/etc/mtab", mounts);
    bool kernel = readMountInfo(mounts);
    if (!kernel) {
        std::vector<MountEntry> own;
        kernel = readMtabFile("/proc/self/mounts", own);
        for (MountEntry &e : own) {
            bool listed = false;
            for (const MountEntry &m : mounts) listed = listed || (m.dir == e.dir && m.source == e.source);
            if (!listed && mounts.size() < kMaxMounts) mounts.push_back(std::move(e));
        }
    }
    return mtab || kernel;
}

bool isSystemMountPoint(const std::string &dir)
{
    return UtilsStrCompare(const_cast<char *>(dir.c_str()), const_cast<char *>("/")) == 0 || dir == "/boot" ||
           dir.rfind("/boot/", 0) == 0;
}

// The source up to its first digit (/dev/sda1 -> /dev/sda): how a disk was recognised by name.
std::string diskNameOfSource(const std::string &source)
{
    return source.substr(0, source.find_first_of("0123456789"));
}

// ---- what else uses a disk ----

void addUse(std::string &uses, const std::string &use)
{
    if (!uses.empty()) uses += ", ";
    uses += use;
}

// The entries of a sysfs directory, sorted; none when it cannot be read.
std::vector<std::string> sortedEntries(const std::string &dir)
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

// Volumes (dm, md) built directly on the disk or one of its partitions.
void holdersOf(const std::string &diskDir, const std::string &disk, std::string &uses)
{
    for (const std::string &holder : sortedEntries(diskDir + "/holders")) addUse(uses, disk + " held by " + holder);
    for (const std::string &entry : sortedEntries(diskDir)) {
        if (!exists(diskDir + "/" + entry + "/partition")) continue;
        for (const std::string &holder : sortedEntries(diskDir + "/" + entry + "/holders"))
            addUse(uses, entry + " held by " + holder);
    }
}

// /proc/swaps: a header line, then "FILENAME TYPE SIZE USED PRIORITY". No file: no swap.
std::vector<std::string> swapAreas()
{
    std::vector<std::string> areas;
    FILE *file = VtrlHostFopen("/proc/swaps", "r");
    if (!file) return areas;
    char line[4096];
    bool header = true;
    while (fgets(line, sizeof line, file) && areas.size() < kMaxMounts) {
        char name[1024];
        if (!header && sscanf(line, "%1023s", name) == 1) areas.push_back(name);
        header = false;
    }
    fclose(file);
    return areas;
}

}  // namespace

VTRL_STATUS VTRLIsBootDevice(char *pcDevName, unsigned char *bootable)
{
    TraceScope scope(__func__);
    if (!pcDevName || !bootable) return VTRL_STATUS_INVALID_PARAMETER;
    *bootable = 0;

    // Without a mount table the root and /boot are still found by stat(); only file systems on
    // anonymous devices then cannot be told apart, and they count as doubt below.
    std::vector<MountEntry> mounts;
    readMountTable(mounts);
    SystemDisks system;
    SystemDiskFinder finder(mounts);

    // The root and /boot as they are now, whatever the mount table says.
    finder.followPath("/", 0, system);
    if (exists("/boot")) finder.followPath("/boot", 0, system);
    bool nameMatches = false;
    for (const MountEntry &m : mounts) {
        if (!isSystemMountPoint(m.dir)) continue;
        struct statfs fs;
        if (VtrlHostStatfs(m.dir.c_str(), &fs) != 0) continue;  // listed, but not mounted now
        const std::string disk = diskNameOfSource(m.source);
        UtilsTraceFunction(LEVEL_DEBUG, "mnt_dir :%s -- fsname:%s", m.dir.c_str(), disk.c_str());
        if (disk == pcDevName) nameMatches = true;
        finder.followMount(m, 0, system);
    }

    SystemDisks drive;
    struct stat st;
    if (VtrlHostStat(pcDevName, &st) != 0 || !S_ISBLK(st.st_mode)) markDoubt(drive, "cannot stat", pcDevName);
    else finder.followDevice(st.st_rdev, 0, drive);

    bool shared = false;
    for (dev_t d : drive.disks) shared = shared || std::find(system.disks.begin(), system.disks.end(), d) != system.disks.end();
    if (nameMatches || shared || system.doubt || drive.doubt) *bootable = 1;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLGetDiskUsers(char *pcDevName, char *users, u32 usersSize)
{
    TraceScope scope(__func__);
    if (!pcDevName || !users || usersSize == 0) return VTRL_STATUS_INVALID_PARAMETER;
    users[0] = '\0';
    if (strncmp(pcDevName, "/dev/", 5) != 0) return VTRL_STATUS_INVALID_DEVICE;
    const std::string name = pcDevName + 5;
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return VTRL_STATUS_INVALID_DEVICE;
    const std::string diskDir = "/sys/block/" + name;
    dev_t disk;
    if (!readDevFile(diskDir, disk)) {
        UtilsTraceFunction(LEVEL_DEBUG, "No sysfs entry for %s", pcDevName);
        return VTRL_STATUS_INVALID_DEVICE;
    }
    std::vector<MountEntry> mounts;
    if (!readMountTable(mounts)) return VTRL_STATUS_FAILURE;

    std::string uses;
    holdersOf(diskDir, name, uses);
    // Every file system and swap area followed down to the whole disks under it (partitions,
    // volumes, loop files); one that cannot be followed is not counted against this disk.
    SystemDiskFinder finder(mounts);
    auto onThisDisk = [&](const SystemDisks &under) {
        return std::find(under.disks.begin(), under.disks.end(), disk) != under.disks.end();
    };
    for (const MountEntry &m : mounts) {
        SystemDisks under;
        finder.followMount(m, 0, under);
        if (onThisDisk(under)) addUse(uses, m.source + " mounted at " + m.dir);
    }
    for (const std::string &area : swapAreas()) {
        SystemDisks under;
        struct stat st;
        if (VtrlHostStat(area.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            finder.followDevice(st.st_rdev, 0, under);
        else
            finder.followPath(area, 0, under);
        if (onThisDisk(under)) addUse(uses, area + " in use as swap");
    }
    snprintf(users, usersSize, "%s", uses.c_str());
    return VTRL_STATUS_SUCCESS;
}
