// The M_K drives' SATA PHY settings (vendor log A2h) and Device Sleep as operational parameters.
#include <cstring>

#include "ata_cmds.h"
#include "plugin_bench.h"
#include "vtrl_status.h"

namespace {

// Key of each of the twelve parameters in the order page 0 stores them: entry i sits at bytes 4+4i
// to 7+4i, so ssrange (i = 2) is bytes 12 to 15. The names listing further down uses a different
// order.
const char *const kKeysByPage[12] = {"sscshift", "esSpectrum", "ssrange", "gen1pemphasis",
                                     "gen2pemphasis", "gen3pemphasis", "gen1amplitude", "gen2amplitude",
                                     "gen3amplitude", "spspeed", "stimeout", "apst"};
// The bench drive's defaults, page 1.
const u32 kDefaults[12] = {0, 1, 2, 3, 5, 7, 8, 10, 12, 2, 100, 50};
// Top bit that marks a page-0 value as written by a set. defaultsWith ORs it into each changed
// entry, so ssrange set to 3 reads back as 0x80000003.
constexpr u32 kWritten = 0x80000000;
constexpr VTRL_STATUS kAborted = SENSE_STATUS(0x0B, 0x00, 0x00);  // ABORTED COMMAND, as libata says

// Fixture on three bench drives: sda has the PHY log, Device Sleep and the vendor channel, sdb has
// only the PHY log, and sdc, an N310, is opened only by the debug-mode test.
class PhySettings : public PluginBench {
protected:
    void SetUp() override
    {
        open(benchWith({{"sda", "Vantrel SSD M310 256GB", "phy_config_log = 1\ndevslp = 1\nvendor_channel = 1"},
                        {"sdb", "Vantrel SSD M310 256GB", "phy_config_log = 1"},
                        {"sdc", "Vantrel SSD N310 512GB", "phy_config_log = 1"}}));
        a = openDevice("/dev/sda");
        b = openDevice("/dev/sdb");
        ASSERT_TRUE(a && b);
        // Records are cleared after the opens so that commands sent while opening are not counted
        // by commands() or record().
        clearRecord("sda");
        clearRecord("sdb");
    }

    // The parameters of the drive's page 0 as it holds them now.
    std::vector<u32> page0(VTRL_HANDLE h)
    {
        // Zeroed so that a failed read parses as all-zero parameters, which no defaultsWith vector
        // matches.
        u8 page[512] = {};
        EXPECT_EQ(sendATASendReadLogExtCommand(cssd(h)->devName, cssd(h)->vtrlutilsHandle, 0, 1, 0xA2, 0, page, 512),
                  VTRL_STATUS_SUCCESS);
        std::vector<u32> params(12);
        for (int i = 0; i < 12; ++i)
            params[i] = page[4 + 4 * i] | page[5 + 4 * i] << 8 | page[6 + 4 * i] << 16 | u32(page[7 + 4 * i]) << 24;
        return params;
    }
    // Expected page 0: the bench defaults with each (index, value) pair replaced by value plus
    // kWritten. For example, {{2, 3}} gives ssrange 0x80000003 and leaves the other eleven as in
    // kDefaults.
    static std::vector<u32> defaultsWith(std::initializer_list<std::pair<int, u32>> changes)
    {
        std::vector<u32> params(kDefaults, kDefaults + 12);
        for (auto [index, value] : changes) params[index] = value | kWritten;
        return params;
    }

