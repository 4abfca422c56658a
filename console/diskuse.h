// What the running system uses a disk for: its root or /boot file system, another mounted file
// system, swap, or a device-mapper or software-RAID volume built on it, found by device number
// through the disk's partitions and the volumes and loop devices stacked on them. Read from the
// kernel's mount table (/proc/self/mountinfo, else /etc/mtab), /proc/swaps and sysfs, through
// the door, at the moment it is asked.
#pragma once

#include <string>
#include <vector>

#include "json.h"

enum class DiskUseKind { Root,
                         Boot,
                         Mounted,
                         Swap,
                         Holder };

struct DiskUse {
    DiskUseKind kind = DiskUseKind::Mounted;
    std::string device;  // the node used: "/dev/sda1", "/dev/dm-0"
    std::string chain;   // how it stands on the disk: "/dev/dm-0 (vg-root) on /dev/sda2"
    std::string where;   // mount point, swap file, or the volume built on the device
};

struct DiskUseReport {
    // False when the uses cannot be told: neither mount table could be read, or sysfs does not
    // know the disk. Nothing can then be ruled out.
    bool known = true;
    std::string unknownReason;
    std::vector<DiskUse> uses;

    // The disk holds the running system: its root or /boot.
    bool holdsSystem() const;
    // Anything at all uses it, or that cannot be ruled out.
    bool inUse() const { return !known || !uses.empty(); }
};

// The uses of the disk at the node ("/dev/sdb"); none for a node that is no disk sysfs knows.
DiskUseReport VtrlDiskUses(const char *devPath);

// The report as lines (without "!!" framing), in order: root, /boot, mounts, swap, volumes.
std::vector<std::string> VtrlDescribeDiskUses(const DiskUseReport &report);
// The kind as one word: "root", "boot", "mount", "swap", "volume".
const char *VtrlDiskUseKindName(DiskUseKind kind);

// For a report document: {"known": ..., "uses": [{"use", "device", "chain", "where"}]}.
JsonValue VtrlDiskUsesJson(const DiskUseReport &report);

// Undoes the octal escapes (\040 for a blank, \011, \012, \134) of the mount and swap tables.
std::string VtrlUnescapeMountField(const std::string &field);
