// The product lines' firmware-image rules, download modes, SMART names and ratings, through the
// tables they lend the drives they claim.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "j_w_plugin.h"
#include "m_k_plugin.h"
#include "plugin_bench.h"
#include "vtrl_status.h"

namespace {

// Fixture that calls a plugin's firmware-image and parameter slots directly on bench drives. Each
// check opens its own bench.
class ProductLine : public PluginBench {
protected:
    VTRL_STATUS validate(VTRL_HANDLE h, const std::string &image, u8 &compatible)
    {
        VTRL_DEVICE_FW_UPDATE_STATUS verdict = {};
        // Both fields start at 7 to show the plugin writes them. bLowerRev must come back 0, and
        // bCompatible must be 1 on success and 0 otherwise.
        verdict.bCompatible = 7;
        verdict.bLowerRev = 7;
        VTRL_STATUS status =
            cssd(h)->css_epsf_ft->css_epsf_ValidateFWImage(cssd(h), const_cast<s8 *>(image.c_str()), &verdict);
        EXPECT_EQ(verdict.bLowerRev, 0);
        compatible = verdict.bCompatible;
        return status;
    }
    // Writes a file of the given size filled with 'F' and returns its path. Only the name and size
    // matter to the checks.
    std::string file(const std::string &name, size_t bytes)
    {
        std::string path = dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'F');
        return path;
    }
};

// For M_K only the file name is checked. After the directory is stripped, letters are compared
// without regard to case. The product line and memory technology must match the drive's. The
// capacity letter, at index 7 for names starting with M and index 6 for those starting with 3,
// must match the capacity in the model name.
TEST_F(ProductLine, MkImagesMustFitCapacityProductLineAndMemoryTechnology)
{
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", "firmware = M31A2050"},
                    {"sdb", "Vantrel SSD N300 500GB", "firmware = 3NA10100"},
                    {"sdc", "VantrelM310", "firmware = M31A2050"}}));
    // sdc's model VantrelM310 has no separate capacity word, so even a matching image name is
    // refused.
    VTRL_HANDLE m310 = openDevice("/dev/sda"), n300 = openDevice("/dev/sdb"), noBlank = openDevice("/dev/sdc");
    ASSERT_TRUE(m310 && n300 && noBlank);
    const struct {
        VTRL_HANDLE drive;
        const char *image;
        VTRL_STATUS status;
    } cases[] = {
        {m310, "M3105ABL.bin", VTRL_STATUS_SUCCESS},            // capacity letter at 7: L is 256GB
        {m310, "/media/fw/m3105abl.bin", VTRL_STATUS_SUCCESS},  // directory stripped, letters of any case
        {m310, "M3105ABM.bin", VTRL_STATUS_FAILURE},            // 500GB image on a 256GB drive
        {m310, "M3105ABZ.bin", VTRL_STATUS_FAILURE},            // no such letter: UNKNOWN
        {m310, "N3105ABL.bin", VTRL_STATUS_FAILURE},            // another product line
        {m310, "M2105ABL.bin", VTRL_STATUS_FAILURE},            // another memory technology
        {m310, "M3105AB", VTRL_STATUS_FAILURE},                 // too short to carry a capacity letter
        {m310, "M", VTRL_STATUS_FAILURE},
        {m310, "", VTRL_STATUS_FAILURE},
        {n300, "3NA10xM.bin", VTRL_STATUS_SUCCESS},  // starting with 3: letter at 6
        {n300, "3NA10xL.bin", VTRL_STATUS_FAILURE},
        {noBlank, "M3105ABL.bin", VTRL_STATUS_FAILURE},  // a model without a capacity word
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        u8 compatible = 0;
        EXPECT_EQ(validate(c.drive, c.image, compatible), c.status);
        EXPECT_EQ(compatible, c.status == VTRL_STATUS_SUCCESS ? 1 : 0);
    }
}

