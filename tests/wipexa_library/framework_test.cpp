// The plugin registry, registration through the entry-point table, and the library's life cycle.
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "css_epsf.h"
#include "library_support.h"
#include "vtrl_plugins.h"

using testplugins::calls;
using testplugins::script;

namespace {

// Walks the base chain from the registry root through nextBasePlugin and collects each entry's
// name in chain order; the tests expect an empty string where a placeholder entry holds extensions
// whose base has not arrived.
std::vector<std::string> baseNames()
{
    std::vector<std::string> names;
    for (VtrlPluginNode *n = pPluginRepoRoot; n; n = n->nextBasePlugin) names.push_back(n->pluginContext.pluginName);
    return names;
}

// Matches bases by exact, case-sensitive string comparison and collects the extension chain that
// starts at each matching entry's nextExtensionPlugin. If no base matches, the result is empty. If
// several entries match, as two placeholders named "" would, their extensions are concatenated.
std::vector<std::string> extensionNames(const std::string &base)
{
    std::vector<std::string> names;
    for (VtrlPluginNode *n = pPluginRepoRoot; n; n = n->nextBasePlugin) {
        if (base != n->pluginContext.pluginName) continue;
        for (VtrlPluginNode *e = n->nextExtensionPlugin; e; e = e->nextExtensionPlugin)
            names.push_back(e->pluginContext.pluginName);
    }
    return names;
}

// Builds a zeroed record. snprintf with "%s" cuts each name to its field and always terminates it.
// With withTable, a zeroed CSS_EPSF_FT is allocated; a test that never hands the record to the
// registry must free that table itself.
VtrlPluginContext record(const char *name, VTRL_PLUGIN_TYPE type, const char *base = "", bool withTable = false)
{
    VtrlPluginContext ctx{};
    ctx.pluginType = type;
    snprintf(ctx.pluginName, sizeof ctx.pluginName, "%s", name);
    snprintf(ctx.basePluginName, sizeof ctx.basePluginName, "%s", base);
    if (withTable) ctx.EPSF = calloc(1, sizeof(CSS_EPSF_FT));
    return ctx;
}

// A base gets no table and an empty base name; an extension always carries a table and names the
// base it belongs to.
VtrlPluginContext base(const char *name) { return record(name, VTRL_PLUGIN_TYPE_BASE); }
VtrlPluginContext extension(const char *name, const char *of) { return record(name, VTRL_PLUGIN_TYPE_EXTENSION, of, true); }

}  // namespace

// The order is fixed: cssd, M_K, J_W, SMART, RAID. Streaming i into the check tags any mismatch
// with its slot.
TEST(PluginEntryPoints, TheProgramsListNamesTheFivePluginsInTheirFixedOrder)
{
    const VtrlPluginEntryPoint expected[] = {cssdVtrlInitPlugin, M_KVtrlInitPlugin, J_WVtrlInitPlugin,
                                             SMARTVtrlInitPlugin, RAIDVtrlInitPlugin};
    ASSERT_EQ(std::size(kVtrlPlugins), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(kVtrlPlugins[i], expected[i]) << i;
}

// The library has no plugins of its own: it registers what the program gives it, at most five.
TEST_F(LibraryTest, WithoutTheProgramsPluginsNothingIsRegistered)
{
    // Six null slots go one past the five allowed. A null array is refused even with a count of
    // zero, but a real array with a count of zero is accepted and gives an empty plugin list.
    const VtrlPluginEntryPoint six[6] = {};
    EXPECT_EQ(vtrlSetPlugins(six, 6), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlSetPlugins(nullptr, 0), VTRL_STATUS_INVALID_PARAMETER);
    // This is an ASSERT because init() below depends on the empty list being installed.
    ASSERT_EQ(vtrlSetPlugins(six, 0), VTRL_STATUS_SUCCESS);
    init();
    EXPECT_EQ(pPluginRepoRoot, nullptr);
    EXPECT_TRUE(calls.empty());
    VTRL_HANDLE h = nullptr;
    // The script would let cssd open the path, so the refusal can only come from an empty
    // registry.
    script.cssdOpen["/dev/sda"] = VTRL_STATUS_SUCCESS;
    EXPECT_EQ(vtrlOpenDevice(const_cast<s8 *>("/dev/sda"), &h), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    vtrlLibraryCleanup();
}

TEST_F(LibraryTest, RegistersInTheFixedOrderAndIntroducesEachExtensionToItsBase)
{
    // Every entry point runs first, in table order. Then each extension is introduced to its base
    // in both directions, the base's hook before the extension's. RAID gets nothing because no
    // extension names it.
    init();
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"cssd", "RAID"}));
    EXPECT_EQ(extensionNames("cssd"), (std::vector<std::string>{"M_K", "J_W", "SMART"}));
    EXPECT_EQ(extensionNames("RAID"), std::vector<std::string>{});
    EXPECT_EQ(calls, (std::vector<std::string>{"cssd init", "M_K init", "J_W init", "SMART init", "RAID init",
                                               "cssd register M_K", "M_K register cssd", "cssd register J_W",
                                               "J_W register cssd", "cssd register SMART", "SMART register cssd"}));

    // Clearing isolates the cleanup calls. Extensions are deregistered first, in registration
    // order, and their base after them. RAID never appears because it installs no deregister hook.
    calls.clear();
    EXPECT_EQ(vtrlLibraryCleanup(), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(calls, (std::vector<std::string>{"M_K deregister", "J_W deregister", "SMART deregister",
                                               "cssd deregister"}));
    EXPECT_EQ(pPluginRepoRoot, nullptr);
}

