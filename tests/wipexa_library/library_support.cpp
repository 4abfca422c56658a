/*
 * In-memory plugins stand in for real drive plugins: two bases, cssd and RAID, and three cssd
 * extensions, M_K, J_W and SMART. What they answer comes from the shared script, and each call is
 * appended to the shared calls log. LibraryTest::SetUp installs these entry points through
 * vtrlSetPlugins; init() then lets the library call them to fill their records. Some hooks are
 * chosen from the script at that moment, so a test must script before init. cssdOpen makes a
 * handle and offers it to each registered extension in turn, and openPluginHandles counts handles
 * from creation to close. The bench variants open real devices instead.
 */
#include "library_support.h"

#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ata_cmds.h"
#include "css_epsf.h"
#include "vtrl_device.h"
#include "vtrl_host.h"

namespace testplugins {

// The ordered log of plugin calls, appended only through record; tests read it and clear it
// directly.
std::vector<std::string> calls;
Script script;
// Incremented only after an open succeeds and decremented on close, so tests can compare live
// plugin handles against closes.
std::atomic<int> openPluginHandles{0};

namespace {

// Tests open and close devices from several threads at once.
std::mutex gCallsMutex;

// Only bench opens create this type, and benchClose casts back to it, so a handle from an
// in-memory plugin must never reach benchClose.
struct BenchHandle : DeviceHandle {
    void *utils = nullptr;
};

void record(const std::string &call)
{
    // Several threads may open and close at once, so each append takes the mutex.
    std::lock_guard<std::mutex> guard(gCallsMutex);
    calls.push_back(call);
}

// snprintf cuts overlong names to the field and keeps them terminated. Bases pass "" as base.
void fill(VtrlPluginContext *reg, const char *name, VTRL_PLUGIN_TYPE type, const char *base, VTRL_DEVICE_TYPE family)
{
    reg->pluginType = type;
    snprintf(reg->pluginName, sizeof reg->pluginName, "%s", name);
    snprintf(reg->basePluginName, sizeof reg->basePluginName, "%s", base);
    reg->deviceType = family;
}

DeviceHandle *handleOf(VTRL_HANDLE h) { return static_cast<DeviceHandle *>(h); }

// Copies at most *numDevices names but always reports the full count, so a caller can learn the
// needed size. For example, three names with room for two: two are copied and *numDevices becomes
// 3.
VTRL_STATUS listInto(const std::vector<std::string> &names, VTRL_DEVICE_NAME *devices, u32 *numDevices)
{
    u32 n = 0;
    for (const std::string &name : names) {
        if (n < *numDevices) snprintf(devices[n], sizeof devices[n], "%s", name.c_str());
        ++n;
    }
    *numDevices = n;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS getType(VTRL_HANDLE h, VTRL_DEVICE_TYPE *type)
{
    *type = handleOf(h)->type;
    return VTRL_STATUS_SUCCESS;
}

// The plugin's own name becomes the image version, so a test can tell which plugin's hook
// answered.
VTRL_STATUS fwImageInfo(const char *who, VTRL_HANDLE h, PVTRL_FW_IMAGE_INFO info)
{
    record(std::string(who) + " image info " + handleOf(h)->device);
    snprintf(info->imageVersion, sizeof info->imageVersion, "%s", who);
    return VTRL_STATUS_SUCCESS;
}

// ---- "cssd" ----

std::vector<VtrlPluginContext> cssdExtensions;

// An unscripted path is not supported; a scripted failure is returned as is. Otherwise the handle
// starts as ATA_NOT_VANTREL and is offered to the registered extensions in registration order.
// Extensions without an open hook are skipped, and NOT_SUPPORTED moves on to the next one. Any
// other failure deletes the handle and fails the open, and the first success stops the search. If
// no extension claims the handle, it keeps the default type.
VTRL_STATUS cssdOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl)
{
    record(std::string("cssd open ") + device);
    auto answer = script.cssdOpen.find(device);
    if (answer == script.cssdOpen.end()) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (answer->second != VTRL_STATUS_SUCCESS) return answer->second;
    auto *h = new DeviceHandle{device, VTRL_DEVICE_TYPE_ATA_NOT_VANTREL};
    // Extensions get the address of a local copy of the pointer. claim changes only the handle's
    // type through it, and *devHandle is set from h afterwards.
    VTRL_HANDLE asPlugin = h;
    for (VtrlPluginContext &ext : cssdExtensions) {
        if (!ext.pluginHdl.vtmiOpenDevice) continue;
        VTRL_STATUS status = ext.pluginHdl.vtmiOpenDevice(device, &asPlugin, vtmiHdl);
        if (status == VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED) continue;
        if (status != VTRL_STATUS_SUCCESS) {
            delete h;
            return status;
        }
        break;
    }
    ++openPluginHandles;
    *devHandle = h;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS closeInMemory(VTRL_HANDLE h)
{
    record("close " + handleOf(h)->device);
    delete handleOf(h);
    --openPluginHandles;
    return VTRL_STATUS_SUCCESS;
}

// The context arrives by value, and the stored copy is what cssdOpen consults later. A scripted
// failure is logged but not stored.
VTRL_STATUS cssdRegister(VtrlPluginContext ext)
{
    record(std::string("cssd register ") + ext.pluginName);
    if (script.registerFailure != VTRL_STATUS_SUCCESS) return script.registerFailure;
    cssdExtensions.push_back(ext);
    return VTRL_STATUS_SUCCESS;
}

// All introduced extensions are forgotten at once.
VTRL_STATUS cssdDeregister()
{
    record("cssd deregister");
    cssdExtensions.clear();
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS interfaceAta(VTRL_HANDLE, VTRL_DEVICE_INTERFACE *i)
{
    *i = VTRL_DEVICE_INTERFACE_ATA;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cssdSecurityInfo(VTRL_HANDLE, PVTRL_DEVICE_SECURITY_INFO info)
{
    info->isDriveSecurityActivated = VTRL_TRUE;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cssdFwImageInfo(VTRL_HANDLE h, s8 *, PVTRL_FW_IMAGE_INFO info) { return fwImageInfo("cssd", h, info); }

VTRL_STATUS cssdList(VTRL_DEVICE_TYPE, VTRL_DEVICE_NAME *devices, u32 *numDevices)
{
    return listInto(script.cssdLists, devices, numDevices);
}

// Unscripted devices fail. The serial is copied verbatim, surrounding spaces included, together
// with the scripted WWN.
VTRL_STATUS cssdIdentity(VTRL_HANDLE h, PVTRL_DEVICE_ASSET asset)
{
    auto known = script.cssdIdentities.find(handleOf(h)->device);
    if (known == script.cssdIdentities.end()) return VTRL_STATUS_FAILURE;
    snprintf(asset->serialNo, sizeof asset->serialNo, "%s", known->second.serial.c_str());
    asset->WWNLUN = known->second.wwn;
    return VTRL_STATUS_SUCCESS;
}

// The security, asset and enumeration hooks are installed only if the script asks for them when
// this runs; otherwise this function leaves them untouched.
VTRL_STATUS cssdInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg)
{
    record("cssd init");
    fill(reg, "cssd", VTRL_PLUGIN_TYPE_BASE, "", VTRL_DEVICE_TYPE_ATA_ALL);
    VTMI &t = reg->pluginHdl;
    t.vtmiOpenDevice = cssdOpen;
    t.vtmiCloseDevice = closeInMemory;
    t.vtmiGetDeviceType = getType;
    t.vtmiGetDeviceInterface = interfaceAta;
    t.vtmiRegisterPlugin = cssdRegister;
    t.vtmiDeregisterPlugin = cssdDeregister;
    t.vtmiGetFWImageInfo = cssdFwImageInfo;
    if (script.cssdHasSecurityInfo) t.vtmiGetSecurityInfo = cssdSecurityInfo;
    if (!script.cssdIdentities.empty()) t.vtmiGetDeviceAssetInfo = cssdIdentity;
    if (!script.cssdLists.empty()) t.vtmiEnumerateDevices = cssdList;
    return VTRL_STATUS_SUCCESS;
}

// ---- Extensions of "cssd" ----

template <const char *Name>
VTRL_STATUS extensionRegister(VtrlPluginContext base)
{
    // Name is a template argument, so each extension gets its own instantiation that fits the
    // plain function pointer in VTMI.
    record(std::string(Name) + " register " + base.pluginName);
    return VTRL_STATUS_SUCCESS;
}

template <const char *Name>
VTRL_STATUS extensionDeregister()
{
    record(std::string(Name) + " deregister");
    return VTRL_STATUS_SUCCESS;
}

// A device missing from this extension's map gives NOT_SUPPORTED, which makes cssdOpen try the
// next extension. A device in the map sets the handle's type to the mapped family.
VTRL_STATUS claim(const char *who, const std::map<std::string, VTRL_DEVICE_TYPE> &claims, s8 *device,
                  VTRL_HANDLE *devHandle)
{
    record(std::string(who) + " open " + device);
    auto it = claims.find(device);
    if (it == claims.end()) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    handleOf(*devHandle)->type = it->second;
    return VTRL_STATUS_SUCCESS;
}

// The names have static storage so they can serve as template arguments.
constexpr char kMK[] = "M_K";
constexpr char kJW[] = "J_W";
constexpr char kSMART[] = "SMART";

VTRL_STATUS mkFwImageInfo(VTRL_HANDLE h, s8 *, PVTRL_FW_IMAGE_INFO info) { return fwImageInfo("M_K", h, info); }
VTRL_STATUS jwFwImageInfo(VTRL_HANDLE h, s8 *, PVTRL_FW_IMAGE_INFO info) { return fwImageInfo("J_W", h, info); }

VTRL_STATUS mkOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl)
{
    // A scripted failure is logged and returned before any claim, so cssdOpen deletes its handle
    // and the whole open fails.
    if (script.mkOpenFailure != VTRL_STATUS_SUCCESS) {
        record(std::string("M_K open ") + device);
        return script.mkOpenFailure;
    }
    VTRL_STATUS status = claim("M_K", script.mkClaims, device, devHandle);
    // As the product-line extensions do: their own image rules for the drives they claim.
    if (status == VTRL_STATUS_SUCCESS) vtmiHdl->vtmiGetFWImageInfo = mkFwImageInfo;
    return status;
}

VTRL_STATUS jwOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl)
{
    VTRL_STATUS status = claim("J_W", script.jwClaims, device, devHandle);
    if (status == VTRL_STATUS_SUCCESS) vtmiHdl->vtmiGetFWImageInfo = jwFwImageInfo;
    return status;
}

VTRL_STATUS smartOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *)
{
    return claim("SMART", script.smartClaims, device, devHandle);
}

VTRL_STATUS mkList(VTRL_DEVICE_TYPE, VTRL_DEVICE_NAME *devices, u32 *numDevices)
{
    // A scripted status wins over any list.
    if (script.mkListStatus != VTRL_STATUS_SUCCESS) return script.mkListStatus;
    return listInto(script.mkLists, devices, numDevices);
}

template <const char *Name>
void fillExtension(VtrlPluginContext *reg, VTMIOpenDevice open)
{
    // Every extension names cssd as its base and the Vantrel ATA family, and gets the register and
    // deregister hooks of its own instantiation.
    record(std::string(Name) + " init");
    fill(reg, Name, VTRL_PLUGIN_TYPE_EXTENSION, "cssd", VTRL_DEVICE_TYPE_ATA_VANTREL_ALL);
    reg->pluginHdl.vtmiOpenDevice = open;
    reg->pluginHdl.vtmiRegisterPlugin = extensionRegister<Name>;
    reg->pluginHdl.vtmiDeregisterPlugin = extensionDeregister<Name>;
    // The registry frees it; a leak or a double free shows under ASan.
    reg->EPSF = calloc(1, sizeof(CSS_EPSF_FT));
}

VTRL_STATUS mkInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg)
{
    fillExtension<kMK>(reg, mkOpen);
    // The enumeration hook is also installed when only a failure status is scripted, so a failing
    // listing can be tested with no names.
    if (!script.mkLists.empty() || script.mkListStatus != VTRL_STATUS_SUCCESS) reg->pluginHdl.vtmiEnumerateDevices = mkList;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS jwInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg)
{
    fillExtension<kJW>(reg, jwOpen);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS smartInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg)
{
    fillExtension<kSMART>(reg, smartOpen);
    return VTRL_STATUS_SUCCESS;
}

// ---- "RAID" ----

VTRL_STATUS raidOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *)
{
    // The same script rules as cssdOpen, but no extension is consulted and the handle is typed
    // SCSI_NOT_VANTREL.
    record(std::string("RAID open ") + device);
    auto answer = script.raidOpen.find(device);
    if (answer == script.raidOpen.end()) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (answer->second != VTRL_STATUS_SUCCESS) return answer->second;
    *devHandle = new DeviceHandle{device, VTRL_DEVICE_TYPE_SCSI_NOT_VANTREL};
    ++openPluginHandles;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS raidInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg)
{
    // No register or deregister hook is installed, so RAID never appears in introductions or
    // cleanup calls.
    record("RAID init");
    fill(reg, "RAID", VTRL_PLUGIN_TYPE_BASE, "", VTRL_DEVICE_TYPE_ALL);
    reg->pluginHdl.vtmiOpenDevice = raidOpen;
    reg->pluginHdl.vtmiCloseDevice = closeInMemory;
    reg->pluginHdl.vtmiGetDeviceType = getType;
    return VTRL_STATUS_SUCCESS;
}

