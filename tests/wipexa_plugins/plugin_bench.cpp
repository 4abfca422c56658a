/*
 * Builds bench files and runs the device library over them. benchWith places drives onto generated
 * AHCI controllers. open prepares the bench and initialises the library. Each handle from tryOpen
 * or openDevice is kept until TearDown closes them all. cssd, setFaults and identifyNow reach a
 * handle's plugin state, replace the fault settings and reopen, or send IDENTIFY through the
 * plugin handle.
 */
#include "plugin_bench.h"

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ata_cmds.h"
#include "vtrl_plugins.h"

namespace fs = std::filesystem;

std::string benchWith(const std::vector<BenchDrive> &drives, const std::string &benchWide)
{
    std::string text = "clock = virtual\n" + benchWide;
    constexpr size_t kPorts = 30;
    for (size_t i = 0; i < drives.size(); ++i) {
        // A new controller starts every 30 drives: i = 30 goes on ahci1 at 0000:02:00.0.
        if (i % kPorts == 0) {
            char pci[32];
            snprintf(pci, sizeof pci, "0000:%02x:00.0", static_cast<unsigned>(i / kPorts + 1) & 0xff);
            text += "\n[controller ahci" + std::to_string(i / kPorts) + "]\nclass = ahci\nports = 30\npci = " + pci + "\n";
        }
        const BenchDrive &d = drives[i];
        text += "[drive " + d.id + "]\ncontroller = ahci" + std::to_string(i / kPorts) + "\nmodel = " + d.model +
                "\nserial = SN-" + d.id + "\n" + d.extra + "\n";
    }
    return text;
}

void PluginBench::open(const std::string &benchText)
{
    WipexaBenchTest::open(benchText);
    // The library is initialised once a process; its plugins' registry serves every bench.
    if (traceFile_.empty()) traceFile_ = dir() + ".trace.txt";
    vtrlSetPlugins(kVtrlPlugins, std::size(kVtrlPlugins));
    VTRL_STATUS status = vtrlLibraryInit(VTRL_LEVEL_DEBUG, traceFile_.data());
    // A later bench finds the library already initialised, which counts as success.
    ASSERT_TRUE(status == VTRL_STATUS_SUCCESS || status == VTRL_STATUS_ALREADY_INITIALIZED) << status;
}

void PluginBench::TearDown()
{
    closeAll();
    WipexaBenchTest::TearDown();
}

VTRL_STATUS PluginBench::tryOpen(const std::string &name, VTRL_HANDLE &handle)
{
    handle = nullptr;
    VTRL_STATUS status = vtrlOpenDevice(const_cast<s8 *>(name.c_str()), &handle);
    // Only successfully opened handles are kept for closeAll.
    if (status == VTRL_STATUS_SUCCESS) handles_.push_back(handle);
    return status;
}

VTRL_HANDLE PluginBench::openDevice(const std::string &name)
{
    VTRL_HANDLE handle = nullptr;
    EXPECT_EQ(tryOpen(name, handle), VTRL_STATUS_SUCCESS) << name;
    return handle;
}

void PluginBench::closeAll()
{
    for (VTRL_HANDLE h : handles_) EXPECT_EQ(vtrlCloseDevice(h), VTRL_STATUS_SUCCESS);
    handles_.clear();
}

cSSDPluginHandle *PluginBench::cssd(VTRL_HANDLE handle) const
{
    return static_cast<cSSDPluginHandle *>(internal(handle)->pluginHandle);
}

void PluginBench::setFaults(const std::string &faultText)
{
    std::ofstream(dir() + "/faults.conf") << faultText;
    fs::remove(dir() + "/state/faults");
    reopen();
}

std::vector<uint8_t> PluginBench::identifyNow(VTRL_HANDLE handle) const
{
    std::vector<uint8_t> data(512);
    cSSDPluginHandle *h = cssd(handle);
    EXPECT_EQ(sendATAIdentifyDeviceCommand(h->devName, h->vtrlutilsHandle, data.data(), 512), VTRL_STATUS_SUCCESS);
    return data;
}

int openDescriptors()
{
    // The bench keeps its own files (records, clock) at 64 and above.
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (struct dirent *entry = dir ? readdir(dir) : nullptr) count += entry->d_name[0] != '.' && atoi(entry->d_name) < 64;
    if (dir) closedir(dir);
    return count;
}
