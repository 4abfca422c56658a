// What wipexa reads to tell whether a disk is in use: the mount table, /proc/swaps, the sysfs
// index by device numbers, "dev" files, partitions, volume slaves and holders, and a loop
// device's backing file, with the files' contents from the input; both the boot-disk test and
// the list of a disk's users, the latter into a buffer of any size.
// Input: the mount table, /proc/swaps, loop0's backing file, the "dev" files of sda, sda1 and
// dm-0, a holder's name (all 16-bit-length blocks), the size of the users' buffer, then the
// kernel's mount table (/proc/self/mountinfo, a block).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vtrl_device.h"
#include "vtrl_status.h"
#include "wipexa_harness.h"

namespace {

std::string gRoot;
std::string gHolder;

void makeLink(const std::string &target, const std::string &relPath) { symlink(target.c_str(), (gRoot + relPath).c_str()); }

// A sysfs block entry with its "dev" file, holders and its place in /sys/dev/block.
void entry(const std::string &rel, const std::string &devText, const std::string &fromDevBlock)
{
    fuzz::makeDirs(gRoot + rel + "/holders");
    fuzz::writeFile(gRoot + rel + "/dev", devText + "\n");
    makeLink(fromDevBlock, "/sys/dev/block/" + devText);
}

bool plainName(const std::string &name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gRoot = fuzz::scratchDir("wipexa-diskuse");
    for (const char *d : {"/etc", "/proc/self", "/dev/mapper", "/boot", "/mnt/data", "/sys/dev/block",
                          "/sys/devices/virtual/block/dm-0/slaves", "/sys/devices/virtual/block/loop0/loop"})
        fuzz::makeDirs(gRoot + d);
    entry("/sys/block/sda", "8:0", "../../block/sda");
    entry("/sys/block/sda/sda1", "8:1", "../../block/sda/sda1");
    entry("/sys/block/sda/sda2", "8:2", "../../block/sda/sda2");
    entry("/sys/block/sdb", "8:16", "../../block/sdb");
    entry("/sys/block/sdb/sdb1", "8:17", "../../block/sdb/sdb1");
    for (const char *p : {"/sys/block/sda/sda1", "/sys/block/sda/sda2", "/sys/block/sdb/sdb1"})
        fuzz::writeFile(gRoot + p + "/partition", "1\n");
    entry("/sys/devices/virtual/block/dm-0", "253:0", "../../devices/virtual/block/dm-0");
    makeLink("../../../../../block/sda/sda2", "/sys/devices/virtual/block/dm-0/slaves/sda2");
    fuzz::makeDirs(gRoot + "/sys/block/sda/sda2/holders/dm-0");
    makeLink("../devices/virtual/block/dm-0", "/sys/block/dm-0");
    entry("/sys/devices/virtual/block/loop0", "7:0", "../../devices/virtual/block/loop0");
    makeLink("../devices/virtual/block/loop0", "/sys/block/loop0");
    const struct {
        const char *node;
        unsigned major, minor;
    } nodes[] = {{"/dev/sda", 8, 0}, {"/dev/sda1", 8, 1}, {"/dev/sda2", 8, 2}, {"/dev/sdb", 8, 16}, {"/dev/sdb1", 8, 17}, {"/dev/dm-0", 253, 0}, {"/dev/mapper/vg-root", 253, 0}, {"/dev/loop0", 7, 0}};
    for (const auto &n : nodes) {
        fuzz::writeFile(gRoot + n.node, "");
        fuzz::wipexa::setBlockNode(n.node, n.major, n.minor);
    }
    fuzz::wipexa::setUp(gRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    fuzz::writeFile(gRoot + "/etc/mtab", in.block());
    fuzz::writeFile(gRoot + "/proc/swaps", in.block());
    fuzz::writeFile(gRoot + "/sys/devices/virtual/block/loop0/loop/backing_file", in.block());
    fuzz::writeFile(gRoot + "/sys/block/sda/dev", in.block());
    fuzz::writeFile(gRoot + "/sys/block/sda/sda1/dev", in.block());
    fuzz::writeFile(gRoot + "/sys/devices/virtual/block/dm-0/dev", in.block());
    if (!gHolder.empty()) rmdir((gRoot + "/sys/block/sdb/holders/" + gHolder).c_str());
    gHolder = in.block().substr(0, 64);
    if (plainName(gHolder))
        fuzz::makeDirs(gRoot + "/sys/block/sdb/holders/" + gHolder);
    else
        gHolder.clear();
    std::vector<char> users(in.u16() % 600);
    fuzz::writeFile(gRoot + "/proc/self/mountinfo", in.block());

    for (const char *name : {"/dev/sda", "/dev/sdb"}) {
        std::string node = name;
        const VTRL_STATUS status = VTRLGetDiskUsers(node.data(), users.data(), static_cast<u32>(users.size()));
        unsigned char bootable = 0;
        VTRLIsBootDevice(node.data(), &bootable);
        // The target prints nothing of its own; this shows what an input made of the disk.
        if (getenv("FUZZ_SHOW_OUTPUT"))
            fprintf(stderr, "%s: users %d [%s], boot disk %u\n", name, status,
                    status == VTRL_STATUS_SUCCESS ? users.data() : "", bootable);
    }
    return 0;
}