// ---- Plugins on real devices ----

VTRL_DEVICE_TYPE typeOfModel(const u8 *identify)
{
    // The model number occupies IDENTIFY bytes 54 to 93, words 27 to 46, with the two characters
    // of each 16-bit word swapped. So identify[55] becomes model[0] and identify[54] becomes
    // model[1]. The 41st byte keeps the string terminated. M300 is checked before M310, and any
    // other model is ATA_NOT_VANTREL.
    char model[41] = {};
    for (int i = 0; i < 40; i += 2) {
        model[i] = static_cast<char>(identify[54 + i + 1]);
        model[i + 1] = static_cast<char>(identify[54 + i]);
    }
    if (strstr(model, "M300")) return VTRL_DEVICE_TYPE_M300;
    if (strstr(model, "M310")) return VTRL_DEVICE_TYPE_M310;
    return VTRL_DEVICE_TYPE_ATA_NOT_VANTREL;
}

VTRL_STATUS benchOpen(s8 *device, VTRL_HANDLE *devHandle, VTRL_DEVICE_INTERFACE wanted, const char *who)
{
    // An interface other than the wanted one closes the device and gives NOT_SUPPORTED. For ATA, a
    // failed IDENTIFY closes the device and deletes the handle. A SAS device keeps
    // SCSI_NOT_VANTREL.
    record(std::string(who) + " open " + device);
    void *utils = nullptr;
    VTRL_STATUS status = VTRLOpenDevice(device, SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &utils);
    if (status != VTRL_STATUS_SUCCESS) return status;
    VTRL_DEVICE_INTERFACE found = VTRL_DEVICE_INTERFACE_UNKNOWN;
    VTRLUtilsGetDeviceInterface(utils, &found);
    if (found != wanted) {
        VTRLCloseDevice(utils);
        return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    }
    auto *h = new BenchHandle{};
    h->device = device;
    h->utils = utils;
    h->type = VTRL_DEVICE_TYPE_SCSI_NOT_VANTREL;
    if (wanted == VTRL_DEVICE_INTERFACE_ATA) {
        u8 identify[512] = {};
        status = sendATAIdentifyDeviceCommand(device, utils, identify, sizeof identify);
        if (status != VTRL_STATUS_SUCCESS) {
            VTRLCloseDevice(utils);
            delete h;
            return status;
        }
        h->type = typeOfModel(identify);
    }
    ++openPluginHandles;
    *devHandle = h;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS benchCssdOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *)
{
    return benchOpen(device, devHandle, VTRL_DEVICE_INTERFACE_ATA, "cssd");
}