    // One set request entry as the base plugin hands it over.
    VTRL_STATUS set(VTRL_HANDLE h, VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST &list, s16 index, const char *key,
                    const char *value, bool first)
    {
        // first = true opens a new request. false adds the entry to the request already open on
        // that drive, as the accumulation check shows.
        strcpy(list.operationalParameters[index].parameterNameAlias, key);
        strcpy(list.operationalParameters[index].parameterValue, value);
        return cssd(h)->css_epsf_ft->css_epsf_SetOperationalInfo(cssd(h), &index, &list, first ? VTRL_TRUE : VTRL_FALSE);
    }
    VTRL_STATUS setOne(VTRL_HANDLE h, const char *key, const char *value)
    {
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
        return set(h, list, 0, key, value, true);
    }
    // namesOnly 1 lists names and 0 lists values. The plugin fills entries from index on and moves
    // index past what it listed, but leaves index unchanged when a single key is asked.
    VTRL_STATUS get(VTRL_HANDLE h, u8 namesOnly, s16 &index, VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST &list)
    {
        return cssd(h)->css_epsf_ft->css_epsf_GetOperationalInfo(cssd(h), namesOnly, &index, &list);
    }
    // Counts the drive's recorded commands with this opcode since the last clearRecord. The checks
    // count 0x2F page reads, 0x3F page writes and 0xEF Set Features.
    size_t commands(const char *drive, u8 opcode)
    {
        size_t n = 0;
        for (const auto &r : record(drive)) n += r.opcode() == opcode;
        return n;
    }