// J_W checks only the leading product-line and memory-technology letters, in any case, with no
// capacity letter; one- and zero-character names fail.
TEST_F(ProductLine, JwImagesMustFitProductLineAndMemoryTechnologyOnly)
{
    open(benchWith({{"sda", "SSD KW3H 6R 128", "firmware = JW1A0100"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    const struct {
        const char *image;
        VTRL_STATUS status;
    } cases[] = {
        {"jw123.flu", VTRL_STATUS_SUCCESS},
        {"/fw/JW999.fluf", VTRL_STATUS_SUCCESS},
        {"JX123.flu", VTRL_STATUS_FAILURE},
        {"J", VTRL_STATUS_FAILURE},
        {"", VTRL_STATUS_FAILURE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        u8 compatible = 0;
        EXPECT_EQ(validate(h, c.image, compatible), c.status);
        EXPECT_EQ(compatible, c.status == VTRL_STATUS_SUCCESS ? 1 : 0);
    }
}

TEST_F(ProductLine, ImageInformationComesFromTheNameOfEachLinesFiles)
{
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", ""}, {"sdb", "Vantrel J510 512GB", ""}}));
    VTRL_HANDLE mk = openDevice("/dev/sda"), jw = openDevice("/dev/sdb");
    ASSERT_TRUE(mk && jw);
    // Opening a named pipe with no writer for reading could block, so the call must fail and
    // return instead.
    const std::string fifo = dir() + "/ABCDEFGHIJ123.bot";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Version digits come from the name: M3123ABL gives 1.2.3 from indices 2 to 4,
    // ABCDEFGHIJ456.bot gives 4.5.6 from indices 10 to 12, and JW789.flu gives 7.8.9. A .bot of
    // 255 bytes is refused while one of 256 is accepted.
    const struct {
        VTRL_HANDLE drive;
        std::string image;
        VTRL_STATUS status;
        const char *version;
        u32 type;
    } cases[] = {
        {mk, "/fw/M3123ABL.bin", VTRL_STATUS_SUCCESS, "1.2.3", 0x01010600},  // the file is not opened
        {mk, "M31", VTRL_STATUS_INVALID_FIRMWARE_IMAGE, "", 0},
        {jw, file("ABCDEFGHIJ456.bot", 256), VTRL_STATUS_SUCCESS, "4.5.6", 0x01010900},
        {jw, file("JW789.flu", 4096), VTRL_STATUS_SUCCESS, "7.8.9", 0x01010900},
        {jw, file("JW321.FLUF", 300), VTRL_STATUS_SUCCESS, "3.2.1", 0x01010900},
        {jw, file("ABCDEFGHIJ457.bot", 255), VTRL_STATUS_INVALID_FIRMWARE_IMAGE, "", 0},
        {jw, file("JW789.flu.bak", 4096), VTRL_STATUS_INVALID_FIRMWARE_IMAGE, "", 0},
        {jw, file("AB.bot", 4096), VTRL_STATUS_INVALID_FIRMWARE_IMAGE, "", 0},  // no room for the version
        {jw, file("JW.flu", 4096), VTRL_STATUS_INVALID_FIRMWARE_IMAGE, "", 0},
        {jw, dir() + "/missing.flu", VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE, "", 0},
        {jw, fifo, VTRL_STATUS_UNABLE_TO_OPEN_FW_IMAGE, "", 0},  // and no hang waiting for a writer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        VTRL_FW_IMAGE_INFO info = {};
        // On failure, version, type and supportedVersions stay empty; on success,
        // supportedVersions is N/A.
        EXPECT_EQ(slots(c.drive).vtmiGetFWImageInfo(cssd(c.drive), const_cast<s8 *>(c.image.c_str()), &info), c.status);
        EXPECT_STREQ(info.imageVersion, c.version);
        EXPECT_EQ(static_cast<u32>(info.deviceType), c.type);
        EXPECT_STREQ(info.supportedVersions, c.status == VTRL_STATUS_SUCCESS ? "N/A" : "");
    }
    VTRL_FW_IMAGE_INFO info = {};
    // A null image path or a null info pointer is refused.
    EXPECT_EQ(slots(jw).vtmiGetFWImageInfo(cssd(jw), nullptr, &info), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(slots(mk).vtmiGetFWImageInfo(cssd(mk), const_cast<s8 *>("M3123ABL"), nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

// Only the text after the last dot counts, compared without regard to case. So a.flu.bak ends in
// bak and is invalid, as are a name with no dot, an empty name and null.
TEST(JwImageFiles, TypeIsTheLastExtensionWithoutRegardToCase)
{
    const struct {
        const char *name;
        J_W_FW_FILE_TYPE type;
    } cases[] = {
        {"a.bot", J_W_FW_FILE_TYPE_BOT},
        {"A.BOT", J_W_FW_FILE_TYPE_BOT},
        {"a.flu", J_W_FW_FILE_TYPE_FLU},
        {"x/A.FLUF", J_W_FW_FILE_TYPE_FLUF},
        {"a.flu.bak", J_W_FW_FILE_TYPE_INVALID},
        {"abot", J_W_FW_FILE_TYPE_INVALID},
        {"a.fl", J_W_FW_FILE_TYPE_INVALID},
        {"", J_W_FW_FILE_TYPE_INVALID},
        {nullptr, J_W_FW_FILE_TYPE_INVALID},
    };
    for (const auto &c : cases) EXPECT_EQ(CheckFWImageExtn(c.name), c.type) << (c.name ? c.name : "null");
}

TEST_F(ProductLine, DownloadModeFollowsWhatTheDriveSupportsThenItsType)
{
    const std::string noOffsets = "microcode_offsets = 0";
    // Deferred offsets in the log but no immediate offsets in IDENTIFY: only 0Eh/0Fh.
    const std::string deferredOnly = "identify_word.119 = 0x4000\nidentify_word.120 = 0x4000";
    open(benchWith({
        {"sda", "Vantrel SSD M310 256GB", "firmware = M31A0100"},
        {"sdb", "Vantrel SSD M310 256GB", "firmware = M3180000\n" + noOffsets},
        {"sdc", "Vantrel SSD M310 256GB", "firmware = M3181000\n" + noOffsets},
        {"sdd", "Vantrel SSD M300", "firmware = M3A10100\n" + noOffsets},
        {"sde", "Vantrel SSD N310 512GB", "firmware = N3180000\n" + noOffsets},
        {"sdf", "Vantrel J510 512GB", ""},
        {"sdg", "Vantrel J510 512GB", deferredOnly},
        {"sdh", "Vantrel J510 512GB", noOffsets},
        {"sdi", "Vantrel SSD M310 256GB", deferredOnly},
    }));
    // M_K drives with offsets use 0Eh. Without offsets, an M310 at firmware version 180 gets mode
    // 3 with mixed set, version 181 and the M300 get 3 without it, and the N310 gets 7. J_W drives
    // use 3 by default, 0Eh with deferred offsets only, and 7 with none. Every drive reports a
    // power cycle and activation mode 0x01.
    const struct {
        const char *node;
        u8 mode;
        VTRL_BOOL mixed;
    } cases[] = {
        {"sda", 0x0E, VTRL_FALSE},  // M_K prefers 0Eh/0Fh
        {"sdb", 3, VTRL_TRUE},      // neither mode: an M310 at version 180 gets 3 with mixed mode
        {"sdc", 3, VTRL_FALSE},
        {"sdd", 3, VTRL_FALSE},
        {"sde", 7, VTRL_FALSE},
        {"sdf", 3, VTRL_FALSE},  // J_W prefers 3
        {"sdg", 0x0E, VTRL_FALSE},
        {"sdh", 7, VTRL_FALSE},
        {"sdi", 0x0E, VTRL_FALSE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + c.node);
        ASSERT_NE(h, nullptr);
        CSSD_MICROCODE_DOWNLOAD_MODE mode = 0;
        VTRL_BOOL mixed = VTRL_FALSE;
        ASSERT_EQ(cssd(h)->css_epsf_ft->css_epsf_GetDownloadMicrocodeMode(cssd(h), &mode, &mixed), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(mixed, c.mixed);
        u8 powerCycle = 0;
        VTRL_FW_ACTIVATION_MODE activation = 0;
        EXPECT_EQ(cssd(h)->css_epsf_ft->css_epsf_IsPowerCycleRequired(cssd(h), &powerCycle), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(cssd(h)->css_epsf_ft->css_epsf_GetSupportedActivationModes(cssd(h), nullptr, &activation),
                  VTRL_STATUS_SUCCESS);
        EXPECT_EQ(powerCycle, 1);
        EXPECT_EQ(activation, 0x01);
    }
}

// The version is characters 2 to 4 of the revision read as decimal: M3180000 gives 180. A revision
// too short (M318), with a non-digit there (M31A0), empty or null gives 0.
TEST(MkFirmwareVersion, DigitsTwoToFourOfTheRevision)
{
    const struct {
        const char *revision;
        s32 version;
    } cases[] = {{"M3180000", 180}, {"M3181", 181}, {"M318", 0}, {"M31A0", 0}, {"", 0}, {nullptr, 0}};
    for (const auto &c : cases) EXPECT_EQ(getM310Version(c.revision), c.version) << (c.revision ? c.revision : "null");
}

TEST(SmartNames, EachLineNamesItsAttributesIntoTheCallersBuffer)
{
    const struct {
        CSS_EPSF_GET_SMART_ATTRIBUTE_ID_STRING name;
        u8 id;
        u32 size;
        const char *expected;
    } cases[] = {
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 5, 80, "Re-assigned Sector Count"},
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 12, 80, "Power Cycle Count"},
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 230, 80, "Total % Write/Erase Count"},
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 232, 80, "% Spare Blocks Remaining"},
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 242, 80, "Total LBS's Read"},
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 168, 80, "Max Write/Erase Count"},
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 194, 80, ""},  // not the M_K line's
        {CSS_EPSF_M_K_GetSMARTAttributeIDString, 5, 9, "Re-assig"},
        {CSS_EPSF_J_W_GetSMARTAttributeIDString, 12, 80, "Drive Power Cycle Count"},
        {CSS_EPSF_J_W_GetSMARTAttributeIDString, 187, 80, "UECC count"},
        {CSS_EPSF_J_W_GetSMARTAttributeIDString, 212, 80, "SATA PHY Errors"},
        {CSS_EPSF_J_W_GetSMARTAttributeIDString, 173, 80, ""},
    };
    // The buffer is filled with x so any write past size shows: with size 9 only 8 characters and
    // the terminator land, and buffer[9] stays x. An ID outside the line's table gives an empty
    // string, and a null buffer must not crash the call.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        char buffer[81];
        memset(buffer, 'x', sizeof buffer);
        c.name(c.id, buffer, c.size);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], 'x') << "nothing past the size";
    }
    CSS_EPSF_M_K_GetSMARTAttributeIDString(5, nullptr, 80);
    CSS_EPSF_J_W_GetSMARTAttributeIDString(5, nullptr, 80);
}

TEST(SmartRatings, MkRatesNormalisedValuesJwRawValues)
{
    // M_K rates the normalised value against the threshold only when flag bit 0 is set, the
    // threshold is nonzero and the ID is one it rates; a value equal to the threshold is BAD. J_W
    // rates the raw value: for 187, a raw 9 against threshold 10 is GOOD and a raw 10 is BAD.
    const struct {
        CSS_EPSF_GET_SMART_ATTRIBUTE_STATUS rate;
        u8 id;
        u16 flags;
        u8 current, threshold;
        u64 raw;
        VTRL_SMART_STATUS expected;
    } cases[] = {
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 194, 0x3, 30, 40, 99, VTRL_SMART_STATUS_GOOD},
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 194, 0x3, 40, 40, 0, VTRL_SMART_STATUS_BAD},
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 194, 0x2, 40, 40, 0, VTRL_SMART_STATUS_UNKNOWN},  // not pre-failure
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 5, 0x1, 40, 0, 0, VTRL_SMART_STATUS_UNKNOWN},     // no threshold
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 230, 0x1, 41, 40, 0, VTRL_SMART_STATUS_GOOD},
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 232, 0x1, 40, 40, 99, VTRL_SMART_STATUS_BAD},
        {CSS_EPSF_M_K_GetSMARTAttributeStatus, 9, 0x1, 1, 40, 0, VTRL_SMART_STATUS_UNKNOWN},  // not rated
        {CSS_EPSF_J_W_GetSMARTAttributeStatus, 187, 0x1, 100, 10, 9, VTRL_SMART_STATUS_GOOD},
        {CSS_EPSF_J_W_GetSMARTAttributeStatus, 187, 0x1, 100, 10, 10, VTRL_SMART_STATUS_BAD},
        {CSS_EPSF_J_W_GetSMARTAttributeStatus, 232, 0x1, 1, 10, 0x1000000000ULL, VTRL_SMART_STATUS_GOOD},
        {CSS_EPSF_J_W_GetSMARTAttributeStatus, 230, 0x1, 100, 10, 10, VTRL_SMART_STATUS_BAD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        VTRL_SMART_ATTRIBUTE_ATA attribute = {};
        attribute.smartAttributeID = c.id;
        attribute.smartFlags = c.flags;
        attribute.smartCurrentNormalizedValue = c.current;
        attribute.smartThresholdNormalizedValue = c.threshold;
        attribute.smartRAWData = c.raw;
        c.rate(&attribute);
        EXPECT_EQ(attribute.smartAttributeStatus, c.expected);
    }
}

