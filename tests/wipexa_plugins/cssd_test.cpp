// The "cssd" base plugin with its extensions, and the RAID base plugin, inside the library:
// which plugin and type each drive gets, and what they report about it.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>

#include "ata_cmds.h"
#include "cssd_firmware.h"
#include "j_w_plugin.h"
#include "m_k_plugin.h"
#include "plugin_bench.h"
#include "raid_plugin.h"
#include "sctp.h"
#include "smart_plugin.h"
#include "vtrl_status.h"

namespace {

std::string nodeName(size_t i)
{
    std::string letters;
    for (size_t n = i + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('a' + (n - 1) % 26));
    return "sd" + letters;
}

enum class Claim { None,
                   MK,
                   JW,
                   Smart };

struct ModelCase {
    const char *model;
    VTRL_DEVICE_TYPE type;
    Claim claim;
};

constexpr auto kUnset = static_cast<VTRL_DEVICE_TYPE>(0);
// What libata reports for a command the drive aborted: ABORTED COMMAND.
constexpr VTRL_STATUS kAborted = SENSE_STATUS(0x0B, 0x00, 0x00);

const ModelCase kModels[] = {
    // M_K, in rule order.
    {"Vantrel KXTB4 240GB", VTRL_DEVICE_TYPE_M310, Claim::MK},
    {"Vantrel SSD M310 256GB", VTRL_DEVICE_TYPE_M310, Claim::MK},
    {"vantrel ssd m310", VTRL_DEVICE_TYPE_M310, Claim::MK},
    {"Vantrel M310 N300", VTRL_DEVICE_TYPE_M310, Claim::MK},
    {"Vantrel KXJP4 128GB", VTRL_DEVICE_TYPE_N310, Claim::MK},
    {"Vantrel SSD N310 512GB", VTRL_DEVICE_TYPE_N310, Claim::MK},
    {"Vantrel SSD N300 64GB", VTRL_DEVICE_TYPE_N300, Claim::MK},
    {"Vantrel SSD M300", VTRL_DEVICE_TYPE_M300, Claim::MK},
    {"Vantrel Merovale SSD", VTRL_DEVICE_TYPE_M300, Claim::MK},
    // J_W, in rule order; a family token without its model token is claimed with no type.
    {"Vantrel J410 256GB", VTRL_DEVICE_TYPE_J410, Claim::JW},
    {"Vantrel J410 KW3L", VTRL_DEVICE_TYPE_J410, Claim::JW},
    {"SSD KW3H 5R 128", VTRL_DEVICE_TYPE_J410, Claim::JW},
    {"SSD KW3H 6R 128", VTRL_DEVICE_TYPE_J510, Claim::JW},
    {"SSD KW3H 128", kUnset, Claim::JW},
    {"SSD KWHH VN 256", VTRL_DEVICE_TYPE_J410, Claim::JW},
    {"SSD KWHH VZ 256", VTRL_DEVICE_TYPE_J510, Claim::JW},
    {"SSD KWHH 256", kUnset, Claim::JW},
    {"SSD KW3L 64", VTRL_DEVICE_TYPE_W310, Claim::JW},
    {"Vantrel J510 512GB", VTRL_DEVICE_TYPE_J510, Claim::JW},
    {"SSD KW2H 128", VTRL_DEVICE_TYPE_J400, Claim::JW},
    {"SSD KW4H 256", VTRL_DEVICE_TYPE_J520, Claim::JW},
    {"Vantrel J600 1TB", VTRL_DEVICE_TYPE_J520, Claim::JW},
    {"SSD KW4M 512", VTRL_DEVICE_TYPE_J520, Claim::JW},
    {"SSD kw4n 512", VTRL_DEVICE_TYPE_J520, Claim::JW},
    // SMART: any of its tokens, even inside a word, once the product lines passed.
    {"Orbis TX200 480GB", VTRL_DEVICE_TYPE_SMART_ALL, Claim::Smart},
    {"Orbis ULTEMATE 1TB", VTRL_DEVICE_TYPE_SMART_ALL, Claim::Smart},
    {"orbis tg9", VTRL_DEVICE_TYPE_SMART_ALL, Claim::Smart},
    // Nobody's.
    {"Orbis 860 EVO 500GB", VTRL_DEVICE_TYPE_ATA_NOT_VANTREL, Claim::None},
};

class Cssd : public PluginBench {};

TEST_F(Cssd, EveryModelRuleGivesItsTypeAndItsExtensionsTable)
{
    std::vector<BenchDrive> drives;
    for (size_t i = 0; i < std::size(kModels); ++i) drives.push_back({nodeName(i), kModels[i].model, ""});
    open(benchWith(drives));
    for (size_t i = 0; i < std::size(kModels); ++i) {
        const ModelCase &c = kModels[i];
        SCOPED_TRACE(c.model);
        VTRL_HANDLE h = openDevice("/dev/" + nodeName(i));
        ASSERT_NE(h, nullptr);
        VTRL_DEVICE_TYPE type = VTRL_DEVICE_TYPE_ALL;
        ASSERT_EQ(vtrlGetDeviceType(h, &type), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(type, c.type);
        const CSS_EPSF_FT *table = cssd(h)->css_epsf_ft;
        // Only the maker's product lines open LBA 256 as the vendor channel.
        EXPECT_EQ(sctpChannelClaimed(cssd(h)->vtrlutilsHandle) == VTRL_TRUE, c.claim == Claim::MK || c.claim == Claim::JW);
        switch (c.claim) {
        case Claim::MK:
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->css_epsf_ValidateFWImage, CSS_EPSF_M_K_ValidateFWImage);
            EXPECT_EQ(slots(h).vtmiGetFWImageInfo, M_KGetFWImageInfo);
            break;
        case Claim::JW:
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->css_epsf_DumpHotCounts, CSS_EPSF_J_W_DumpHotCounts);
            EXPECT_EQ(slots(h).vtmiGetFWImageInfo, J_WGetFWImageInfo);
            break;
        case Claim::Smart: {
            ASSERT_NE(table, nullptr);
            const CSS_EPSF_FT empty = {};
            EXPECT_EQ(memcmp(table, &empty, sizeof empty), 0) << "the SMART extension lends no operations";
            EXPECT_EQ(slots(h).vtmiGetFWImageInfo, cSSDGetFWImageInfo);
            break;
        }
        case Claim::None:
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(slots(h).vtmiGetFWImageInfo, cSSDGetFWImageInfo);
            break;
        }
    }
    // Each drive's image slot is its own: the registry's table was never changed.
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        const bool cssdBase = strcmp(base->pluginContext.pluginName, "cssd") == 0;
        EXPECT_EQ(base->pluginContext.pluginHdl.vtmiGetFWImageInfo, cssdBase ? cSSDGetFWImageInfo : nullptr)
            << base->pluginContext.pluginName;
    }
}

