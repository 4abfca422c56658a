// What uses a disk, read from a small system root: sysfs partitions, volumes and holders, the
// mount table and the swap list, with device nodes answered by device numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "front_support.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace fs = std::filesystem;

namespace {

std::string gRoot;

// /dev/sdXN are block devices (sda 8:0, sdb 8:16, partitions after their disk), /dev/dm-N 253:N.
int fakeStat(const char *rootedPath, struct stat *st, bool follow)
{
    const std::string path = rootedPath;
    const std::string sd = gRoot + "/dev/sd", dm = gRoot + "/dev/dm-";
    auto blockDevice = [&](unsigned maj, unsigned min) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFBLK | 0660;
        st->st_rdev = makedev(maj, min);
        return 0;
    };
    if (path.compare(0, sd.size(), sd) == 0 && path.size() > sd.size()) {
        const unsigned part = path.size() > sd.size() + 1 ? atoi(path.c_str() + sd.size() + 1) : 0;
        return blockDevice(8, (path[sd.size()] - 'a') * 16 + part);
    }
    if (path.compare(0, dm.size(), dm) == 0) return blockDevice(253, atoi(path.c_str() + dm.size()));
    return follow ? stat(rootedPath, st) : lstat(rootedPath, st);
}

class DiskUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        gRoot = dir.path();
        disk("sda", 0, {1});
        disk("sdb", 16, {1, 2, 3});
        write("etc/mtab", "/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\ntmpfs /run tmpfs rw 0 0\n");
        write("proc/swaps", "Filename\t\t\t\tType\t\tSize\tUsed\tPriority\n");
        VTRL_HOST_OPS ops = {};
        ops.statPath = fakeStat;
        VtrlHostBind(gRoot.c_str(), &ops);
    }
    void TearDown() override { VtrlHostBind("", nullptr); }

    void write(const std::string &rel, const std::string &text)
    {
        fs::path p = fs::path(gRoot) / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // sysfs as the kernel lays it out for a disk, its partitions and the index by device numbers.
    void entry(const std::string &rel, const std::string &devText)
    {
        write(rel + "/dev", devText + "\n");
        fs::create_directories(fs::path(gRoot) / rel / "holders");
        fs::create_directories(fs::path(gRoot) / "sys/dev/block");
        fs::create_symlink("../../" + rel.substr(4), fs::path(gRoot) / "sys/dev/block" / devText);
    }
    void disk(const std::string &name, int minor, std::initializer_list<int> parts)
    {
        entry("sys/block/" + name, "8:" + std::to_string(minor));
        for (int p : parts) {
            const std::string part = "sys/block/" + name + "/" + name + std::to_string(p);
            entry(part, "8:" + std::to_string(minor + p));
            write(part + "/partition", std::to_string(p) + "\n");
        }
    }
    // A device-mapper volume dm-N built on slave (a partition's path below sys/block).
    void volume(int n, const std::string &slave)
    {
        const std::string rel = "sys/devices/virtual/block/dm-" + std::to_string(n);
        entry(rel, "253:" + std::to_string(n));
        fs::create_directories(fs::path(gRoot) / rel / "slaves");
        fs::create_symlink("../../../../../block/" + slave, fs::path(gRoot) / rel / "slaves" / fs::path(slave).filename());
        fs::create_directories(fs::path(gRoot) / "sys/block" / slave / "holders" / ("dm-" + std::to_string(n)));
    }
    std::string users(const char *name, VTRL_STATUS expect = VTRL_STATUS_SUCCESS)
    {
        char dev[64];
        snprintf(dev, sizeof dev, "%s", name);
        char text[512] = "unchanged";
        EXPECT_EQ(VTRLGetDiskUsers(dev, text, sizeof text), expect) << name;
        return text;
    }

    WorkingDir dir;
};

TEST_F(DiskUse, AnUnusedDiskHasNoUsers)
{
    EXPECT_EQ(users("/dev/sdb"), "");
    EXPECT_EQ(users("/dev/sda"), "/dev/sda1 mounted at /");
}

