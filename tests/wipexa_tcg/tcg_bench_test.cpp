// TCG security against simulated machines: the device layer's door bound in-process to a bench
// whose drive has an Opal TPer, on hosts that pass TRUSTED commands through, refuse them, or
// refuse both forms of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ata_cmds.h"
#include "bench_texts.h"
#include "in_process_bench.h"
#include "tcg_security.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace fs = std::filesystem;

namespace {

constexpr VTRL_DEVICE_TYPE kOurs = VTRL_DEVICE_TYPE_M300;
constexpr char kPsid[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr char kDevice[] = "/dev/sda";

// An AHCI machine whose sda has an Opal TPer; bench-wide keys first, then sda's own keys.
std::string machine(const std::string &benchKeys = "", const std::string &driveKeys = "")
{
    return "clock = virtual\nboot = sdb1\n" + benchKeys +
           "\n[controller ahci0]\nclass = ahci\npci = 0000:00:17.0\n"
           "\n" +
           testsupport::benches::driveSection("sda", testsupport::benches::makerM300() + "opal = 1\n") +
           driveKeys +
           "\n[drive sdb]\ncontroller = ahci0\nmodel = Vantrel SSD M300\nserial = VT300A0005555\n"
           "sectors = 250069680\n";
}

class TcgOnBench : public testsupport::WipexaBenchTest {
protected:
    // A fresh machine (the previous one, if any, shut down) with sda open; only what the TCG
    // operations send counts in sda's record from here on.
    void start(const std::string &benchText)
    {
        if (bench) TearDown();
        open(benchText);
        handle = openDisk(kDevice);
        ASSERT_NE(handle, nullptr);
        clearRecord("sda");
    }

    std::vector<drivesim::CommandRecord> record() { return WipexaBenchTest::record("sda"); }
    // Commands of the record with this ATA command (pass-through) or SCSI opcode.
    size_t sent(int opcode)
    {
        auto r = record();
        return std::count_if(r.begin(), r.end(), [&](const drivesim::CommandRecord &c) { return c.opcode() == opcode; });
    }
    // A value of the drive's persistent state, as the next run of a tool would find it.
    std::string driveState(const std::string &key)
    {
        std::ifstream in(dir / "drives" / "sda" / "state.txt");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(key + "=", 0) != 0) continue;
            std::string value;
            for (size_t i = key.size() + 1; i < line.size(); ++i) {
                if (line[i] == '%' && i + 2 < line.size()) {
                    value += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    value += line[i];
                }
            }
            return value;
        }
        return "";
    }
    VTRL_STATUS writeSector(u64 lba, u8 fill)
    {
        std::vector<u8> data(512, fill);
        return sendATAWriteSectorsExtCommand(kDevice, handle, VTRL_TRUE, data.data(), 512, 1, &lba);
    }
    std::vector<u8> readSector(u64 lba)
    {
        std::vector<u8> data(512, 0xEE);
        EXPECT_EQ(sendATAReadSectorsExtCommand(kDevice, handle, VTRL_TRUE, data.data(), 512, 1, &lba),
                  VTRL_STATUS_SUCCESS);
        return data;
    }

public:
    void *handle = nullptr;

protected:
    u8 trustedPath() const { return static_cast<PDEVHANDLE_LINUX>(handle)->trustedPath; }

    // What the plugin asks to describe a drive: protocols, Level 0, activation, lock.
    struct Description {
        VTRL_STATUS protocols, level0, activation, locked;
        std::vector<u8> list;
        VTRL_BOOL isLocked;
    };
    Description describe()
    {
        Description d = {};
        u8 list[TCG_MAX_SUPPORTED_PROTOCOLS] = {};
        u16 count = 0;
        tcgLevel0DiscoverResponse response = {};
        d.protocols = securityGetSupportedProtocols(kOurs, kDevice, handle, &count, list);
        d.list.assign(list, list + count);
        d.level0 = tcgLevel0Discovery(kOurs, kDevice, handle, 512, &response);
        d.activation = checkOpalActivation(kOurs, kDevice, handle);
        d.locked = isDriveLocked(kOurs, kDevice, handle, 512, &response, &d.isLocked);
        return d;
    }
};

