// The "cssd" SMART, self-test and log operations on drive answers scripted byte for byte: what
// every field decodes to, and what happens when a drive's counts and lengths run past its pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "cssd_smart.h"
#include "scripted_door_wipexa.h"
#include "m_k_plugin.h"
#include "vtrl_job.h"
#include "vtrl_status.h"

using testsupport::Answer;
using testsupport::SenseForm;
using Page = std::vector<uint8_t>;

namespace {

// The status the library returns for the drive answer built by aborted(), as the tests that
// withdraw scripted data expect.
constexpr VTRL_STATUS kAborted = SENSE_STATUS(0x0B, 0x00, 0x00);

// Stores v as a little-endian 16-bit word, the byte order of ATA data pages.
void put16(Page &p, size_t at, uint16_t v)
{
    p[at] = uint8_t(v);
    p[at + 1] = uint8_t(v >> 8);
}

// Writes the low `bytes` bytes of v, least significant first. For example, putLe(p, 5, 0x0102, 3)
// stores 02 01 00 at offsets 5 to 7.
void putLe(Page &p, size_t at, uint64_t v, unsigned bytes)
{
    for (unsigned b = 0; b < bytes; ++b) p[at + b] = uint8_t(v >> (8 * b));
}

// One 12-byte entry of the SMART data page: id, two flag bytes, current and worst values, six raw
// bytes, and byte 11. The tests show the library falling back on byte 11 as the threshold when the
// thresholds page has none.
struct Attribute {
    uint8_t id;
    uint16_t flags;
    uint8_t value, worst;
    uint64_t raw;
    uint8_t byte11;
};

// A SMART data page (revision 10h) with these attributes in its first entries.
Page smartPage(const std::vector<Attribute> &attributes)
{
    // Entries start at offset 2, each 12 bytes long, so entry k sits at 2 + 12k. The third entry,
    // for example, starts at byte 26.
    Page p(512, 0);
    p[0] = 0x10;
    for (size_t k = 0; k < attributes.size(); ++k) {
        const Attribute &a = attributes[k];
        const size_t e = 2 + 12 * k;
        p[e] = a.id;
        put16(p, e + 1, a.flags);
        p[e + 3] = a.value;
        p[e + 4] = a.worst;
        // Only six raw bytes are written, so any higher bits in raw are dropped.
        putLe(p, e + 5, a.raw, 6);
        p[e + 11] = a.byte11;
    }
    return p;
}

// Same entry layout as the data page: the attribute id at entry byte 0 and its threshold at byte
// 1. Ids not listed have no entry.
Page thresholdPage(const std::vector<std::pair<uint8_t, uint8_t>> &thresholds)
{
    Page p(512, 0);
    p[0] = 0x10;
    for (size_t k = 0; k < thresholds.size(); ++k) {
        p[2 + 12 * k] = thresholds[k].first;
        p[3 + 12 * k] = thresholds[k].second;
    }
    return p;
}

Answer dataIn(const Page &bytes)
{
    Answer a;
    a.dataIn = bytes;
    return a;
}

// A descriptor-format check condition. The library reports it as kAborted.
Answer aborted() { return testsupport::checkCondition(SenseForm::Descriptor, 0x04, 0x51); }

// A drive answering from a script: the SMART pages and status, the self-test command, the log
// directory and the log pages (by address, page by page).
class ScriptedDrive : public ::testing::Test {
protected:
    testsupport::ScriptedDoor door;

    void SetUp() override
    {
        // The default answer is installed before the handle is set up, then replaced by the script
        // once the fixture's fields are in place.
        door.bindWipexa(false);
        door.answerAll(testsupport::Answer{});
        handle.vtrlutilsHandle = &platform;
        // The library reads IDENTIFY data through this pointer, so later identifyWord calls change
        // what it sees without rebuilding the handle.
        handle.identifyDeviceBuffer = identify;
        strcpy(handle.devName, "/dev/sda");
        handle.devType = VTRL_DEVICE_TYPE_M310;
        identifyWord(82, 0x0001);  // SMART supported
        // The lambda reads the fixture's fields at each command, so a test steers the drive by
        // changing smartData, thresholds or logs between calls.
        door.answerAll([this](const testsupport::Sent &s) { return answer(s); });
    }

    // Word n of the IDENTIFY data sits at bytes 2n and 2n+1, low byte first.
    void identifyWord(unsigned n, uint16_t v)
    {
        identify[2 * n] = uint8_t(v);
        identify[2 * n + 1] = uint8_t(v >> 8);
    }
    // Another maker's drive: no extension claimed it.
    void otherMaker()
    {
        // With no extension table, the plugin uses its own attribute names and rules. The tests
        // expect self-test and log requests to be refused without sending a command.
        handle.devType = VTRL_DEVICE_TYPE_ATA_NOT_VANTREL;
        handle.css_epsf_ft = nullptr;
    }
    // Installs the M_K name and rating callbacks. devType is left as it stands, so a test coming
    // from otherMaker sets the maker's type again itself.
    void withMkTable()
    {
        mk.css_epsf_GetSMARTAttributeIDString = CSS_EPSF_M_K_GetSMARTAttributeIDString;
        mk.css_epsf_GetSMARTAttributeStatus = CSS_EPSF_M_K_GetSMARTAttributeStatus;
        handle.css_epsf_ft = &mk;
    }
    // A log of `pages` pages listed in the directory, its page i filled by fill(i, page).
    void log(uint8_t address, uint16_t pages, std::function<void(unsigned, Page &)> fill)
    {
        // The directory keeps one 16-bit page count per address at byte 2 * address. For example,
        // log 04h's count goes in bytes 8 and 9.
        put16(directory, 2 * address, pages);
        logs[address] = {pages, std::move(fill)};
    }

