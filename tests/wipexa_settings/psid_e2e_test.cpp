// Crypto erase end to end: wipexa-sim "psid" on a bench Opal drive, with what the operator sees,
// what the TPer was asked and what the drive stores afterwards; on hosts that pass TRUSTED
// commands through, translate only SECURITY PROTOCOL IN/OUT, or let neither through; and with
// a fault at every TCG command of a run.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "wipexa_e2e.h"

using namespace wipexa_e2e;

namespace {

const std::string kPsid = "0123456789ABCDEFGHIJKLMNOPQRSTUV";  // the bench TPer's label
const std::string kChoose = "/dev/sda\nY\n";
const std::string kAsk = "\nPlease enter your PSID(please ignore any spaces on the label):";
const std::initializer_list<uint64_t> kLbas = {0, 4096, 500118191};
constexpr int kTrustedReceive = 0x5C, kTrustedSend = 0x5E, kSecurityProtocolIn = 0xA2, kSecurityProtocolOut = 0xB5;

const std::string kOpal = "opal = 1\n";
// libata without allow_tpm: pass-through TRUSTED commands are refused, SECURITY PROTOCOL IN/OUT
// translated for a drive it found trusted.
const std::string kNoAllowTpm = "boot = sdc1\nallow_tpm = 0\n";
// ... and a drive it did not find trusted (no Security page in its IDENTIFY DEVICE data log).
const std::string kBlockedDrive = "opal = 1\nopal_security_page = 0\n";

// The cells of the drive's row in its security table.
std::vector<std::string> tableRow(const std::string &out)
{
    std::vector<std::string> cells;
    const size_t at = out.find("\nVT300A0001234 ");
    if (at == std::string::npos) return cells;
    const std::string row = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    for (size_t from = 0; from < row.size();) {
        size_t gap = row.find("  ", from);
        if (gap == std::string::npos) gap = row.size();
        cells.push_back(row.substr(from, gap - from));
        from = row.find_first_not_of(' ', gap);
        if (from == std::string::npos) break;
    }
    return cells;
}

std::vector<std::string> cells(const std::string &protocols, const std::string &activation, const std::string &lock)
{
    return {"VT300A0001234", "256.060 GB", protocols, activation, lock};
}

// A value of the drive's persistent state ("" when unset), as the next run finds it.
std::string driveState(const TestBench &bench, const std::string &drive, const std::string &key)
{
    std::ifstream in(bench.dir() + "/drives/" + drive + "/state.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

int reverts(const TestBench &bench) { return atoi(driveState(bench, "sda", "tcg_reverts").c_str()); }
bool sessionLeftOpen(const TestBench &bench) { return !driveState(bench, "sda", "tcg_session").empty(); }

TEST(WipexaPsid, AValidPsidRevertsTheActivatedDriveAndItsDataIsGone)
{
    struct Case {
        std::string host, keys;
        const char *lock;
    } cases[] = {
        {"boot = sdc1\n", kOpal, "Unlocked"},
        {kNoAllowTpm, kOpal, "Unlocked"},
        {"boot = sdc1\n", kOpal + "opal_locked = 1\n", "Locked"},  // a locked range: the PSID opens it too
    };
    for (const Case &c : cases) {
        const std::string &host = c.host;
        SCOPED_TRACE(host + c.keys);
        TestBench bench(benchText(kMakerSda + c.keys + kOtherSdc, host));
        fill(bench, "sda", kLbas);
        RunResult r = bench.runWipexa({"psid"}, kChoose + kPsid + "\nN\n");
        EXPECT_EQ(tableRow(r.out), cells("TCG OPAL", "Activated", c.lock)) << r.out;
        EXPECT_TRUE(contains(r.out, "\nCrypto Erase for /dev/sda" + kAsk +
                                        "\nErasing Device....Crypto Erase Done successfully\n\nRead back: "))
            << r.out;
        EXPECT_TRUE(contains(r.out, ": verified.\n\nDo you want to Crypto Erase another drive (Y/N)?")) << r.out;
        EXPECT_EQ(reverts(bench), 1);
        EXPECT_FALSE(sessionLeftOpen(bench));
        expectErased(bench, "sda", kLbas);
        EXPECT_EQ(destructiveCommands(bench.record("sdc")), 0);
        const std::vector<CommandRecord> rec = bench.record("sda");
        if (host == kNoAllowTpm) {
            EXPECT_GT(countCommand(rec, kSecurityProtocolOut), 0);
            EXPECT_GT(countCommand(rec, kSecurityProtocolIn), 0);
        } else {
            EXPECT_EQ(countCommand(rec, kSecurityProtocolOut) + countCommand(rec, kSecurityProtocolIn), 0);
        }

        // The next run lists the drive as a fresh one and has nothing to revert.
        bench.clearRecord("sda");
        // It is refused before the operator is asked anything.
        r = bench.runWipexa({"psid"}, "/dev/sda\nN\n");
        EXPECT_EQ(tableRow(r.out), cells("TCG OPAL", "Deactivated", "Unlocked")) << r.out;
        EXPECT_TRUE(contains(r.out, "Serial Number: VT300A0001234\n\nSecurity is not activated in the Device. "
                                    "Crypto Erase not allowed\n\nDo you want to Crypto Erase another drive (Y/N)?"))
            << r.out;
        EXPECT_EQ(reverts(bench), 1);
    }
}

TEST(WipexaPsid, NothingIsRevertedWithoutAValidPsidOrTheOperatorsYes)
{
    const std::string wrong = "0123456789ABCDEFGHIJKLMNOPQRSTUW";
    struct Case {
        const char *name;
        std::string script;
        std::vector<std::string> said;
        int exitCode;  // a revert the drive refused fails (4); nothing sent is declined (2)
    } cases[] = {
        {"a wrong PSID", kChoose + wrong + "\nN\n", {kAsk + "\nErasing Device....\nCrypto Erase Failed\nReason: The drive did not accept the PSID.\n"}, 4},
        {"the PSID in the wrong case", kChoose + "0123456789abcdefghijklmnopqrstuv\nN\n", {"\nCrypto Erase Failed\nReason: The drive did not accept the PSID.\n"}, 4},
        {"three invalid PSIDs", kChoose + kPsid.substr(1) + "\n" + kPsid.substr(0, 31) + "-\n" + "x\n" + kPsid + "\nN\n", {"\n31 characters detected.", "\nInvalid Character detected.", "\n1 characters detected.", "\nDo you want to Crypto Erase another drive (Y/N)?"}, 2},
        {"no at the confirmation", "/dev/sda\nN\n", {kConfirm + std::string(kClosing)}, 2},
        {"the end of input at the PSID", kChoose, {kAsk}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBench bench(oneMakerDrive(kOpal));
        fill(bench, "sda", kLbas);
        RunResult r = bench.runWipexa({"psid"}, c.script);
        EXPECT_EQ(r.exitCode, c.exitCode);
        for (const std::string &part : c.said) EXPECT_TRUE(contains(r.out, part)) << part << "\n"
                                                                                  << r.out;
        EXPECT_FALSE(contains(r.out, "Done successfully")) << r.out;
        EXPECT_EQ(reverts(bench), 0);
        EXPECT_FALSE(sessionLeftOpen(bench));
        expectUntouched(bench, "sda", kLbas);
    }
}

// A drive whose security protocols never reach wipexa is neither called unsecured nor asked for
// its PSID: the kernel that blocks the TCG commands is named with the setting that lets them
// through, and a drive that fails the query is said to be unreadable.
TEST(WipexaPsid, SecurityThatCannotBeReadIsNamedNotCalledUnsecured)
{
    struct Case {
        const char *name;
        std::string bench, cell, said;
    } cases[] = {
        {"the kernel blocks both forms", benchText(kMakerSda + kBlockedDrive + kOtherSdc, kNoAllowTpm),
         "Blocked by the kernel",
         "Serial Number: VT300A0001234\n"
         "\nThe kernel passes no TCG security command to this Device. Crypto Erase not possible"
         "\nRestart with libata.allow_tpm=1 on the kernel command line "
         "(/sys/module/libata/parameters/allow_tpm reads 0)\n"
         "\nDo you want to Crypto Erase another drive (Y/N)?"},
        {"the drive fails the protocol list",
         oneMakerDrive(kOpal, "[fault]\ndrive = sda\nopcode = 0x5c\ntimes = 0\neffect = ata 0x04 0x51\n"),
         "Unreadable",
         "Serial Number: VT300A0001234\n\nThe security of this Device cannot be read. Crypto Erase not possible"
         "\nReason: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestBench bench(c.bench);
        fill(bench, "sda", kLbas);
        RunResult r = bench.runWipexa({"psid"}, "/dev/sda\nN\n");
        EXPECT_EQ(tableRow(r.out), cells(c.cell, "Deactivated", "Unlocked")) << r.out;
        EXPECT_TRUE(contains(r.out, c.said)) << r.out;
        EXPECT_FALSE(contains(r.out, "nsecured")) << r.out;
        EXPECT_FALSE(contains(r.out, kAsk)) << "no PSID is asked for a revert that cannot be sent";
        EXPECT_EQ(reverts(bench), 0);
        expectUntouched(bench, "sda", kLbas);
    }
}

// A stop asked for while the PSID session is open waits for the revert's outcome, which is shown;
// the session is ended before wipexa stops.
TEST(WipexaPsid, AStopDuringTheRevertWaitsForItsOutcome)
{
    // The TRUSTED SENDs of a run: five for each of the two security descriptions and the
    // activation check, then the PSID session's start and the Revert.
    const int kRevertSend = 16;
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TestBench bench(realClock(oneMakerDrive(kOpal, "[fault]\ndrive = sda\nopcode = 0x5e\nskip = " +
                                                           std::to_string(kRevertSend) + "\neffect = delay 1500\n")));
        fill(bench, "sda", kLbas);
        Interrupted run = runAndSignal(bench, {"psid"}, kChoose + kPsid + "\nN\n", sig,
                                       [&](const std::vector<CommandRecord> &rec) {
                                           return countCommand(rec, kTrustedSend) >= kRevertSend;
                                       });
        ASSERT_TRUE(run.readyBeforeEnd) << run.out;
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == sig) << run.status;
        EXPECT_TRUE(contains(run.out, "Stop requested")) << run.out;
        EXPECT_TRUE(contains(run.out, "Crypto Erase Done successfully\n")) << run.out;
        EXPECT_FALSE(contains(run.out, "another drive")) << run.out;
        EXPECT_EQ(reverts(bench), 1);
        EXPECT_FALSE(sessionLeftOpen(bench));
        expectErased(bench, "sda", kLbas);
    }
}

// A fault at each TRUSTED command of the crypto erase in turn (from the fresh look at the chosen
// drive on; the listing's own only shape the table): a success is shown only for a drive that
// reverted, the data goes only with a revert, and no session is left open.
TEST(WipexaPsid, AFaultAtAnyTcgCommandIsNeverShownAsSuccess)
{
    const std::vector<std::string> effects = {"ata 0x04 0x51", "errno EIO", "timeout", "garbage", "nosense"};
    TestBench clean(oneMakerDrive(kOpal));
    clean.runWipexa({"psid"}, kChoose + kPsid + "\nN\n");
    const std::vector<CommandRecord> cleanRecord = clean.record("sda");
    ASSERT_EQ(reverts(clean), 1);
    // The second IDENTIFY is the fresh look at the chosen drive; the operation follows it.
    std::vector<CommandRecord> listing;
    for (const CommandRecord &r : cleanRecord) {
        if (r.opcode() == 0xEC && countCommand(listing, 0xEC) == 1) break;
        listing.push_back(r);
    }
    for (int opcode : {kTrustedSend, kTrustedReceive}) {
        const int from = countCommand(listing, opcode), to = countCommand(cleanRecord, opcode);
        ASSERT_LT(from, to);
        for (int skip = from; skip < to; ++skip) {
            const std::string effect = effects[(skip + opcode) % effects.size()];
            SCOPED_TRACE(std::to_string(opcode) + " skip " + std::to_string(skip) + " " + effect);
            TestBench bench(oneMakerDrive(kOpal, "[fault]\ndrive = sda\nopcode = " + std::to_string(opcode) +
                                                     "\nskip = " + std::to_string(skip) + "\neffect = " + effect + "\n"));
            fill(bench, "sda", kLbas);
            RunResult r = bench.runWipexa({"psid"}, kChoose + kPsid + "\nN\n");
            EXPECT_EQ(r.exitCode == 0, contains(r.out, "Crypto Erase Done successfully")) << r.exitCode << r.out;
            if (contains(r.out, "Crypto Erase Done successfully")) {
                EXPECT_EQ(reverts(bench), 1) << r.out;
            }
            if (reverts(bench) == 0)
                expectUntouched(bench, "sda", kLbas);
            else
                expectErased(bench, "sda", kLbas);
            EXPECT_FALSE(sessionLeftOpen(bench)) << r.out;
        }
    }
}

}  // namespace
