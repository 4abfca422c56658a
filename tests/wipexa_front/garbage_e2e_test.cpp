// wipexa's erase commands against a drive that answers garbage from its first command or only
// after the first few (the bench's `random` fault, with `skip`): every run must end by itself,
// never with a crash, a sanitizer report or a hang, and an erase may be reported done only when
// the drive took the erase command itself (checked against the command record). The other
// maker's drive next to it never receives anything but IDENTIFY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

std::string garbageBench(unsigned skip, unsigned seed)
{
    return oneMakerDrive("sectors = 2000000\n", "[fault]\ndrive = sda\ntimes = 0\nskip = " + std::to_string(skip) +
                                                    "\neffect = random " + std::to_string(seed) + "\n");
}

// The command reached the drive and came back GOOD with nothing missing.
bool tookIt(const CommandRecord *r)
{
    return r && !r->err && !r->hostStatus && !(r->driverStatus & ~0x08) && !r->resid && r->status == 0;
}

const CommandRecord *lastOf(const std::vector<CommandRecord> &rec, int opcode, bool sanitizeAction = false)
{
    const CommandRecord *found = nullptr;
    for (const CommandRecord &r : rec)
        if (r.opcode() == opcode && (!sanitizeAction || r.feature() != 0)) found = &r;
    return found;
}

unsigned seeds()
{
    const char *text = getenv("GARBAGE_SEEDS");
    const unsigned n = text ? static_cast<unsigned>(atoi(text)) : 0;
    return n ? n : 2;
}

TEST(WipexaGarbageDrive, EveryEraseEndsAndClaimsOnlyWhatTheDriveTook)
{
    // Every prompt gets an answer in turn, whichever of them the run reaches.
    const std::string script = "/dev/sda\nY\ny\nsecret\nN\nN\nN\n";
    for (unsigned seed = 1; seed <= seeds(); ++seed) {
        for (unsigned skip = 0; skip <= 14; ++skip) {
            for (const char *command : {"se", "sanitize"}) {
                SCOPED_TRACE(::testing::Message() << command << " skip " << skip << " seed " << seed);
                TestBench bench(garbageBench(skip, seed));
                RunResult r = bench.runWipexa({command}, script, 120);
                ASSERT_FALSE(r.timedOut);
                ASSERT_EQ(r.signal, 0) << r.err;
                // Success only with a drive that said so; anything else is refused or failed. (The
                // script's later answers may name no drive, or find none listed, which the status counts
                // as refused.)
                const bool done = contains(r.out, "Done successfully");
                const int atBest =
                    contains(r.out, "\nInvalid Device\n") || contains(r.out, "\nNo devices found") ? 3 : 0;
                if (done)
                    EXPECT_EQ(r.exitCode, atBest) << r.out;
                else
                    EXPECT_TRUE(r.exitCode == 3 || r.exitCode == 4) << r.exitCode << r.out;
                EXPECT_TRUE(r.err.empty()) << r.err;
                EXPECT_TRUE(contains(r.out, kClosing)) << r.out;
                const auto rec = bench.record("sda");
                if (contains(r.out, "Secure Erase Done successfully")) {
                    EXPECT_TRUE(tookIt(lastOf(rec, 0xF4))) << r.out;
                }
                if (contains(r.out, "Sanitize Done successfully")) {
                    EXPECT_TRUE(tookIt(lastOf(rec, 0xB4, true))) << r.out;
                }
                EXPECT_EQ(destructiveCommands(bench.record("sdc")), 0);
            }
        }
    }
}

}  // namespace
