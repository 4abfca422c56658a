// The feature reports through the library: what IDENTIFY says the drive supports, what its
// Device Configuration Overlay could change, and the two operations the plugin declines.
#include <cstring>
#include <filesystem>

#include "cssd_settings.h"
#include "settings_bench.h"
#include "vtrl_job.h"
#include "vtrllib.h"

namespace {

// Row holds the feature name expected in the report and the word and bit it comes from. The rows'
// order is the report's row order.
struct Row {
    const char *name;
    unsigned word, bit;
};

// The report row at index i must carry row i's name, and its supported flag is that IDENTIFY bit.
const Row kSupported[] = {
    {"Block Erase Ext Command", 59, 15},
    {"Overwrite Ext Command", 59, 14},
    {"Crypto Scramble Ext Command", 59, 13},
    {"Sanitize Feature", 59, 12},
    {"NOP Command", 82, 14},
    {"Read Buffer Command", 82, 13},
    {"Write Buffer Command", 82, 12},
    {"Security Feature", 82, 1},
    {"SMART Feature", 82, 0},
    {"Flush Cache Ext Command", 83, 13},
    {"Flush Cache Command", 83, 12},
    {"48Bit Address Feature", 83, 10},
    {"PUIS Feature", 83, 5},
    {"APM Feature", 83, 3},
    {"Download Micrcode Command", 83, 0},
    {"GPL Feature", 84, 5},
    {"Streaming Feature", 84, 4},
    {"SMART SelfTest", 84, 1},
    {"SMART Error Logging", 84, 0},
    {"Power Management Feature", 85, 3},
    {"DSN Feature", 119, 9},
    {"Access MaxAddress Config Feature", 119, 8},
    {"EPC Feature", 119, 7},
    {"SenseData Report Feature", 119, 6},
    {"Free-Fall Control Feature", 119, 5},
    {"Download Microcode Mode3", 119, 4},
    {"Read Log DMA Ext Command", 119, 3},
    {"Write Uncorrectable Ext Command", 119, 2},
    {"Write-Read Verify Feature", 119, 1},
    {"Enhanced Security Erase", 128, 5},
    {"SCT DataTables Command", 206, 5},
    {"SCT FeatureControl Command", 206, 4},
    {"SCT ErrorRecoveryControl Command", 206, 3},
    {"SCT WriteSame Command", 206, 2},
    {"SCT CommandTransport", 206, 0},
};

// Here word and bit index the Device Configuration Overlay data, not IDENTIFY.
const Row kDco[] = {
    {"Multiword DMA Mode 2", 1, 2},
    {"Multiword DMA Mode 1", 1, 1},
    {"Multiword DMA Mode 0", 1, 0},
    {"Ultra DMA Mode 6", 2, 6},
    {"Ultra DMA Mode 5", 2, 5},
    {"Ultra DMA Mode 4", 2, 4},
    {"Ultra DMA Mode 3", 2, 3},
    {"Ultra DMA Mode 2", 2, 2},
    {"Ultra DMA Mode 1", 2, 1},
    {"Ultra DMA Mode 0", 2, 0},
    {"Write-Read-Verify Feature", 7, 14},
    {"SMART Conveyance self-test", 7, 13},
    {"SMART Selective self-test", 7, 12},
    {"Forced Unit Access", 7, 11},
    {"Streaming feature", 7, 9},
    {"48-bit Addressing feature", 7, 8},
    {"HPA feature", 7, 7},
    {"PUIS feature", 7, 4},
    {"Security feature", 7, 3},
    {"SMART error log", 7, 2},
    {"SMART self-test", 7, 1},
    {"SMART feature", 7, 0},
    {"SSP feature", 8, 4},
    {"Asynchronous Notification", 8, 3},
    {"Power Management", 8, 2},
    {"Non-zero Buffer Offsets", 8, 1},
    {"NCQ feature", 8, 0},
    {"NV Cache Feature", 21, 15},
    {"NV Cache Power Management Feature", 21, 14},
    {"WRITE UNCORRECTABLE EXT", 21, 13},
    {"Trusted Computing Feature", 21, 12},
    {"Free-fall Control Feature", 21, 11},
    {"DATA SET MANAGEMENT", 21, 10},
    {"Extended Power Conditions", 21, 9},
};

// Words are little-endian pairs at byte 2 * word. For example, word 83 bit 10 is bit 2 of byte
// 167. The data must hold at least 2 * word + 2 bytes.
bool bitOf(const std::vector<uint8_t> &data, unsigned word, unsigned bit)
{
    return ((data[2 * word] | data[2 * word + 1] << 8) >> bit & 1) != 0;
}

class Features : public SettingsBench {};

TEST_F(Features, SupportedFeaturesAreTheIdentifyBitsTheDriveReports)
{
    // A drive with every bit of the table set, one with the bench's usual words, one with none,
    // and one whose words 82-87 and 119 claim everything but carry no validity marks.
    const std::string all =
        "identify_word.59 = 0xF110\nidentify_word.82 = 0x7063\nidentify_word.83 = 0x7429\nidentify_word.84 = 0x4033\n"
        "identify_word.85 = 0x0069\nidentify_word.119 = 0x43FE\nidentify_word.128 = 0x0021\nidentify_word.206 = 0x003D";
    // Even with nothing supported, words 83, 84 and 119 keep 0x4000, bit 14 set and bit 15 clear.
    // The 0xFFFF in the unmarked drive sets both bits, which the test treats as unmarked.
    const std::string none =
        "identify_word.59 = 0\nidentify_word.82 = 0\nidentify_word.83 = 0x4000\nidentify_word.84 = 0x4000\n"
        "identify_word.85 = 0\nidentify_word.119 = 0x4000\nidentify_word.128 = 0\nidentify_word.206 = 0";
    const std::string unmarked =
        "identify_word.82 = 0xFFFF\nidentify_word.83 = 0xFFFF\nidentify_word.84 = 0xFFFF\nidentify_word.85 = 0xFFFF\n"
        "identify_word.87 = 0xFFFF\nidentify_word.119 = 0xFFFF\nidentify_word.59 = 0xF000";
    open(benchWith({{"sda", "Vantrel SSD M310", all},
                    {"sdb", "Orbis 860 EVO 500GB", ""},  // no maker test here
                    {"sdc", "Vantrel SSD M310", none},
                    {"sdd", "Vantrel SSD M310", unmarked}}));
    const struct {
        const char *node;
        // The other maker's drive and the unmarked drive both use -1. For the unmarked drive, the
        // line below then overrides words 82 to 119.
        int expectAll;  // 1: every row set, 0: none, -1: as the drive's IDENTIFY words say
    } drives[] = {{"sda", 1}, {"sdb", -1}, {"sdc", 0}, {"sdd", -1}};
    for (const auto &d : drives) {
        SCOPED_TRACE(d.node);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + d.node);
        ASSERT_NE(h, nullptr);
        const std::vector<uint8_t> id = identifyNow(h);
        VTRL_DEVICE_FEATURES_SUPPORTED features;
        // Filling the report with 0x55 first makes any row the library leaves unwritten fail both
        // the name and the flag checks.
        memset(&features, 0x55, sizeof features);
        ASSERT_EQ(vtrlDeviceFeaturesSupported(h, &features), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(features.status, VTRL_STATUS_SUCCESS);
        for (size_t row = 0; row < std::size(kSupported); ++row) {
            const Row &r = kSupported[row];
            EXPECT_STREQ(features.deviceFeatureList[row].featureName, r.name);
            bool expected = d.expectAll == 1 || (d.expectAll == -1 && bitOf(id, r.word, r.bit));
            // Words 59, 128 and 206 still follow the drive's IDENTIFY bits for the unmarked drive.
            if (std::string(d.node) == "sdd" && r.word >= 82 && r.word <= 119) expected = false;  // not reported
            EXPECT_EQ(features.deviceFeatureList[row].isFeatureSupported, expected ? 1 : 0) << r.name;
        }
    }
}

TEST_F(Features, DcoRowsAreTheOverlaysBits)
{
    // sdb is another maker's drive and is still served here. sdc has no overlay, and sdd's overlay
    // is frozen.
    open(benchWith({{"sda", "Vantrel SSD M310", "dco = 1\nhpa = 1"},
                    {"sdb", "Orbis 860 EVO 500GB", "dco = 1\nopal = 1"},
                    {"sdc", "Vantrel SSD M310", ""},
                    {"sdd", "Vantrel SSD M310", "dco = 1\ndco_frozen = 1"}}));
    for (const char *node : {"sda", "sdb"}) {
        SCOPED_TRACE(node);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + node);
        ASSERT_NE(h, nullptr);
        std::vector<uint8_t> overlay(512);
        // The overlay is fetched directly, below the library, so each row can be checked against
        // the drive's own bits.
        ASSERT_EQ(sendATADeviceConfigurationIdentifyCommand(cssd(h)->devName, cssd(h)->vtrlutilsHandle, 0xC2,
                                                            overlay.data(), 512),
                  VTRL_STATUS_SUCCESS);
        VTRL_DEVICE_DCO_CHANGEABLE_FEATURES dco;
        memset(&dco, 0x55, sizeof dco);
        // A status preset to 12345 shows that success does not write the status field.
        dco.status = 12345;
        ASSERT_EQ(vtrlGetDCOChangeableFeatures(h, &dco), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(dco.status, 12345) << "left as the caller set it";
        size_t changeable = 0;
        for (size_t row = 0; row < std::size(kDco); ++row) {
            EXPECT_STREQ(dco.devDCOChangeableFeatureList[row].featureName, kDco[row].name);
            EXPECT_EQ(dco.devDCOChangeableFeatureList[row].isChangeable, bitOf(overlay, kDco[row].word, kDco[row].bit))
                << kDco[row].name;
            changeable += dco.devDCOChangeableFeatureList[row].isChangeable;
        }
        // More than ten changeable rows keeps an all-zero overlay from passing the comparison
        // above by matching zero flags.
        EXPECT_GT(changeable, 10u);
    }
    // Without the overlay, or with it frozen: the drive's refusal, in the status too; rows untouched.
    for (const char *node : {"sdc", "sdd"}) {
        SCOPED_TRACE(node);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + node);
        ASSERT_NE(h, nullptr);
        VTRL_DEVICE_DCO_CHANGEABLE_FEATURES dco;
        memset(&dco, 0x55, sizeof dco);
        EXPECT_EQ(vtrlGetDCOChangeableFeatures(h, &dco), kAborted);
        EXPECT_EQ(dco.status, kAborted);
        // The first byte of the first row's name still being 0x55 shows the rows were not written.
        EXPECT_EQ(dco.devDCOChangeableFeatureList[0].featureName[0], 0x55);
    }
}

