// Test plugins for the library core, registered through the library's own entry-point table, and
// a fixture that gives each test a scratch system root (for the lock files) and a trace file.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "vtrl_framework.h"
#include "vtrl_handle.h"
#include "vtrllib.h"

namespace testplugins {

// Everything the test plugins were asked, in order: "cssd open /dev/sda", "M_K register cssd".
// Written under a lock (tests open devices from several threads); read it once those have ended.
extern std::vector<std::string> calls;

// How the in-memory plugins answer. A device a base plugin has no answer for gets -12.
struct Script {
    std::map<std::string, VTRL_STATUS> cssdOpen;  // "cssd" (base)
    std::map<std::string, VTRL_STATUS> raidOpen;  // "RAID" (base)
    // Extensions claim the drives listed for them, with that type; others get -12.
    std::map<std::string, VTRL_DEVICE_TYPE> mkClaims, jwClaims, smartClaims;
    VTRL_STATUS mkOpenFailure = VTRL_STATUS_SUCCESS;  // non-zero: M_K answers it for every drive
    // Devices the plugins list by themselves (slot 1); empty: the slot stays null.
    std::vector<std::string> cssdLists, mkLists;
    VTRL_STATUS mkListStatus = VTRL_STATUS_SUCCESS;
    bool cssdHasSecurityInfo = false;
    // What "cssd" answers for a drive's identity (serial number, WWN); non-empty: the asset slot
    // is filled, and a device missing here answers -1.
    struct Identity {
        std::string serial;
        u64 wwn = 0;
    };
    std::map<std::string, Identity> cssdIdentities;
    VTRL_STATUS registerFailure = VTRL_STATUS_SUCCESS;  // "cssd"'s answer to an introduction
};
extern Script script;

// The plugin's own handle behind a library handle.
struct DeviceHandle {
    std::string device;
    VTRL_DEVICE_TYPE type = VTRL_DEVICE_TYPE_ALL;
};
// Plugin handles not closed yet.
extern std::atomic<int> openPluginHandles;

// The five in-memory plugins' entry points in the fixed order ("cssd", M_K, J_W, SMART, "RAID"),
// and the library given them.
std::array<VtrlPluginEntryPoint, 5> inMemoryPlugins();
void installInMemoryPlugins();
// "cssd" and "RAID" that open real (bench) devices: "cssd" takes ATA drives and types them by
// their IDENTIFY model number, "RAID" takes SAS drives. No extensions.
void installBenchPlugins();

}  // namespace testplugins

// A scratch system root with /tmp, bound as the door's root, and a trace file.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Initialises the library at the debug level with the test's trace file.
    void init();
    std::string trace() const;
    std::string lockFile(const std::string &shortName) const;
    std::string root() const { return root_; }

    std::string root_;
    std::string traceFile_;
};