    Answer answer(const testsupport::Sent &s)
    {
        // Only ATA PASS-THROUGH (16) is scripted. Any other CDB gets the aborted answer.
        if (s.cdb.size() != 16) return aborted();
        // Byte 14 carries the ATA command and byte 4 the low byte of FEATURE, as in
        // SettingsBench::ataSent.
        const uint8_t command = s.cdb[14], feature = s.cdb[4];
        // B0h is SMART. Its FEATURE picks READ DATA (D0h), READ THRESHOLDS (D1h), RETURN STATUS
        // (DAh) or EXECUTE OFF-LINE IMMEDIATE (D4h). An unset optional makes that command fail.
        if (command == 0xB0 && feature == 0xD0) return smartData ? dataIn(*smartData) : aborted();
        if (command == 0xB0 && feature == 0xD1) return thresholds ? dataIn(*thresholds) : aborted();
        if (command == 0xB0 && feature == 0xDA)
            return returnStatus ? testsupport::checkCondition(SenseForm::Descriptor, 0, 0x50, 0, 0, *returnStatus)
                                : aborted();
        if (command == 0xB0 && feature == 0xD4) return selfTestAnswer;
        // 2Fh is READ LOG EXT. Every other command is aborted.
        if (command != 0x2F) return aborted();
        const uint8_t address = s.cdb[8];
        // The page number is byte 10, with byte 9 as its high byte. The page count is byte 6, with
        // byte 5 as its high byte.
        const unsigned first = s.cdb[10] | s.cdb[9] << 8, count = s.cdb[6] | s.cdb[5] << 8;
        // Every log read is recorded, directory reads included. The tests count and inspect these
        // reads.
        readLogs.push_back({address, first, count});
        if (address == 0) return dataIn(directory);
        auto it = logs.find(address);
        // Unregistered addresses and ranges past the registered page count are refused. For
        // example, on a two-page log, first 1 with count 2 ends at 3 > 2 and is aborted.
        if (it == logs.end() || first + count > it->second.first) return aborted();
        Page all;
        for (unsigned i = first; i < first + count; ++i) {
            // Each page starts zeroed before its fill runs, so bytes the fill leaves alone read as
            // zero.
            Page page(512, 0);
            it->second.second(i, page);
            all.insert(all.end(), page.begin(), page.end());
        }
        return dataIn(all);
    }

    // Counts every command the door saw. Tests clear the record first, then use this to show a
    // call sent nothing.
    unsigned commandsSent() const { return unsigned(door.record.size()); }

    DEVHANDLE_LINUX platform = testsupport::scriptedHandle();
    u8 identify[512] = {};
    cSSDPluginHandle handle = {};
    CSS_EPSF_FT mk = {};

    std::optional<Page> smartData, thresholds;
    // The default RETURN STATUS answer. With it, the tests expect attributes to be rated normally.
    std::optional<uint64_t> returnStatus = 0xC24F00;
    // An empty Answer, so the self-test start succeeds unless a test replaces it.
    Answer selfTestAnswer;
    Page directory = [] {
        Page p(512, 0);
        // Word 0 of the log directory is its version, 1. log() fills in the per-address counts.
        p[0] = 1;
        return p;
    }();
    // The log address maps to its page count and to the function that fills page i.
    std::map<uint8_t, std::pair<uint16_t, std::function<void(unsigned, Page &)>>> logs;
    struct LogRead {
        uint8_t address;
        unsigned first, count;
    };
    std::vector<LogRead> readLogs;
};

// ---- SMART data ----

TEST_F(ScriptedDrive, AttributesAreNamedDecodedAndRatedByTheirThresholds)
{
    otherMaker();  // the plugin's own names and raw-value rule
    const struct {
        const char *what;
        Attribute attribute;
        std::optional<uint8_t> threshold;  // from the thresholds page
        uint8_t current;
        VTRL_SMART_STATUS rating;
    } cases[] = {
        {"reallocated at its threshold", {5, 0x0033, 100, 100, 10, 0}, 10, 100, VTRL_SMART_STATUS_BAD},
        {"reallocated below", {5, 0x0033, 100, 100, 9, 0}, 10, 100, VTRL_SMART_STATUS_GOOD},
        {"not pre-failure", {5, 0x0032, 100, 100, 10, 0}, 10, 100, VTRL_SMART_STATUS_GOOD},
        {"endurance at its threshold", {232, 0x0001, 90, 90, 10, 0}, 10, 90, VTRL_SMART_STATUS_BAD},
        {"endurance above", {232, 0x0001, 90, 90, 11, 0}, 10, 90, VTRL_SMART_STATUS_GOOD},
        {"threshold from byte 11 alone", {187, 0x0001, 100, 100, 4, 3}, std::nullopt, 100, VTRL_SMART_STATUS_BAD},
        {"current value 0 is not a value", {9, 0x0032, 0, 0, 1234, 0}, 0, 0xFF, VTRL_SMART_STATUS_GOOD},
        {"current value FEh", {12, 0x0032, 0xFE, 0, 7, 0}, 0, 0xFF, VTRL_SMART_STATUS_GOOD},
    };
    // Rating rules traced through the cases. For id 5, raw 10 at threshold 10 is BAD and raw 9 is
    // GOOD. For 232, raw 10 at threshold 10 is BAD and raw 11 is GOOD. For 187, raw 4 over byte
    // 11's 3 is BAD. With flags 0032h instead of 0033h, nothing is rated BAD.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        smartData = smartPage({c.attribute});
        // Without a threshold, the thresholds page has no matching entry, so only byte 11 of the
        // data entry can supply it.
        thresholds = c.threshold ? thresholdPage({{c.attribute.id, *c.threshold}}) : thresholdPage({});
        VTRL_SMART_ATTRIBUTE_LIST list = {};
        ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
        ASSERT_EQ(list.numSmartParams, 1);
        const VTRL_SMART_ATTRIBUTE_ATA &a = list.ataSmartAttributes[0];
        EXPECT_EQ(a.smartAttributeID, c.attribute.id);
        EXPECT_EQ(a.smartFlags, c.attribute.flags);
        // A current value of 0 or FEh is reported as FFh, as in the last two cases.
        EXPECT_EQ(a.smartCurrentNormalizedValue, c.current);
        EXPECT_EQ(a.smartRAWData, c.attribute.raw);
        EXPECT_EQ(a.smartThresholdNormalizedValue, c.threshold ? *c.threshold : c.attribute.byte11);
        EXPECT_EQ(a.smartAttributeStatus, c.rating);
    }
}

