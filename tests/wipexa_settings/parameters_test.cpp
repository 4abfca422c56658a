// The operational parameters through the library: the three ways of reading them, set
// requests and the SET FEATURES each sends, the extension's own parameters, and refusals.
#include <cstring>

#include "settings_bench.h"
#include "vtrllib.h"

namespace {

// kSetFeatures is the opcode that setFeaturesSent filters the record for.
constexpr int kSetFeatures = 0xEF;
// The SMART extension claims these drives and lends no parameters of its own.
const std::string kPlain = "Orbis TX200 480GB";

struct Entry {
    const char *key, *value;
};

class Parameters : public SettingsBench {
protected:
    // Each entry fills the next slot and raises numOfParams. There is no bound check, so the key,
    // the value and the entry count must fit the list.
    static VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST request(std::initializer_list<Entry> entries)
    {
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
        for (const Entry &e : entries) {
            VTRL_DEVICE_OPERATIONAL_PARAMETER &p = list.operationalParameters[list.numOfParams++];
            strcpy(p.parameterNameAlias, e.key);
            strcpy(p.parameterValue, e.value);
        }
        return list;
    }
    // (subcommand, COUNT) of every SET FEATURES the drive received.
    std::vector<std::pair<int, int>> setFeaturesSent(const std::string &drive) const
    {
        std::vector<std::pair<int, int>> out;
        for (const AtaSent &a : ataSent(drive))
            if (a.opcode == kSetFeatures) out.emplace_back(a.feature, a.count);
        return out;
    }
};

TEST_F(Parameters, ListingsTakeTheSupportedParametersInTableOrder)
{
    open(benchWith({{"sda", kPlain, "apm = 1\napm_level = 128"},
                    {"sdb", kPlain, "apm = 1\napm_level = 0\ndaps = 1\nidentify_word.79 = 0x0048"}}));
    VTRL_HANDLE a = openDevice("/dev/sda"), b = openDevice("/dev/sdb");
    ASSERT_TRUE(a && b);

    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list;
    // Mode 1 lists keys and names for every supported parameter with empty values, and entries
    // past the count are zeroed.
    memset(&list, 0x55, sizeof list);  // the names-only listing clears it all
    ASSERT_EQ(vtrlGetOperationalParameters(a, 1, &list), VTRL_STATUS_SUCCESS);
    // sda has no daps key, so only three parameters are listed. sdb below adds the fourth,
    // automatic partial to slumber.
    EXPECT_EQ(list.numOfParams, 3);
    EXPECT_EQ(list.parameterValuesIncluded, 1);
    const char *keys[] = {"dipm", "apm", "hwc"};
    const char *names[] = {"Device Initiated Power Management", "Advanced Power Management", "Host Write Cache"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(list.operationalParameters[i].parameterNameAlias, keys[i]);
        EXPECT_STREQ(list.operationalParameters[i].parameterName, names[i]);
        EXPECT_STREQ(list.operationalParameters[i].parameterValue, "");
    }
    EXPECT_STREQ(list.operationalParameters[3].parameterName, "");

    const struct {
        VTRL_HANDLE h;
        std::vector<std::pair<std::string, std::string>> values;
    } drives[] = {
        {a, {{"Device Initiated Power Management", "Disabled"}, {"Advanced Power Management", "Enabled,Level=128"}, {"Host Write Cache", "Enabled"}}},
        {b, {{"Device Initiated Power Management", "Enabled"}, {"Advanced Power Management", "Disabled"}, {"Host Write Cache", "Enabled"}, {"Automatic Partial To Slumber Transition", "Disabled"}}},
    };
    for (const auto &d : drives) {
        list = {};
        // In mode 0 with the all flag, the list is filled with every supported parameter's name
        // and current value.
        list.isAllFlagSet = 1;
        strcpy(list.operationalParameters[0].parameterNameAlias, "kept");  // the key is not written
        ASSERT_EQ(vtrlGetOperationalParameters(d.h, 0, &list), VTRL_STATUS_SUCCESS);
        ASSERT_EQ(list.numOfParams, static_cast<s16>(d.values.size()));
        EXPECT_EQ(list.parameterValuesIncluded, 0);
        for (size_t i = 0; i < d.values.size(); ++i) {
            EXPECT_EQ(list.operationalParameters[i].parameterName, d.values[i].first);
            EXPECT_EQ(list.operationalParameters[i].parameterValue, d.values[i].second);
        }
        // Only the name and the value are written, so the caller's key in entry 0 survives.
        EXPECT_STREQ(list.operationalParameters[0].parameterNameAlias, "kept");
    }
    // Reading parameters sends no SET FEATURES.
    EXPECT_TRUE(setFeaturesSent("sda").empty());
}

TEST_F(Parameters, SingleKeysAnswerEachEntryAndTheLastFailure)
{
    open(benchWith({{"sda", kPlain, "apm = 1\nidentify_word.82 = 0x0049"},  // no volatile write cache
                    {"sdb", "Vantrel J410 256GB", ""}}));
    VTRL_HANDLE plain = openDevice("/dev/sda"), jw = openDevice("/dev/sdb");
    ASSERT_TRUE(plain && jw);
    const struct {
        const char *name;
        VTRL_HANDLE h;
        std::vector<const char *> keys;
        VTRL_STATUS result;
        std::vector<std::tuple<const char *, const char *, VTRL_STATUS>> entries;  // name, value, status
    } cases[] = {
        {"supported", plain, {"apm", "dipm"}, VTRL_STATUS_SUCCESS, {{"Advanced Power Management", "Enabled,Level=128", 0}, {"Device Initiated Power Management", "Disabled", 0}}},
        {"unsupported", plain, {"hwc"}, VTRL_STATUS_INVALID_INPUT_PARAMETER, {{"hwc", "Invalid Parameter", VTRL_STATUS_INVALID_INPUT_PARAMETER}}},
        {"unknown, no extension slot", plain, {"bogus"}, VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED, {{"", "", 0}}},
        {"the last failure wins", plain, {"hwc", "bogus", "apm"}, VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED, {{"hwc", "Invalid Parameter", VTRL_STATUS_INVALID_INPUT_PARAMETER}, {"", "", 0}, {"Advanced Power Management", "Enabled,Level=128", 0}}},
        {"keys compare exactly", plain, {"APM"}, VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED, {{"", "", 0}}},
        {"unknown, asked of the extension", jw, {"bogus"}, VTRL_STATUS_INVALID_INPUT_PARAMETER, {{"bogus", "Invalid Parameter", VTRL_STATUS_INVALID_INPUT_PARAMETER}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
        for (const char *key : c.keys) strcpy(list.operationalParameters[list.numOfParams++].parameterNameAlias, key);
        EXPECT_EQ(vtrlGetOperationalParameters(c.h, 0, &list), c.result);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_STREQ(list.operationalParameters[i].parameterName, std::get<0>(c.entries[i])) << i;
            EXPECT_STREQ(list.operationalParameters[i].parameterValue, std::get<1>(c.entries[i])) << i;
            EXPECT_EQ(list.operationalParameters[i].operationStatus, std::get<2>(c.entries[i])) << i;
        }
    }
}

TEST_F(Parameters, RequestsOutsideTheListAndOtherModesAreRefused)
{
    open(benchWith({{"sda", kPlain, ""}, {"sdb", "Orbis 860 EVO 500GB", ""}}));
    VTRL_HANDLE h = openDevice("/dev/sda"), other = openDevice("/dev/sdb");
    ASSERT_TRUE(h && other);
    clearRecord("sda");
    // Lists of more than 32 entries, or a negative count, are refused whole before any entry is
    // touched or any command is sent.
    for (s16 count : {s16(33), s16(-1), s16(32767)}) {
        SCOPED_TRACE(count);
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = request({{"hwc", "disable"}});
        list.numOfParams = count;
        EXPECT_EQ(vtrlSetOperationalParameters(h, &list), VTRL_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(list.operationalParameters[0].operationStatus, 0);
        EXPECT_EQ(vtrlGetOperationalParameters(h, 0, &list), VTRL_STATUS_INVALID_PARAMETER);
        EXPECT_STREQ(list.operationalParameters[0].parameterName, "");
    }
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = request({{"hwc", "disable"}});
    // Only modes 0 and 1 are accepted, so mode 2 is refused.
    EXPECT_EQ(vtrlGetOperationalParameters(h, 2, &list), VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED);
    // A full list of 32 is fine.
    list = {};
    for (int i = 0; i < 32; ++i) strcpy(list.operationalParameters[list.numOfParams++].parameterNameAlias, "dipm");
    EXPECT_EQ(vtrlGetOperationalParameters(h, 0, &list), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(list.operationalParameters[31].parameterValue, "Disabled");
    EXPECT_TRUE(record("sda").empty());

    list = request({{"hwc", "disable"}});
    EXPECT_EQ(vtrlSetOperationalParameters(other, &list), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(vtrlGetOperationalParameters(other, 1, &list), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    // Another maker's drive may still have received commands, but none of them may be SET
    // FEATURES.
    EXPECT_TRUE(record("sdb").empty() || setFeaturesSent("sdb").empty());
}

TEST_F(Parameters, SetRequestsSendOnlyAcceptedValuesAndKeepTheFirstFailure)
{
    open(benchWith({{"sda", kPlain, "apm = 1\ndaps = 1"},
                    {"sdb", kPlain, "identify_word.78 = 0x0044"}}));  // no device-initiated power management
    VTRL_HANDLE full = openDevice("/dev/sda"), noDipm = openDevice("/dev/sdb");
    ASSERT_TRUE(full && noDipm);
    const struct {
        const char *name;
        VTRL_HANDLE h;
        const char *node;
        std::vector<Entry> entries;
        VTRL_STATUS result;
        std::vector<VTRL_STATUS> statuses;
        std::vector<std::pair<int, int>> sent;
    } cases[] = {
        {"apm enable is no level", full, "sda", {{"apm", "enable"}}, VTRL_STATUS_INVALID_INPUT_VALUE, {VTRL_STATUS_INVALID_INPUT_VALUE}, {}},
        {"apm level 254", full, "sda", {{"apm", "254"}}, 0, {0}, {{0x05, 0xFE}}},
        {"apm level 1 and disable", full, "sda", {{"apm", "1"}, {"apm", "disable"}}, 0, {0, 0}, {{0x05, 0x01}, {0x85, 0}}},
        {"apm levels ACS does not define", full, "sda", {{"apm", "300"}, {"apm", "0"}, {"apm", "255"}, {"apm", "-5"}}, VTRL_STATUS_INVALID_INPUT_VALUE, {VTRL_STATUS_INVALID_INPUT_VALUE, VTRL_STATUS_INVALID_INPUT_VALUE, VTRL_STATUS_INVALID_INPUT_VALUE, VTRL_STATUS_INVALID_INPUT_VALUE}, {}},
        {"values compare exactly", full, "sda", {{"hwc", "Enable"}, {"hwc", "enable "}}, VTRL_STATUS_INVALID_INPUT_VALUE, {VTRL_STATUS_INVALID_INPUT_VALUE, VTRL_STATUS_INVALID_INPUT_VALUE}, {}},
        {"every base parameter", full, "sda", {{"dipm", "enable"}, {"hwc", "disable"}, {"aptst", "enable"}, {"dipm", "disable"}, {"hwc", "enable"}, {"aptst", "disable"}}, 0, {0, 0, 0, 0, 0, 0}, {{0x10, 0x03}, {0x82, 0}, {0x10, 0x07}, {0x90, 0x03}, {0x02, 0}, {0x90, 0x07}}},
        {"unsupported first, then a good one", noDipm, "sdb", {{"dipm", "enable"}, {"hwc", "disable"}}, VTRL_STATUS_DIPM_NOT_SUPPORTED, {VTRL_STATUS_DIPM_NOT_SUPPORTED, 0}, {{0x82, 0}}},
        {"a bad value, then a good one", full, "sda", {{"dipm", "maybe"}, {"dipm", "enable"}}, VTRL_STATUS_INVALID_INPUT_VALUE, {VTRL_STATUS_INVALID_INPUT_VALUE, 0}, {{0x10, 0x03}}},
        {"a key nobody knows", full, "sda", {{"hwc", "enable"}, {"bogus", "1"}}, VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED, {0, 0}, {{0x02, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord(c.node);
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
        for (const Entry &e : c.entries) {
            VTRL_DEVICE_OPERATIONAL_PARAMETER &p = list.operationalParameters[list.numOfParams++];
            strcpy(p.parameterNameAlias, e.key);
            strcpy(p.parameterValue, e.value);
        }
        EXPECT_EQ(vtrlSetOperationalParameters(c.h, &list), c.result);
        for (size_t i = 0; i < c.statuses.size(); ++i)
            EXPECT_EQ(list.operationalParameters[i].operationStatus, c.statuses[i]) << i;
        EXPECT_EQ(setFeaturesSent(c.node), c.sent);
    }
    // The drive took them: a fresh open reads the changes back.
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = request({{"hwc", "disable"}, {"apm", "200"}});
    ASSERT_EQ(vtrlSetOperationalParameters(full, &list), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(list.operationalParameters[0].parameterName, "Host Write Cache");
    closeAll();
    VTRL_HANDLE again = openDevice("/dev/sda");
    list = {};
    list.isAllFlagSet = 1;
    ASSERT_EQ(vtrlGetOperationalParameters(again, 0, &list), VTRL_STATUS_SUCCESS);
    // The full listing's order is dipm, apm and then hwc, so index 1 is APM and index 2 is the
    // write cache.
    EXPECT_STREQ(list.operationalParameters[1].parameterValue, "Enabled,Level=200");
    EXPECT_STREQ(list.operationalParameters[2].parameterValue, "Disabled");
}

TEST_F(Parameters, AFailedSetFeaturesDoesNotStopTheRequest)
{
    open(benchWith({{"sda", kPlain, "apm = 1"}}));
    // Only SET FEATURES with subcommand 0x82, the write-cache disable, fails. Other subcommands
    // reach the drive normally.
    setFaults("[fault]\nopcode = 0xEF\nfeature = 0x82\neffect = ata 0x04 0x51\n");
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    clearRecord("sda");
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = request({{"hwc", "disable"}, {"apm", "128"}, {"hwc", "bad"}});
    // The aborted entry's status becomes the result, while the APM entry after it is still sent.
    EXPECT_EQ(vtrlSetOperationalParameters(h, &list), kAborted);
    EXPECT_EQ(list.operationalParameters[0].operationStatus, kAborted);
    EXPECT_EQ(list.operationalParameters[1].operationStatus, 0);
    EXPECT_EQ(list.operationalParameters[2].operationStatus, VTRL_STATUS_INVALID_INPUT_VALUE);
    // The bad hwc value is refused before sending, so only two SET FEATURES appear. The APM level
    // 128 is sent as count 0x80.
    const std::vector<std::pair<int, int>> sent = {{0x82, 0}, {0x05, 0x80}};
    EXPECT_EQ(setFeaturesSent("sda"), sent);
}

TEST_F(Parameters, TheExtensionsParametersFollowTheBaseOnes)
{
    open(benchWith({{"sda", "Vantrel SSD M310 256GB", "phy_config_log = 1\nvendor_channel = 1"}}));
    VTRL_HANDLE h = openDevice("/dev/sda");
    ASSERT_NE(h, nullptr);
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    ASSERT_EQ(vtrlGetOperationalParameters(h, 1, &list), VTRL_STATUS_SUCCESS);
    // The base plugin's two (DIPM and the write cache), then the product line's, to the end.
    ASSERT_GT(list.numOfParams, 2);
    EXPECT_STREQ(list.operationalParameters[0].parameterNameAlias, "dipm");
    EXPECT_STREQ(list.operationalParameters[1].parameterNameAlias, "hwc");
    EXPECT_STRNE(list.operationalParameters[2].parameterNameAlias, "");
    // The entry at index numOfParams is empty, so nothing is written past the last listed
    // parameter.
    EXPECT_STREQ(list.operationalParameters[list.numOfParams].parameterNameAlias, "");

    // A request mixing both: each entry goes where its key belongs, in the caller's order.
    clearRecord("sda");
    // ssrange and spspeed belong to the extension. Only the hwc entry sends a SET FEATURES.
    list = request({{"ssrange", "3"}, {"hwc", "disable"}, {"spspeed", "1"}});
    const VTRL_STATUS status = vtrlSetOperationalParameters(h, &list);
    // The extension's outcome for its first entry, failure or not, becomes the call's result.
    EXPECT_EQ(status, list.operationalParameters[0].operationStatus) << "the first failure or notice is the result";
    EXPECT_EQ(list.operationalParameters[1].operationStatus, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(setFeaturesSent("sda"), (std::vector<std::pair<int, int>>{{0x82, 0}}));
    list = {};
    strcpy(list.operationalParameters[0].parameterNameAlias, "ssrange");
    strcpy(list.operationalParameters[1].parameterNameAlias, "spspeed");
    list.numOfParams = 2;
    ASSERT_EQ(vtrlGetOperationalParameters(h, 0, &list), VTRL_STATUS_SUCCESS);
    // The extension's values read back as they were set.
    EXPECT_STREQ(list.operationalParameters[0].parameterValue, "3");
    EXPECT_STREQ(list.operationalParameters[1].parameterValue, "1");
}

}  // namespace