TEST_F(Cssd, TheRegistryHoldsTheFivePluginsInOrder)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}}));
    std::vector<std::string> chain;
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        std::string entry = base->pluginContext.pluginName;
        for (VtrlPluginNode *ext = base->nextExtensionPlugin; ext; ext = ext->nextExtensionPlugin)
            entry += std::string(" ") + ext->pluginContext.pluginName;
        chain.push_back(entry);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"cssd M_K J_W SMART", "RAID"}));
    const struct {
        const char *name;
        u32 type;
    } types[] = {{"cssd", 0x01000000}, {"M_K", 0x01010600}, {"J_W", 0x01010900}, {"SMART", 0x01011000}, {"RAID", 0}};
    for (VtrlPluginNode *base = pPluginRepoRoot; base; base = base->nextBasePlugin) {
        for (VtrlPluginNode *n = base; n; n = n == base ? base->nextExtensionPlugin : n->nextExtensionPlugin)
            for (const auto &t : types) {
                if (strcmp(n->pluginContext.pluginName, t.name) == 0) {
                    EXPECT_EQ(n->pluginContext.deviceType, t.type) << t.name;
                }
            }
    }
    // "cssd" was told of its three extensions, in order.
    EXPECT_STREQ(extensionPluginRepo[0].pluginName, "M_K");
    EXPECT_STREQ(extensionPluginRepo[1].pluginName, "J_W");
    EXPECT_STREQ(extensionPluginRepo[2].pluginName, "SMART");
    EXPECT_STREQ(extensionPluginRepo[3].pluginName, "");
}

