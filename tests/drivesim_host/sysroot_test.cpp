// The generated system root: what the programs' discovery walks read.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host_test_support.h"
#include "sysroot.h"

namespace fs = std::filesystem;
using namespace drivesim;
using namespace drivesim::hosttest;

namespace {

// Resolves the path with realpath and returns it relative to root, keeping the leading slash, so
// that the test compares paths inside the root. It returns "" when resolution fails, and an
// "OUTSIDE:"-prefixed absolute path when the target leaves root.
std::string realUnder(const std::string &root, const std::string &rel)
{
    char buf[PATH_MAX];
    if (!realpath((root + "/" + rel).c_str(), buf)) return "";
    std::string p = buf;
    return p.rfind(root, 0) == 0 ? p.substr(root.size()) : "OUTSIDE:" + p;
}

// The expected paths show the numbering. An AHCI port p gives ata(p+1)/host(p), so sdb on port 2
// is ata3/host2. The USB drive then gets host4, after the four AHCI hosts. The HBA disk gets
// host5, under the bridge 0000:00:1c.0.
TEST(SysRoot, BlockLinksResolveInsideTheRootToTheControllersTree)
{
    OpenBench b;
    std::string root = b.tb.root();
    struct Case {
        const char *disk, *path;
    } cases[] = {
        {"sda", "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda"},
        {"sdb", "/sys/devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0/block/sdb"},
        {"sdc", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host4/target4:0:0/4:0:0:0/block/sdc"},
        {"sdd", "/sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0/host5/target5:0:0/5:0:0:0/block/sdd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disk);
        std::string link = fs::read_symlink(root + "/sys/block/" + c.disk).string();
        // rfind with position 0 is a prefix test.
        EXPECT_EQ(link.rfind("../", 0), 0u) << "links are relative: " << link;
        EXPECT_EQ(realUnder(root, std::string("sys/block/") + c.disk), c.path);
        // The link target is checked only by its last component, "scsi".
        std::string sub = realUnder(root, std::string("sys/block/") + c.disk + "/device/subsystem");
        EXPECT_EQ(fs::path(sub).filename(), "scsi");
        EXPECT_TRUE(fs::is_directory(root + "/sys/block/" + c.disk + "/device/block"));
        EXPECT_EQ(realUnder(root, std::string("sys/block/") + c.disk + "/device/driver/module"), "/sys/module/sd_mod");
    }
    // Ports without a drive still have their host; the PCI link leads to the controller.
    EXPECT_TRUE(fs::is_directory(root + "/sys/bus/pci/devices/0000:00:1f.2/ata2/host1"));
    EXPECT_FALSE(fs::exists(root + "/sys/bus/pci/devices/0000:00:1f.2/ata2/host1/target1:0:0"));
    EXPECT_EQ(realUnder(root, "sys/bus/pci/devices/0000:03:00.0"), "/sys/devices/pci0000:00/0000:00:1c.0/0000:03:00.0");
}

// These values come from the bench text plus fixed content the bench text never mentions, such as
// loop0, sr0, meminfo and the PCI vendor.
TEST(SysRoot, AttributesCarryClassSizesAndInquiryTexts)
{
    OpenBench b;
    const auto &t = b.tb;
    // Class codes differ by controller: AHCI 0x010601, USB 0x0c0330, and the RAID class gives
    // 0x010400.
    EXPECT_EQ(t.readFile("root/sys/bus/pci/devices/0000:00:1f.2/class"), "0x010601\n");
    EXPECT_EQ(t.readFile("root/sys/bus/pci/devices/0000:00:14.0/class"), "0x0c0330\n");
    EXPECT_EQ(t.readFile("root/sys/bus/pci/devices/0000:03:00.0/class"), "0x010400\n");
    EXPECT_EQ(t.readFile("root/sys/bus/pci/devices/0000:00:1f.2/vendor"), "0x8086\n");
    EXPECT_EQ(t.readFile("root/sys/block/sda/size"), "1000000\n");
    EXPECT_EQ(t.readFile("root/sys/block/sda/removable"), "0\n");
    // The AHCI drive reports 32767 KiB and the USB drive 120 KiB. The transport tests reject a
    // transfer one KiB over the first figure.
    EXPECT_EQ(t.readFile("root/sys/block/sda/queue/max_hw_sectors_kb"), "32767\n");
    EXPECT_EQ(t.readFile("root/sys/block/sdc/queue/max_hw_sectors_kb"), "120\n");
    EXPECT_EQ(t.readFile("root/sys/block/sda/device/vendor"), "ATA     \n");
    EXPECT_EQ(t.readFile("root/sys/block/sda/device/model"), "Vantrel SSD M300\n");
    // "0100" is the last four characters of the firmware string M3A10100.
    EXPECT_EQ(t.readFile("root/sys/block/sda/device/rev"), "0100\n");
    EXPECT_EQ(t.readFile("root/sys/block/sdc/device/vendor"), "JMicron \n");
    // sdd has no vendor key in the bench, yet reads SEAGATE, padded to eight characters like "ATA
    // ".
    EXPECT_EQ(t.readFile("root/sys/block/sdd/device/vendor"), "SEAGATE \n");
    EXPECT_EQ(t.readFile("root/sys/block/sda/sda1/partition"), "1\n");
    EXPECT_EQ(t.readFile("root/sys/block/loop0/size"), "0\n");
    EXPECT_TRUE(t.exists("root/sys/block/sr0"));
    EXPECT_EQ(t.readFile("root/etc/mtab").rfind("/dev/sda1 / ", 0), 0u);
    EXPECT_NE(t.readFile("root/proc/meminfo").find("MemTotal:       16318480 kB\n"), std::string::npos);

    // The config space is 256 bytes. Bytes 9 to 11 hold 01 06 01, the same class as the class file
    // read above.
    std::string cfg = t.readFile("root/sys/bus/pci/devices/0000:00:1f.2/config");
    ASSERT_EQ(cfg.size(), 256u);
    auto u8 = [&](size_t o) { return static_cast<uint8_t>(cfg[o]); };
    EXPECT_EQ(u8(0) | u8(1) << 8, 0x8086);
    EXPECT_EQ(u8(9), 0x01);
    EXPECT_EQ(u8(10), 0x06);
    EXPECT_EQ(u8(11), 0x01);
    // The BAR at offset 0x24 is assembled little-endian. The top byte is widened to uint32_t
    // because 0xF7 << 24 does not fit in an int.
    uint32_t abar = u8(0x24) | u8(0x25) << 8 | u8(0x26) << 16 | uint32_t(u8(0x27)) << 24;
    EXPECT_EQ(abar, 0xF7B16000u);

    // The AHCI registers sit at ABAR in the memory image; the SMBIOS entry point below 1 MiB.
    std::ifstream mem(t.root() + "/dev/mem", std::ios::binary);
    // The first 44 bytes at ABAR are read, covering CAP at offset 0 and PI at offset 12.
    uint8_t regs[44];
    mem.seekg(abar);
    mem.read(reinterpret_cast<char *>(regs), sizeof regs);
    ASSERT_TRUE(mem);
    EXPECT_EQ(regs[0] | regs[1] << 8 | regs[2] << 16 | uint32_t(regs[3]) << 24, 0xC734FF03u);  // CAP, NP: four ports
    EXPECT_EQ(regs[12], 0x0F);                                                                 // PI: four ports
    // The 64 KiB below 1 MiB (from 0xF0000) are scanned for "_SM_". It must be 16-byte aligned,
    // with "_DMI_" 16 bytes after it.
    std::string bios(0x10000, '\0');
    mem.seekg(0xF0000);
    mem.read(bios.data(), bios.size());
    size_t ep = bios.find("_SM_");
    ASSERT_NE(ep, std::string::npos);
    EXPECT_EQ(ep % 16, 0u);
    EXPECT_EQ(bios.substr(ep + 16, 5), "_DMI_");
    EXPECT_NE(bios.find("Bench Workstation 7"), std::string::npos);
}

// With libata = yes, a RAID-class controller (class 0x010400) still gets ATA ports: port 1 maps to
// ata2/host1, the same as on AHCI.
TEST(SysRoot, RaidModeChipsetKeepsItsAtaPorts)
{
    OpenBench b("[controller rst]\nclass = raid\nlibata = yes\npci = 0000:00:17.0\n"
                "[drive sda]\ncontroller = rst\nport = 1\nmodel = M\nserial = S\n");
    EXPECT_EQ(b.tb.readFile("root/sys/bus/pci/devices/0000:00:17.0/class"), "0x010400\n");
    EXPECT_EQ(realUnder(b.tb.root(), "sys/block/sda"),
              "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sda");
}

TEST(SysRoot, NodesStatAsBlockDevicesWithTheKernelsNumbers)
{
    OpenBench b;
    struct Case {
        const char *node;
        unsigned major, minor;
    } cases[] = {{"sda", 8, 0}, {"sda1", 8, 1}, {"sdb", 8, 16}, {"sdd", 8, 48}, {"sr0", 11, 0}, {"loop0", 7, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        struct stat st;
        ASSERT_EQ(b.bench->statPath((b.tb.root() + "/dev/" + c.node).c_str(), &st, false), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode));
        EXPECT_EQ(major(st.st_rdev), c.major);
        EXPECT_EQ(minor(st.st_rdev), c.minor);
    }
    struct stat st;
    ASSERT_EQ(b.bench->statPath((b.tb.root() + "/proc/meminfo").c_str(), &st, true), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A node the bench has no entry for fails with ENOENT.
    EXPECT_EQ(b.bench->statPath((b.tb.root() + "/dev/sdz").c_str(), &st, true), -1);
    EXPECT_EQ(errno, ENOENT);

    dev_t rdev;
    // sdq is index 16, one past the 16 disks that major 8 holds, so it becomes 65:0.
    ASSERT_TRUE(nodeDevNumbers("sdq", rdev));  // the 17th disk moves to the next major
    EXPECT_EQ(major(rdev), 65u);
    EXPECT_EQ(minor(rdev), 0u);
}

TEST(SysRoot, DrivesAddedBetweenRunsAppearAndRemovedOnesGo)
{
    OpenBench b;
    std::string text = kSmallBench;
    text += "[drive sde]\ncontroller = ahci0\nmodel = Extra\nserial = X1\n";
    // Cuts the text from "[drive sdb]" up to "[controller usb0]", dropping sdb while keeping sde,
    // which was appended at the end.
    text = text.substr(0, text.find("[drive sdb]")) + text.substr(text.find("[controller usb0]"));
    // The root is checked straight after setBenchText, with no reopen.
    b.tb.setBenchText(text);
    EXPECT_TRUE(b.tb.exists("root/sys/block/sde"));
    EXPECT_TRUE(b.tb.exists("root/dev/sde"));
    EXPECT_FALSE(b.tb.exists("root/sys/block/sdb"));
    EXPECT_FALSE(b.tb.exists("root/dev/sdb"));
}

// The kernel's table lists every mount with its device numbers; /etc/mtab may miss the mounts
// made after boot, or be missing.
TEST(SysRoot, MountTablesAsTheBenchFileSays)
{
    const std::string machine = std::string("boot = sda1\nmounts = sdb1 /mnt/data\n") + kSmallBench;
    const struct {
        const char *key;
        bool mtabExists, mtabHasData;
    } cases[] = {{"", true, true}, {"mtab = current\n", true, true}, {"mtab = stale\n", true, false}, {"mtab = none\n", false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        OpenBench b(c.key + machine);
        const std::string mtab = b.tb.readFile("root/etc/mtab");
        EXPECT_EQ(b.tb.exists("root/etc/mtab"), c.mtabExists);
        EXPECT_EQ(mtab.find("/dev/sdb1 /mnt/data ext4") != std::string::npos, c.mtabHasData) << mtab;
        if (c.mtabExists) {
            EXPECT_EQ(mtab.rfind("/dev/sda1 / ext4 ", 0), 0u);
        }
        const std::string info = b.tb.readFile("root/proc/self/mountinfo");
        // The first mountinfo entry is mount 21, parent 1, device 8:1 (sda1). sdb1 is 8:17, which
        // is sdb's 16 plus partition 1.
        EXPECT_EQ(info.rfind("21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 ", 0), 0u) << info;
        EXPECT_NE(info.find(" 8:17 / /mnt/data rw,relatime "), std::string::npos) << info;
    }
    BenchConfig config;
    std::string error;
    // Only the listed mtab values parse, so "symlink" is refused.
    EXPECT_FALSE(parseBenchConfig("mtab = symlink\n", config, error));
}

TEST(BenchFile, MalformedFilesAreRefusedWithTheLine)
{
    struct Case {
        const char *text, *expect;
    } cases[] = {
        {"clock = sometimes\n", "line 1"},
        {"[controller c]\nclass = ahci\n[drive sda]\ncontroller = nope\n", "unknown controller"},
        {"[drive xyz]\n", "line 1"},
        {"[controller c]\npci = 00:1f.2\n", "line 2"},
        {"[controller c]\n[drive sda]\ncontroller = c\nmodel = A\n[drive sda]\n", "line 5"},
        {"[fault]\neffect = errno ENOPE\n", "line 2"},
        {"[fault]\ndrive = sdq\n", "unknown drive"},
        {"[fault]\neffect = plug\n", "line 2"},
        {"[fault]\neffect = plug sdq\n", "unknown drive 'sdq'"},
        {"[controller c]\n[drive sda]\ncontroller = c\n[fault]\neffect = plug sda sd1\n", "line 5"},
        {"[fault]\neffect = replug sdb sdc\n", "line 2"},
        {"[fault]\neffect = hotplug sd1\n", "line 2"},
        {"[controller c]\n[drive sda]\ncontroller = c\nflavour = mint\n", "line 4"},
        {"[controller c]\n[drive sda]\ncontroller = c\ninterface = sas\n", "line 4"},
        {"[volume dm0]\n", "line 1"},
        {"[volume dm-0]\nname = v\nslaves = sda2\n", "unknown slave 'sda2'"},
        {"[controller c]\n[drive sda]\ncontroller = c\n[volume dm-0]\nslaves = sda2\n", "needs a name"},
        {"[volume md0]\nname = root\n", "line 2"},
        {"[volume md0]\nslaves = sda0\n", "line 2"},
        {"[volume md0]\nslaves = md0\n", "line 2"},
        {"[volume md1]\n", "has no slaves"},
    };
    // Each text must fail, and the error must contain either the line number or the reason given.
    for (const auto &c : cases) {
        BenchConfig config;
        std::string error;
        EXPECT_FALSE(parseBenchConfig(c.text, config, error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
    }
    BenchConfig config;
    std::string error;
    // Accepts the opcode in hex. times = 0 and skip = 2 are kept as given, and the first number
    // after "ata" lands in ataError.
    ASSERT_TRUE(parseBenchConfig("[fault]\nopcode = 0xec\nskip = 2\ntimes = 0\neffect = ata 0x10 0x51\n", config, error))
        << error;
    ASSERT_EQ(config.faults.size(), 1u);
    EXPECT_EQ(config.faults[0].opcode, 0xEC);
    EXPECT_EQ(config.faults[0].skip, 2u);
    EXPECT_EQ(config.faults[0].times, 0u);
    EXPECT_EQ(config.faults[0].ataError, 0x10);
    // Numbers are decimal or 0x hexadecimal, never octal.
    ASSERT_TRUE(parseBenchConfig("[controller c]\nvendor = 0X1b4b\n[drive sda]\ncontroller = c\nport = 010\n", config,
                                 error))
        << error;
    EXPECT_EQ(config.controllers[0].vendor, 0x1B4B);
    EXPECT_EQ(config.drives[0].port, 10);
    // A leading plus sign is refused.
    EXPECT_FALSE(parseBenchConfig("[controller c]\nports = +4\n", config, error));
}

}  // namespace