TEST_F(TcgOnBench, DescribesTheDriveAsItsTperReportsIt)
{
    const struct {
        const char *name, *keys;
        std::vector<u8> protocols;
        VTRL_STATUS activation;
        VTRL_BOOL locked;
        size_t commands;  // of the activation check
    } cases[] = {
        {"activated", "", {0x00, 0x01, 0x02}, VTRL_STATUS_SUCCESS, VTRL_FALSE, 10},
        {"eDrive too", "opal_edrive = 1\n", {0x00, 0x01, 0x02, 0xEE}, VTRL_STATUS_SUCCESS, VTRL_FALSE, 10},
        {"locked", "opal_locked = 1\n", {0x00, 0x01, 0x02}, VTRL_STATUS_SUCCESS, VTRL_TRUE, 10},
        {"not activated", "opal_activated = 0\n", {0x00, 0x01, 0x02}, VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED, VTRL_FALSE, 8},
        {"PSID disabled", "opal_psid_enabled = 0\n", {0x00, 0x01, 0x02}, VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED, VTRL_FALSE, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(machine("", c.keys));
        Description d = describe();
        EXPECT_EQ(d.protocols, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(d.list, c.protocols);
        EXPECT_EQ(d.level0, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(d.activation, c.activation);
        EXPECT_EQ(d.locked, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(d.isLocked, c.locked);
        // Stack reset, StartSession, one or two Gets, end of session: a send and a receive each.
        EXPECT_EQ(record().size(), 1 + 1 + c.commands + 1);
        EXPECT_EQ(sent(0x5E) + sent(0x5C), record().size());
        EXPECT_EQ(driveState("tcg_session"), "");
    }
}

TEST_F(TcgOnBench, ADriveWithoutTheTperIsNoSuccess)
{
    start(machine());
    // sdb has no TPer: its TRUSTED RECEIVE is aborted, which is a failure, not an empty list.
    void *plain = openDisk("/dev/sdb");
    ASSERT_NE(plain, nullptr);
    u8 list[TCG_MAX_SUPPORTED_PROTOCOLS] = {};
    u16 count = 7;
    VTRL_STATUS status = securityGetSupportedProtocols(kOurs, "/dev/sdb", plain, &count, list);
    EXPECT_EQ((status >> 16) & 0x0F, 0x0B);
    EXPECT_EQ(count, 7);
    tcgLevel0DiscoverResponse response = {};
    EXPECT_NE(tcgLevel0Discovery(kOurs, "/dev/sdb", plain, 512, &response), VTRL_STATUS_SUCCESS);
}

TEST_F(TcgOnBench, PsidRevertErasesTheDriveAndDeactivatesIt)
{
    start(machine());
    ASSERT_EQ(writeSector(0, 0x11), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(writeSector(500118191, 0x22), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(checkOpalActivation(kOurs, kDevice, handle), VTRL_STATUS_SUCCESS);
    clearRecord("sda");

    EXPECT_EQ(psidRevertOpt(kOurs, kDevice, handle, kPsid), VTRL_STATUS_SUCCESS);
    // StartSession, Revert, end of session; nothing else.
    EXPECT_EQ(sent(0x5E), 3u);
    EXPECT_EQ(sent(0x5C), 3u);
    EXPECT_EQ(record().size(), 6u);
    EXPECT_EQ(driveState("tcg_reverts"), "1");
    EXPECT_EQ(driveState("tcg_session"), "");
    EXPECT_EQ(readSector(0), std::vector<u8>(512, 0));
    EXPECT_EQ(readSector(500118191), std::vector<u8>(512, 0));
    // Back to Manufactured-Inactive: still an Opal drive, no longer activated.
    Description d = describe();
    EXPECT_EQ(d.level0, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(d.activation, VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED);
}

TEST_F(TcgOnBench, APsidTheDriveRefusesRevertsNothing)
{
    const struct {
        const char *name, *psid;
        VTRL_STATUS status;
        size_t sends;
    } cases[] = {
        {"one character wrong", "0123456789ABCDEFGHIJKLMNOPQRSTUW", VTRL_STATUS_PSID_NOT_ACCEPTED, 1},
        {"other case", "0123456789abcdefghijklmnopqrstuv", VTRL_STATUS_PSID_NOT_ACCEPTED, 1},
        {"31 characters", "0123456789ABCDEFGHIJKLMNOPQRSTU", VTRL_STATUS_INVALID_PARAMETER, 0},
        {"empty", "", VTRL_STATUS_INVALID_PARAMETER, 0},
        {"none", nullptr, VTRL_STATUS_INVALID_PARAMETER, 0},
    };
    start(machine());
    ASSERT_EQ(writeSector(9, 0x33), VTRL_STATUS_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord("sda");
        EXPECT_EQ(psidRevertOpt(kOurs, kDevice, handle, c.psid), c.status);
        EXPECT_EQ(sent(0x5E), c.sends);  // StartSession at most: no Revert, no end of a session never opened
        EXPECT_EQ(driveState("tcg_session"), "");
    }
    EXPECT_EQ(driveState("tcg_reverts"), "");
    EXPECT_EQ(readSector(9), std::vector<u8>(512, 0x33));
    EXPECT_EQ(checkOpalActivation(kOurs, kDevice, handle), VTRL_STATUS_SUCCESS);
}

TEST_F(TcgOnBench, AnotherMakersDriveIsRefusedBeforeAnythingIsSent)
{
    start(machine());
    constexpr VTRL_DEVICE_TYPE other = VTRL_DEVICE_TYPE_ATA_NOT_VANTREL;
    u8 list[TCG_MAX_SUPPORTED_PROTOCOLS];
    u16 count = 0;
    u32 session = 0;
    VTRL_BOOL locked = VTRL_TRUE;
    tcgLevel0DiscoverResponse response = {};
    const std::vector<std::function<VTRL_STATUS()>> operations = {
        [&] { return securityGetSupportedProtocols(other, kDevice, handle, &count, list); },
        [&] { return tcgLevel0Discovery(other, kDevice, handle, 512, &response); },
        [&] { return isDriveLocked(other, kDevice, handle, 512, &response, &locked); },
        [&] { return tcgStackReset(other, kDevice, handle, TCG_SESSION_COMID); },
        [&] { return tcgOpenSession(other, kDevice, handle, TCG_SESSION_COMID, VTRL_TRUE, &session, kPsid); },
        [&] { return tcgCloseSession(other, kDevice, handle, TCG_SESSION_COMID, 0x1001); },
        [&] { return checkOpalActivation(other, kDevice, handle); },
        [&] { return psidRevertOpt(other, kDevice, handle, kPsid); },
    };
    for (const auto &operation : operations) EXPECT_EQ(operation(), VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_TRUE(record().empty());
}

TEST_F(TcgOnBench, WhenLibataRefusesThePassThroughTheExchangesGoInSecurityProtocol)
{
    start(machine("allow_tpm = 0\n"));
    ASSERT_EQ(writeSector(5, 0x44), VTRL_STATUS_SUCCESS);
    clearRecord("sda");
    Description d = describe();
    EXPECT_EQ(d.protocols, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(d.list, (std::vector<u8>{0x00, 0x01, 0x02}));
    EXPECT_EQ(d.level0, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(d.activation, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(d.locked, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(psidRevertOpt(kOurs, kDevice, handle, kPsid), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(trustedPath(), VTRL_TRUSTED_PATH_SECURITY_PROTOCOL);

    // One refused pass-through, then SECURITY PROTOCOL IN/OUT only.
    auto r = record();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].opcode(), 0x5C);
    EXPECT_EQ(r[0].status, 0x02);
    EXPECT_EQ(sent(0x5C) + sent(0x5E), 1u);
    EXPECT_EQ(sent(0xA2) + sent(0xB5), r.size() - 1);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].status, 0x00) << i;
    EXPECT_EQ(driveState("tcg_reverts"), "1");
    EXPECT_EQ(driveState("tcg_session"), "");
    EXPECT_EQ(readSector(5), std::vector<u8>(512, 0));
}

TEST_F(TcgOnBench, WhenTheHostBlocksBothFormsTheStatusNamesTheKernelSetting)
{
    // The drive lacks the Security page, so libata does not translate SECURITY PROTOCOL for it.
    start(machine("allow_tpm = 0\n", "opal_security_page = 0\n"));
    int allowTpm = -1;
    EXPECT_EQ(VTRLGetLibataAllowTpm(&allowTpm), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(allowTpm, 0);
    u8 list[TCG_MAX_SUPPORTED_PROTOCOLS] = {};
    u16 count = 9;
    EXPECT_EQ(securityGetSupportedProtocols(kOurs, kDevice, handle, &count, list), VTRL_STATUS_TCG_BLOCKED_BY_HOST);
    EXPECT_EQ(count, 9);  // not an empty list: nothing was learned
    EXPECT_EQ(trustedPath(), VTRL_TRUSTED_PATH_BLOCKED);
    char message[128];
    vtrlGetErrorString(VTRL_STATUS_TCG_BLOCKED_BY_HOST, message, sizeof message);
    EXPECT_NE(std::string(message).find("libata.allow_tpm=1"), std::string::npos);
    // Both refusals, then nothing more is sent for this handle.
    auto r = record();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].opcode(), 0x5C);
    EXPECT_EQ(r[1].opcode(), 0xA2);
    tcgLevel0DiscoverResponse response = {};
    EXPECT_EQ(tcgLevel0Discovery(kOurs, kDevice, handle, 512, &response), VTRL_STATUS_TCG_BLOCKED_BY_HOST);
    EXPECT_EQ(checkOpalActivation(kOurs, kDevice, handle), VTRL_STATUS_TCG_BLOCKED_BY_HOST);
    EXPECT_EQ(psidRevertOpt(kOurs, kDevice, handle, kPsid), VTRL_STATUS_TCG_BLOCKED_BY_HOST);
    EXPECT_EQ(record().size(), 2u);

    // The same drive on a host booted with allow_tpm=1 works through the pass-through.
    start(machine("allow_tpm = 1\n", "opal_security_page = 0\n"));
    EXPECT_EQ(VTRLGetLibataAllowTpm(&allowTpm), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(allowTpm, 1);
    EXPECT_EQ(describe().activation, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(trustedPath(), VTRL_TRUSTED_PATH_ATA_PASS_THROUGH);
    EXPECT_EQ(sent(0xA2) + sent(0xB5), 0u);
}

TEST_F(TcgOnBench, EverySessionOpenedIsEndedWhateverFails)
{
    // A fault on the n-th TRUSTED SEND or RECEIVE of each sequence: the drive fails it (as a
    // lost command, it leaves the TPer untouched), or (receives) garbage replaces its answer.
    struct Sequence {
        const char *name;
        std::function<VTRL_STATUS(TcgOnBench &)> run;
        unsigned sends;
        std::function<bool(bool send, unsigned n)> succeeds;  // despite the fault
    };
    const Sequence sequences[] = {
        {"activation check", [](TcgOnBench &t) { return checkOpalActivation(kOurs, kDevice, t.handle); }, 5,
         [](bool, unsigned) { return false; }},
        // The Revert is done before the end of session, whose answer does not count.
        {"PSID revert", [](TcgOnBench &t) { return psidRevertOpt(kOurs, kDevice, t.handle, kPsid); }, 3,
         [](bool, unsigned n) { return n == 2; }},
    };
    const char *effects[] = {"ata 0x04 0x51", "garbage"};
    for (const Sequence &s : sequences) {
        for (bool send : {true, false}) {
            for (const char *effect : effects) {
                if (send && std::string(effect) == "garbage") continue;  // moves no data to the host
                for (unsigned n = 0; n < s.sends; ++n) {
                    SCOPED_TRACE(std::string(s.name) + (send ? ", send " : ", receive ") + std::to_string(n) + ", " +
                                 effect);
                    start(machine("[fault]\ndrive = sda\nopcode = " + std::string(send ? "0x5E" : "0x5C") +
                                  "\nskip = " + std::to_string(n) + "\neffect = " + effect + "\n"));
                    VTRL_STATUS status = s.run(*this);
                    auto r = record();
                    EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const auto &c) { return c.fault != "-"; }));
                    if (s.succeeds(send, n))
                        EXPECT_EQ(status, VTRL_STATUS_SUCCESS);
                    else
                        EXPECT_NE(status, VTRL_STATUS_SUCCESS);
                    EXPECT_EQ(driveState("tcg_session"), "");
                    // A Revert only after the PSID session was confirmed.
                    if (n == 0 && std::string(s.name) == "PSID revert") {
                        EXPECT_EQ(driveState("tcg_reverts"), "");
                    }
                }
            }
        }
    }
}

TEST_F(TcgOnBench, SessionNumbersOfEverySizeAreReadAndSentBack)
{
    for (const char *first : {"5", "0x80", "0x10001", "0x10000001"}) {
        SCOPED_TRACE(first);
        start(machine("", std::string("opal_tsn = ") + first + "\n"));
        EXPECT_EQ(checkOpalActivation(kOurs, kDevice, handle), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(psidRevertOpt(kOurs, kDevice, handle, kPsid), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(driveState("tcg_reverts"), "1");
        EXPECT_EQ(driveState("tcg_session"), "");
    }
}

TEST_F(TcgOnBench, AnAnswerInTheMakingIsWaitedFor)
{
    start(machine("", "opal_pending_polls = 3\n"));
    EXPECT_EQ(checkOpalActivation(kOurs, kDevice, handle), VTRL_STATUS_SUCCESS);
    // Four methods in the session (StartSession, two Gets, end), each asked for four times.
    EXPECT_EQ(sent(0x5C), 1 + 4 * 4u);
    EXPECT_EQ(driveState("tcg_session"), "");

    // A TPer that never finishes: the wait ends, the session it may have started is reset.
    start(machine("", "opal_pending_polls = 1000\n"));
    struct timespec before, after;
    bench->monotonic(&before);
    EXPECT_EQ(psidRevertOpt(kOurs, kDevice, handle, kPsid), VTRL_STATUS_TCG_SESSION_OPEN_FAILED);
    bench->monotonic(&after);
    EXPECT_GE(after.tv_sec - before.tv_sec, 30);
    EXPECT_LE(after.tv_sec - before.tv_sec, 32);
    EXPECT_EQ(driveState("tcg_session"), "");
    EXPECT_EQ(driveState("tcg_reverts"), "");
}

}  // namespace