TEST(FeaturesWithoutADrive, NoIdentifyDataIsAFailureInTheRecordToo)
{
    // A zeroed handle has no IDENTIFY buffer, so the plugin is called directly without any drive.
    cSSDPluginHandle bare = {};
    VTRL_DEVICE_FEATURES_SUPPORTED features = {};
    EXPECT_EQ(cSSDGetDeviceSupportedFeatures(&bare, &features), VTRL_STATUS_FAILURE);
    EXPECT_EQ(features.status, VTRL_STATUS_FAILURE);
}

TEST_F(Features, DumpTraceAndSupportArchiveAreDeclinedAndTheirJobsFailToStart)
{
    open(benchWith({{"sda", "Vantrel SSD M310", ""}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    clearRecord("sda");
    char path[] = "/tmp", name[] = "out.bin";
    for (JOB_OPERATION_TYPE operation : {JOB_GET_DUMP_TRACE, JOB_CREATE_SUPPORT_ARCHIVE}) {
        SCOPED_TRACE(operation);
        VTRL_JOB job = nullptr;
        // A real job is opened, so the decline can be seen in the job's status as well as in the
        // return value.
        ASSERT_EQ(openJob(cssd(h)->devName, FRAMEWORK_CONTROLLED_JOB, operation, &job), VTRL_STATUS_SUCCESS);
        const VTRL_STATUS status = operation == JOB_GET_DUMP_TRACE
                                       ? slots(h).vtmiGetDumptrace(cssd(h), path, 8, name, job)
                                       : slots(h).vtmiCreateSupportArchive(cssd(h), path, 8, name, job);
        EXPECT_EQ(status, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
        VTRL_JOB_STATUS state = {};
        ASSERT_EQ(vtrlQueryJobs(&job, 1, &state), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(state.jobStatus, JOB_RESULT_FAILED_TO_START);
        EXPECT_EQ(state.status, VTRL_STATUS_OPERATION_NOT_SUPPORTED);
        EXPECT_EQ(state.percentCompleted, 0);
        // The close result is received but not checked. Closing only releases the job before the
        // next operation.
        VTRL_STATUS closed = 0;
        vtrlCloseJobs(&job, 1, &closed);
        // Without a job to mark, the answer is the same.
        EXPECT_EQ(slots(h).vtmiGetDumptrace(cssd(h), path, 8, name, nullptr), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    }
    // Nothing reached the drive, and no output file was created at the path and name passed in.
    EXPECT_TRUE(record("sda").empty());
    EXPECT_FALSE(std::filesystem::exists("/tmp/out.bin"));
}

}  // namespace