TEST_F(Cssd, ANonAtaDeviceIsRefusedWithNothingLeftOpen)
{
    open(benchWith({{"sda", "ST600MM0009", "kind = scsi\nvendor = SEAGATE\nsectors = 3000000"}}));
    VTRL_HANDLE h = nullptr;
    tryOpen("/dev/sda", h);  // the bench opens the disk's media once
    const int before = openDescriptors();
    h = reinterpret_cast<VTRL_HANDLE>(0x1);
    EXPECT_EQ(tryOpen("/dev/sda", h), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(openDescriptors(), before);
    // Directly too: both base plugins close what they opened and hand back no handle.
    VTRL_HANDLE plugin = reinterpret_cast<VTRL_HANDLE>(0x1);
    EXPECT_EQ(cSSDOpenDevice(const_cast<s8 *>("/dev/sda"), &plugin, nullptr), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(plugin, nullptr);
    plugin = reinterpret_cast<VTRL_HANDLE>(0x1);
    EXPECT_EQ(RAIDOpenDevice(const_cast<s8 *>("/dev/sda"), &plugin, nullptr), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(plugin, nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Cssd, AFailedOpenLeavesNoHandleAndNothingOpen)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}}));
    setFaults("[fault]\nopcode = 0xEC\neffect = errno EIO\n");
    const int before = openDescriptors();
    VTRL_HANDLE h = nullptr;
    EXPECT_EQ(tryOpen("/dev/sda", h), VTRL_STATUS_FAILURE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(openDescriptors(), before);
}

// An extension whose open fails for its own reasons ends the open.
VTRL_STATUS failingOpen(s8 *, VTRL_HANDLE *, VTMI *) { return VTRL_STATUS_INSUFFICIENT_MEMORY; }
int gOffers = 0;
VTRL_STATUS countingOpen(s8 *, VTRL_HANDLE *, VTMI *)
{
    ++gOffers;
    return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
}

VtrlPluginContext extension(const char *name, VTMIOpenDevice openSlot)
{
    VtrlPluginContext ctx = {};
    strcpy(ctx.pluginName, name);
    strcpy(ctx.basePluginName, "cssd");
    ctx.pluginType = VTRL_PLUGIN_TYPE_EXTENSION;
    ctx.pluginHdl.vtmiOpenDevice = openSlot;
    return ctx;
}

