// Progress on a terminal: the operation's own line is drawn over in place, and the outcome ends
// up on it ("...COMPLETE!") as if nothing had been drawn; the log gets plain lines instead.
#include <gtest/gtest.h>

#include <string>

#include "bench_texts.h"
#include "in_process_bench.h"

using testsupport::TorvikBench;
namespace benches = testsupport::benches;

namespace {

bool aTerminal() { return true; }

TEST(ProgressOnATerminal, TheLineUpdatesInPlaceAndKeepsItsOutcome)
{
    drivesim::TorvikDoorOptions door;
    door.stdoutIsTerminal = aTerminal;
    TorvikBench bench(benches::ahciMachine("boot = none\n") +
                          benches::driveSection("sda", benches::makerM300() + "sanitize = block\nsanitize_seconds = 30\n", 0),
                      door);
    TorvikBench::MainRun r = bench.runMain({"-s", "-sanitize"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const std::string lead = "  Issuing Sanitize Device Command....";
    EXPECT_NE(r.out.find("\r" + lead + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% done, "), std::string::npos) << r.out;
    // What the terminal shows at the end: the last carriage return leaves the lead and its outcome.
    const size_t last = r.out.rfind('\r');
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(r.out.substr(last + 1, lead.size() + 10), lead + "COMPLETE!\n") << r.out;
    EXPECT_EQ(r.out.find("\n  Sanitize: "), std::string::npos) << "no progress lines on a terminal";
    const std::string log = bench.readFile("work/torvik.log");
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_NE(log.find("\n  Sanitize: "), std::string::npos) << log;
    EXPECT_NE(log.find(lead + "COMPLETE!"), std::string::npos) << log;
}

}  // namespace