VTRL_STATUS benchRaidOpen(s8 *device, VTRL_HANDLE *devHandle, VTMI *)
{
    return benchOpen(device, devHandle, VTRL_DEVICE_INTERFACE_SAS, "RAID");
}

VTRL_STATUS benchClose(VTRL_HANDLE h)
{
    auto *handle = static_cast<BenchHandle *>(h);
    VTRLCloseDevice(handle->utils);
    delete handle;
    --openPluginHandles;
    return VTRL_STATUS_SUCCESS;
}

template <VTMIOpenDevice Open>
VTRL_STATUS benchInit(const char *name, VtrlPluginContext *reg)
{
    // Templated on the open hook, so one init shape serves both bench bases. Neither installs
    // register hooks.
    fill(reg, name, VTRL_PLUGIN_TYPE_BASE, "", VTRL_DEVICE_TYPE_ALL);
    reg->pluginHdl.vtmiOpenDevice = Open;
    reg->pluginHdl.vtmiCloseDevice = benchClose;
    reg->pluginHdl.vtmiGetDeviceType = getType;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS benchCssdInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg) { return benchInit<benchCssdOpen>("cssd", reg); }
VTRL_STATUS benchRaidInit(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *reg) { return benchInit<benchRaidOpen>("RAID", reg); }

}  // namespace

