// Whole-drive TRIM of a drive that reports the largest capacity 48-bit addressing allows: the
// ranges are made block by block as they are sent, never as one list of the whole drive
// (gigabytes for such a capacity, which ended the run without a word or exhausted memory).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "discovery.h"
#include "drivestate.h"
#include "erase.h"
#include "options.h"
#include "scripted_door.h"

using namespace testsupport;

namespace {

TEST(TrimSize, LargestCapacityIsTrimmedBlockByBlock)
{
    ScriptedDoor door;
    door.bindTorvik();
    door.writeFile(door.root + "/dev/sda", "");
    int fd = open((door.root + "/dev/sda").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> id = makeIdentify({});
    id[2 * 169] = 0x01;  // TRIM supported
    // 48-bit addressing with the largest capacity it allows.
    id[2 * 83 + 1] |= 0x04;
    for (unsigned w = 100; w < 103; ++w) id[2 * w] = id[2 * w + 1] = 0xFF;
    id[2 * 103] = id[2 * 103 + 1] = 0;
    memcpy(idData, id.data(), 512);
    // The drive as the list knows it, on a machine whose system lies elsewhere: "-s" asks nothing.
    numDevices = 1;
    devList[0].fd = fd;
    snprintf(devList[0].devPath, sizeof devList[0].devPath, "/dev/sda");
    door.mkdirs(door.root + "/sys/block/sda");
    door.mkdirs(door.root + "/proc/self");
    door.writeFile(door.root + "/sys/block/sda/dev", "8:0\n");
    door.writeFile(door.root + "/proc/self/mountinfo", "21 1 8:17 / / rw - ext4 /dev/sdb1 rw\n");
    door.writeFile(door.root + "/proc/swaps", "Filename Type Size Used Priority\n");
    silent = 1;  // "-s": no confirmation prompt
    unsigned sent = 0;
    door.drives["/dev/sda"] = [&sent, &id](const std::vector<uint8_t> &cdb) {
        Answer a;
        if (cdb[14] == 0xEC) a.dataIn = id;  // the drive named before the question
        if (cdb[14] == 0x06 && ++sent == 3) a.sense = abortSense(SenseForm::Descriptor, 0x04, 0x51, 0, 0);
        return a;
    };
    StdoutCapture cap;
    EXPECT_EQ(do_Trim_All(fd), 11);
    std::string out = cap.stop();
    EXPECT_EQ(sent, 3u);
    EXPECT_NE(out.find("! countEntries = 4295032833\n"), std::string::npos) << out;
    EXPECT_NE(out.find("! numPerCmd = 67109889\n"), std::string::npos) << out;
    EXPECT_NE(out.find("!! TRIM operation Failure !!"), std::string::npos) << out;
    close(fd);
}

}  // namespace
