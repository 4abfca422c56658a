// Opening and closing devices through the plugins, the device lock files, the direct queries,
// and enumeration of what the plugins list themselves.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "library_support.h"

using testplugins::calls;
using testplugins::script;

namespace {

VTRL_STATUS open(const char *device, VTRL_HANDLE *h) { return vtrlOpenDevice(const_cast<s8 *>(device), h); }

}  // namespace

class Devices : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        script.cssdOpen = {{"/dev/sda", 0}, {"/dev/sdb", 0}, {"/dev/sdc", 0}, {"/dev/sdx", 0}, {"/dev/sdf", VTRL_STATUS_UNABLE_TO_OPEN_DEVICE}};
        script.raidOpen = {{"/dev/md0", 0}, {"/dev/sdf", 0}};
        script.mkClaims = {{"/dev/sda", VTRL_DEVICE_TYPE_M310}};
        script.jwClaims = {{"/dev/sdb", VTRL_DEVICE_TYPE_J520}};
        init();
        calls.clear();
    }
    void TearDown() override
    {
        EXPECT_EQ(testplugins::openPluginHandles, 0) << "every plugin handle was closed";
        vtrlLibraryCleanup();
        LibraryTest::TearDown();
    }
};

TEST_F(Devices, OpenIsOfferedToTheBasePluginsInOrderUntilOneDoesNotAnswerUnsupported)
{
    VTRL_HANDLE h = nullptr;
    ASSERT_EQ(open("/dev/md0", &h), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(calls, (std::vector<std::string>{"cssd open /dev/md0", "RAID open /dev/md0"}));
    VTRL_DEVICE_TYPE type{};
    EXPECT_EQ(vtrlGetDeviceType(h, &type), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(type, VTRL_DEVICE_TYPE_SCSI_NOT_VANTREL);
    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);

    // Another failure ends the search: the drive is not handed to a plugin that would take it.
    calls.clear();
    h = reinterpret_cast<VTRL_HANDLE>(0x1);
    EXPECT_EQ(open("/dev/sdf", &h), VTRL_STATUS_UNABLE_TO_OPEN_DEVICE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"cssd open /dev/sdf"});

    calls.clear();
    EXPECT_EQ(open("/dev/sdz", &h), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(calls, (std::vector<std::string>{"cssd open /dev/sdz", "RAID open /dev/sdz"}));
    EXPECT_FALSE(std::filesystem::exists(lockFile("sdz"))) << "no lock for a device nobody opened";

    EXPECT_EQ(open(nullptr, &h), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(open("/dev/sda", nullptr), VTRL_STATUS_INVALID_PARAMETER);
    std::string tooLong = "/dev/" + std::string(251, 'a');
    EXPECT_EQ(open(tooLong.c_str(), &h), VTRL_STATUS_INVALID_DEVICE);
}

TEST_F(Devices, AnExtensionsClaimGivesTheDrivesTypeAndItsOwnSlotsForThatDriveAlone)
{
    VTRL_HANDLE m = nullptr, j = nullptr, other = nullptr;
    ASSERT_EQ(open("/dev/sda", &m), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(open("/dev/sdb", &j), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(open("/dev/sdc", &other), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(calls, (std::vector<std::string>{"cssd open /dev/sda", "M_K open /dev/sda", "cssd open /dev/sdb",
                                               "M_K open /dev/sdb", "J_W open /dev/sdb", "cssd open /dev/sdc",
                                               "M_K open /dev/sdc", "J_W open /dev/sdc", "SMART open /dev/sdc"}));

    const struct {
        VTRL_HANDLE handle;
        VTRL_DEVICE_TYPE type;
        const char *imageRules;
    } cases[] = {
        {m, VTRL_DEVICE_TYPE_M310, "M_K"},
        {j, VTRL_DEVICE_TYPE_J520, "J_W"},
        {other, VTRL_DEVICE_TYPE_ATA_NOT_VANTREL, "cssd"},
    };
    // Asked after all three are open: the drive opened last must not answer for the others.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.imageRules);
        VTRL_DEVICE_TYPE type{};
        EXPECT_EQ(vtrlGetDeviceType(c.handle, &type), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(type, c.type);
        PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(c.handle);
        ASSERT_NE(handle, nullptr);
        VTRL_FW_IMAGE_INFO info{};
        ASSERT_EQ(handle->vtmiHandle->vtmiGetFWImageInfo(handle->pluginHandle, nullptr, &info), VTRL_STATUS_SUCCESS);
        EXPECT_STREQ(info.imageVersion, c.imageRules);
    }
    VtrlPluginContext &cssd = pPluginRepoRoot->pluginContext;
    VTRL_FW_IMAGE_INFO info{};
    cssd.pluginHdl.vtmiGetFWImageInfo(vtrlLookupHandle(other)->pluginHandle, nullptr, &info);
    EXPECT_STREQ(info.imageVersion, "cssd") << "the registry's table is not changed by a claim";

    VTRL_STATUS status[3];
    VTRL_HANDLE all[] = {m, j, other};
    EXPECT_EQ(vtrlCloseMultipleDevices(all, 3, status), VTRL_STATUS_SUCCESS);
}

TEST_F(Devices, AFailingExtensionFailsTheOpen)
{
    script.mkOpenFailure = VTRL_STATUS_ATA_ID_NOT_FOUND;
    VTRL_HANDLE h = nullptr;
    EXPECT_EQ(open("/dev/sda", &h), VTRL_STATUS_ATA_ID_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"cssd open /dev/sda", "M_K open /dev/sda"}));
}

TEST_F(Devices, TheDeviceLockFileExistsWhileTheDeviceIsOpen)
{
    VTRL_HANDLE h = nullptr;
    ASSERT_EQ(open("/dev/sda", &h), VTRL_STATUS_SUCCESS);
    struct stat st {};
    ASSERT_EQ(stat(lockFile("sda").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(lockFile("sda"))) << "kept, so a waiter and a newcomer lock the same file";
}

TEST_F(Devices, LockNamesAreTheShortNameAfterTheFixedPrefixCutTo79Characters)
{
    const struct {
        std::string device, lock;
    } cases[] = {
        {"/dev/sda", "VTRL_ESS_ZODsda"},
        {"/dev/disk/by-id/ata-X1", "VTRL_ESS_ZOData-X1"},
        {"sdb", "VTRL_ESS_ZODsdb"},
        {"/dev/" + std::string(100, 'q'), "VTRL_ESS_ZOD" + std::string(67, 'q')},
    };
    for (const auto &c : cases) {
        s8 name[80];
        vtrlDeviceLockName(c.device.c_str(), name);
        EXPECT_EQ(std::string(name), c.lock) << c.device;
    }
}

TEST_F(Devices, ADeviceWhoseLockCannotBeCreatedIsClosedAgainAndRefused)
{
    std::filesystem::create_directory(lockFile("sdx"));  // a planted directory, not a lock file
    VTRL_HANDLE h = nullptr;
    EXPECT_EQ(open("/dev/sdx", &h), VTRL_STATUS_UNABLE_TO_CREATE_LOCK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(calls.back(), "close /dev/sdx");
    EXPECT_NE(trace().find("DEBUG: VTRLOpenDrive: Unable to create device lock\n"), std::string::npos);
}

TEST_F(Devices, CloseFollowsTheReferenceCountAndRefusesAHandleThatIsNotOpen)
{
    EXPECT_EQ(vtrlCloseDevice(nullptr), VTRL_STATUS_SUCCESS);

    VTRL_HANDLE h = nullptr;
    ASSERT_EQ(open("/dev/sda", &h), VTRL_STATUS_SUCCESS);
    PVTRL_HANDLE_INTERNAL handle = vtrlLookupHandle(h);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->devHdlRefCnt, 1u);

    handle->devHdlRefCnt = 2;
    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(handle->devHdlRefCnt, 1u);
    EXPECT_EQ(testplugins::openPluginHandles, 1) << "still open";
    EXPECT_NE(trace().find("Open references to VTRL HANDLE found, decrementing the reference count by 1, not "
                           "actually closing device handle\n"),
              std::string::npos);

    handle->devHdlRefCnt = 0;
    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_FAILURE);
    EXPECT_EQ(testplugins::openPluginHandles, 1) << "nothing changed";
    handle->devHdlRefCnt = 1;

    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(testplugins::openPluginHandles, 0);
    // The record is gone; a second close must not reach the plugin with a freed handle.
    calls.clear();
    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_FAILURE);
    VTRL_DEVICE_TYPE type{};
    EXPECT_EQ(vtrlGetDeviceType(h, &type), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Devices, MultipleOpensAndClosesReportEachDeviceAndAnyFailure)
{
    VTRL_DEVICE_NAME names[3] = {"/dev/sda", "/dev/sdz", "/dev/md0"};
    VTRL_HANDLE handles[3] = {};
    VTRL_STATUS status[3] = {};
    EXPECT_EQ(vtrlOpenMultipleDevices(names, 3, handles, status), VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES);
    EXPECT_EQ(status[0], VTRL_STATUS_SUCCESS);
    EXPECT_EQ(status[1], VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(status[2], VTRL_STATUS_SUCCESS);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_EQ(handles[1], nullptr);
    EXPECT_NE(trace().find("DEBUG: vtrlOpenDevice failed for device /dev/sdz\n"), std::string::npos);

    VTRL_HANDLE stale = handles[0];
    EXPECT_EQ(vtrlCloseMultipleDevices(handles, 3, status), VTRL_STATUS_SUCCESS);
    VTRL_HANDLE again[] = {stale, nullptr};
    EXPECT_EQ(vtrlCloseMultipleDevices(again, 2, status), VTRL_STATUS_FAILED_ON_ONE_OR_MORE_DEVICES);
    EXPECT_EQ(status[0], VTRL_STATUS_FAILURE);
    EXPECT_EQ(status[1], VTRL_STATUS_SUCCESS);
    EXPECT_NE(trace().find("DEBUG: vtrlCloseDevice failed\n"), std::string::npos);

    EXPECT_EQ(vtrlOpenMultipleDevices(nullptr, 1, handles, status), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlCloseMultipleDevices(handles, 1, nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

TEST_F(Devices, DirectQueriesCallThePluginOrAnswerNotSupportedWithTheirOwnText)
{
    VTRL_HANDLE h = nullptr;
    ASSERT_EQ(open("/dev/md0", &h), VTRL_STATUS_SUCCESS);  // "RAID": type only

    VTRL_DEVICE_TYPE type{};
    VTRL_DEVICE_INTERFACE devInterface{};
    VTRL_HOST_INTERFACE hostInterface{};
    VTRL_DEVICE_SECURITY_INFO security{};
    EXPECT_EQ(vtrlGetDeviceType(h, &type), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(vtrlGetDeviceInterface(h, &devInterface), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(vtrlGetHostInterface(h, &hostInterface), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(vtrlGetSecurityInfo(h, &security), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    const std::string text = trace();
    for (const char *line : {"DEBUG: Plugin does not support vtrlGetDeviceInterface.\n",
                             "DEBUG: Plugin does not support vtrlGetHostInterface.\n",
                             "DEBUG: Plugin does not support vtrlGetSecurityInfo.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    EXPECT_EQ(vtrlGetDeviceType(h, nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlGetDeviceType(nullptr, &type), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
}

// The scratch machine has no disks of its own: only what the plugins list.
class PluginLists : public LibraryTest {
protected:
    void TearDown() override
    {
        vtrlLibraryCleanup();
        LibraryTest::TearDown();
    }
};

TEST_F(PluginLists, DevicesThePluginsListThemselvesAreCountedBeyondTheCapacity)
{
    script.cssdLists = {"/dev/nvme0n1"};
    script.mkLists = {"/dev/sg7", "/dev/sg8"};
    init();

    VTRL_DEVICE_NAME names[2] = {};
    u32 count = 2;
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, names, &count), VTRL_STATUS_MORE_DEVICES_PRESENT);
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(names[0], "/dev/nvme0n1");
    EXPECT_STREQ(names[1], "/dev/sg7");

    VTRL_DEVICE_NAME room[4] = {};
    count = 4;
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_M310, room, &count), VTRL_STATUS_SUCCESS)
        << "names a plugin lists are taken without a type check";
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(room[2], "/dev/sg8");
}

TEST_F(PluginLists, AFailingPluginListEndsTheEnumerationWithItsStatus)
{
    script.cssdLists = {"/dev/nvme0n1"};
    script.mkListStatus = VTRL_STATUS_DRIVER_ERROR;
    init();
    VTRL_DEVICE_NAME names[4] = {};
    u32 count = 4;
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, names, &count), VTRL_STATUS_DRIVER_ERROR);
    EXPECT_EQ(count, 1u) << "the names stored so far";
    EXPECT_NE(trace().find("DEBUG: Enumerate devices failed\n"), std::string::npos);
}

TEST_F(PluginLists, NothingToListIsNoDevicesFound)
{
    init();
    VTRL_DEVICE_NAME names[4] = {};
    u32 count = 4;
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, names, &count), VTRL_STATUS_NO_DEVICES_FOUND);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, nullptr, &count), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, names, nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

TEST_F(PluginLists, AMachineWithMoreDisksThanAListHoldsReportsThemAndStoresNothing)
{
    init();
    std::filesystem::create_directories(root() + "/sys/block");
    for (int i = 0; i < 33; ++i) {
        std::string name = i < 26 ? std::string("sd") + char('a' + i) : std::string("sda") + char('a' + i - 26);
        // Laid out as the kernel does: a link to the disk's directory, which says it is fixed.
        std::filesystem::create_directories(root() + "/sys/devices/" + name);
        std::ofstream(root() + "/sys/devices/" + name + "/removable") << "0\n";
        std::filesystem::create_directory_symlink("../devices/" + name, root() + "/sys/block/" + name);
    }
    VTRL_DEVICE_NAME names[32] = {};
    strcpy(names[0], "/dev/sdq");  // an older listing's
    u32 count = 32;
    EXPECT_EQ(vtrlEnumerateDevices(VTRL_DEVICE_TYPE_ALL, names, &count), VTRL_STATUS_MORE_DEVICES_PRESENT);
    EXPECT_EQ(count, 0u) << "a caller that overlooks the status must not walk its old names";
    EXPECT_STREQ(names[0], "/dev/sdq");
}
