// smartctl's -j and torvik's -sa --json read the same bench drive: every attribute's value,
// worst, threshold and raw value agree, and so does the name where torvik gives the common one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <tuple>

#include "bench_texts.h"
#include "json_support.h"
#include "test_bench.h"

using testsupport::RunResult;
using testsupport::TestBench;
namespace benches = testsupport::benches;

namespace {

const char *kSmartctl = "/usr/sbin/smartctl";

using Row = std::tuple<long long, long long, long long, long long>;
constexpr long long kAbsent = -1;

// id -> (value, worst, threshold, raw) from either document; a threshold that is null or left
// out is kAbsent. smartctl nests the raw value: "raw": {"value": N, ...}.
std::map<unsigned, Row> rows(const std::string &text, const char *threshKey)
{
    std::map<unsigned, Row> out;
    size_t at = 0;
    while ((at = text.find("\"id\": ", at)) != std::string::npos) {
        const size_t raw = text.find("\"raw\": ", at);
        if (raw == std::string::npos) break;
        const std::string object = text.substr(at, raw - at);
        auto member = [](const std::string &in, const std::string &key) {
            const size_t k = in.find("\"" + key + "\": ");
            if (k == std::string::npos || in.compare(k + key.size() + 4, 4, "null") == 0) return kAbsent;
            return static_cast<long long>(std::stoull(in.substr(k + key.size() + 4)));
        };
        std::string rawText = text.substr(raw + 7, 80);
        if (rawText[0] == '{') rawText = rawText.substr(rawText.find("\"value\": ") + 9);
        out[static_cast<unsigned>(member(object, "id"))] = {member(object, "value"), member(object, "worst"),
                                                            member(object, threshKey), std::stoll(rawText)};
        at = raw;
    }
    return out;
}

TEST(JsonPeer, SmartctlAgreesOnEveryAttribute)
{
    if (access(kSmartctl, X_OK) != 0) GTEST_SKIP() << kSmartctl << " is not installed";
    // Values, worsts and thresholds of every kind, a raw value of all 48 bits, an attribute
    // without a threshold entry, ids of the maker's table, of the common one, and of neither.
    TestBench bench(benches::oneMakerDrive(
        "smart_attributes = 1:100:100:50:0:0x000f, 5:90:80:10:12, 9:99:99:0:40000, 12:100:100:0:77, "
        "177:95:95:5:123, 194:67:60:-:33:0x0022, 199:200:200:0:281474976710655, 241:100:100:0:9876543210, "
        "173:1:1:2:3:0x0033\n"));
    RunResult ours = bench.runTorvik({"--json", "-sa"});
    ASSERT_EQ(ours.exitCode, 0) << ours.out;
    EXPECT_EQ(jsontest::schemaProblem(bench, ours.out), "");
    RunResult theirs = bench.runPeer(kSmartctl, {"-d", "sat", "-j", "-A", "/dev/sda"});
    ASSERT_NE(theirs.exitCode & 3, 3) << theirs.out << theirs.err;
    // smartctl: {"id": 1, "name": ..., "value": 100, "worst": 100, "thresh": 50, ..., "raw": {"value": 0, ...}}
    std::map<unsigned, Row> a = rows(ours.out, "threshold");
    std::map<unsigned, Row> b = rows(theirs.out, "thresh");
    EXPECT_EQ(a.size(), 9u) << ours.out;
    EXPECT_EQ(a, b) << ours.out << theirs.out;
    // The common names torvik gives are smartctl's.
    for (const char *name : {"Wear_Leveling_Count", "Temperature_Celsius", "UDMA_CRC_Error_Count"}) {
        EXPECT_NE(ours.out.find(std::string("\"") + name + "\""), std::string::npos) << name;
        EXPECT_NE(theirs.out.find(std::string("\"") + name + "\""), std::string::npos) << name;
    }
}

}  // namespace