    VTRL_HANDLE a = nullptr, b = nullptr;
};

// Names are listed from the given index without any drive command. Values with isAllFlagSet come
// in page order from entry 0, and the key field is left empty.
TEST_F(PhySettings, NamesAndValuesAreListedInTheirOrders)
{
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    s16 index = 2;
    ASSERT_EQ(get(a, 1, index, list), VTRL_STATUS_SUCCESS);
    // Twelve names appended at entry 2 leave index at 2 + 12 = 14.
    EXPECT_EQ(index, 14);
    const char *const names[] = {"stimeout", "apst", "spspeed", "esSpectrum",
                                 "ssrange", "sscshift", "gen1pemphasis", "gen2pemphasis",
                                 "gen3pemphasis", "gen1amplitude", "gen2amplitude", "gen3amplitude"};
    for (int i = 0; i < 12; ++i) EXPECT_STREQ(list.operationalParameters[2 + i].parameterNameAlias, names[i]);
    EXPECT_STREQ(list.operationalParameters[2].parameterName, "Slumber Timeout");
    EXPECT_STREQ(list.operationalParameters[13].parameterName, "Generation3 Amplitude");
    EXPECT_TRUE(record("sda").empty()) << "names need no command";

    list = {};
    list.isAllFlagSet = 1;
    index = 0;
    ASSERT_EQ(get(a, 0, index, list), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(index, 12);
    const char *const values[] = {"0", "Enabled", "2", "3", "5", "7", "8", "10", "12", "2", "100", "50"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_STREQ(list.operationalParameters[i].parameterValue, values[i]) << kKeysByPage[i];
        EXPECT_STREQ(list.operationalParameters[i].parameterNameAlias, "") << "the key is not written";
    }
    EXPECT_STREQ(list.operationalParameters[0].parameterName, "Spread Spectrum Clk Shift");
    EXPECT_STREQ(list.operationalParameters[11].parameterName, "Auto Partial Slumber Timeout");

    // Single keys; values are the low 16 bits, signed.
    ASSERT_EQ(setOne(a, "stimeout", "65535"), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    // After stimeout is written as 65535 (0xFFFF), it reads back as -1, because only the low 16
    // bits are shown and they are shown signed. Unknown, debug-only and set-only keys answer
    // Invalid Parameter with the key echoed as the name.
    const struct {
        const char *key, *name, *value;
        VTRL_STATUS status;
    } singles[] = {
        {"apst", "Auto Partial Slumber Timeout", "50", VTRL_STATUS_SUCCESS},
        {"stimeout", "Slumber Timeout", "-1", VTRL_STATUS_SUCCESS},
        {"bogus", "bogus", "Invalid Parameter", VTRL_STATUS_INVALID_INPUT_PARAMETER},
        {"rostatus", "rostatus", "Invalid Parameter", VTRL_STATUS_INVALID_INPUT_PARAMETER},  // debug mode only
        {"devslp", "devslp", "Invalid Parameter", VTRL_STATUS_INVALID_INPUT_PARAMETER},      // set only
    };
    for (const auto &s : singles) {
        SCOPED_TRACE(s.key);
        list = {};
        strcpy(list.operationalParameters[5].parameterNameAlias, s.key);
        index = 5;
        EXPECT_EQ(get(a, 0, index, list), s.status);
        EXPECT_STREQ(list.operationalParameters[5].parameterName, s.name);
        EXPECT_STREQ(list.operationalParameters[5].parameterValue, s.value);
        EXPECT_EQ(index, 5);
    }
    index = 0;
    // namesOnly accepts only 0 and 1; a value of 2 ends the request.
    EXPECT_EQ(get(a, 2, index, list), VTRL_STATUS_INVALID_INPUT_COMMAND_TERMINATED);
}

// A request that would run past the list is refused before any entry is written: twelve names at
// 25, twelve values at 21, or a set at index -1 or 32.
TEST_F(PhySettings, AListThatCannotHoldTheEntriesIsRefusedNotOverrun)
{
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    s16 index = 25;
    EXPECT_EQ(get(a, 1, index, list), VTRL_STATUS_INVALID_PARAMETER);
    list.isAllFlagSet = 1;
    index = 21;
    EXPECT_EQ(get(a, 0, index, list), VTRL_STATUS_INVALID_PARAMETER);
    for (s16 bad : {s16(-1), s16(32)}) {
        index = bad;
        EXPECT_EQ(cssd(a)->css_epsf_ft->css_epsf_SetOperationalInfo(cssd(a), &index, &list, VTRL_TRUE),
                  VTRL_STATUS_INVALID_PARAMETER);
    }
}

// A set reads page 0, changes one value and marks it with kWritten, then writes the page back with
// a single command. POWER_CYCLE_IS_REQUIRED is reported both as the return value and in the entry.
TEST_F(PhySettings, ASetWritesPageZeroWithTheValueMarkedAndAsksForAPowerCycle)
{
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    EXPECT_EQ(set(a, list, 0, "ssrange", "3", true), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(list.operationalParameters[0].operationStatus, VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_STREQ(list.operationalParameters[0].parameterName, "Spread Spectrum Range");
    EXPECT_EQ(commands("sda", 0x2F), 1u);
    EXPECT_EQ(commands("sda", 0x3F), 1u);
    EXPECT_EQ(page0(a), defaultsWith({{2, 3}}));

    EXPECT_EQ(setOne(a, "esSpectrum", "disable"), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(setOne(a, "stimeout", "2147483647"), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    // Separate requests add up on the drive. esSpectrum disable stores 0, and stimeout keeps the
    // full 0x7FFFFFFF rather than only its low 16 bits.
    EXPECT_EQ(page0(a), defaultsWith({{1, 0}, {2, 3}, {10, 0x7FFFFFFF}}));

    // "default" takes page 1's value.
    clearRecord("sda");
    // default also reads page 1 and copies that page's value, so ssrange's default 2 replaces the
    // 3 set above.
    EXPECT_EQ(setOne(a, "ssrange", "default"), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(page0(a), defaultsWith({{1, 0}, {2, 2}, {10, 0x7FFFFFFF}}));
    auto reads = record("sda");
    ASSERT_GE(reads.size(), 2u);
    // Because the record was cleared just before, read 0 is page 0 and read 1 is page 1, whose
    // command block has 1 at byte 10.
    EXPECT_EQ(reads[1].cdb[10], 0x01) << "the second read is page 1";
}

TEST_F(PhySettings, RefusedValuesWriteNothing)
{
    // Refused values include ssrange above 3 or negative, spspeed 3, hex, a plus sign, trailing
    // letters, an empty string, and anything beyond 2147483647. Spellings other than lower case,
    // such as Enable and Default, are refused too. No refused value leads to a page write.
    const struct {
        const char *key, *value;
    } cases[] = {
        {"ssrange", "4"},
        {"ssrange", "-1"},
        {"ssrange", "0x3"},
        {"ssrange", ""},
        {"spspeed", "3"},
        {"esSpectrum", "Enable"},
        {"esSpectrum", "1"},
        {"gen1pemphasis", "12a"},
        {"stimeout", "+5"},
        {"apst", "2147483648"},
        {"apst", "99999999999999"},
        {"sscshift", "Default"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
        EXPECT_EQ(set(a, list, 0, c.key, c.value, true), VTRL_STATUS_INVALID_INPUT_VALUE);
        EXPECT_EQ(list.operationalParameters[0].operationStatus, VTRL_STATUS_INVALID_INPUT_VALUE);
    }
    EXPECT_EQ(commands("sda", 0x3F), 0u);
    EXPECT_EQ(page0(a), defaultsWith({}));

    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    // An unknown key is answered as in get: the key is echoed as the name and Invalid Parameter is
    // given as the value.
    EXPECT_EQ(set(a, list, 0, "bogus", "1", true), VTRL_STATUS_INVALID_INPUT_PARAMETER);
    EXPECT_STREQ(list.operationalParameters[0].parameterName, "bogus");
    EXPECT_STREQ(list.operationalParameters[0].parameterValue, "Invalid Parameter");
    EXPECT_EQ(commands("sda", 0x3F), 0u);
}

// Each drive keeps its own open request. Interleaved second entries (first = false) add only to
// their own drive's page, and sda sees one write per entry.
TEST_F(PhySettings, KeysOfOneRequestAccumulateAndRequestsOnTwoDrivesDoNotMix)
{
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST listA = {}, listB = {};
    EXPECT_EQ(set(a, listA, 0, "ssrange", "3", true), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(set(b, listB, 0, "spspeed", "0", true), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(set(a, listA, 1, "spspeed", "1", false), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(set(b, listB, 1, "apst", "9", false), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(page0(a), defaultsWith({{2, 3}, {9, 1}}));
    EXPECT_EQ(page0(b), defaultsWith({{9, 0}, {11, 9}}));
    EXPECT_EQ(commands("sda", 0x3F), 2u);
}

// A failed read or write leaves no working copy behind. The next entry starts from the drive's own
// page 0 rather than from whatever page was last held.
TEST_F(PhySettings, AFailedPageReadOrWriteLeavesNothingForTheNextEntryToWrite)
{
    // Drive A's request leaves its page as the working copy.
    ASSERT_EQ(setOne(a, "ssrange", "3"), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);

    // B's first page read fails: its next entry must not write A's page onto B.
    setFaults("[fault]\ndrive = sdb\nopcode = 0x2F\neffect = ata 0x04 0x51\n");
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    // When the read fails, the entry returns the failure's sense status and gen1pemphasis is never
    // written.
    EXPECT_EQ(set(b, list, 0, "gen1pemphasis", "9", true), kAborted);
    EXPECT_EQ(list.operationalParameters[0].operationStatus, kAborted);
    EXPECT_EQ(set(b, list, 1, "apst", "9", false), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    EXPECT_EQ(page0(b), defaultsWith({{11, 9}}));

    // B's first page write fails: its next entry must not carry the change the drive refused.
    setFaults("[fault]\ndrive = sdb\nopcode = 0x3F\neffect = ata 0x04 0x51\n");
    list = {};
    EXPECT_EQ(set(b, list, 0, "gen2pemphasis", "1", true), kAborted);
    EXPECT_EQ(set(b, list, 1, "gen3pemphasis", "1", false), VTRL_STATUS_POWER_CYCLE_IS_REQUIRED);
    // gen3pemphasis (index 5) is set and the earlier apst 9 remains. The refused gen2pemphasis
    // (index 4) is not carried into the later write, and sda is untouched.
    EXPECT_EQ(page0(b), defaultsWith({{11, 9}, {5, 1}}));
    EXPECT_EQ(page0(a), defaultsWith({{2, 3}}));
}

TEST_F(PhySettings, DeviceSleepIsSetThroughSetFeaturesWhereSupported)
{
    // Rows run in order on shared drives, so enabledAfter follows sda's state through enable and
    // then disable. sdb's bench lines lack devslp = 1, so it is refused without sending Set
    // Features.
    const struct {
        VTRL_HANDLE *drive;
        const char *value;
        VTRL_STATUS status;
        bool enabledAfter;
    } cases[] = {
        {&b, "enable", VTRL_STATUS_DEVSLP_NOT_SUPPORTED, false},
        {&a, "on", VTRL_STATUS_INVALID_INPUT_VALUE, false},
        {&a, "enable", VTRL_STATUS_POWER_CYCLE_IS_REQUIRED, true},
        {&a, "disable", VTRL_STATUS_POWER_CYCLE_IS_REQUIRED, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
        EXPECT_EQ(set(*c.drive, list, 0, "devslp", c.value, true), c.status);
        EXPECT_STREQ(list.operationalParameters[0].parameterName, "DEVSLP");
        EXPECT_EQ(list.operationalParameters[0].operationStatus, c.status);
        std::vector<uint8_t> id = identifyNow(*c.drive);
        // IDENTIFY words are little-endian, so byte 2*79+1 is word 79's high byte, and its bit 0
        // is the word's bit 8, which is checked as the enable state.
        EXPECT_EQ((id[2 * 79 + 1] & 0x01) != 0, c.enabledAfter);
    }
    EXPECT_EQ(commands("sdb", 0xEF), 0u);
    EXPECT_EQ(commands("sda", 0xEF), 2u);
    EXPECT_EQ(commands("sda", 0x2F), 0u) << "Device Sleep needs no page";
}

TEST_F(PhySettings, TheReadOnlyStatusIsOfferedInDebugModeOnly)
{
    // sda speaks the vendor channel; sdc is a maker's drive that answers no diagnostic command.
    VTRL_HANDLE c = openDevice("/dev/sdc");
    ASSERT_NE(c, nullptr);
    // Debug mode is set directly on the plugin handles and reset at the end. It adds rostatus as a
    // thirteenth name and value, at entry 12.
    for (VTRL_HANDLE h : {a, c}) cssd(h)->opMode = VTRL_OPERATION_MODE_DEBUG;
    VTRL_DEVICE_OPERATIONAL_PARAMETER_LIST list = {};
    s16 index = 0;
    ASSERT_EQ(get(a, 1, index, list), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(index, 13);
    EXPECT_STREQ(list.operationalParameters[12].parameterNameAlias, "rostatus");
    EXPECT_STREQ(list.operationalParameters[12].parameterName, "Read Only Status");

    list = {};
    strcpy(list.operationalParameters[0].parameterNameAlias, "rostatus");
    index = 0;
    ASSERT_EQ(get(a, 0, index, list), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(list.operationalParameters[0].parameterName, "Read Only Status");
    EXPECT_STREQ(list.operationalParameters[0].parameterValue, "True");
    EXPECT_EQ(list.operationalParameters[0].operationStatus, VTRL_STATUS_SUCCESS);

    list = {};
    list.isAllFlagSet = 1;
    index = 0;
    ASSERT_EQ(get(a, 0, index, list), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(index, 13);
    EXPECT_STREQ(list.operationalParameters[12].parameterValue, "True");

    list = {};
    strcpy(list.operationalParameters[0].parameterNameAlias, "rostatus");
    index = 0;
    // sdc answers no diagnostic command, so the get must fail rather than report False.
    EXPECT_NE(get(c, 0, index, list), VTRL_STATUS_SUCCESS) << "no answer is no status";
    EXPECT_STRNE(list.operationalParameters[0].parameterValue, "False");
    for (VTRL_HANDLE h : {a, c}) cssd(h)->opMode = VTRL_OPERATION_MODE_NORMAL;
}

}  // namespace
