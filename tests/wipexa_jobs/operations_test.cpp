// The operations on one open device: the library's state, the handle and arguments, the slot
// and its failures, in the order the callers depend on.
#include "ata_cmds.h"
#include "jobs_support.h"
#include "vtrl_handle.h"

using jobplugin::note;
using jobplugin::script;
using jobplugin::tableOf;

namespace {

// Records for every operation, so each call has somewhere to write.
struct Records {
    VTRL_DEVICE_ASSET asset{};
    VTRL_DEVICE_STATISTICS statistics{};
    VTRL_DEVICE_STATE_INFO state{};
    VTRL_DEVICE_GEOMETRY_INFO geometry{};
    VTRL_DEVICE_PORT_INFO port{};
    VTRL_COMPONENTS_VERSION versions{};
    VTRL_FW_IMAGE_INFO image{};
    VTRL_SMART_ATTRIBUTE_LIST smart{};
    u64 lba = 0;
    u8 flag = 0;
    VTRL_ATA_LOG_DIRECTORY directory{};
    u8 buffer[4096]{};
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST parameters{};
    ATA_COMMAND ata{};
    SCSI_COMMAND scsi{};
    VTRL_DEVICE_PROTECTION_INFO protection{};
    u16 entries = 0;
    VTRL_LOG_DATA log{};
    VTRL_DEVICE_ASSERT_INFO assertInfo{};
    VTRL_DEVICE_DCO_CHANGEABLE_FEATURES dco{};
    VTRL_DEVICE_FEATURES_SUPPORTED features{};
    VTRL_DEVICE_STANDARDS_INFO standards{};
    VTRL_BOOT_INDICATOR boot{};
    u8 serial[21]{};
    u32 outSize = sizeof buffer;
    VTRL_JOB job = nullptr;
    s8 image_name[16] = "fw.bin";
};

// One operation of the family: how to call it, the slot it dispatches to, whether it checks the
// library's state, and what its missing slot is traced as (null: no text of its own).
struct Operation {
    const char *name;
    std::function<VTRL_STATUS(VTRL_HANDLE, Records &)> call;
    std::function<void(VTMI &)> removeSlot;
    bool gated;
    const char *missingTrace;
};

#define SLOT(member) [](VTMI &t) { t.member = nullptr; }

std::vector<Operation> operations()
{
    return {
        {"vtrlGetDeviceAssetInfo", [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceAssetInfo(h, &r.asset); },
         SLOT(vtmiGetDeviceAssetInfo), true, "Plugin does not support vtmiGetDeviceAssetInfo."},
        {"vtrlSendDebugCommand",
         [](VTRL_HANDLE h, Records &r) {
             return vtrlSendDebugCommand(h, VTRL_CONTROL_CODE_FW_LOGS, r.buffer, 16, r.buffer, &r.outSize);
         },
         SLOT(vtmiSendDebugCommand), true, "Plugin does not support vtmiSendDebugCommand."},
        {"vtrlSendATACommand", [](VTRL_HANDLE h, Records &r) { return vtrlSendATACommand(h, &r.ata); },
         SLOT(vtmiSendATACommand), false, "Plugin does not support vtmiSendATACommand."},
        {"vtrlGetDeviceStatistics",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceStatistics(h, &r.statistics); },
         SLOT(vtmiGetDeviceStatistics), true, "Plugin does not support vtmiGetDeviceStatistics."},
        {"vtrlGetDeviceState", [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceState(h, &r.state); },
         SLOT(vtmiGetDeviceState), true, "Plugin does not support vtmiGetDeviceState."},
        {"vtrlGetGeometryInfo", [](VTRL_HANDLE h, Records &r) { return vtrlGetGeometryInfo(h, &r.geometry); },
         SLOT(vtmiGetGeometryInfo), true, "Plugin does not support vtmiGetGeometryInfo."},
        {"vtrlGetPortInfo", [](VTRL_HANDLE h, Records &r) { return vtrlGetPortInfo(h, &r.port); },
         SLOT(vtmiGetPortInfo), true, "Plugin does not support vtmiGetPortInfo."},
        {"vtrlGetDeviceVersions", [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceVersions(h, &r.versions); },
         SLOT(vtmiGetDeviceVersions), true, "Plugin does not support vtmiGetDeviceVersions."},
        {"vtrlGetFWImageInfo",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetFWImageInfo(h, r.image_name, &r.image); },
         SLOT(vtmiGetFWImageInfo), true, "Plugin does not support vtmiGetFWImageInfo."},
        {"vtrlGetDeviceSMARTData", [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceSMARTData(h, &r.smart); },
         SLOT(vtmiGetDeviceSMARTData), true, "Plugin does not support vtmiGetDeviceSMARTData."},
        {"vtrlGetNativeMaxLBA", [](VTRL_HANDLE h, Records &r) { return vtrlGetNativeMaxLBA(h, &r.lba); },
         SLOT(vtmiGetNativeMaxLBA), true, "Plugin does not support vtmiGetNativeMaxLBA."},
        {"vtrlSetMaxLBA", [](VTRL_HANDLE h, Records &r) { return vtrlSetMaxLBA(h, 1000, &r.flag); },
         SLOT(vtmiSetMaxLBA), true, "Plugin does not support vtmiSetMaxLBA."},
        {"vtrlGetATALogDirectory",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetATALogDirectory(h, &r.directory); },
         SLOT(vtmiGetATALogDirectory), true, nullptr},
        {"vtrlGetATALogPages",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetATALogPages(h, 0x04, 0, 2, r.buffer, 1024); },
         SLOT(vtmiGetATALogPages), true, nullptr},
        {"vtrlGetOperationalParameters",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetOperationalParameters(h, 1, &r.parameters); },
         SLOT(vtmiGetOperationalInfo), true, "Plugin does not support vtmiGetOperationalInfo."},
        {"vtrlSetOperationalParameters",
         [](VTRL_HANDLE h, Records &r) { return vtrlSetOperationalParameters(h, &r.parameters); },
         SLOT(vtmiSetOperationalInfo), true, "Plugin does not support vtmiSetOperationalInfo."},
        {"vtrlSendSCSICommand", [](VTRL_HANDLE h, Records &r) { return vtrlSendSCSICommand(h, &r.scsi); },
         SLOT(vtmiSendSCSICommand), false, "Plugin does not support vtmiSendSCSICommand."},
        {"vtrlLocateDevice", [](VTRL_HANDLE h, Records &) { return vtrlLocateDevice(h, VTRL_DEVICE_LOCATE_START); },
         SLOT(vtmiLocateDevice), true, "Plugin does not support vtmiLocateDevice."},
        {"vtrlGetDeviceProtectionInfo",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceProtectionInfo(h, &r.protection); },
         SLOT(vtmiGetDeviceProtectionInfo), true, "Plugin does not support vtmiGetDeviceProtectionInfo."},
        {"vtrlGetDeviceLogCount",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceLogCount(h, VTRL_LOG_PAGE_COMMAND_EVENTS, &r.entries); },
         SLOT(vtmiGetDeviceLogCount), true, "Plugin does not support vtmiGetDeviceLogCount."},
        {"vtrlGetDeviceLog", [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceLog(h, &r.log); },
         SLOT(vtmiGetDeviceLog), true, "Plugin does not support vtmiGetDeviceLog."},
        {"vtrlGetDeviceAssertInfo",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceAssertInfo(h, &r.assertInfo); },
         SLOT(vtmiGetDeviceAssertInfo), true, "Plugin does not support vtmiGetDeviceAssertInfo."},
        {"vtrlQueryBlinkStatus", [](VTRL_HANDLE h, Records &r) { return vtrlQueryBlinkStatus(h, &r.flag); },
         SLOT(vtmiQueryBlinkStatus), true, "Plugin does not support vtmiQueryBlinkStatus."},
        {"vtrlEraseDumpTrace", [](VTRL_HANDLE h, Records &) { return vtrlEraseDumpTrace(h); },
         SLOT(vtmiEraseDumpTrace), true, "Plugin does not support vtmiEraseDumpTrace."},
        {"vtrlGetDCOChangeableFeatures",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDCOChangeableFeatures(h, &r.dco); },
         SLOT(vtmiGetDCOChangeableFeatures), true, "Plugin does not support vtmiGetDCOChangeableFeatures."},
        {"vtrlDeviceFeaturesSupported",
         [](VTRL_HANDLE h, Records &r) { return vtrlDeviceFeaturesSupported(h, &r.features); },
         SLOT(vtmiGetDeviceSupportedFeatures), true, "Plugin does not support vtmiGetDeviceSupportedFeatures."},
        {"vtrlGetDeviceStandardVersions",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceStandardVersions(h, &r.standards); },
         SLOT(vtmiGetDeviceStandardVersions), true, "Plugin does not support vtmiGetDeviceStandardVersions."},
        {"vtrlIsBootDev", [](VTRL_HANDLE h, Records &r) { return vtrlIsBootDev(h, &r.boot); },
         SLOT(vtmiIsBootDevice), true, "Plugin does not support vtmiIsBootDevice."},
        {"vtrlGetSerialNo", [](VTRL_HANDLE h, Records &r) { return vtrlGetSerialNo(h, r.serial); },
         SLOT(vtmiGetSerialNo), true, "Plugin does not support vtmiGetSerialNo."},
        {"vtrlIssueStandbyImmediate", [](VTRL_HANDLE h, Records &) { return vtrlIssueStandbyImmediate(h); },
         SLOT(vtmiIssueStandByImmediate), true, "Plugin does not support vtmiIssueStandByImmediate."},
        {"vtrlReadLBA", [](VTRL_HANDLE h, Records &r) { return vtrlReadLBA(h, 8, 2, r.buffer, 1024); },
         SLOT(vtmiReadLBA), true, "Plugin does not support vtmiReadLBA."},
        {"vtrlWriteLBA", [](VTRL_HANDLE h, Records &r) { return vtrlWriteLBA(h, 8, 8, r.buffer, 4096); },
         SLOT(vtmiWriteLBA), true, "Plugin does not support vtmiWriteLBA."},
        {"vtrlPSIDRevert", [](VTRL_HANDLE h, Records &) { return vtrlPSIDRevert(h, "0123456789ABCDEF0123456789ABCDEF"); },
         SLOT(vtmiPSIDRevert), true, "Plugin does not support vtmiPSIDRevert."},
        {"vtrlGetDeviceJobInfo",
         [](VTRL_HANDLE h, Records &r) { return vtrlGetDeviceJobInfo(h, JOB_SANITIZE_OPERATION, &r.job); },
         SLOT(vtmiGetDeviceJobInfo), true, "Plugin does not support vtmiGetDeviceJobInfo."},
    };
}