TEST_F(ScriptedDrive, UnnamedAttributesAreLeftOutAndTheSummaryFollowsTheTable)
{
    otherMaker();
    // The id-0 slot is skipped as empty, and id 3 has no name in the plugin's table. Four of the
    // six entries are left: 9, 194, 232 and 241.
    smartData = smartPage({{3, 0x0027, 100, 100, 0, 0},  // spin-up time: no name here
                           {0, 0, 0, 0, 0, 0},           // an empty slot
                           {9, 0x0032, 100, 100, 4321, 0},
                           {194, 0x0022, 70, 60, 0x00000046'0000001Eull, 0},
                           {232, 0x0033, 90, 90, 95, 0},
                           {241, 0x0032, 100, 100, 0x123456789ABCull, 0}});
    thresholds = thresholdPage({{3, 21}, {232, 10}});
    returnStatus = 0x2CF400;  // a threshold exceeded
    VTRL_SMART_ATTRIBUTE_LIST list = {};
    ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(list.numSmartParams, 4);
    EXPECT_STREQ(list.ataSmartAttributes[0].attributeName, "Power-On Hours(POH)");
    EXPECT_STREQ(list.ataSmartAttributes[1].attributeName, "Temperature");
    EXPECT_STREQ(list.ataSmartAttributes[2].attributeName, "Endurance Remaining");
    EXPECT_EQ(list.deviceSMARTStatus, VTRL_SMART_STATUS_BAD);
    EXPECT_EQ(list.powerOnHours, 4321u);
    // The current temperature is the low raw byte of attribute 194, 1Eh = 30.
    EXPECT_EQ(list.CurrentTemp, 30);
    EXPECT_EQ(list.MaxTemp, 70);
    // The current reserve is attribute 232's raw value, 95, not its normalised 90. The threshold
    // of 10 comes from the thresholds page.
    EXPECT_EQ(list.AvailableRsvdSpaceCurrent, 95u);
    EXPECT_EQ(list.AvailableRsvdSpaceThreshold, 10u);
    EXPECT_EQ(list.AvailableRsvdSpaceState, VTRL_SMART_STATUS_BAD);
    // Total writes take all six raw bytes of attribute 241.
    EXPECT_EQ(list.TotalWrites, 0x123456789ABCull);
    // No attribute 5 is listed, so the reassigned count stays zero.
    EXPECT_EQ(list.reassignedSectorCount, 0u);
}

TEST_F(ScriptedDrive, TheProductLinesNamesAndRatingsApplyToItsDrives)
{
    withMkTable();
    // Under M_K, 232's normalised value of 9 is at or under its threshold of 10, and is rated BAD.
    smartData = smartPage({{232, 0x0033, 9, 9, 500, 0}, {5, 0x0023, 30, 30, 45, 0}, {194, 0x0023, 30, 30, 45, 0}});
    thresholds = thresholdPage({{232, 10}, {5, 40}});  // M_K has no name for 194
    VTRL_SMART_ATTRIBUTE_LIST list = {};
    ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
    // 194 has no M_K name and is left out, so two of the three entries remain.
    ASSERT_EQ(list.numSmartParams, 2);
    // The name's "%%" reaches the caller as one "%"; M_K rates by the normalised value.
    EXPECT_STREQ(list.ataSmartAttributes[0].attributeName, "% Spare Blocks Remaining");
    EXPECT_EQ(list.ataSmartAttributes[0].smartAttributeStatus, VTRL_SMART_STATUS_BAD);
    EXPECT_EQ(list.ataSmartAttributes[1].smartAttributeStatus, VTRL_SMART_STATUS_GOOD);
}

TEST_F(ScriptedDrive, AHealthTheDriveDidNotGiveIsNeverGoodAndNoTableIsNoSuccess)
{
    otherMaker();
    smartData = smartPage({{9, 0x0032, 100, 100, 5, 0}});
    thresholds.reset();  // thresholds unreadable: byte 11 stands
    returnStatus.reset();
    VTRL_SMART_ATTRIBUTE_LIST list = {};
    ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(list.numSmartParams, 1);
    // The attributes still decode, but with no RETURN STATUS answer the overall health is unknown,
    // not good.
    EXPECT_EQ(list.deviceSMARTStatus, VTRL_SMART_STATUS_UNKNOWN);

    returnStatus = 0x123400;  // neither signature
    list = {};
    ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(list.deviceSMARTStatus, VTRL_SMART_STATUS_UNKNOWN);

    // A pre-failure attribute with no threshold from the drive is not rated good; one the entry
    // gives a threshold, and an advisory one, are rated as ever.
    returnStatus = 0xC24F00;
    // Thresholds stay unreadable here. Attribute 5 is pre-failure with byte 11 at 0, so it has no
    // threshold. 187 gets 3 from byte 11, and 9 is advisory.
    smartData = smartPage({{5, 0x0033, 100, 100, 50, 0}, {187, 0x0033, 100, 100, 0, 3}, {9, 0x0032, 100, 100, 5, 0}});
    list = {};
    ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(list.numSmartParams, 3);
    EXPECT_EQ(list.ataSmartAttributes[0].smartAttributeStatus, VTRL_SMART_STATUS_UNKNOWN);
    EXPECT_EQ(list.ataSmartAttributes[1].smartAttributeStatus, VTRL_SMART_STATUS_GOOD);
    EXPECT_EQ(list.ataSmartAttributes[2].smartAttributeStatus, VTRL_SMART_STATUS_GOOD);
    withMkTable();
    handle.devType = VTRL_DEVICE_TYPE_M310;
    // Under M_K too, a pre-failure 232 with no threshold from either source is unknown.
    smartData = smartPage({{232, 0x0033, 5, 5, 500, 0}});
    list = {};
    ASSERT_EQ(cSSDGetDeviceSMARTData(&handle, &list), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(list.numSmartParams, 1);
    EXPECT_EQ(list.ataSmartAttributes[0].smartAttributeStatus, VTRL_SMART_STATUS_UNKNOWN);
    // Back to the plugin's own table, so the next call follows the same path as the first part of
    // this test.
    otherMaker();

    smartData.reset();
    list = {};
    // A sentinel count, to show that a failed read leaves the caller's record untouched.
    list.numSmartParams = 77;
    EXPECT_EQ(cSSDGetDeviceSMARTData(&handle, &list), kAborted);
    EXPECT_EQ(list.numSmartParams, 77);
}

// ---- Self-test ----

TEST_F(ScriptedDrive, SelfTestProgressFollowsTheExecutionStatusByte)
{
    const struct {
        uint8_t byte363;
        JOB_CURRENT_STATUS result;
        u16 percent;
    } cases[] = {
        {0xF3, JOB_RESULT_IN_PROGRESS, 70},
        {0xF0, JOB_RESULT_IN_PROGRESS, 100},
        {0xFF, JOB_RESULT_IN_PROGRESS, 0},  // more than ten tenths left
        {0x00, JOB_RESULT_SUCCESS, 0},
        {0x10, JOB_RESULT_ABORTED, 0},
        {0x21, JOB_RESULT_ABORTED, 0},
        {0x30, JOB_UNKNOWN_TEST_ERROR_OCCURED, 0},
        {0x40, JOB_UNKNOWN_TEST_ELEMENT_FAILED, 0},
        {0x50, JOB_ELECTRICAL_ELEMENT_FAILED, 0},
        {0x60, JOB_SERVO_SEEK_ELEMENT_FAILED, 0},
        {0x70, JOB_READ_ELEMENT_FAILED, 0},
        {0x80, JOB_HAVE_HANDLING_DAMAGE, 0},
        {0x90, JOB_RESULT_UNKNOWN, 0},  // reserved: no outcome to read
        {0xE5, JOB_RESULT_UNKNOWN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.byte363);
        Page page = smartPage({});
        // Byte 363 is the self-test execution status. The high nibble Fh means in progress, and
        // the low nibble counts tenths still left. F3h leaves 3 tenths, so 100 - 30 = 70 percent.
        page[363] = c.byte363;
        smartData = page;
        VTRL_PROGRESS_INFO progress = {};
        ASSERT_EQ(cSSDGetSelftestStatus(&handle, &progress), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(progress.result, c.result);
        EXPECT_EQ(progress.percentageComplete, c.percent);
        // Only a test still running reports the self-test operation. Any outcome reports no
        // operation.
        EXPECT_EQ(progress.jobType, c.result == JOB_RESULT_IN_PROGRESS ? JOB_SELFTEST_OPERATION : JOB_NO_OPERATION);
    }
    smartData.reset();
    VTRL_PROGRESS_INFO progress = {};
    EXPECT_EQ(cSSDGetSelftestStatus(&handle, &progress), kAborted);
    // Clearing word 82 withdraws SMART support. The call must then refuse before sending anything,
    // which is why the record is cleared first.
    identifyWord(82, 0);
    door.record.clear();
    EXPECT_EQ(cSSDGetSelftestStatus(&handle, &progress), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(commandsSent(), 0u);
}

TEST_F(ScriptedDrive, ASelfTestStartsWithItsPollingTimeOrSaysWhyNot)
{
    Page page = smartPage({});
    // The short test's polling time is byte 372, in minutes.
    page[372] = 2;
    page[373] = 0xFF;  // extended time in bytes 375-376
    // With byte 373 at FFh, the extended time of 291 minutes comes from the word at bytes 375 and
    // 376.
    put16(page, 375, 291);
    smartData = page;
    // Each start opens its own job and zeroes minutes. It keeps the job's final status before
    // closing it, so the outcome can be checked afterwards.
    auto start = [this](VTRL_SELF_TEST_TYPE type, u32 &minutes, VTRL_JOB_STATUS &outcome) {
        VTRL_JOB job = nullptr;
        EXPECT_EQ(openJob(handle.devName, DEVICE_CONTROLLED_JOB, JOB_SELFTEST_OPERATION, &job), 0);
        minutes = 0;
        VTRL_STATUS status = cSSDSelfTest(&handle, type, &minutes, job);
        outcome = static_cast<PVTRL_JOB_INTERNAL>(job)->jobStatus;
        closeJob(&job);
        return status;
    };
    u32 minutes = 0;
    VTRL_JOB_STATUS outcome = {};
    EXPECT_EQ(start(VTRL_SELF_TEST_SHORT, minutes, outcome), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(minutes, 2u);
    EXPECT_EQ(outcome.jobStatus, JOB_RESULT_IN_PROGRESS);
    EXPECT_EQ(door.record.back().cdb[8], 1);  // LBA 7:0: short off-line self-test
    EXPECT_EQ(start(VTRL_SELF_TEST_EXTENDED, minutes, outcome), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(minutes, 291u);
    // Subcommand 2 starts the extended off-line self-test.
    EXPECT_EQ(door.record.back().cdb[8], 2);

    // A test the drive refuses never started, and the caller is told so.
    selfTestAnswer = aborted();
    EXPECT_EQ(start(VTRL_SELF_TEST_SHORT, minutes, outcome), kAborted);
    // The refused start is recorded in the job, together with the drive's status.
    EXPECT_EQ(outcome.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_EQ(outcome.status, kAborted);

    door.record.clear();
    otherMaker();
    // Another maker's drive is refused before any command reaches it, and its job is marked as
    // never started.
    EXPECT_EQ(start(VTRL_SELF_TEST_SHORT, minutes, outcome), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(outcome.jobStatus, JOB_RESULT_FAILED_TO_START);
    EXPECT_EQ(commandsSent(), 0u);
}

// ---- Log pages ----

// Quadword n of a device statistics page: supported (bit 63), valid (bit 62), value.
void statistic(Page &page, unsigned n, uint64_t value)
{
    // The six value bytes sit at 8n. Byte 8n+7 is the top byte of the quadword; for example, n = 1
    // fills bytes 8 to 13 and sets byte 15 to C0h.
    putLe(page, 8 * n, value, 6);
    page[8 * n + 7] = 0xC0;
}

TEST_F(ScriptedDrive, DeviceStatisticsDecodeThePagesOfTheRangeWhoseRevisionIsOne)
{
    log(0x04, 8, [](unsigned i, Page &p) {
        put16(p, 0, i == 2 ? 0 : 1);  // page 2 carries revision 0
        // Byte 2 holds each page's own page number.
        p[2] = uint8_t(i);
        if (i == 0) {
            p[8] = 10;  // more pages listed than the record holds
            for (unsigned k = 0; k < 10; ++k) p[9 + k] = uint8_t(k);
        }
        if (i == 1) {
            statistic(p, 1, 17);
            statistic(p, 2, 0xABCDEF01);
            statistic(p, 3, 0x0000123456789ABCull);
            p[8 * 4 + 7] = 0;  // write commands: not supported
        }
        if (i == 5) statistic(p, 1, 0xE7);  // -25 degrees
    });
    VTRL_ATA_DEVICE_STATISTICS_LOG stats = {};
    // Only pages 0 and 1 are asked for. The rest of the record stays zero.
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x04, 0, 2, &stats, sizeof stats), VTRL_STATUS_SUCCESS);
    // The page count comes from the directory, 8 here.
    EXPECT_EQ(stats.maxPossiblePagesInDirectory, 8);
    EXPECT_EQ(stats.listOfSupportedPages.noOfLogPages, 10);
    // The supported-page list is copied from bytes 9 onward, so entry 7 holds the 7 written there.
    EXPECT_EQ(stats.listOfSupportedPages.supportedPageNumbers[7], 7);
    const GENERAL_STATISTICS_PAGE &general = stats.generalStatisticsPage;
    EXPECT_EQ(general.logPageNumber, 1);
    EXPECT_EQ(general.revisionNumber, 1);
    EXPECT_EQ(general.powerOnResetEventNumSupported, 1);
    EXPECT_EQ(general.powerOnResetEventNum, 17u);
    EXPECT_EQ(general.powerOnHours, 0xABCDEF01u);
    EXPECT_EQ(general.logicalSectorsWritten, 0x123456789ABCull);
    // With its top byte cleared, the statistic is reported as unsupported, and its value is left
    // at zero.
    EXPECT_EQ(general.noOfWriteCommandsSupported, 0);
    EXPECT_EQ(general.noOfWriteCommands, 0u);
    // One command, for the two pages asked.
    ASSERT_EQ(readLogs.size(), 2u);
    EXPECT_EQ(readLogs[1].address, 0x04);
    EXPECT_EQ(readLogs[1].count, 2u);

    stats = {};
    // A range starting at page 1 still holds the general statistics page.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x04, 1, 2, &stats, sizeof stats), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(stats.generalStatisticsPage.powerOnResetEventNum, 17u);
    // Page 2 is the only page in range, and it carries revision 0, so nothing is decoded and the
    // request finds no pages.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x04, 2, 1, &stats, sizeof stats), VTRL_STATUS_NO_LOG_PAGES_FOUND);
    // Pages beyond 7 hold nothing this record has; they are not read.
    stats = {};
    readLogs.clear();
    // A range of 200 is clipped to the log's eight pages. The last read asks for all eight, and
    // the temperature page 5 is decoded.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x04, 5, 200, &stats, sizeof stats), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(stats.temperatureStatisticsPage.currentTemperature, 0xE7);
    EXPECT_EQ(readLogs.back().count, 8u);
    // A host path that carries two pages a command: the eight pages come in four commands.
    platform.maxTransferLen = 1024;
    stats = {};
    readLogs.clear();
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x04, 0, 8, &stats, sizeof stats), VTRL_STATUS_SUCCESS);
    // One directory read, then 8 pages at 2 a command makes four reads. The last covers pages 6
    // and 7.
    ASSERT_EQ(readLogs.size(), 5u);
    EXPECT_EQ(readLogs.back().first, 6u);
    EXPECT_EQ(readLogs.back().count, 2u);
    EXPECT_EQ(stats.generalStatisticsPage.powerOnResetEventNum, 17u);
    EXPECT_EQ(stats.temperatureStatisticsPage.currentTemperature, 0xE7);
}

TEST_F(ScriptedDrive, LogRequestsTheDriveCannotAnswerAreRefused)
{
    // Both addresses are listed in the directory, but the library decodes only one of them.
    log(0x11, 1, [](unsigned, Page &) {});
    log(0x06, 1, [](unsigned, Page &) {});
    VTRL_ATA_PHY_EVENT_COUNTER_LOG phy = {};
    VTRL_ATA_DEVICE_STATISTICS_LOG stats = {};
    // Address 04h was never registered, so its directory count is zero.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x04, 0, 1, &stats, sizeof stats), VTRL_STATUS_NO_LOG_PAGES_FOUND);  // not listed
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x11, 1, 1, &phy, sizeof phy), VTRL_STATUS_NO_LOG_PAGES_FOUND);      // beyond
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x11, 0, 0, &phy, sizeof phy), VTRL_STATUS_NO_LOG_PAGES_FOUND);      // nothing asked
    // A listed log that the library has no record for is refused as unsupported.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x06, 0, 1, &phy, sizeof phy), VTRL_STATUS_OPERATION_NOT_SUPPORTED);
    // A record one byte short of its type is refused before any log page is read.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x11, 0, 1, &phy, sizeof phy - 1), VTRL_STATUS_INVALID_PARAMETER);
    // None of these read a log page.
    for (const LogRead &r : readLogs) EXPECT_EQ(r.address, 0x00);

    otherMaker();
    readLogs.clear();
    VTRL_ATA_LOG_DIRECTORY directoryRecord = {};
    // For another maker's drive, both calls are refused before even the directory is read.
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x11, 0, 1, &phy, sizeof phy), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(cSSDGetATALogDirectory(&handle, &directoryRecord), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_TRUE(readLogs.empty());
}

