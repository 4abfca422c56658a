// The TCG security description and the PSID revert through the library, on drives with the
// bench's Opal TPer, on hosts that pass TRUSTED commands through, refuse them, or refuse both
// forms of them.
#include <cstring>

#include "settings_bench.h"
#include "tcg_security.h"
#include "vtrllib.h"

namespace {

constexpr char kPsid[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
const std::string kModel = "Vantrel SSD M300";
constexpr int kSecurityProtocolIn = 0xA2, kTrustedReceive = 0x5C;

class Security : public SettingsBench {
protected:
    // A record the caller filled with something else, to see what the operation writes.
    static VTRL_DEVICE_SECURITY_INFO untouched()
    {
        VTRL_DEVICE_SECURITY_INFO info;
        memset(&info, 0x55, sizeof info);
        return info;
    }
    static std::vector<u8> protocolsOf(const VTRL_DEVICE_SECURITY_INFO &info)
    {
        return std::vector<u8>(info.supportedProtocols, info.supportedProtocols + std::min<u16>(info.noOfProtocols, 16));
    }
    VTRL_STATUS writeSector(VTRL_HANDLE h, u64 lba, u8 fill)
    {
        std::vector<u8> data(512, fill);
        return vtrlWriteLBA(h, lba, 1, data.data(), 512);
    }
};

TEST_F(Security, DescribesEachDriveAsItsTperReportsIt)
{
    const struct {
        const char *node, *keys;
        std::vector<u8> protocols;
        VTRL_BOOL activated, locked;
    } cases[] = {
        {"sda", "", {}, VTRL_FALSE, VTRL_FALSE},  // no Trusted Computing: unsecured, nothing asked
        {"sdb", "opal = 1", {0x00, 0x01, 0x02}, VTRL_TRUE, VTRL_FALSE},
        {"sdc", "opal = 1\nopal_locked = 1", {0x00, 0x01, 0x02}, VTRL_TRUE, VTRL_TRUE},
        {"sdd", "opal = 1\nopal_activated = 0", {0x00, 0x01, 0x02}, VTRL_FALSE, VTRL_FALSE},
        {"sde", "opal = 1\nopal_psid_enabled = 0", {0x00, 0x01, 0x02}, VTRL_FALSE, VTRL_FALSE},
        {"sdf", "opal = 1\nopal_edrive = 1", {0x00, 0x01, 0x02, 0xEE}, VTRL_TRUE, VTRL_FALSE},
    };
    std::vector<BenchDrive> drives;
    for (const auto &c : cases) drives.push_back({c.node, kModel, c.keys});
    open(benchWith(drives));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.node);
        VTRL_HANDLE h = openDevice(std::string("/dev/") + c.node);
        ASSERT_NE(h, nullptr);
        clearRecord(c.node);
        VTRL_DEVICE_SECURITY_INFO info = untouched();
        ASSERT_EQ(vtrlGetSecurityInfo(h, &info), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(protocolsOf(info), c.protocols);
        EXPECT_EQ(info.isDriveSecurityActivated, c.activated);
        EXPECT_EQ(info.isDriveLocked, c.locked);
        if (c.protocols.empty()) {
            EXPECT_TRUE(record(c.node).empty());
            EXPECT_EQ(info.supportedProtocols[0], 0x55) << "the list is left as it was";
        }
        EXPECT_EQ(driveState(c.node, "tcg_session"), "") << "every session opened was ended";
    }
}

TEST_F(Security, TheSecurityProtocolCommandsCarryItWhenTheHostRefusesTrustedOnes)
{
    open(benchWith({{"sda", kModel, "opal = 1"}, {"sdb", kModel, "opal = 1\nopal_security_page = 0"}},
                   "boot = none\nallow_tpm = 0\n"));
    VTRL_HANDLE carried = openDevice("/dev/sda"), blocked = openDevice("/dev/sdb");
    ASSERT_TRUE(carried && blocked);
    clearRecord("sda");
    VTRL_DEVICE_SECURITY_INFO info = untouched();
    ASSERT_EQ(vtrlGetSecurityInfo(carried, &info), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(protocolsOf(info), (std::vector<u8>{0x00, 0x01, 0x02}));
    EXPECT_EQ(info.isDriveSecurityActivated, VTRL_TRUE);
    const std::vector<int> sent = opcodesSent("sda");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), kTrustedReceive), 1) << "the one pass-through the host refused";
    EXPECT_GT(std::count(sent.begin(), sent.end(), kSecurityProtocolIn), 3);

    // Neither form reaches the drive: no answer about it at all, and nothing the front end could
    // take for an unsecured drive.
    info = untouched();
    EXPECT_EQ(vtrlGetSecurityInfo(blocked, &info), VTRL_STATUS_TCG_BLOCKED_BY_HOST);
    const VTRL_DEVICE_SECURITY_INFO before = untouched();
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(vtrlPSIDRevert(blocked, kPsid), VTRL_STATUS_TCG_BLOCKED_BY_HOST);
    char text[80] = {};
    vtrlGetErrorString(VTRL_STATUS_TCG_BLOCKED_BY_HOST, text, sizeof text);
    EXPECT_NE(std::string(text).find("libata.allow_tpm=1"), std::string::npos) << text;
}

