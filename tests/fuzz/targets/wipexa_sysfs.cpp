// What wipexa reads from sysfs and the mount table, with the files' contents from the input:
// disk enumeration (names, removable), opening a disk (transfer limit, bus, vendor; IDENTIFY
// through a bridge answered from the input), its size and the boot-disk test.
// Input: a layout selector, the list capacity, the files' contents as 16-bit-length blocks
// (removable, size, max_hw_sectors_kb, vendor, /etc/mtab), a name for one more /sys/block
// entry, the node's minor number, then the drive's answers.
#include <unistd.h>

#include <cstring>
#include <string>

#include "vtrl_device.h"
#include "wipexa_harness.h"

namespace {

std::string gRoot;
const char *const kLayouts[] = {
    "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0",
    "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host2/target2:0:0/2:0:0:0",
    "devices/pci0000:00/0000:02:00.0/host4/target4:0:0/4:0:0:0",
};
std::string gExtraName;

void lunTree(const std::string &lun)
{
    std::string dir = gRoot + "/sys/" + lun;
    fuzz::makeDirs(dir + "/block/sda/queue");
    fuzz::makeDirs(gRoot + "/sys/bus/scsi");
    symlink((gRoot + "/sys/bus/scsi").c_str(), (dir + "/subsystem").c_str());
    symlink(dir.c_str(), (dir + "/block/sda/device").c_str());
}

std::string printableName(const std::string &raw)
{
    std::string name;
    for (char c : raw.substr(0, 12))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') name += c;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gRoot = fuzz::scratchDir("wipexa-sysfs");
    for (const char *l : kLayouts) lunTree(l);
    fuzz::makeDirs(gRoot + "/sys/block");
    fuzz::makeDirs(gRoot + "/dev");
    fuzz::makeDirs(gRoot + "/etc");
    fuzz::makeDirs(gRoot + "/sys/devices/virtual/block/loop0");
    symlink("../devices/virtual/block/loop0", (gRoot + "/sys/block/loop0").c_str());
    fuzz::writeFile(gRoot + "/dev/sda", "");
    fuzz::wipexa::setUp(gRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    const std::string lun = kLayouts[in.u8() % 3];
    u32 capacity = 1 + in.u8() % 32;
    std::string disk = gRoot + "/sys/" + lun + "/block/sda";
    fuzz::writeFile(disk + "/removable", in.block());
    fuzz::writeFile(disk + "/size", in.block());
    fuzz::writeFile(disk + "/queue/max_hw_sectors_kb", in.block());
    fuzz::writeFile(gRoot + "/sys/" + lun + "/vendor", in.block());
    fuzz::writeFile(gRoot + "/etc/mtab", in.block());
    std::string link = gRoot + "/sys/block/sda";
    unlink(link.c_str());
    symlink(("../" + lun + "/block/sda").c_str(), link.c_str());
    if (!gExtraName.empty()) unlink((gRoot + "/sys/block/" + gExtraName).c_str());
    gExtraName = printableName(in.block());
    if (!gExtraName.empty() && gExtraName != "sda" && gExtraName != "loop0" && gExtraName != "." && gExtraName != "..")
        symlink(("../" + lun + "/block/sda").c_str(), (gRoot + "/sys/block/" + gExtraName).c_str());
    else
        gExtraName.clear();
    fuzz::wipexa::setBlockNode("/dev/sda", 8, in.u8());

    fuzz::ScriptedDrive drive(in);
    fuzz::wipexa::answerWith(&drive);
    VTRL_DEVICE_NAME devices[32];
    memset(devices, 0, sizeof devices);
    VTRLUtilsEnumerateDevices(devices, &capacity);
    void *handle = nullptr;
    if (VTRLOpenDevice(const_cast<char *>("/dev/sda"), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle) == 0) {
        u64 bytes = 0;
        VTRLUtilsGetDeviceSize(handle, const_cast<char *>("/dev/sda"), &bytes);
        VTRLCloseDevice(handle);
    }
    unsigned char bootable = 0;
    VTRLIsBootDevice(const_cast<char *>("/dev/sda"), &bootable);
    fuzz::wipexa::answerWith(nullptr);
    return 0;
}