TEST_F(ScriptedDrive, PhyCountersAreReadUpToTheirEndWithinThePage)
{
    const struct {
        const char *what;
        std::vector<std::pair<uint16_t, std::vector<uint16_t>>> counters;  // identifier word, value words
        std::vector<std::pair<uint16_t, uint64_t>> expected;
    } cases[] = {
        {"two 32-bit counters, then the end",
         {{0x2001, {0x0005, 0x0000}}, {0x200A, {0x0001, 0x0002}}, {0x0000, {}}},
         {{0x001, 5}, {0x00A, 0x00020001}}},
        // Seven words: the low four reach the record, the next counter follows all seven.
        {"a counter of seven words",
         {{0x7013, {1, 2, 3, 4, 5, 6, 7}}, {0x1008, {9}}},
         {{0x013, 0x0004000300020001ull}, {0x008, 9}}},
        {"a counter without a value", {{0x0004, {}}, {0x1005, {3}}}, {{0x004, 0}, {0x005, 3}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Counter entries start at byte 4. The tests show the top nibble of the identifier word
        // giving the value's length in words, and the low 12 bits the identifier. For example,
        // 2001h is id 001h followed by two words, 0005 0000, which gives 5.
        log(0x11, 1, [&c](unsigned, Page &p) {
            size_t at = 4;
            for (const auto &[id, words] : c.counters) {
                put16(p, at, id);
                at += 2;
                for (uint16_t w : words) put16(p, at, w), at += 2;
            }
            // Byte 511 is the page checksum, copied into the record as it stands.
            p[511] = 0x5C;
        });
        VTRL_ATA_PHY_EVENT_COUNTER_LOG phy = {};
        ASSERT_EQ(cSSDGetATALogPages(&handle, 0x11, 0, 1, &phy, sizeof phy), VTRL_STATUS_SUCCESS);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(phy.ataPhyCounter[i].counterIdentifier, c.expected[i].first);
            EXPECT_EQ(phy.ataPhyCounter[i].counterValue, c.expected[i].second);
        }
        // The slot after the last expected counter stays zero, whether the list ended on a zero
        // word or on the zeroed rest of the page.
        EXPECT_EQ(phy.ataPhyCounter[c.expected.size()].counterIdentifier, 0);
        EXPECT_EQ(phy.checkSum, 0x5C);
    }

    // A list that never ends: counters stop where the page does, at most 167 of them.
    log(0x11, 1, [](unsigned, Page &p) {
        for (size_t at = 4; at + 1 < 512; at += 2) put16(p, at, 0x0001);  // identifier 1 without a value
    });
    VTRL_ATA_PHY_EVENT_COUNTER_LOG phy = {};
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x11, 0, 1, &phy, sizeof phy), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(phy.ataPhyCounter[166].counterIdentifier, 1);
    log(0x11, 1, [](unsigned, Page &p) {
        // Counters of one value word fill bytes 4 to 499, four bytes each: (500 - 4) / 4 = 124
        // counters. The one at 500 would need bytes 502 to 511, the checksum byte included, so it
        // is not taken.
        put16(p, 500, 0x5003);  // five words would run past the page
        for (size_t at = 4; at < 500; at += 4) put16(p, at, 0x1002);
    });
    phy = {};
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x11, 0, 1, &phy, sizeof phy), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(phy.ataPhyCounter[123].counterIdentifier, 2);
    EXPECT_EQ(phy.ataPhyCounter[124].counterIdentifier, 0);
}