// Same order as the program's table: cssd, M_K, J_W, SMART, RAID.
std::array<VtrlPluginEntryPoint, 5> inMemoryPlugins() { return {cssdInit, mkInit, jwInit, smartInit, raidInit}; }

void installInMemoryPlugins()
{
    const std::array<VtrlPluginEntryPoint, 5> order = inMemoryPlugins();
    vtrlSetPlugins(order.data(), order.size());
}

void installBenchPlugins()
{
    // The three extension slots are left null so the library skips them, and the table keeps its
    // five slots.
    const VtrlPluginEntryPoint order[] = {benchCssdInit, nullptr, nullptr, nullptr, benchRaidInit};
    vtrlSetPlugins(order, std::size(order));
}

}  // namespace testplugins

void LibraryTest::SetUp()
{
    // mkdtemp gives each test its own root, with a tmp directory and a trace file inside it. The
    // host is bound to that root, and the standard plugins are installed, so a test replaces them
    // only by calling vtrlSetPlugins again.
    char pattern[] = "/tmp/vt_lib_XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
    std::filesystem::create_directory(root_ + "/tmp");
    traceFile_ = root_ + "/wipexa_log.txt";
    VtrlHostBind(root_.c_str(), nullptr);
    testplugins::installInMemoryPlugins();
}

void LibraryTest::TearDown()
{
    // Unbinding comes before removal; removal errors are ignored through the error_code overload.
    VtrlHostBind(nullptr, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void LibraryTest::init() { ASSERT_EQ(vtrlLibraryInit(VTRL_LEVEL_DEBUG, traceFile_.data()), VTRL_STATUS_SUCCESS); }

std::string LibraryTest::trace() const
{
    // Reads the whole trace file; the result is empty if the file was never written.
    std::ifstream in(traceFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lock file for a short name sits under the test root's tmp directory.
std::string LibraryTest::lockFile(const std::string &shortName) const { return root_ + "/tmp/VTRL_ESS_ZOD" + shortName; }
