// The test support as wipexa's tests use it: the in-process bench and the scripted door.
#include <gtest/gtest.h>

#include <cstring>

#include "ata_cmds.h"
#include "bench_texts.h"
#include "in_process_bench.h"
#include "scripted_door_wipexa.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace benches = testsupport::benches;

namespace {

// An empty subclass, so that TEST_F gets the bench helpers (open, reopen, record, storedSector).
class TestSupportWipexa : public testsupport::WipexaBenchTest {};

TEST_F(TestSupportWipexa, InProcessBenchOpensAndIdentifiesADrive)
{
    open(benches::makerAndAnother());
    void *h = openDisk("/dev/sda");
    ASSERT_NE(h, nullptr);
    u8 identify[512] = {};
    ASSERT_EQ(sendATAIdentifyDeviceCommand("/dev/sda", h, identify, sizeof identify), VTRL_STATUS_SUCCESS);
    // ATA strings put the first character of each word in its high byte, so the model's first
    // letter, 'V', is at byte 2*27+1.
    EXPECT_EQ(identify[2 * 27 + 1], 'V');
    ASSERT_EQ(record("sda").size(), 1u);
    EXPECT_EQ(record("sda")[0].opcode(), 0xEC);
    // Clearing the record must leave it empty without closing the bench.
    clearRecord("sda");
    EXPECT_TRUE(record("sda").empty());
    // The same machine after a restart keeps what was written to it.
    reopen();
    h = openDisk("/dev/sda");
    ASSERT_EQ(sendATAIdentifyDeviceCommand("/dev/sda", h, identify, sizeof identify), VTRL_STATUS_SUCCESS);
    // After the clear and the restart, only the new IDENTIFY is in the record.
    EXPECT_EQ(record("sda").size(), 1u);
    // Sector 0 still reads as zeros after the restart.
    EXPECT_EQ(storedSector("sda", 0), std::vector<uint8_t>(512, 0));
}

TEST(TestSupportWipexaDoor, ScriptedDoorAnswersEveryRequest)
{
    testsupport::ScriptedDoor door;
    // Unrooted, with no drives laid out: answerAll alone answers, whatever node the request names.
    door.bindWipexa(false);
    DEVHANDLE_LINUX handle = testsupport::scriptedHandle();
    std::vector<uint8_t> data(512, 0);
    data[2 * 27 + 1] = 'X';
    testsupport::Answer answer;
    answer.dataIn = data;
    door.answerAll(answer);
    u8 identify[512] = {};
    ASSERT_EQ(sendATAIdentifyDeviceCommand("d", &handle, identify, sizeof identify), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(identify[2 * 27 + 1], 'X');
    ASSERT_EQ(door.record.size(), 1u);
    EXPECT_EQ(door.record[0].cdb[14], 0xEC);

    // Replacing the answer makes the same IDENTIFY come back as CHECK CONDITION with descriptor
    // sense, which must not count as success.
    door.answerAll(testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x04, 0x51));
    EXPECT_NE(sendATAIdentifyDeviceCommand("d", &handle, identify, sizeof identify), VTRL_STATUS_SUCCESS);
}

}  // namespace
