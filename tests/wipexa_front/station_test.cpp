// Several drives erased at once in-process, on the real clock: the drives' threads run their flows
// while the main thread draws their progress and prints their outcomes. Runs under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "attempt.h"
#include "bench_drives.h"
#include "front_support.h"
#include "listing.h"
#include "plugin_bench.h"
#include "station.h"

using benchdrives::nodeName;

namespace {

class Station : public PluginBench {
protected:
    void TearDown() override
    {
        waitForLateProbes();
        for (u32 i = 0; i < totalDevices; ++i)
            if (devHandles[i]) vtrlCloseDevice(devHandles[i]);
        memset(devHandles, 0, sizeof devHandles);
        PluginBench::TearDown();
    }
};

// Eight drives whose sanitize outlasts the quiet time on a terminal: the table is drawn while the
// drives work, and each drive ends with its outcome line and record.
TEST_F(Station, EightDrivesSanitizeAtOnceWithTheirProgressDrawn)
{
    constexpr unsigned kDrives = 8;
    std::string text = "clock = real\nboot = none\nterminal = 1\n[controller ahci0]\nclass = ahci\npci = "
                       "0000:00:17.0\nports = 8\n";
    StationOptions options;
    options.given = options.yes = true;
    for (unsigned i = 0; i < kDrives; ++i) {
        char wwn[32];
        snprintf(wwn, sizeof wwn, "0x5001B44EC0FF%04X", i + 1);
        text += "[drive " + nodeName(i) + "]\ncontroller = ahci0\nport = " + std::to_string(i) +
                "\nmodel = Vantrel SSD M310\nserial = SN-" + nodeName(i) + "\nwwn = " + wwn +
                "\nsectors = 2000000\nsanitize_seconds = 11\n";
        options.names.push_back({false, "/dev/" + nodeName(i)});
    }
    open(text);
    WorkingDir work;
    resetRun();
    ASSERT_TRUE(recordsUse((work.path() + "/records").c_str()));
    ScriptedConsole console("");
    runStation(COMMAND_SANITIZE, options);
    const std::string out = console.output();
    EXPECT_EQ(runExit(), WIPEXA_EXIT_DONE) << out;
    EXPECT_NE(out.find("\nNode"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[K"), std::string::npos) << out;
    for (unsigned i = 0; i < kDrives; ++i) {
        const std::string node = "/dev/" + nodeName(i);
        EXPECT_NE(out.find("\n" + node + " SN-" + nodeName(i) + ": Sanitize Done successfully\n"), std::string::npos)
            << out;
    }
    // One record per drive, each final.
    size_t records = 0;
    for (const auto &entry : std::filesystem::directory_iterator(work.path() + "/records")) {
        if (entry.path().extension() != ".json") continue;
        ++records;
        std::ifstream in(entry.path());
        const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(json.find("\"outcome\": \"erased\""), std::string::npos) << json;
    }
    EXPECT_EQ(records, kDrives);
}

}  // namespace
