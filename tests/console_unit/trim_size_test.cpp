// Whole-drive TRIM of a drive that reports the largest capacity 48-bit addressing allows: the
// ranges are made block by block as they are sent, never as one list of the whole drive
// (gigabytes for such a capacity, which ended the run without a word or exhausted memory).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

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
    memcpy(idData, id.data(), 512);
    max_addressable_sectors = (1ULL << 48) - 1;
    silent = 1;  // "-s": no confirmation prompt
    unsigned sent = 0;
    door.drives["/dev/sda"] = [&sent](const std::vector<uint8_t> &cdb) {
        Answer a;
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