TEST_F(Cssd, ExtensionsDecideTheOpenInRegistrationOrderAndFiveAtMost)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}}));
    VtrlPluginContext saved[CSSD_MAX_EXTENSIONS];
    memcpy(saved, extensionPluginRepo, sizeof saved);
    VtrlPluginContext reg;
    cssdVtrlInitPlugin(VTRL_LEVEL_DEBUG, nullptr, &reg);

    // No extension that can open anything: the drive is another maker's, not of type 0.
    cSSDRegisterPlugin(extension("NOOPEN", nullptr));
    VTRL_HANDLE h = nullptr;
    ASSERT_EQ(cSSDOpenDevice(const_cast<s8 *>("/dev/sda"), &h, nullptr), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(static_cast<cSSDPluginHandle *>(h)->devType, VTRL_DEVICE_TYPE_ATA_NOT_VANTREL);
    EXPECT_EQ(static_cast<cSSDPluginHandle *>(h)->css_epsf_ft, nullptr);
    cSSDCloseDevice(h);

    // Five take part; a sixth is not offered the drive.
    for (int i = 0; i < 4; ++i) cSSDRegisterPlugin(extension(("COUNT" + std::to_string(i)).c_str(), countingOpen));
    cSSDRegisterPlugin(extension("SIXTH", failingOpen));
    gOffers = 0;
    ASSERT_EQ(cSSDOpenDevice(const_cast<s8 *>("/dev/sda"), &h, nullptr), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(gOffers, 4);
    cSSDCloseDevice(h);

    // A failure other than "not mine" ends the open with nothing left behind.
    cSSDDeregisterPlugin();
    cSSDRegisterPlugin(extension("COUNT", countingOpen));
    cSSDRegisterPlugin(extension("FAILING", failingOpen));
    cSSDRegisterPlugin(extension("LATER", countingOpen));
    gOffers = 0;
    const int before = openDescriptors();
    h = reinterpret_cast<VTRL_HANDLE>(0x1);
    EXPECT_EQ(cSSDOpenDevice(const_cast<s8 *>("/dev/sda"), &h, nullptr), VTRL_STATUS_INSUFFICIENT_MEMORY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(gOffers, 1);
    EXPECT_EQ(openDescriptors(), before);
    memcpy(extensionPluginRepo, saved, sizeof saved);
}

TEST_F(Cssd, AssetInformationComesFromTheIdentifyDataAlone)
{
    open(benchWith({
        {"sda", "Vantrel SSD M310 256GB", "firmware = M31A2050\nserial =   VT310B0005678\nwwn = 0x5001B44EC0FFEE01"},
        {"sdb", "VantrelSSD", "firmware = X1\nwwn = 0\nidentify_word.168 = 6"},
        {"sdc", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 X", "identify_word.168 = 0x0005"},
    }));
    struct Expect {
        const char *node, *serial, *firmware, *product, *vendor;
        u64 wwn;
        VTRL_BLOCK_DEVICE_FORM_FACTOR form;
    } cases[] = {
        {"/dev/sda", "VT310B0005678", "M31A2050", "Vantrel SSD M310 256GB", "Vantrel", 0x5001B44EC0FFEE01ULL,
         VTRL_FORM_FACTOR_2_5},
        // No blank: no vendor; form factor 6 leaves the caller's value.
        {"/dev/sdb", "SN-sdb", "X1      ", "VantrelSSD", "", 0, VTRL_FORM_FACTOR_1_8},
        // The word before the first blank is longer than the field: cut to it.
        {"/dev/sdc", "SN-sdc", "VT1.0.0 ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 X", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345",
         0x50025F3000000001ULL, VTRL_FORM_FACTOR_LESS_THAN_1_8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        VTRL_HANDLE h = openDevice(c.node);
        ASSERT_NE(h, nullptr);
        auto sent = record(c.node + 5);
        ASSERT_EQ(sent.size(), 1u) << "an open sends IDENTIFY DEVICE and nothing else";
        EXPECT_EQ(sent[0].opcode(), 0xEC);
        VTRL_DEVICE_ASSET asset = {};
        asset.formFactor = VTRL_FORM_FACTOR_1_8;
        clearRecord(c.node + 5);
        ASSERT_EQ(slots(h).vtmiGetDeviceAssetInfo(cssd(h), &asset), VTRL_STATUS_SUCCESS);
        EXPECT_TRUE(record(c.node + 5).empty()) << "no command";
        EXPECT_STREQ(asset.serialNo, c.serial);
        EXPECT_STREQ(asset.firmwareRevision, c.firmware);
        EXPECT_STREQ(asset.productId, c.product);
        EXPECT_STREQ(asset.vendor, c.vendor);
        EXPECT_EQ(asset.WWNLUN, c.wwn);
        EXPECT_EQ(asset.formFactor, c.form);
        EXPECT_EQ(memcmp(asset.identifyDeviceBuffer, cssd(h)->identifyDeviceBuffer, 512), 0);
        EXPECT_EQ(asset.security_word, cssd(h)->identifyDeviceBuffer[256] | cssd(h)->identifyDeviceBuffer[257] << 8);

        u8 serial[21];
        memset(serial, 0x7E, sizeof serial);
        ASSERT_EQ(slots(h).vtmiGetSerialNo(cssd(h), serial), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(serial), strlen(c.serial)), c.serial);
        EXPECT_EQ(serial[strlen(c.serial)], 0x7E) << "no terminator written";
    }
}

TEST_F(Cssd, GeometryFallsBackToTheDriveInOrder)
{
    const std::string noLog48 = "identify_word.69 = 0";
    open(benchWith({
        {"sda", "Vantrel SSD M300", "sectors = 500118192"},
        {"sdb", "Vantrel SSD M300", "sectors = 1000000"},
        {"sdc", "Vantrel SSD M300", "sectors = 500118192\nidentify_word.60 = 0xFFFF\nidentify_word.61 = 0x0FFF"},
        {"sdd", "Vantrel SSD M300", "sectors = 500118192\n" + noLog48},
        {"sde", "Vantrel SSD M300", "sectors = 500118192\n" + noLog48},
    }));
    struct Case {
        const char *node;
        bool osSize;
        u64 sectors;  // 0: not known, maxLBA left as it was
    } cases[] = {
        {"sda", true, 500118192},   // the operating system's size
        {"sdb", false, 1000000},    // words 60-61
        {"sdc", false, 500118192},  // words 60-61 say 0FFFFFFFh, word 69 bit 3: words 100-102
        {"sdd", false, 500118192},  // neither: the IDENTIFY DEVICE data log
        {"sde", false, 0},          // and that fails too
    };
    setFaults("[fault]\ndrive = sde\nopcode = 0x2F\ntimes = 0\neffect = ata 0x04 0x51\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + c.node);
        ASSERT_NE(h, nullptr);
        if (!c.osSize) std::filesystem::remove(rootPath(std::string("/sys/block/") + c.node + "/size"));
        VTRL_DEVICE_GEOMETRY_INFO geo = {};
        geo.maxLBA = 77;
        VTRL_STATUS status = slots(h).vtmiGetGeometryInfo(cssd(h), &geo);
        EXPECT_EQ(status, c.osSize ? VTRL_STATUS_SUCCESS : VTRL_STATUS_FAILURE);
        EXPECT_EQ(geo.blockSize, 512);
        EXPECT_EQ(geo.size, c.sectors * 512);
        EXPECT_EQ(geo.maxLBA, c.sectors ? c.sectors - 1 : 77);
        EXPECT_EQ(geo.bootIndicator, VTRL_BOOT_INDICATOR_FALSE);
    }
}

TEST_F(Cssd, AnOperatingSystemSizeUnderOneBlockIsNoCapacity)
{
    open(benchWith({{"sda", "Vantrel SSD M300", "sectors = 1000000"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    std::ofstream(rootPath("/sys/block/sda/size")) << "0\n";
    VTRL_DEVICE_GEOMETRY_INFO geo = {};
    EXPECT_EQ(slots(h).vtmiGetGeometryInfo(cssd(h), &geo), VTRL_STATUS_FAILURE);
    EXPECT_EQ(geo.size, 1000000ull * 512) << "the drive's own count";
    EXPECT_EQ(geo.maxLBA, 999999u);
}

// A drive of 4096-byte logical sectors (IDENTIFY words 106, 117-118): its geometry counts them,
// from the operating system's size (in 512-byte units) or from the drive's own count, and a
// transfer of one sector needs a buffer of 4096 bytes.
TEST_F(Cssd, FourKilobyteLogicalSectors)
{
    open(benchWith({{"sda", "Vantrel SSD M300", "sectors = 1000\nlogical_sector_size = 4096"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    for (bool osSize : {true, false}) {
        SCOPED_TRACE(osSize ? "the operating system's size" : "the drive's own count");
        if (!osSize) std::filesystem::remove(rootPath("/sys/block/sda/size"));
        VTRL_DEVICE_GEOMETRY_INFO geo = {};
        slots(h).vtmiGetGeometryInfo(cssd(h), &geo);
        EXPECT_EQ(geo.blockSize, 4096);
        EXPECT_EQ(geo.size, 1000ull * 4096);
        EXPECT_EQ(geo.maxLBA, 999u);
    }
    std::vector<u8> sector(4096);
    EXPECT_EQ(slots(h).vtmiReadLBA(cssd(h), 999, 1, sector.data(), 512), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(slots(h).vtmiReadLBA(cssd(h), 999, 1, sector.data(), 4096), VTRL_STATUS_SUCCESS);
}

// A drive that reports logical sectors of a length no transfer here can carry (520 bytes, not
// whole 512-byte units) is never read or written as if they were 512 bytes long.
TEST_F(Cssd, ALogicalSectorLengthThatCannotBeCarriedIsNotTakenFor512)
{
    open(benchWith({{"sda", "Vantrel SSD M300",
                     "sectors = 1000\nidentify_word.106 = 0x5000\nidentify_word.117 = 260\nidentify_word.118 = 0"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    VTRL_DEVICE_GEOMETRY_INFO geo = {};
    slots(h).vtmiGetGeometryInfo(cssd(h), &geo);
    EXPECT_EQ(geo.blockSize, 0);
    EXPECT_EQ(geo.maxLBA, 0u);
    std::vector<u8> sector(4096);
    EXPECT_EQ(slots(h).vtmiReadLBA(cssd(h), 0, 1, sector.data(), 4096), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(slots(h).vtmiWriteLBA(cssd(h), 0, 1, sector.data(), 4096), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
}

TEST_F(Cssd, BootDriveIsFlaggedAtOpenAndInTheGeometry)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}, {"sdb", "Vantrel SSD M310", ""}}, "boot = sdb1\nroot_source = /dev/root\n"));
    for (const char *node : {"/dev/sda", "/dev/sdb"}) {
        SCOPED_TRACE(node);
        VTRL_HANDLE h = openDevice(node);
        ASSERT_NE(h, nullptr);
        const VTRL_BOOT_INDICATOR expected = strcmp(node, "/dev/sdb") == 0 ? VTRL_BOOT_INDICATOR_TRUE : VTRL_BOOT_INDICATOR_FALSE;
        VTRL_BOOT_INDICATOR boot = VTRL_BOOT_INDICATOR_FALSE;
        ASSERT_EQ(slots(h).vtmiIsBootDevice(cssd(h), &boot), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(boot, expected);
        VTRL_DEVICE_GEOMETRY_INFO geo = {};
        ASSERT_EQ(slots(h).vtmiGetGeometryInfo(cssd(h), &geo), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(geo.bootIndicator, expected);
    }
}

TEST_F(Cssd, StateIsGoodUnlessTheDriveReportsAThresholdExceeded)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}, {"sdb", "Vantrel SSD M300", "smart_threshold_exceeded = 1"}, {"sdc", "Vantrel SSD M300", ""}}));
    VTRL_HANDLE good = openDevice("/dev/sda"), bad = openDevice("/dev/sdb"), failing = openDevice("/dev/sdc");
    ASSERT_TRUE(good && bad && failing);
    VTRL_DEVICE_STATE_INFO state = {DEVICE_WARNING, VTRL_CRITICAL_STATE};
    EXPECT_EQ(slots(good).vtmiGetDeviceState(cssd(good), &state), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(state.deviceState, DEVICE_GOOD);
    EXPECT_EQ(state.deviceStateDesc, VTRL_DEVICE_GOOD);

    // After a bad status the attribute table is read; whatever that answers, the drive is
    // critical, and said to be: here its SMART READ DATA is aborted.
    setFaults("[fault]\ndrive = sdb\nopcode = 0xB0\nfeature = 0xD0\neffect = ata 0x04 0x51\n");
    EXPECT_EQ(slots(bad).vtmiGetDeviceState(cssd(bad), &state), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(state.deviceState, DEVICE_CRITICAL);
    const std::vector<drivesim::CommandRecord> sent = record("sdb");
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto &r) { return r.opcode() == 0xB0 && r.feature() == 0xD0; }),
              1);

    setFaults("[fault]\ndrive = sdc\nopcode = 0xB0\neffect = ata 0x04 0x51\n");
    EXPECT_EQ(slots(failing).vtmiGetDeviceState(cssd(failing), &state), kAborted);
}

TEST_F(Cssd, StandardVersionsFromWords80And76)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""},
                    {"sdb", "Vantrel SSD M300", "identify_word.80 = 0x0380\nidentify_word.76 = 0x0004"},
                    {"sdc", "Vantrel SSD M300", "identify_word.80 = 0xFFFF\nidentify_word.76 = 0xFFFF"}}));
    struct Case {
        const char *node;
        std::vector<std::string> versions, generations;
    } cases[] = {
        {"/dev/sda",
         {"ATA/ATAPI-5", "ATA/ATAPI-6", "ATA/ATAPI-7", "ATA-8-ACS", "ACS-2", "ACS-3"},
         {"SATA Gen-1 1.5 Gb/s", "SATA Gen-2 3.0 Gb/s", "SATA Gen-3 6.0 Gb/s"}},
        {"/dev/sdb", {"ATA/ATAPI-7", "ATA-8-ACS", "ACS-2"}, {"SATA Gen-2 3.0 Gb/s"}},
        {"/dev/sdc", {}, {}},  // all ones: not reported
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        VTRL_HANDLE h = openDevice(c.node);
        ASSERT_NE(h, nullptr);
        VTRL_DEVICE_STANDARDS_INFO info;
        memset(&info, 'x', sizeof info);
        ASSERT_EQ(slots(h).vtmiGetDeviceStandardVersions(cssd(h), &info), VTRL_STATUS_SUCCESS);
        std::vector<std::string> versions, generations;
        for (auto &v : info.protocolVersions)
            if (v[0]) versions.emplace_back(v);
        for (auto &g : info.protocolGeneration)
            if (g[0]) generations.emplace_back(g);
        EXPECT_EQ(versions, c.versions);
        EXPECT_EQ(generations, c.generations);
    }
}

TEST_F(Cssd, RawCommandsPassThroughAndAnAbortedCheckConditionFails)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    u8 identify[512] = {};
    ATA_COMMAND cmd = {};
    cmd.dataBuffer = identify;
    cmd.dataBufferlen = sizeof identify;
    cmd.timeOutPeriodInSecs = 10;
    cmd.ataCmdRegs.ataRegs.command_status = 0xEC;
    cmd.ataCmdRegs.ataRegs.sectorCount = 1;
    cmd.ataProtocolType = ACTION_PIO_DATA_IN;
    cmd.ataDataTransferDir = ATA_DEVICE_TO_APPLICATION_CLIENT;
    cmd.ataTrasferLenLoc = TRASFER_LENGTH_IN_SECTOR_COUNT_FIELD;
    cmd.ataBlkType = TRANSFER_IN_BLOCKS;
    ASSERT_EQ(slots(h).vtmiSendATACommand(cssd(h), &cmd), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(memcmp(identify, cssd(h)->identifyDeviceBuffer, 512), 0);

    // READ NATIVE MAX ADDRESS EXT, which this drive aborts: its registers come back with ERR.
    ATA_COMMAND nativeMax = {};
    nativeMax.timeOutPeriodInSecs = 10;
    nativeMax.ataCmdType = EXTENDED_ATA_COMMAND;
    nativeMax.ataCmdRegs.ataRegsEx.command_status = 0x27;
    nativeMax.ataProtocolType = ACTION_NON_DATA;
    nativeMax.ataChkCond = CHECK_COND_BIT_ON;
    EXPECT_EQ(slots(h).vtmiSendATACommand(cssd(h), &nativeMax), kAborted);
}

TEST_F(Cssd, StatisticsPortsAndVersionsAreNotOffered)
{
    open(benchWith({{"sda", "Vantrel SSD M300", ""}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    VTRL_DEVICE_STATISTICS stats = {};
    VTRL_DEVICE_PORT_INFO port = {};
    VTRL_COMPONENTS_VERSION versions = {};
    EXPECT_EQ(slots(h).vtmiGetDeviceStatistics(cssd(h), &stats), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(slots(h).vtmiGetPortInfo(cssd(h), &port), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(slots(h).vtmiGetDeviceVersions(cssd(h), &versions), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    VTRL_HOST_INTERFACE host = VTRL_HOST_INTERFACE_UNKNOWN;
    EXPECT_EQ(vtrlGetHostInterface(h, &host), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(host, VTRL_HOST_INTERFACE_SCSI);
}

TEST_F(Cssd, ARaidVolumeIsTheRaidPluginsAndReportsItsSize)
{
    open(benchWith({{"sda", "RAID Volume", "kind = scsi\nvendor = BENCHRD\nsectors = 1000\ninterface = raid"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(internal(h)->vtmiHandle->vtmiOpenDevice, RAIDOpenDevice);
    VTRL_DEVICE_INTERFACE devInterface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    ASSERT_EQ(vtrlGetDeviceInterface(h, &devInterface), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(devInterface, VTRL_DEVICE_INTERFACE_RAID);
    VTRL_DEVICE_TYPE type;
    EXPECT_EQ(vtrlGetDeviceType(h, &type), VTRL_STATUS_OPERATION_NOT_SUPPORTED);

    void *plugin = internal(h)->pluginHandle;
    VTRL_DEVICE_ASSET asset;
    memset(&asset, 'x', sizeof asset);
    ASSERT_EQ(slots(h).vtmiGetDeviceAssetInfo(plugin, &asset), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(asset.serialNo, "NA");
    EXPECT_STREQ(asset.productId, "NA");
    EXPECT_STREQ(asset.firmwareRevision, "");
    EXPECT_EQ(asset.WWNLUN, 0u);

    VTRL_DEVICE_GEOMETRY_INFO geo = {};
    ASSERT_EQ(slots(h).vtmiGetGeometryInfo(plugin, &geo), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(geo.size, 512000u);
    EXPECT_EQ(geo.blockSize, 512);
    EXPECT_EQ(geo.maxLBA, 999u);

    std::ofstream(rootPath("/sys/block/sda/size")) << "0\n";
    geo = {};
    EXPECT_EQ(slots(h).vtmiGetGeometryInfo(plugin, &geo), VTRL_STATUS_FAILURE);
    EXPECT_EQ(geo.maxLBA, 0u) << "no last block of an empty volume";

    VTRL_DEVICE_STATE_INFO state = {DEVICE_CRITICAL, VTRL_CRITICAL_STATE};
    ASSERT_EQ(slots(h).vtmiGetDeviceState(plugin, &state), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(state.deviceState, DEVICE_GOOD);
    EXPECT_EQ(state.deviceStateDesc, VTRL_DEVICE_GOOD);
}

}  // namespace