TEST_F(LibraryTest, SecondInitialisationIsRefusedAndLeavesTheFirstIntact)
{
    init();
    // The root pointer and the call count are kept so the refused second call can be shown to have
    // neither rebuilt the registry nor registered anything again.
    VtrlPluginNode *first = pPluginRepoRoot;
    const size_t callsAfterFirst = calls.size();
    EXPECT_EQ(vtrlLibraryInit(VTRL_LEVEL_DEBUG, nullptr), VTRL_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(calls.size(), callsAfterFirst) << "no plugin is registered twice";
    EXPECT_EQ(pPluginRepoRoot, first);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"cssd", "RAID"}));
    EXPECT_NE(trace().find("DEBUG: Already initialized\n"), std::string::npos);
    EXPECT_EQ(gControlInfo.bInit, VTRL_TRUE);
    vtrlLibraryCleanup();
}

TEST_F(LibraryTest, OperationsBeforeInitialisationAndAfterCleanupAnswerUninitialised)
{
    // Before init, an operation reports uninitialised and takes no usage count. After init, each
    // live operation counts one. finish returns its argument unchanged (-17 here) and gives the
    // count back, and the destructor gives it back if finish was never called.
    ASSERT_NE(vtrlControlLock(), nullptr) << "the control lock exists before the first call";
    {
        LibraryOperation op;
        EXPECT_EQ(op.status(), VTRL_STATUS_UNINITIALIZED);
        EXPECT_EQ(gControlInfo.currentUsage, 0u);
    }
    EXPECT_TRUE(calls.empty()) << "no plugin was registered or asked";

    init();
    {
        LibraryOperation op;
        EXPECT_EQ(op.status(), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(gControlInfo.currentUsage, 1u);
        EXPECT_EQ(op.finish(-17), -17);
        EXPECT_EQ(gControlInfo.currentUsage, 0u);
    }
    {
        LibraryOperation op;  // given back by the destructor when not finished
    }
    EXPECT_EQ(gControlInfo.currentUsage, 0u);

    vtrlLibraryCleanup();
    LibraryOperation op;
    EXPECT_EQ(op.status(), VTRL_STATUS_UNINITIALIZED);
}

TEST_F(LibraryTest, AFailedIntroductionEmptiesTheRegistryAndIsReported)
{
    // cssdRegister returns this scripted status, so the first introduction fails. The test expects
    // init to report that status and to leave no registry behind.
    script.registerFailure = VTRL_STATUS_INSUFFICIENT_MEMORY;
    EXPECT_EQ(vtrlLibraryInit(VTRL_LEVEL_DEBUG, traceFile_.data()), VTRL_STATUS_INSUFFICIENT_MEMORY);
    EXPECT_EQ(pPluginRepoRoot, nullptr);
    VTRL_HANDLE h = nullptr;
    script.cssdOpen["/dev/sda"] = VTRL_STATUS_SUCCESS;
    EXPECT_EQ(vtrlOpenDevice(const_cast<s8 *>("/dev/sda"), &h), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    vtrlLibraryCleanup();
}

// A plugin whose entry point fails before filling its record must not register anything, least of
// all the previous plugin's record again (whose table would then be freed twice).
VTRL_STATUS failsEarly(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *) { return VTRL_STATUS_INSUFFICIENT_MEMORY; }

// Slots: 0 cssd, 1 M_K, 2 failsEarly, 3 absent, 4 RAID. init() still requires success, so a
// failing entry point and a null slot only drop their own plugins. M_K stays the sole extension
// under cssd.
TEST_F(LibraryTest, AnEntryPointThatFailsEarlyRegistersNothing)
{
    std::array<VtrlPluginEntryPoint, 5> order = testplugins::inMemoryPlugins();
    order[2] = failsEarly;  // in place of J_W, right after M_K
    order[3] = nullptr;     // an absent entry is skipped
    ASSERT_EQ(vtrlSetPlugins(order.data(), order.size()), VTRL_STATUS_SUCCESS);
    init();
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"cssd", "RAID"}));
    EXPECT_EQ(extensionNames("cssd"), std::vector<std::string>{"M_K"});
    EXPECT_EQ(vtrlLibraryCleanup(), VTRL_STATUS_SUCCESS);
}

