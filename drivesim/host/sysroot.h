// Lays out a bench's system root as the kernel would: sysfs (PCI controllers, SCSI hosts,
// block devices), device nodes (regular files the bench reports as block devices), the mount
// table, /proc/meminfo, release files and a sparse /dev/mem image.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "bench_config.h"

namespace drivesim {

// Where each drive sits in sysfs; fixed by the bench file, independent of its node name.
struct DriveLayout {
    std::string id;
    std::string lunDir;     // relative to sys/devices, e.g. pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0
    std::string targetDir;  // the targetH:C:T directory that holds lunDir (removed when the drive vanishes)
    bool usb = false;
    unsigned maxHwSectorsKb = 0;
};

std::vector<DriveLayout> computeLayout(const BenchConfig &config);

// Current node name per drive id; a missing or empty name means the drive is unplugged.
using NodeNames = std::map<std::string, std::string>;

// Replaces <root> with a fresh tree. false with a message on failure.
bool generateRoot(const std::string &root, const BenchConfig &config, const NodeNames &names, std::string &error);
// Hot-plug of one drive inside an existing tree.
bool plugDrive(const std::string &root, const BenchConfig &config, const std::string &id, const std::string &name,
               std::string &error);
void unplugDrive(const std::string &root, const BenchConfig &config, const std::string &id, const std::string &name);

// Block device numbers of an sd node name ("sdb" -> 8:16, "sdb2" -> 8:18), of a volume (dm-N
// 253:N, mdN 9:N), of sr0 and loop0.
bool nodeDevNumbers(const std::string &nodeName, dev_t &rdev);

// One line of the mount table, with the device number stat() reports for files below it.
struct BenchMount {
    std::string source, dir, type, options;
    dev_t dev = 0;
};
// The bench machine's mounts, in mount-table order: the root file system (on the boot node,
// or, with boot = none, a live image's overlay over a squashfs on loop0 from the medium in
// sr0), /boot when it is a mount of its own, and the virtual file systems.
std::vector<BenchMount> benchMounts(const BenchConfig &config, const NodeNames &names);
// "sdb2" -> "sdb"; empty when it is no sd name.
std::string diskOfNode(const std::string &nodeName);

}  // namespace drivesim