TEST_F(ScriptedDrive, NcqErrorLogFieldsComeFromPageZero)
{
    log(0x10, 1, [](unsigned, Page &p) {
        p[0] = 0x1B;  // queued command, tag 27
        // Status 41h sets bit 0 (error) and bit 6 (device ready). Error 44h sets bit 2 (abort) and
        // bit 6 (uncorrectable).
        p[2] = 0x41;
        p[3] = 0x44;
        // Bytes 4 to 10 are written, but the record's six LBA bytes skip byte 7, as the expected
        // bytes show.
        const uint8_t lba[] = {0x11, 0x22, 0x33, 0xEE, 0x44, 0x55, 0x66};
        memcpy(p.data() + 4, lba, sizeof lba);
        put16(p, 12, 0x0108);
        // Sense key, additional sense code and qualifier sit in bytes 14 to 16.
        p[14] = 0x03, p[15] = 0x11, p[16] = 0x04;
    });
    VTRL_ATA_NCQ_COMMAND_ERROR_LOG ncq = {};
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x10, 0, 1, &ncq, sizeof ncq), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(ncq.NQBit, 1);
    EXPECT_EQ(ncq.NCQTag, 27);
    EXPECT_EQ(ncq.statusField.error, 1);
    EXPECT_EQ(ncq.statusField.deviceReady, 1);
    EXPECT_EQ(ncq.statusField.busy, 0);
    EXPECT_EQ(ncq.errorField.abort, 1);
    EXPECT_EQ(ncq.errorField.uncorrectableError, 1);
    EXPECT_EQ(ncq.errorField.interfaceCRC, 0);
    const uint8_t lba[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(memcmp(ncq.lba, lba, 6), 0);
    EXPECT_EQ(ncq.count, 0x0108);
    EXPECT_EQ(ncq.senseKey, 0x03);
    EXPECT_EQ(ncq.additionalSenseCode, 0x11);
    EXPECT_EQ(ncq.additionalSenseCodeQualifier, 0x04);
}