class Operations : public JobsTest {};

}  // namespace

// Before the library is initialised (and after it was cleaned up) the gated operations answer
// -4 before they look for the slot; the pass-through commands need no initialisation.
TEST_F(Operations, BeforeInitialisationGatedOperationsGiveMinus4AndReachNoPlugin)
{
    std::vector<VTRL_HANDLE> opened = openDevices(2);
    VTRL_HANDLE h = opened[0];
    ASSERT_EQ(vtrlLibraryCleanup(), VTRL_STATUS_SUCCESS);
    initialised_ = false;
    for (const Operation &op : operations()) {
        Records r;
        op.removeSlot(tableOf(h));
        EXPECT_EQ(op.call(h, r), op.gated ? VTRL_STATUS_UNINITIALIZED : VTRL_STATUS_OPERATION_NOT_SUPPORTED)
            << op.name;
    }
    // A slot that is there is not called either.
    VTRL_DEVICE_GEOMETRY_INFO geometry{};
    EXPECT_EQ(vtrlGetGeometryInfo(opened[1], &geometry), VTRL_STATUS_UNINITIALIZED);
    EXPECT_EQ(jobplugin::count("geometry"), 0);
    EXPECT_EQ(gControlInfo.currentUsage, 0u);
}

TEST_F(Operations, AMissingSlotGivesMinus53AndNamesTheSlot)
{
    VTRL_HANDLE h = openDevices(1)[0];
    for (const Operation &op : operations()) {
        Records r;
        op.removeSlot(tableOf(h));
        EXPECT_EQ(op.call(h, r), VTRL_STATUS_OPERATION_NOT_SUPPORTED) << op.name;
        if (op.missingTrace) {
            EXPECT_NE(trace().find(op.missingTrace), std::string::npos) << op.name;
        }
    }
    EXPECT_EQ(trace().find("Plugin does not support vtmiGetATALogDirectory"), std::string::npos);
    EXPECT_EQ(gControlInfo.currentUsage, 0u) << "every operation gave its count back";
}