TEST_F(Security, PsidRevertErasesTheDriveAndDeactivatesIt)
{
    for (const char *host : {"boot = none\n", "boot = none\nallow_tpm = 0\n"}) {
        SCOPED_TRACE(host);
        if (!dir().empty()) TearDown();
        open(benchWith({{"sda", kModel, "opal = 1\nsectors = 1000000"}}, host));
        VTRL_HANDLE h = openDevice("/dev/sda");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(writeSector(h, 0, 0x11), VTRL_STATUS_SUCCESS);
        ASSERT_EQ(writeSector(h, 999999, 0x22), VTRL_STATUS_SUCCESS);

        EXPECT_EQ(vtrlPSIDRevert(h, kPsid), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(driveState("sda", "tcg_reverts"), "1");
        EXPECT_EQ(driveState("sda", "tcg_session"), "");
        EXPECT_EQ(storedSector("sda", 0), std::vector<u8>(512, 0));
        EXPECT_EQ(storedSector("sda", 999999), std::vector<u8>(512, 0));
        VTRL_DEVICE_SECURITY_INFO info = untouched();
        ASSERT_EQ(vtrlGetSecurityInfo(h, &info), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(info.isDriveSecurityActivated, VTRL_FALSE);
        // Nothing left to revert by PSID: the activation check refuses.
        EXPECT_EQ(vtrlPSIDRevert(h, kPsid), VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED);
        EXPECT_EQ(driveState("sda", "tcg_reverts"), "1");
    }
}

TEST_F(Security, RefusedRevertsLeaveTheDataAlone)
{
    open(benchWith({{"sda", kModel, "opal = 1"}, {"sdb", kModel, ""}, {"sdc", kModel, "opal = 1\nopal_activated = 0"}}));
    VTRL_HANDLE opal = openDevice("/dev/sda"), plain = openDevice("/dev/sdb"), inactive = openDevice("/dev/sdc");
    ASSERT_TRUE(opal && plain && inactive);
    ASSERT_EQ(writeSector(opal, 0, 0x11), VTRL_STATUS_SUCCESS);
    ASSERT_EQ(writeSector(inactive, 0, 0x11), VTRL_STATUS_SUCCESS);
    const struct {
        const char *name;
        VTRL_HANDLE h;
        const char *node, *psid;
        VTRL_STATUS status;
        bool sendsNothing;
    } cases[] = {
        {"one character wrong", opal, "sda", "0123456789ABCDEFGHIJKLMNOPQRSTUW", VTRL_STATUS_PSID_NOT_ACCEPTED, false},
        {"other case", opal, "sda", "0123456789abcdefghijklmnopqrstuv", VTRL_STATUS_PSID_NOT_ACCEPTED, false},
        {"31 characters", opal, "sda", "0123456789ABCDEFGHIJKLMNOPQRSTU", VTRL_STATUS_INVALID_PARAMETER, true},
        {"empty", opal, "sda", "", VTRL_STATUS_INVALID_PARAMETER, true},
        {"no Trusted Computing", plain, "sdb", kPsid, VTRL_STATUS_ATA_TRUSTED_NOT_SUPPORTED, true},
        {"not activated", inactive, "sdc", kPsid, VTRL_STATUS_TCG_OPAL_NOT_ACTIVATED, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecord(c.node);
        EXPECT_EQ(vtrlPSIDRevert(c.h, c.psid), c.status);
        EXPECT_EQ(record(c.node).empty(), c.sendsNothing);
        EXPECT_EQ(driveState(c.node, "tcg_reverts"), "");
        EXPECT_EQ(driveState(c.node, "tcg_session"), "");
        EXPECT_EQ(storedSector(c.node, 0), std::vector<u8>(512, c.node == std::string("sdb") ? 0 : 0x11));
    }
    EXPECT_EQ(vtrlPSIDRevert(opal, nullptr), VTRL_STATUS_INVALID_PARAMETER);
}

}  // namespace

namespace {

// The drive that holds the running system is never reverted, in whichever way the system sits
// on it: its root named directly or as /dev/root, a volume over one of its partitions, /boot.
TEST_F(Security, TheSystemDiskIsNeverReverted)
{
    const struct {
        const char *name, *host, *sdaTail;
    } cases[] = {
        {"root on a partition", "boot = sda1\n", ""},
        {"root shown as /dev/root", "boot = sda1\nroot_source = /dev/root\n", ""},
        {"root on a volume over a partition", "boot = dm-0\n", "partitions = 2\n[volume dm-0]\nslaves = sda2\nname = vg-root"},
        {"/boot on it", "boot = sdb1\nmount_boot = sda1\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!dir().empty()) TearDown();
        open(benchWith({{"sdb", kModel, ""}, {"sda", kModel, std::string("opal = 1\n") + c.sdaTail}}, c.host));
        VTRL_HANDLE h = openDevice("/dev/sda");
        ASSERT_NE(h, nullptr);
        // Written past the library, which keeps writes off the system disk too.
        std::vector<u8> data(512, 0x11);
        u64 lba = 0;
        cSSDPluginHandle *p = cssd(h);
        ASSERT_EQ(sendATAWriteSectorsExtCommand(p->devName, p->vtrlutilsHandle, VTRL_TRUE, data.data(), 512, 1, &lba),
                  VTRL_STATUS_SUCCESS);
        clearRecord("sda");
        EXPECT_EQ(vtrlPSIDRevert(h, kPsid), VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE);
        EXPECT_EQ(driveState("sda", "tcg_reverts"), "");
        int sessionSends = 0;
        for (const AtaSent &a : ataSent("sda")) sessionSends += a.opcode == 0x5E;
        EXPECT_EQ(sessionSends, 0) << "no session, no stack reset";
        EXPECT_EQ(storedSector("sda", 0), std::vector<u8>(512, 0x11));
    }
}

// Whether the drive reverted is what Level 0 discovery shows afterwards: a revert answered as
// done that did nothing is a failure, one whose answer was lost is a success when locking is
// now disabled, and what the drive's ATA security holds afterwards is read again.
TEST_F(Security, ARevertIsJudgedByWhatTheDriveShowsAfterwards)
{
    // Trusted sends before the Revert: the stack reset, the Anybody session's start, its two Gets
    // and its end, then the PSID session's start.
    const std::string revertSend = "[fault]\ndrive = sda\nopcode = 0x5e\nskip = 6\neffect = ";
    const struct {
        const char *name, *keys;
        std::string fault;
        VTRL_STATUS status;
        bool reverted, ataPasswordAfter;
    } cases[] = {
        {"answered as done, nothing done", "opal = 1\nerase_lies = 1\n", "", VTRL_STATUS_REVERT_NOT_DONE, false, false},
        {"the Revert's answer lost", "opal = 1\n", revertSend + "lost", VTRL_STATUS_SUCCESS, true, false},
        {"the Revert sent twice", "opal = 1\n", revertSend + "repeat", VTRL_STATUS_SUCCESS, true, false},
        {"an ATA password stays", "opal = 1\n", "", VTRL_STATUS_SUCCESS, true, true},
        {"an ATA password the revert clears", "opal = 1\nopal_revert_clears_ata = 1\n", "", VTRL_STATUS_SUCCESS, true,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!dir().empty()) TearDown();
        open(benchWith({{"sda", kModel, c.keys}}));
        VTRL_HANDLE h = openDevice("/dev/sda");
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(writeSector(h, 0, 0x11), VTRL_STATUS_SUCCESS);
        const bool password = std::string(c.name).find("ATA password") != std::string::npos;
        if (password) {
            u8 sector[512] = {};
            memcpy(sector + 2, "secret", 6);
            cSSDPluginHandle *p = cssd(h);
            ASSERT_EQ(sendATASendSecuritySetPasswordCommand(p->devName, p->vtrlutilsHandle, sector, sizeof sector),
                      VTRL_STATUS_SUCCESS);
        }
        setFaults(c.fault);
        EXPECT_EQ(vtrlPSIDRevert(h, kPsid), c.status);
        EXPECT_EQ(storedSector("sda", 0), std::vector<u8>(512, c.reverted ? 0 : 0x11));
        EXPECT_EQ(driveState("sda", "tcg_session"), "");
        // The handle shows the drive as the revert left it.
        VTRL_DEVICE_ASSET asset = {};
        ASSERT_EQ(vtrlGetDeviceAssetInfo(h, &asset), VTRL_STATUS_SUCCESS);
        EXPECT_EQ((asset.security_word & 0x0002) != 0, c.ataPasswordAfter);
    }
}

}  // namespace