TEST_F(ScriptedDrive, ErrorLogEntriesStopAtTheDriversIndexAndThePagesRead)
{
    // Two pages in the directory, yet an index of 50 and four pages asked for.
    log(0x03, 2, [](unsigned i, Page &p) {
        p[0] = 1;
        // Page 0 carries the error log index at bytes 2 and 3, and the device error count at bytes
        // 500 and 501.
        if (i == 0) put16(p, 2, 50), put16(p, 500, 300);
        for (unsigned slot = 0; slot < 4; ++slot) {
            // Four 124-byte entries follow byte 4 on each page. Entry n = 4 * page + slot numbers
            // them across pages.
            const size_t e = 4 + 124 * slot;
            const unsigned n = 4 * i + slot;
            put16(p, e + 1, uint16_t(0x100 + n));  // first command's FEATURE
            const uint8_t lba[] = {0x01, 0x02, 0x03, 0x04, 0x05, uint8_t(n)};
            memcpy(p.data() + e + 5, lba, 6);
            p[e + 12] = 0x61;
            putLe(p, e + 14, 1000 + n, 4);
            // The error structure starts 90 bytes into the entry. Error, status, state and
            // timestamp are at offsets 1, 11, 31 and 32.
            p[e + 90 + 1] = 0x40;  // error: uncorrectable
            p[e + 90 + 11] = 0x41;
            p[e + 90 + 31] = 0x03;
            put16(p, e + 90 + 32, uint16_t(200 + n));
        }
        p[511] = uint8_t(0xA0 + i);
    });
    VTRL_ATA_EXT_SMART_ERROR_LOG errors = {};
    // Four pages are asked for, but the directory lists two, so only those are read.
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x03, 0, 4, &errors, sizeof errors), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(errors.maxPossiblePagesInDirectory, 2);
    EXPECT_EQ(errors.errorLogIndex, 50);
    EXPECT_EQ(errors.deviceErrorCount, 300);
    // The record's checksum is page 0's.
    EXPECT_EQ(errors.checkSum, 0xA0);
    ASSERT_NE(errors.errorLogDataStructure, nullptr);
    for (unsigned n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        const ERROR_LOG_DATA_STRUCTURE &e = errors.errorLogDataStructure[n];
        EXPECT_EQ(e.commandDataStructure[0].feature, 0x100 + n);
        EXPECT_EQ(e.commandDataStructure[0].lba, 0x0000000504030201ull | uint64_t(n) << 40);  // as they stand
        EXPECT_EQ(e.commandDataStructure[0].command, 0x61);
        EXPECT_EQ(e.commandDataStructure[0].timestamp, 1000 + n);
        EXPECT_EQ(e.errorDataStructure.error, 0x40);
        EXPECT_EQ(e.errorDataStructure.status, 0x41);
        EXPECT_EQ(e.errorDataStructure.state, 0x03);
        EXPECT_EQ(e.errorDataStructure.timestamp, 200 + n);
    }
    // Entries of pages the drive does not have stay empty.
    for (unsigned n = 8; n < 16; ++n) EXPECT_EQ(errors.errorLogDataStructure[n].commandDataStructure[0].feature, 0);
    EXPECT_EQ(readLogs.back().count, 2u);
    free(errors.errorLogDataStructure);
}

