// What uses a disk, read from a small system root: sysfs partitions and holders, the mount tables
// and the swap list, with device nodes answered by device numbers.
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

// /dev/sdXN nodes are block devices: sda is 8:0, sdb 8:16, partitions follow their disk.
int fakeStat(const char *rootedPath, struct stat *st, bool follow)
{
    const std::string path = rootedPath;
    const std::string dev = gRoot + "/dev/sd";
    if (path.compare(0, dev.size(), dev) == 0 && path.size() > dev.size()) {
        memset(st, 0, sizeof *st);
        st->st_mode = S_IFBLK | 0660;
        const char letter = path[dev.size()];
        const int part = path.size() > dev.size() + 1 ? atoi(path.c_str() + dev.size() + 1) : 0;
        st->st_rdev = makedev(8, (letter - 'a') * 16 + part);
        return 0;
    }
    return follow ? stat(rootedPath, st) : lstat(rootedPath, st);
}

class DiskUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        gRoot = dir.path();
        disk("sdb", 16, {1, 2, 3});
        disk("sda", 0, {1});
        write("proc/self/mountinfo",
              "22 1 8:1 / / rw,relatime - ext4 /dev/root rw\n"
              "23 22 0:21 / /proc rw - proc proc rw\n");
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
    void disk(const std::string &name, int minor, std::initializer_list<int> parts)
    {
        write("sys/block/" + name + "/dev", "8:" + std::to_string(minor) + "\n");
        fs::create_directories(fs::path(gRoot) / "sys/block" / name / "holders");
        fs::create_directories(fs::path(gRoot) / "sys/block" / name / "queue");
        for (int p : parts) {
            const std::string part = name + std::to_string(p);
            write("sys/block/" + name + "/" + part + "/dev", "8:" + std::to_string(minor + p) + "\n");
            write("sys/block/" + name + "/" + part + "/partition", std::to_string(p) + "\n");
            fs::create_directories(fs::path(gRoot) / "sys/block" / name / part / "holders");
        }
    }
    void holder(const std::string &path, const std::string &volume)
    {
        fs::create_directories(fs::path(gRoot) / "sys/block" / path / "holders" / volume);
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
}

TEST_F(DiskUse, MountsSwapAndVolumesAreNamed)
{
    write("proc/self/mountinfo",
          "22 1 8:1 / / rw - ext4 /dev/root rw\n"
          "30 22 8:17 / /mnt/data rw,relatime shared:1 - ext4 /dev/sdb1 rw\n"
          // btrfs shows an anonymous device: its source names the partition.
          "31 22 0:45 /@home /home rw - btrfs /dev/sdb3 rw\n");
    write("proc/swaps", "Filename Type Size Used Priority\n/dev/sdb2 partition 1024 0 -2\n/swapfile file 10 0 -3\n");
    holder("sdb/sdb3", "dm-0");
    holder("sdb", "md127");
    EXPECT_EQ(users("/dev/sdb"),
              "sdb held by md127, sdb3 held by dm-0, sdb1 mounted at /mnt/data, sdb3 mounted at /home, "
              "sdb2 in use as swap");
    EXPECT_EQ(users("/dev/sda"), "sda1 mounted at /");
}

TEST_F(DiskUse, MountTableWhenThereIsNoMountinfo)
{
    fs::remove(fs::path(gRoot) / "proc/self/mountinfo");
    write("etc/mtab", "/dev/sdb1 /mnt/backup ext4 rw 0 0\nproc /proc proc rw 0 0\n");
    EXPECT_EQ(users("/dev/sdb"), "sdb1 mounted at /mnt/backup");
    fs::remove(fs::path(gRoot) / "etc/mtab");
    // Nothing says what is mounted: the caller cannot call the disk unused.
    users("/dev/sdb", VTRL_STATUS_FAILURE);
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
    std::string info;
    for (int i = 0; i < 40; ++i) info += "40 1 8:17 / /mnt/a/very/long/mount/point/number" + std::to_string(i) + " rw - ext4 /dev/sdb1 rw\n";
    write("proc/self/mountinfo", info);
    char dev[] = "/dev/sdb";
    char text[64];
    ASSERT_EQ(VTRLGetDiskUsers(dev, text, sizeof text), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(strlen(text), sizeof text - 1);
}

}  // namespace