// J_W offers no operational parameters. Listing names or values adds nothing and leaves index at
// 3. A named key is answered as unknown with its name echoed. A set is refused, and index 32 is
// refused as a bad parameter.
TEST_F(ProductLine, JwOffersNoOperationalParameters)
{
    open(benchWith({{"sda", "Vantrel J510 512GB", ""}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    const CSS_EPSF_FT *t = cssd(h)->css_epsf_ft;
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    const VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST empty = {};
    s16 index = 3;
    EXPECT_EQ(t->css_epsf_GetOperationalInfo(cssd(h), 1, &index, &list), VTRL_STATUS_SUCCESS);
    list.isAllFlagSet = 1;
    EXPECT_EQ(t->css_epsf_GetOperationalInfo(cssd(h), 0, &index, &list), VTRL_STATUS_SUCCESS);
    list.isAllFlagSet = 0;
    EXPECT_EQ(memcmp(list.operationalParameters, empty.operationalParameters, sizeof empty.operationalParameters), 0);
    EXPECT_EQ(index, 3);

    strcpy(list.operationalParameters[3].parameterNameAlias, "stimeout");
    EXPECT_EQ(t->css_epsf_GetOperationalInfo(cssd(h), 0, &index, &list), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_STREQ(list.operationalParameters[3].parameterName, "stimeout");
    EXPECT_STREQ(list.operationalParameters[3].parameterValue, "Invalid Parameter");
    EXPECT_EQ(list.operationalParameters[3].operationStatus, VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_EQ(t->css_epsf_SetOperationalInfo(cssd(h), &index, &list, VTRL_TRUE), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    index = 32;
    EXPECT_EQ(t->css_epsf_SetOperationalInfo(cssd(h), &index, &list, VTRL_TRUE), VTRL_STATUS_INVALID_PARAMETER);
    // J_W does not support hot-count dumps, even when called with null arguments.
    EXPECT_EQ(t->css_epsf_DumpHotCounts(cssd(h), nullptr, 0, nullptr, nullptr), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
}

}  // namespace