TEST_F(ScriptedDrive, ExtendedSelfTestLogDescriptorsAreDecodedIntoTheirPages)
{
    log(0x07, 2, [](unsigned i, Page &p) {
        p[0] = 1;
        if (i == 0) put16(p, 2, 3);
        // Nineteen 26-byte descriptors start at byte 4 of each page. Descriptor k starts at 4 +
        // 26k.
        for (unsigned k = 0; k < 19; ++k) {
            const size_t d = 4 + 26 * k;
            p[d] = uint8_t(k);
            p[d + 1] = uint8_t(0x70 + i);
            // The lifetime stamp is written as a 16-bit word. The record keeps only its low byte,
            // so 1234h + 18 = 1246h gives 46h.
            put16(p, d + 2, uint16_t(0x1234 + k));
            p[d + 4] = 0x09;
            // The failing LBA's six bytes are kept in page order. On page 1, byte 5 is 10h + 5 =
            // 15h.
            for (unsigned b = 0; b < 6; ++b) p[d + 5 + b] = uint8_t(0x10 * i + b);
        }
        p[511] = uint8_t(0xC0 + i);
    });
    VTRL_ATA_EXTENDED_SELF_TEST_LOG tests = {};
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x07, 0, 2, &tests, sizeof tests), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(tests.revisionNumber, 1);
    EXPECT_EQ(tests.descriptorIndex, 3);
    ASSERT_NE(tests.selfTestLogPage, nullptr);
    const DESCRIPTOR_ENTRY &last = tests.selfTestLogPage[1].descriptorEntry[18];
    EXPECT_EQ(last.lbaContent, 18);
    EXPECT_EQ(last.selfTestExecutionStatus, 0x71);
    EXPECT_EQ(last.lifeTimeStamp, 0x46);  // the low byte of 1246h
    EXPECT_EQ(last.selfTestFailureCheckPoint, 0x09);
    EXPECT_EQ(last.failingLBA[5], 0x15);
    EXPECT_EQ(tests.selfTestLogPage[0].checkSum, 0xC0);
    EXPECT_EQ(tests.selfTestLogPage[1].checkSum, 0xC1);
    free(tests.selfTestLogPage);
}

}  // namespace

