/*
 * Finds what the running system uses a disk for, by device number. collectMembers gathers the
 * disk, its partitions, and the dm/md volumes and loop devices stacked on them into a Members
 * list, each with a chain text showing how it stands on the disk. VtrlDiskUses then matches that
 * list against the mount table (/proc/self/mountinfo, else /etc/mtab), a stat of / and /boot,
 * /proc/swaps and the volumes themselves. It sorts the uses by kind. The report is turned into
 * operator lines or a JSON object afterwards.
 */
#include "diskuse.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hostio.h"

namespace {

// A kernel table larger than this is not one a machine has; what lies beyond is not read.
constexpr size_t kMaxTableBytes = 16u << 20;
// Volumes stacked on volumes: no real machine goes this deep, and a loop in sysfs must end.
constexpr unsigned kMaxRounds = 16;
// Members::add refuses entries past this count, so a very wide stack cannot grow the list without
// bound.
constexpr size_t kMaxMembers = 4096;

// Reads in 4 KiB chunks until end of file or until the text reaches kMaxTableBytes, so it may hold
// up to 4095 bytes past the limit. It returns false only when the open fails; an empty or
// unreadable file gives true with empty text.
bool readSysFile(const std::string &path, std::string &out)
{
    out.clear();
    FILE *f = hostSysFopen(path.c_str(), "r");
    if (!f) return false;
    char chunk[4096];
    size_t n;
    while (out.size() < kMaxTableBytes && (n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    fclose(f);
    return true;
}

std::string firstLine(const std::string &text)
{
    size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Takes a sysfs "dev" or mountinfo text such as "8:16\n" to makedev(8, 16). A missing second
// number, or a character other than a newline or blank right after it (as in "8:16x"), rejects the
// text.
bool parseDevNumbers(const std::string &text, dev_t &dev)
{
    unsigned maj = 0, min = 0;
    char extra = 0;
    if (sscanf(text.c_str(), "%u:%u%c", &maj, &min, &extra) < 2) return false;
    if (extra != 0 && extra != '\n' && extra != ' ') return false;
    dev = makedev(maj, min);
    return true;
}

bool readDevFile(const std::string &sysDir, dev_t &dev)
{
    std::string text;
    return readSysFile(sysDir + "/dev", text) && parseDevNumbers(text, dev);
}

// Hidden entries are skipped, and the names are sorted so the walk does not depend on readdir
// order. A directory that cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = hostSysOpendir(path.c_str());
    if (!d) return names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string &path)
{
    struct stat st;
    return hostSysStat(path.c_str(), &st) == 0;
}

// A block device's own number for a node, or the number of the file system that holds a file.
bool deviceOfPath(const std::string &path, dev_t &dev, bool *isBlock = nullptr)
{
    struct stat st;
    // Only absolute paths are looked up, so mount sources such as "tmpfs" or "none" are never
    // resolved against the working directory.
    if (path.empty() || path[0] != '/' || hostSysStat(path.c_str(), &st) != 0) return false;
    const bool block = S_ISBLK(st.st_mode);
    if (isBlock) *isBlock = block;
    // A node gives the device it names (/dev/sda1 gives 8:1). A regular file or directory gives
    // the device of the file system it lies on.
    dev = block ? st.st_rdev : st.st_dev;
    return true;
}

// What the operator sees of a name from a table: no control bytes reach the terminal.
std::string printable(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Runs of blanks or tabs separate fields, and no empty field is produced.
std::vector<std::string> splitBlanks(const std::string &line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// A final newline adds no empty line, but empty lines between others are kept as empty strings.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A block device whose data lies on the disk: the disk, a partition, or a volume or loop device
// stacked on one of them.
struct Member {
    dev_t dev;
    std::string name;    // kernel name: "sda1", "dm-0"
    std::string chain;   // "/dev/dm-0 (vg-root) on /dev/sda2"
    std::string sysDir;  // its sysfs directory
    // For a dm or md volume built on a member: "/dev/dm-0 (vg-root)", and that member's chain.
    std::string volumeLabel, builtOn;
};

// Keeps one entry per device number; find is a linear scan. Because add refuses a number already
// present, a holder or loop reached twice, or a cycle in sysfs, adds nothing and cannot make the
// walk grow.
class Members {
public:
    const Member *find(dev_t dev) const
    {
        for (const Member &m : list_)
            if (m.dev == dev) return &m;
        return nullptr;
    }
    bool add(Member m)
    {
        if (find(m.dev) || list_.size() >= kMaxMembers) return false;
        list_.push_back(std::move(m));
        return true;
    }
    size_t size() const { return list_.size(); }
    const Member &operator[](size_t i) const { return list_[i]; }

private:
    std::vector<Member> list_;
};

// "dm-0 (vg-root)", "md0 (raid1)": a volume named as the operator knows it.
std::string labelOfVolume(const std::string &name, const std::string &sysDir)
{
    std::string text;
    // The dm name is tried first, then the md level; "dm-0" with name "vg-root" gives "dm-0
    // (vg-root)".
    if (readSysFile(sysDir + "/dm/name", text) && !firstLine(text).empty()) return name + " (" + firstLine(text) + ")";
    if (readSysFile(sysDir + "/md/level", text) && !firstLine(text).empty()) return name + " (" + firstLine(text) + ")";
    return name;
}

// The volumes built on members from `from` on (sysfs "holders"), added until none is new.
void addHolders(Members &members, size_t from)
{
    // The bound is re-read each pass, so holders added during this call are visited too, and a
    // volume built on a volume is found in the same call.
    for (size_t i = from; i < members.size(); ++i) {
        // Copied, not referenced: the add below may reallocate the list and leave a reference
        // dangling.
        const Member m = members[i];
        for (const std::string &h : listDir(m.sysDir + "/holders")) {
            const std::string dir = "/sys/block/" + h;
            dev_t dev;
            if (!readDevFile(dir, dev)) continue;
            const std::string label = "/dev/" + printable(labelOfVolume(h, dir));
            members.add({dev, h, label + " on " + m.chain, dir, label, m.chain});
        }
    }
}

// Loop devices whose backing file lies on a member's file system.
bool addLoops(Members &members)
{
    bool added = false;
    for (const std::string &name : listDir("/sys/block")) {
        if (name.rfind("loop", 0) != 0) continue;
        const std::string dir = "/sys/block/" + name;
        std::string file;
        if (!readSysFile(dir + "/loop/backing_file", file)) continue;
        file = firstLine(file);
        const std::string deleted = " (deleted)";
        // A backing file shown as "/img/a.raw (deleted)" is looked up as "/img/a.raw".
        if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
            file.resize(file.size() - deleted.size());
        dev_t fileDev, loopDev;
        // The loop counts only when the file system holding its backing file is already a member,
        // for example a partition of the disk.
        if (!deviceOfPath(file, fileDev) || !readDevFile(dir, loopDev)) continue;
        const Member *holder = members.find(fileDev);
        if (!holder) continue;
        const std::string chain = "/dev/" + name + " (file " + printable(file) + ") on " + holder->chain;
        // True only when a loop device not yet in the list was added.
        added |= members.add({loopDev, name, chain, dir, "", ""});
    }
    return added;
}

// The disk and every block device stacked on it; false when sysfs does not know the disk.
bool collectMembers(const char *devPath, Members &members)
{
    // "/dev/sdb" gives "sdb". The "." and ".." names are refused so the path built below stays
    // inside /sys/block.
    const char *slash = strrchr(devPath, '/');
    const std::string name = slash ? slash + 1 : devPath;
    if (name.empty() || name == "." || name == "..") return false;
    std::string sysDir = "/sys/block/" + name;
    dev_t dev;
    // A node whose name is not under /sys/block, such as a symlink elsewhere, is found through its
    // own major:minor in /sys/dev/block instead. It must be a block device.
    if (!readDevFile(sysDir, dev)) {
        bool block = false;
        if (!deviceOfPath(devPath, dev, &block) || !block) return false;
        sysDir = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
        if (!exists(sysDir)) return false;
    }
    members.add({dev, name, "/dev/" + printable(name), sysDir, "", ""});
    // Partitions are the subdirectories holding a "partition" file.
    for (const std::string &entry : listDir(sysDir)) {
        const std::string dir = sysDir + "/" + entry;
        dev_t partDev;
        if (!exists(dir + "/partition") || !readDevFile(dir, partDev)) continue;
        members.add({partDev, entry, "/dev/" + printable(entry), dir, "", ""});
    }
    // Each round finds the holders of members from `from` on, then any new loops. The next round's
    // holders start where the last ones ended, so they cover the loops just added. The rounds stop
    // when no loop is new, or after kMaxRounds.
    size_t from = 0;
    for (unsigned round = 0; round < kMaxRounds; ++round) {
        addHolders(members, from);
        from = members.size();
        if (!addLoops(members)) break;
    }
    return true;
}

struct Mount {
    dev_t dev = 0;
    bool devKnown = false;
    std::string dir, type, source, superOptions;
};

// Mountinfo fields: [2] is major:minor and [4] the mount point. After the "-" separator come the
// type, the source and the super options. Optional fields lie between, so the dash must be at
// index 6 or later.
std::vector<Mount> parseMountinfo(const std::string &text)
{
    std::vector<Mount> mounts;
    for (const std::string &line : lines(text)) {
        std::vector<std::string> f = splitBlanks(line);
        auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || dash == f.end() || dash - f.begin() < 6) continue;
        Mount m;
        m.devKnown = parseDevNumbers(f[2], m.dev);
        m.dir = VtrlUnescapeMountField(f[4]);
        if (dash + 1 != f.end()) m.type = *(dash + 1);
        if (dash + 1 != f.end() && dash + 2 != f.end()) m.source = VtrlUnescapeMountField(*(dash + 2));
        if (dash + 1 != f.end() && dash + 2 != f.end() && dash + 3 != f.end()) m.superOptions = *(dash + 3);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// Mtab gives no device numbers, so devKnown stays false and mountMember falls back to stat.
std::vector<Mount> parseMtab(const std::string &text)
{
    std::vector<Mount> mounts;
    for (const std::string &line : lines(text)) {
        std::vector<std::string> f = splitBlanks(line);
        if (f.size() < 3 || f[0][0] == '#') continue;
        Mount m;
        m.source = VtrlUnescapeMountField(f[0]);
        m.dir = VtrlUnescapeMountField(f[1]);
        m.type = f[2];
        if (f.size() > 3) m.superOptions = f[3];
        mounts.push_back(std::move(m));
    }
    return mounts;
}

// The paths an overlay is made of (lowerdir, upperdir): a root overlay stands on their disks.
std::vector<std::string> overlayLayers(const std::string &options)
{
    // "rw,lowerdir=/a:/b,upperdir=/c,workdir=/w" gives /a, /b and /c, skipping empty segments. The
    // loop runs while start equals the size so the last option is read.
    std::vector<std::string> paths;
    size_t start = 0;
    while (start <= options.size()) {
        size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        const std::string opt = options.substr(start, end - start);
        for (const char *key : {"lowerdir=", "upperdir="}) {
            if (opt.rfind(key, 0) != 0) continue;
            std::string list = opt.substr(strlen(key));
            size_t s = 0;
            while (s <= list.size()) {
                size_t e = list.find(':', s);
                if (e == std::string::npos) e = list.size();
                if (e > s) paths.push_back(list.substr(s, e - s));
                s = e + 1;
            }
        }
        start = end + 1;
    }
    return paths;
}

// The member a mount stands on, or null.
const Member *mountMember(const Members &members, const Mount &m)
{
    // The tries, in order: the device number from mountinfo, the source node when it is a block
    // device, the mount point's file system (only when no number was given), then each overlay
    // layer's file system.
    if (m.devKnown)
        if (const Member *found = members.find(m.dev)) return found;
    dev_t dev;
    bool block = false;
    // The kernel names the root "/dev/root" whatever it is: the mount point's device tells.
    if (m.source != "/dev/root" && deviceOfPath(m.source, dev, &block) && block)
        if (const Member *found = members.find(dev)) return found;
    if (!m.devKnown && deviceOfPath(m.dir, dev))
        if (const Member *found = members.find(dev)) return found;
    if (m.type == "overlay")
        for (const std::string &layer : overlayLayers(m.superOptions))
            if (deviceOfPath(VtrlUnescapeMountField(layer), dev))
                if (const Member *found = members.find(dev)) return found;
    return nullptr;
}

// Matches "/boot" and paths below it, but not "/bootx".
bool isBootDir(const std::string &dir) { return dir == "/boot" || dir.rfind("/boot/", 0) == 0; }

void addMountUses(const Members &members, const std::vector<Mount> &mounts, DiskUseReport &report)
{
    for (const Mount &m : mounts) {
        const Member *on = mountMember(members, m);
        if (!on) continue;
        DiskUseKind kind = m.dir == "/" ? DiskUseKind::Root : isBootDir(m.dir) ? DiskUseKind::Boot
                                                                               : DiskUseKind::Mounted;
        // One use for each mount row found on a member; the device is the member's node, not the
        // mount source as written.
        report.uses.push_back({kind, "/dev/" + printable(on->name), on->chain, printable(m.dir)});
    }
}

bool hasKind(const DiskUseReport &r, DiskUseKind kind)
{
    return std::any_of(r.uses.begin(), r.uses.end(), [&](const DiskUse &u) { return u.kind == kind; });
}

// The root and /boot by the devices that hold them, whatever the tables say (a stale /etc/mtab,
// a root shown as /dev/root).
void addSystemByStat(const Members &members, DiskUseReport &report)
{
    // This fills in only a kind the tables did not already give. /boot is skipped when it lies on
    // the same device as /, since it is then part of the root file system.
    dev_t root = 0, boot = 0;
    const bool haveRoot = deviceOfPath("/", root);
    if (haveRoot && !hasKind(report, DiskUseKind::Root))
        if (const Member *on = members.find(root))
            report.uses.push_back({DiskUseKind::Root, "/dev/" + printable(on->name), on->chain, "/"});
    if (deviceOfPath("/boot", boot) && (!haveRoot || boot != root) && !hasKind(report, DiskUseKind::Boot))
        if (const Member *on = members.find(boot))
            report.uses.push_back({DiskUseKind::Boot, "/dev/" + printable(on->name), on->chain, "/boot"});
}

void addSwapUses(const Members &members, DiskUseReport &report)
{
    std::string text;
    if (!readSysFile("/proc/swaps", text)) return;
    std::vector<std::string> rows = lines(text);
    // Row 0 of /proc/swaps is its header.
    for (size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string> f = splitBlanks(rows[i]);
        if (f.empty()) continue;
        const std::string path = VtrlUnescapeMountField(f[0]);
        dev_t dev;
        bool block = false;
        if (!deviceOfPath(path, dev, &block)) continue;
        const Member *on = members.find(dev);
        if (!on) continue;
        // A swap partition or volume leaves `where` empty; a swap file records its path, which
        // VtrlDescribeDiskUses uses to choose the wording.
        report.uses.push_back({DiskUseKind::Swap, "/dev/" + printable(on->name), on->chain, block ? "" : printable(path)});
    }
}

// Only dm and md holders carry a volumeLabel, so loop devices give no Holder use here. Each Holder
// use names the volume as `where` and what it is built on as the chain.
void addVolumeUses(const Members &members, DiskUseReport &report)
{
    for (size_t i = 0; i < members.size(); ++i) {
        const Member &m = members[i];
        if (m.volumeLabel.empty()) continue;
        report.uses.push_back({DiskUseKind::Holder, "/dev/" + printable(m.name), m.builtOn, m.volumeLabel});
    }
}

// The enum's declared order (Root, Boot, Mounted, Swap, Holder) is the order of the report.
int kindOrder(DiskUseKind k) { return static_cast<int>(k); }

}  // namespace

bool DiskUseReport::holdsSystem() const
{
    return std::any_of(uses.begin(), uses.end(),
                       [](const DiskUse &u) { return u.kind == DiskUseKind::Root || u.kind == DiskUseKind::Boot; });
}

// A backslash followed by three octal digits, the first 0-3, becomes one byte: "\040" gives (0<<6
// | 4<<3 | 0) = 32, a blank. A backslash not followed by such digits, including one too near the
// end, is copied as it is.
std::string VtrlUnescapeMountField(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') << 6 | (field[i + 2] - '0') << 3 | (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// An unknown disk returns at once with known false and no uses. An unreadable mount table also
// sets known false but still runs the stat, swap and volume checks. The stable sort keeps table
// order within each kind.
DiskUseReport VtrlDiskUses(const char *devPath)
{
    DiskUseReport report;
    Members members;
    if (!devPath || !collectMembers(devPath, members)) {
        report.known = false;
        report.unknownReason = "The System Does Not Know This Drive's Device Numbers";
        return report;
    }
    std::string text;
    if (readSysFile("/proc/self/mountinfo", text)) {
        addMountUses(members, parseMountinfo(text), report);
    } else if (readSysFile("/etc/mtab", text)) {
        addMountUses(members, parseMtab(text), report);
    } else {
        report.known = false;
        report.unknownReason = "The System's Mount Table Cannot Be Read";
    }
    addSystemByStat(members, report);
    addSwapUses(members, report);
    addVolumeUses(members, report);
    std::stable_sort(report.uses.begin(), report.uses.end(),
                     [](const DiskUse &a, const DiskUse &b) { return kindOrder(a.kind) < kindOrder(b.kind); });
    return report;
}

const char *VtrlDiskUseKindName(DiskUseKind kind)
{
    switch (kind) {
    case DiskUseKind::Root: return "root";
    case DiskUseKind::Boot: return "boot";
    case DiskUseKind::Mounted: return "mount";
    case DiskUseKind::Swap: return "swap";
    case DiskUseKind::Holder: return "volume";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::vector<std::string> VtrlDescribeDiskUses(const DiskUseReport &report)
{
    std::vector<std::string> out;
    for (const DiskUse &u : report.uses) {
        switch (u.kind) {
        case DiskUseKind::Root: out.push_back("The Root File System (/) Is On " + u.chain); break;
        case DiskUseKind::Boot: out.push_back(u.where + " Is On " + u.chain); break;
        case DiskUseKind::Mounted: out.push_back(u.chain + " Is Mounted At " + u.where); break;
        case DiskUseKind::Swap:
            out.push_back(u.where.empty() ? u.chain + " Is In Use As Swap" : "Swap File " + u.where + " Is On " + u.chain);
            break;
        case DiskUseKind::Holder: out.push_back(u.where + " Is Built On " + u.chain); break;
        }
    }
    // The unknown line comes last, after any uses that were found.
    if (!report.known) out.push_back(report.unknownReason + ": Whether The System Uses It Is Not Known");
    return out;
}

JsonValue VtrlDiskUsesJson(const DiskUseReport &report)
{
    JsonValue uses = JsonValue::array();
    for (const DiskUse &u : report.uses) {
        JsonValue use = JsonValue::object();
        use.set("use", JsonValue::string(VtrlDiskUseKindName(u.kind)));
        use.set("device", JsonValue::string(u.device));
        use.set("chain", JsonValue::string(u.chain));
        use.set("where", JsonValue::string(u.where));
        uses.push(std::move(use));
    }
    JsonValue out = JsonValue::object();
    out.set("known", JsonValue::boolean(report.known));
    // "system" is true when any use is Root or Boot, as holdsSystem tells.
    out.set("system", JsonValue::boolean(report.holdsSystem()));
    out.set("uses", std::move(uses));
    return out;
}