// A null handle, a closed one and a null record are refused before anything else; the three
// operations that answer -1 keep doing so.
TEST_F(Operations, NullOrClosedHandlesAndNullRecordsAreRefused)
{
    VTRL_HANDLE closed = nullptr;
    std::string name = deviceName(5);
    ASSERT_EQ(vtrlOpenDevice(name.data(), &closed), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(vtrlCloseDevice(closed), VTRL_STATUS_SUCCESS);
    auto expectedFor = [](const std::string &op) {
        return op == "vtrlGetDeviceSMARTData" || op == "vtrlGetDeviceAssertInfo" || op == "vtrlEraseDumpTrace"
                   ? VTRL_STATUS_FAILURE
                   : VTRL_STATUS_INVALID_PARAMETER;
    };
    for (const Operation &op : operations()) {
        Records r;
        EXPECT_EQ(op.call(nullptr, r), expectedFor(op.name)) << op.name;
        EXPECT_EQ(op.call(closed, r), expectedFor(op.name)) << op.name << " on a closed handle";
    }
    EXPECT_EQ(jobplugin::notes().size(), 0u);

    VTRL_HANDLE h = openDevices(1)[0];
    u32 size = 16;
    u8 buffer[16];
    struct Case {
        const char *what;
        VTRL_STATUS got, expected;
    } cases[] = {
        {"geometry record", vtrlGetGeometryInfo(h, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"SMART record", vtrlGetDeviceSMARTData(h, nullptr), VTRL_STATUS_FAILURE},
        {"assert record", vtrlGetDeviceAssertInfo(h, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"blink status", vtrlQueryBlinkStatus(h, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"PSID", vtrlPSIDRevert(h, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"image name", vtrlGetFWImageInfo(h, nullptr, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"job entry", vtrlGetDeviceJobInfo(h, JOB_SANITIZE_OPERATION, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"debug input without buffer",
         vtrlSendDebugCommand(h, VTRL_CONTROL_CODE_FW_LOGS, nullptr, 4, buffer, &size), VTRL_STATUS_INVALID_PARAMETER},
        {"debug output without its size",
         vtrlSendDebugCommand(h, VTRL_CONTROL_CODE_FW_LOGS, nullptr, 0, buffer, nullptr), VTRL_STATUS_INVALID_PARAMETER},
        {"NVMe command", vtrlSendNVMeAdminCommand(h, nullptr), VTRL_STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_NE(trace().find("vtmiGetDeviceSMARTData failed "), std::string::npos);
    EXPECT_NE(trace().find("vtrlQueryBlinkStatus failed "), std::string::npos);
}

// A transfer the caller's buffer cannot hold on any drive never reaches the plugin (which would
// answer -53 here, having no read, write or log slot): a count of 0 means 65536 blocks to an
// ATA drive.
TEST_F(Operations, TransfersLargerThanTheBufferAreRefused)
{
    VTRL_HANDLE h = openDevices(1)[0];
    std::vector<u8> buffer(65536);
    struct Case {
        const char *what;
        VTRL_STATUS got, expected;
    } cases[] = {
        {"read of 0 blocks", vtrlReadLBA(h, 0, 0, buffer.data(), 65536), VTRL_STATUS_INVALID_PARAMETER},
        {"read into 1023 bytes", vtrlReadLBA(h, 0, 2, buffer.data(), 1023), VTRL_STATUS_INVALID_PARAMETER},
        {"read into no buffer", vtrlReadLBA(h, 0, 1, nullptr, 512), VTRL_STATUS_INVALID_PARAMETER},
        {"write of 0 blocks", vtrlWriteLBA(h, 0, 0, buffer.data(), 65536), VTRL_STATUS_INVALID_PARAMETER},
        {"write of 128 blocks from 64 KiB - 1", vtrlWriteLBA(h, 0, 128, buffer.data(), 65535),
         VTRL_STATUS_INVALID_PARAMETER},
        {"log record into no buffer", vtrlGetATALogPages(h, 4, 0, 3, nullptr, 1536), VTRL_STATUS_INVALID_PARAMETER},
        {"read that fits", vtrlReadLBA(h, 0, 128, buffer.data(), 65536), VTRL_STATUS_OPERATION_NOT_SUPPORTED},
        // The decoded record of a log, whatever the pages it covers: its size is the plugin's to check.
        {"log record", vtrlGetATALogPages(h, 4, 0, 3, buffer.data(), 64), VTRL_STATUS_OPERATION_NOT_SUPPORTED},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(Operations, APluginFailureIsReturnedUnchangedAndTraced)
{
    VTRL_HANDLE h = openDevices(1)[0];
    script.geometry = [](jobplugin::Device &, PVTRL_DEVICE_GEOMETRY_INFO info) {
        info->maxLBA = 99;
        return VTRL_STATUS_SUCCESS;
    };
    VTRL_DEVICE_GEOMETRY_INFO geometry{};
    EXPECT_EQ(vtrlGetGeometryInfo(h, &geometry), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(geometry.maxLBA, 99u);

    script.geometry = [](jobplugin::Device &, PVTRL_DEVICE_GEOMETRY_INFO) { return -107; };
    EXPECT_EQ(vtrlGetGeometryInfo(h, &geometry), -107);
    EXPECT_NE(trace().find("vtmiGetGeometryInfo failed with status: 0xffffff95"), std::string::npos);
    EXPECT_EQ(gControlInfo.currentUsage, 0u);
}

// Nothing is sent to a SATA drive, and the caller is told so rather than given success.
TEST_F(Operations, AnNVMeCommandIsNotSupported)
{
    VTRL_HANDLE h = openDevices(1)[0];
    NVME_COMMAND command{};
    EXPECT_EQ(vtrlSendNVMeAdminCommand(h, &command), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
}

TEST_F(Operations, DeviceJobInfoGivesANewJobItsDeviceHandle)
{
    VTRL_HANDLE h = openDevices(2)[0];
    VTRL_HANDLE other = handles_[1];
    script.deviceJobInfo = [](jobplugin::Device &d, JOB_OPERATION_TYPE op, VTRL_JOB *job) {
        return *job ? VTRL_STATUS_SUCCESS : openJob(d.name.data(), DEVICE_CONTROLLED_JOB, op, job);
    };
    VTRL_JOB job = nullptr;
    ASSERT_EQ(vtrlGetDeviceJobInfo(h, JOB_SANITIZE_OPERATION, &job), VTRL_STATUS_SUCCESS);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(jobplugin::recordOf(job).vtrlDevHandle, h);
    // A job that has its device keeps it.
    EXPECT_EQ(vtrlGetDeviceJobInfo(other, JOB_SANITIZE_OPERATION, &job), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(jobplugin::recordOf(job).vtrlDevHandle, h);
    EXPECT_EQ(vtrlCloseJobs(&job, 1, nullptr), VTRL_STATUS_SUCCESS);
}
