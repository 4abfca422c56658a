// The device library with its real plugins, its door bound in-process to a bench: drives are
// opened through the library, and each plugin slot is reached through the handle's own table.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cssd.h"
#include "in_process_bench.h"
#include "vtrl_handle.h"
#include "vtrllib.h"

// One line of a bench file's drive section list: id, model, and further "key = value" lines.
struct BenchDrive {
    std::string id, model, extra;
};

// A bench file with the drives on as many AHCI controllers as they need; bench-wide lines first.
std::string benchWith(const std::vector<BenchDrive> &drives, const std::string &benchWide = "boot = none\n");

// The in-process bench of the test support, with the library and its real plugins on it.
class PluginBench : public testsupport::WipexaBenchTest {
protected:
    void TearDown() override;

    // Lays out the bench, binds the door to it and initialises the library (once a process).
    void open(const std::string &benchText);
    // Opens through the library; null (and a failed expectation) when it fails.
    VTRL_HANDLE openDevice(const std::string &name);
    VTRL_STATUS tryOpen(const std::string &name, VTRL_HANDLE &handle);
    void closeAll();

    PVTRL_HANDLE_INTERNAL internal(VTRL_HANDLE handle) const { return vtrlLookupHandle(handle); }
    // The "cssd" handle behind a library handle.
    cSSDPluginHandle *cssd(VTRL_HANDLE handle) const;
    VTMI &slots(VTRL_HANDLE handle) const { return *internal(handle)->vtmiHandle; }

    void setFaults(const std::string &faultText);  // replaces faults.conf and reopens the bench
    std::string rootPath(const std::string &systemPath) const { return bench->root() + systemPath; }
    std::string dir() const { return WipexaBenchTest::dir.string(); }
    // The drive's IDENTIFY data as it answers now, through the handle's platform handle.
    std::vector<uint8_t> identifyNow(VTRL_HANDLE handle) const;
    // The library's trace file: beside the first bench of the process, which initialised it.
    const std::string &traceFile() const { return traceFile_; }

private:
    std::vector<VTRL_HANDLE> handles_;
    static inline std::string traceFile_;
};

// Counts the descriptors the process has open below the bench's own: what an open that failed
// must give back.
int openDescriptors();
