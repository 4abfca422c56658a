// The bench file: controllers, drives, faults and bench-wide settings (see README.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../drive/drive_factory.h"

namespace drivesim {

enum class ControllerClass { Ahci,
                             Ide,
                             Raid,
                             Usb,
                             Other };

struct ControllerSpec {
    std::string id;  // section name
    ControllerClass cls = ControllerClass::Ahci;
    std::string pci = "0000:00:1f.2";
    uint32_t classCode = 0;  // 0: the class's usual code
    uint16_t vendor = 0x8086;
    uint16_t device = 0xa102;
    uint8_t revision = 0x31;
    uint16_t subsystemVendor = 0x1028;
    uint16_t subsystem = 0x07a1;
    int ports = 0;      // AHCI/IDE ports; 0: enough for the drives
    int usbBus = 0;     // USB bus number; 0: automatic
    uint32_t abar = 0;  // AHCI BAR 5; 0: automatic
    // AHCI generic host control registers, as the controller presents them.
    uint32_t cap = 0xC734FF05, ghc = 0x80000002, is = 0, pi = 0, vs = 0x10301;
    uint32_t cccCtl = 0, cccPorts = 0, emLoc = 0, emCtl = 0, cap2 = 0x4, bohc = 0;
    bool piSet = false, capSet = false;
    bool libata = false;  // a RAID/other class controller driven by libata (ataN/hostM ports)
};

struct DriveSpec {
    std::string id;  // section name: the first node name and the key of its state
    std::string controller;
    int port = -1;  // -1: the next free one
    bool removable = false;
    int partitions = 1;
    unsigned maxHwSectorsKb = 0;  // 0: the controller's usual limit
    bool plugged = true;          // false: absent until a plug fault brings it in
    // How the platform layer is told the disk is attached: empty for the sysfs classification
    // Linux allows, "raid" for a host RAID volume (which Linux itself never reports).
    std::string platformInterface;
    DriveProfile profile;
};

// A device-mapper (dm-N) or software RAID (mdN) volume over drives' partitions or whole disks.
struct VolumeSpec {
    std::string id;               // section name: dm-N or mdN, the node name
    std::string mapperName;       // dm: /dev/mapper/<name> and dm/name
    std::string level = "raid1";  // md: md/level
    // Drive ids with an optional partition number ("sda2", "sdb"), or other volumes ("dm-0").
    std::vector<std::string> slaves;
};

enum class FaultEffect {
    Errno,         // the ioctl fails with an errno; the drive sees nothing
    HostStatus,    // the command does not reach the drive; host byte set
    DriverStatus,  // the drive runs it; driver byte forced
    AtaError,      // the drive fails it with ERROR/STATUS
    Timeout,       // the command outlives its time-out
    NoSense,       // the drive runs it; no sense is copied back
    Garbage,       // the drive returns garbage data
    Delay,         // the command takes extra time
    Lost,          // the drive runs it; its answer is lost, the host times the command out
    Repeat,        // the drive runs it twice, as a host retrying it; the second answer returns
    Vanish,        // the drive is unplugged
    Replug,        // unplugged and plugged again, maybe under another name
    Hotplug,       // the drive runs it; then unplugged and plugged again, maybe under another name
    Plug,          // the drive runs it; then another drive, unplugged so far, is plugged in
    Swap,          // the drive runs it; then it is unplugged and another drive takes its node name
    Random,        // the drive answers garbage, well formed at the transport level (random_answer.h)
    Deferred,      // the drive does not run it; CHECK CONDITION with deferred sense (an earlier command's error)
    Ignored,       // the drive does not run it, yet answers GOOD (a drive that lies)
};

struct FaultRule {
    std::string text;   // the rule as written: identifies its counters
    std::string drive;  // empty: any drive
    int opcode = -1;    // ATA command of a pass-through, else the SCSI opcode
    int feature = -1;
    unsigned skip = 0;
    unsigned times = 1;  // 0: every time
    FaultEffect effect = FaultEffect::Errno;
    int value = 0;  // errno, host or driver status, delay ms
    uint8_t ataError = 0x04, ataStatus = 0x51;
    std::string newName;  // Replug, Hotplug, Plug: the node name to take
    std::string plugged;  // Plug, Swap: the drive that is plugged in
    uint64_t seed = 0;    // Random: the answers' seed
    // Deferred: the sense key, ASC and ASCQ reported (default MEDIUM ERROR, WRITE ERROR).
    uint8_t senseKey = 0x03, asc = 0x0C, ascq = 0x00;
};

struct BenchConfig {
    bool virtualClock = true;
    int64_t realtimeBase = 1767225600;  // 2026-01-01 00:00:00 UTC
    std::string boot;                   // node of the root file system; empty: first drive's partition
    std::string rootSource;             // the root's source in the mount table; empty: /dev/<boot>
    std::string mountBoot;              // node mounted at /boot; empty: /boot is no mount of its own
    // Further file systems the machine has mounted (a data disk), node and mount point, and the
    // nodes in use as swap.
    std::vector<std::pair<std::string, std::string>> dataMounts;
    std::vector<std::string> swaps;
    // /etc/mtab: "current" (every mount), "stale" (a plain file written at boot: the further
    // mounts are missing from it) or "none". /proc/self/mountinfo always lists every mount.
    std::string mtab = "current";
    uint64_t memKb = 16318480;
    std::string systemManufacturer = "Bench Systems Inc.";
    std::string systemProduct = "Bench Workstation 7";
    std::string systemSerial = "BENCH0001";
    std::string processor = "Bench(R) Core(TM) i7-8700 CPU @ 3.20GHz";
    std::string osId = "Debian", osRelease = "12";
    // Release files laid out from osId/osRelease: any of lsb, suse, redhat, os-release.
    std::string releaseFiles = "lsb";
    unsigned osPatchlevel = 0;  // PATCHLEVEL of the SuSE release file
    // SMBIOS entry points in /dev/mem: 2 (32-bit, BIOS area), 3 (64-bit, BIOS area), 2+3, efi3
    // (64-bit, outside the BIOS area, named by /sys/firmware/efi/systab) or none; dmiSysfs
    // also publishes entry point and table in /sys/firmware/dmi/tables, as kernels since 4.2 do.
    std::string smbios = "2";
    bool dmiSysfs = true;
    // What uname and sysconf answer.
    std::string hostname = "bench", domainname = "(none)", machine = "x86_64", kernelRelease = "6.1.0-bench-amd64";
    unsigned cpus = 8;
    std::string sdModVersion;  // the disk driver module's version file; none when empty
    // libata.allow_tpm as the kernel was booted: in /sys/module/libata/parameters, and the
    // default of every drive's allow_tpm key (which must follow this key to override it).
    bool allowTpm = true;
    // Whether wipexa is told its standard output is a terminal (the terminal form of its progress).
    bool terminal = false;
    std::vector<ControllerSpec> controllers;
    std::vector<DriveSpec> drives;
    std::vector<FaultRule> faults;
    std::vector<VolumeSpec> volumes;

    const ControllerSpec *findController(const std::string &id) const;
    const DriveSpec *findDrive(const std::string &id) const;
    const VolumeSpec *findVolume(const std::string &id) const;
};

// Parses a bench file's text. false with "line N: message" on the first error.
bool parseBenchConfig(const std::string &text, BenchConfig &out, std::string &error);

uint32_t defaultClassCode(ControllerClass cls);
bool isSataHost(const ControllerSpec &c);  // libata ports: AHCI, IDE, or a controller marked libata

}  // namespace drivesim