// J_W and M_K run while the registry is still empty. Adding an extension to an empty registry adds
// nothing, so both are dropped and only SMART attaches once cssd exists.
TEST_F(LibraryTest, AnExtensionRegisteredBeforeAnyBaseIsDroppedWithItsTable)
{
    std::array<VtrlPluginEntryPoint, 5> order = testplugins::inMemoryPlugins();
    std::swap(order[0], order[2]);  // J_W, M_K, cssd, SMART, RAID
    ASSERT_EQ(vtrlSetPlugins(order.data(), order.size()), VTRL_STATUS_SUCCESS);
    init();
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"cssd", "RAID"}));
    EXPECT_EQ(extensionNames("cssd"), std::vector<std::string>{"SMART"});
    vtrlLibraryCleanup();  // under ASan: J_W's and M_K's tables were freed, not leaked
}

// The version query is expected to return a null pointer.
TEST_F(LibraryTest, LibraryCarriesNoVersionText) { EXPECT_EQ(vtrlGetVTRLLibraryVersion(), nullptr); }

// ---- The registry operations themselves ----

class Registry : public ::testing::Test {
protected:
    // These tests call the registry directly without library init. Cleanup after each one gives
    // the next an empty registry even when a check failed midway.
    void TearDown() override { vtrlFrameworkCleanup(); }
};

TEST_F(Registry, AnExtensionWaitsUnderAPlaceholderUntilItsBaseTakesItOver)
{
    // RAID comes first so the placeholder lands second. M_K and J_W name cssd before cssd exists.
    VtrlPluginContext raid = base("RAID"), mk = extension("M_K", "cssd"), jw = extension("J_W", "cssd"),
                      cssd = base("cssd");
    ASSERT_EQ(vtrlFrameworkAddPlugin(&raid), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(vtrlFrameworkAddPlugin(&mk), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(vtrlFrameworkAddPlugin(&jw), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"RAID", ""}));
    // The placeholder's address is kept so the test can show that cssd takes over this same entry
    // rather than a new one.
    VtrlPluginNode *placeholder = pPluginRepoRoot->nextBasePlugin;
    EXPECT_EQ(extensionNames(""), (std::vector<std::string>{"M_K", "J_W"}));

    ASSERT_EQ(vtrlFrameworkAddPlugin(&cssd), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"RAID", "cssd"}));
    EXPECT_EQ(pPluginRepoRoot->nextBasePlugin, placeholder) << "the entry is taken over in place";
    EXPECT_EQ(extensionNames("cssd"), (std::vector<std::string>{"M_K", "J_W"}));
}

