// A data-in command the drive answers with GOOD but less data than asked (a residue): the send
// routine must not hand the partly filled buffer over as the drive's data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "idwords.h"
#include "scripted_door.h"
#include "vtrl_satacmnds.h"

using namespace testsupport;

namespace {

class ShortData : public testing::Test {
protected:
    void SetUp() override
    {
        door.bindTorvik();
        door.writeFile(door.root + "/dev/sda", "");
        fd = open((door.root + "/dev/sda").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override { close(fd); }
    // Answers every command with GOOD, the data, and this residue.
    void answerShort(std::vector<uint8_t> data, int resid)
    {
        door.drives["/dev/sda"] = [data, resid](const std::vector<uint8_t> &) {
            Answer a;
            a.dataIn = data;
            a.resid = resid;
            return a;
        };
    }
    ScriptedDoor door;
    int fd = -1;
};

TEST_F(ShortData, EveryDataInReadThatCameShortFails)
{
    std::vector<uint8_t> identify = makeIdentify({});
    uint8_t buf[kIdDataSize];
    uint8_t log[2 * 512];
    struct Read {
        const char *name;
        std::function<int()> send;
    } reads[] = {
        {"Identify Data", [&] { return VtrlGetId(fd, buf); }},
        {"SMART", [&] { return VtrlSmartReadData(fd, buf); }},
        {"SMART", [&] { return VtrlSmartReadLog(fd, 0x06, 2, log); }},
        {"Read Log Ext", [&] { return VtrlReadLog(fd, 0x11, 0, 1, 0, log); }},
        {"Read DMA Ext", [&] { return VtrlReadDma(fd, 1, 0, 2, log); }},
    };
    for (const Read &r : reads) {
        answerShort(identify, 377);
        StdoutCapture cap;
        EXPECT_EQ(r.send(), kSataPassThroughFailed) << r.name;
        std::string out = cap.stop();
        EXPECT_NE(out.find(std::string("! '") + r.name + "' RETURNED "), std::string::npos) << out;
        // The same answer without a residue is the drive's whole answer.
        answerShort(identify, 0);
        EXPECT_EQ(r.send(), kSataOk) << r.name;
    }
}

TEST_F(ShortData, MessageCountsTheBytesThatArrived)
{
    answerShort({}, 377);
    uint8_t buf[kIdDataSize];
    StdoutCapture cap;
    EXPECT_EQ(VtrlGetId(fd, buf), kSataPassThroughFailed);
    EXPECT_EQ(cap.stop(), "\n! 'Identify Data' RETURNED 135 OF 512 BYTES !\n");
    // Nothing at all, or a residue the transport should never report: no bytes arrived.
    for (int resid : {512, 4096}) {
        answerShort({}, resid);
        StdoutCapture again;
        EXPECT_EQ(VtrlGetId(fd, buf), kSataPassThroughFailed);
        EXPECT_EQ(again.stop(), "\n! 'Identify Data' RETURNED 0 OF 512 BYTES !\n");
    }
}

TEST_F(ShortData, NonDataAndWritesAreNotJudgedByResidue)
{
    answerShort({}, 512);
    uint8_t block[512] = {};
    EXPECT_EQ(VtrlSecurityErasePrepare(fd), kSataOk);
    EXPECT_EQ(VtrlWriteDma(fd, 1, 0, 1, block), kSataOk);
}

}  // namespace