TEST_F(DiskUse, MountsSwapAndVolumesAreNamed)
{
    volume(0, "sdb/sdb3");
    fs::create_directories(fs::path(gRoot) / "sys/block/sdb/holders/md127");
    write("etc/mtab", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /mnt/data ext4 rw 0 0\n"
                      "/dev/dm-0 /home xfs rw 0 0\nproc /proc proc rw 0 0\n");
    write("proc/swaps", "Filename Type Size Used Priority\n/dev/sdb2 partition 1024 0 -2\n/swapfile file 10 0 -3\n");
    EXPECT_EQ(users("/dev/sdb"), "sdb held by md127, sdb3 held by dm-0, /dev/sdb1 mounted at /mnt/data, "
                                 "/dev/dm-0 mounted at /home, /dev/sdb2 in use as swap");
    EXPECT_EQ(users("/dev/sda"), "/dev/sda1 mounted at /");
}

TEST_F(DiskUse, WithoutAMountTableNothingCanBeSaid)
{
    fs::remove(fs::path(gRoot) / "etc/mtab");
    write("proc/self/mounts", "/dev/sdb1 /mnt/backup ext4 rw 0 0\n");
    EXPECT_EQ(users("/dev/sdb"), "/dev/sdb1 mounted at /mnt/backup");
    fs::remove(fs::path(gRoot) / "proc/self/mounts");
    // Nothing says what is mounted: the caller cannot call the disk unused.
    users("/dev/sdb", VTRL_STATUS_FAILURE);
}

// /etc/mtab may be a plain file written at boot: what was mounted since is only in the
// kernel's own table, and a mount either table lists counts, once.
TEST_F(DiskUse, TheKernelsTableCountsBesideAStaleMtab)
{
    write("proc/self/mountinfo",
          "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
          "22 21 0:22 / /proc rw shared:2 - proc proc rw\n"
          "23 21 8:17 / /mnt/my\\040data rw,relatime shared:3 - ext4 /dev/sdb1 rw\n"
          "24 21 8:18 /backup /srv rw,relatime shared:4 - ext4 /dev/sdb2 rw\n");
    EXPECT_EQ(users("/dev/sdb"), "/dev/sdb1 mounted at /mnt/my data, /dev/sdb2 mounted at /srv");
    EXPECT_EQ(users("/dev/sda"), "/dev/sda1 mounted at /");
    // A mount the stale file still lists though it is gone counts too: the warning errs safe.
    write("etc/mtab", "/dev/sda1 / ext4 rw 0 0\n/dev/sdb3 /mnt/old ext4 rw 0 0\n");
    EXPECT_EQ(users("/dev/sdb"), "/dev/sdb3 mounted at /mnt/old, /dev/sdb1 mounted at /mnt/my data, "
                                 "/dev/sdb2 mounted at /srv");
    // Only the kernel's table: the same answer without /etc/mtab.
    fs::remove(fs::path(gRoot) / "etc/mtab");
    EXPECT_EQ(users("/dev/sdb"), "/dev/sdb1 mounted at /mnt/my data, /dev/sdb2 mounted at /srv");
}

TEST_F(DiskUse, MalformedKernelTableLinesAreSkipped)
{
    write("proc/self/mountinfo",
          "21 1 8:1 / / rw - ext4\n"                         // no source
          "22 21 8:17 / /a rw shared:1 ext4 /dev/sdb1 rw\n"  // no separator
          "23 21 8:x17 / /b rw - ext4 /dev/sdb1 rw\n"        // no device numbers
              + std::string(5000, 'x') + " 8:17 / /c rw - ext4 /dev/sdb1 rw\n"
                                         "24 21 8:18 / /d rw - ext4 /dev/sdb2 rw\n");
    EXPECT_EQ(users("/dev/sdb"), "/dev/sdb2 mounted at /d");
}

TEST_F(DiskUse, NamesThatAreNoDisk)
{
    for (const char *name : {"sdb", "/dev/", "/dev/../sdb", "/dev/sdb/x", "/dev/sdz", "/dev/.."})
        users(name, VTRL_STATUS_INVALID_DEVICE);
    char text[4] = "";
    EXPECT_EQ(VTRLGetDiskUsers(nullptr, text, sizeof text), VTRL_STATUS_INVALID_PARAMETER);
}

TEST_F(DiskUse, LongListIsCutToTheBuffer)
{
    std::string table;
    for (int i = 0; i < 40; ++i) table += "/dev/sdb1 /mnt/a/very/long/mount/point/number" + std::to_string(i) + " ext4 rw 0 0\n";
    write("etc/mtab", table);
    char dev[] = "/dev/sdb";
    char text[64];
    ASSERT_EQ(VTRLGetDiskUsers(dev, text, sizeof text), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(strlen(text), sizeof text - 1);
}

}  // namespace