TEST_F(Registry, NamesCompareWithoutRegardToCase)
{
    // M_K names "CSSD" yet attaches to "cssd". mkAgain ("m_k" of "Cssd") is never added, so its
    // own table is freed and cleared here before it is used only as a key for removal.
    VtrlPluginContext cssd = base("cssd"), mk = extension("M_K", "CSSD"), mkAgain = extension("m_k", "Cssd");
    vtrlFrameworkAddPlugin(&cssd);
    vtrlFrameworkAddPlugin(&mk);
    EXPECT_EQ(baseNames(), std::vector<std::string>{"cssd"});
    EXPECT_EQ(extensionNames("cssd"), std::vector<std::string>{"M_K"});
    free(mkAgain.EPSF);
    mkAgain.EPSF = nullptr;
    EXPECT_EQ(vtrlFrameworkRemovePlugin(&mkAgain), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(extensionNames("cssd"), std::vector<std::string>{});

    VtrlPluginContext a = base("Raid"), b = base("rAID");
    EXPECT_EQ(isPluginsSame(&a, &b), VTRL_TRUE);
    VtrlPluginContext full = base("x");
    // The name field has no terminator; a same-named copy must still compare equal, and the record
    // must not count as empty.
    memset(full.pluginName, 'n', sizeof full.pluginName);  // no terminator: compared within the field
    VtrlPluginContext same = full;
    EXPECT_EQ(isPluginsSame(&full, &same), VTRL_TRUE);
    EXPECT_EQ(isPluginEmpty(&full), VTRL_FALSE);
}

TEST_F(Registry, AddingAnExtensionToAnEmptyRegistryAddsNothing)
{
    VtrlPluginContext mk = extension("M_K", "cssd");
    // Success is reported, but no placeholder is made. The table stays with the test and is freed
    // here.
    EXPECT_EQ(vtrlFrameworkAddExtensionPlugin(&mk), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(pPluginRepoRoot, nullptr);
    free(mk.EPSF);
}

TEST_F(Registry, RemovingABaseKeepsItsExtensionsUnderAPlaceholderThatGoesWithTheLastOne)
{
    VtrlPluginContext cssd = base("cssd"), raid = base("RAID"), mk = extension("M_K", "cssd"),
                      smart = extension("SMART", "cssd");
    vtrlFrameworkAddPlugin(&cssd);
    vtrlFrameworkAddPlugin(&raid);
    vtrlFrameworkAddPlugin(&mk);
    vtrlFrameworkAddPlugin(&smart);

    // Removing cssd leaves an unnamed entry in its place at the head, still holding M_K and SMART.
    // The entry survives M_K's removal and goes with SMART's. Removing an unknown name reports
    // success.
    EXPECT_EQ(vtrlFrameworkRemovePlugin(&cssd), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"", "RAID"}));
    EXPECT_EQ(extensionNames(""), (std::vector<std::string>{"M_K", "SMART"}));

    vtrlFrameworkRemovePlugin(&mk);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"", "RAID"}));
    vtrlFrameworkRemovePlugin(&smart);
    EXPECT_EQ(baseNames(), std::vector<std::string>{"RAID"});

    VtrlPluginContext unknown = base("nobody");
    EXPECT_EQ(vtrlFrameworkRemovePlugin(&unknown), VTRL_STATUS_SUCCESS);
    vtrlFrameworkRemovePlugin(&raid);
    EXPECT_EQ(pPluginRepoRoot, nullptr);
}

TEST_F(Registry, ABaseRegisteringAgainReusesAnEmptyEntryInPlace)
{
    VtrlPluginContext cssd = base("cssd"), mk = extension("M_K", "cssd"), raid = base("RAID");
    vtrlFrameworkAddPlugin(&cssd);
    vtrlFrameworkAddPlugin(&mk);
    vtrlFrameworkAddPlugin(&raid);
    vtrlFrameworkRemovePlugin(&cssd);
    // After cssd's removal, the root is the placeholder holding M_K.
    VtrlPluginNode *placeholder = pPluginRepoRoot;
    // A base that the waiting extension does not name must not take its placeholder.
    VtrlPluginContext other = base("other");
    // other is appended after RAID. Only cssd, the base M_K names, may reclaim the placeholder,
    // and it does so in place at the root.
    vtrlFrameworkAddPlugin(&other);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"", "RAID", "other"}));
    vtrlFrameworkAddPlugin(&cssd);
    EXPECT_EQ(pPluginRepoRoot, placeholder);
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"cssd", "RAID", "other"}));
    EXPECT_EQ(extensionNames("cssd"), std::vector<std::string>{"M_K"});
}

TEST_F(Registry, NullRecordsAreRefused)
{
    // Every add and remove entry point, and initializePlugins with a null record, refuse a null
    // pointer.
    EXPECT_EQ(vtrlFrameworkAddPlugin(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlFrameworkRemovePlugin(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlFrameworkAddBasePlugin(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlFrameworkAddExtensionPlugin(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlFrameworkRemoveBasePlugin(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vtrlFrameworkRemoveExtensionPlugin(nullptr), VTRL_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(initializePlugins(VTRL_LEVEL_DEBUG, nullptr, nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

// Cleanup walks each base's extensions and removes a placeholder with its last one; under ASan
// any read of a freed entry or a table freed twice fails here.
TEST_F(Registry, CleanupFreesPlaceholdersTheirExtensionsAndTheirTables)
{
    // M_K waits for cssd, and J_W and SMART wait for other. That makes two placeholders, one with
    // one extension and one with two, besides RAID; cleanup must empty them all.
    VtrlPluginContext mk = extension("M_K", "cssd"), raid = base("RAID"), jw = extension("J_W", "other"),
                      smart = extension("SMART", "other");
    vtrlFrameworkAddPlugin(&raid);
    vtrlFrameworkAddPlugin(&mk);
    vtrlFrameworkAddPlugin(&jw);
    vtrlFrameworkAddPlugin(&smart);
    ASSERT_EQ(baseNames(), (std::vector<std::string>{"RAID", "", ""}));
    EXPECT_EQ(vtrlFrameworkCleanup(), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(pPluginRepoRoot, nullptr);
}