namespace {

TEST_F(ScriptedDrive, ALogLongerThanTheHostPathCarriesIsReadInSeveralCommands)
{
    // Two pages a command: the five pages of each log come in three reads, none left zero.
    platform.maxTransferLen = 2 * 512;
    log(0x07, 5, [](unsigned i, Page &p) {
        p[0] = 1;
        // Byte 4 is the first descriptor's LBA field. Giving it a different value on each page
        // shows each page landed in its own slot.
        p[4] = uint8_t(0x10 + i);  // first descriptor's LBA field
        p[511] = uint8_t(0xC0 + i);
    });
    VTRL_ATA_EXTENDED_SELF_TEST_LOG tests = {};
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x07, 0, 5, &tests, sizeof tests), VTRL_STATUS_SUCCESS);
    ASSERT_NE(tests.selfTestLogPage, nullptr);
    for (unsigned i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tests.selfTestLogPage[i].descriptorEntry[0].lbaContent, 0x10 + i);
        EXPECT_EQ(tests.selfTestLogPage[i].checkSum, 0xC0 + i);
    }
    free(tests.selfTestLogPage);
    std::vector<std::pair<unsigned, unsigned>> reads;
    for (const LogRead &r : readLogs)
        if (r.address == 0x07) reads.push_back({r.first, r.count});
    // Five pages at two a command: pages 0 and 1, then 2 and 3, then page 4 on its own.
    const std::vector<std::pair<unsigned, unsigned>> expected = {{0, 2}, {2, 2}, {4, 1}};
    EXPECT_EQ(reads, expected);

    log(0x03, 5, [](unsigned i, Page &p) {
        // An index of 20 entries, at four a page, reaches all five pages.
        if (i == 0) put16(p, 2, 20);  // twenty entries: all five pages
        for (unsigned slot = 0; slot < 4; ++slot) put16(p, 4 + 124 * slot + 1, uint16_t(0x100 + 4 * i + slot));
    });
    VTRL_ATA_EXT_SMART_ERROR_LOG errors = {};
    ASSERT_EQ(cSSDGetATALogPages(&handle, 0x03, 0, 5, &errors, sizeof errors), VTRL_STATUS_SUCCESS);
    ASSERT_NE(errors.errorLogDataStructure, nullptr);
    for (unsigned n = 0; n < 20; ++n) EXPECT_EQ(errors.errorLogDataStructure[n].commandDataStructure[0].feature, 0x100 + n);
    free(errors.errorLogDataStructure);

    // A read that fails part-way fails the request: no half-read log is decoded.
    log(0x07, 5, [](unsigned, Page &) {});
    readLogs.clear();
    door.answerAll([this](const testsupport::Sent &s) {
        // Byte 10 is the low byte of the first page. The read that starts at page 2 fails after
        // pages 0 and 1 have been read.
        if (s.cdb[14] == 0x2F && s.cdb[8] == 0x07 && s.cdb[10] == 2) return aborted();
        return answer(s);
    });
    tests = {};
    EXPECT_EQ(cSSDGetATALogPages(&handle, 0x07, 0, 5, &tests, sizeof tests), kAborted);
    // The failed request returns no descriptor pages, so there is nothing for the caller to free.
    EXPECT_EQ(tests.selfTestLogPage, nullptr);
}

}  // namespace
