// The "cssd" settings and security operations against drives answering from a script (the
// scripted door): answers a careless or hostile drive may give (protocol lists without TCG or
// longer than the record, Level 0 data without the Opal feature or running past the block, a
// native maximum below the capacity, overlay data that fails its checksum).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "cssd_settings.h"
#include "scripted_door_wipexa.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr char kPsid[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// kCapacity goes into IDENTIFY words 100 to 103 in SetUp. The native-maximum cases are compared
// against it.
constexpr uint64_t kCapacity = 1000000;

// The IDENTIFY word is stored little-endian: the low byte at 2 * word and the high byte after it.
void putWord(Bytes &id, unsigned word, uint16_t value)
{
    id[2 * word] = static_cast<uint8_t>(value);
    id[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

// A protocol list (security protocol 0): the length at bytes 6-7, identifiers from byte 8.
Bytes protocolList(uint16_t claimed, const Bytes &ids)
{
    Bytes b(512, 0);
    // The claimed length is big-endian and independent of the identifiers copied, so a case can
    // claim more or fewer than it holds.
    b[6] = static_cast<uint8_t>(claimed >> 8), b[7] = static_cast<uint8_t>(claimed);
    std::copy(ids.begin(), ids.end(), b.begin() + 8);
    return b;
}

// Level 0 discovery data: the 48-byte header, then the descriptors as given.
Bytes level0(const std::vector<Bytes> &descriptors, int64_t claimedLength = -1)
{
    Bytes b(48, 0);
    for (const Bytes &d : descriptors) b.insert(b.end(), d.begin(), d.end());
    // The length field counts the bytes after itself. For example, kLocking (16 bytes) plus kOpal
    // (20 bytes) gives 48 + 36 = 84 bytes and a length of 80.
    const uint32_t length = claimedLength < 0 ? static_cast<uint32_t>(b.size() - 4) : static_cast<uint32_t>(claimedLength);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    // Anything past 512 bytes is cut off, so oversized descriptors are truncated at the block.
    b.resize(512, 0);  // what one block holds
    return b;
}
Bytes feature(uint16_t code, uint8_t length, uint8_t first = 0)
{
    // The descriptor is a 4-byte header followed by length body bytes. The code is big-endian in
    // bytes 0 and 1, and the body length is in byte 3.
    Bytes d(4 + length, 0);
    d[0] = static_cast<uint8_t>(code >> 8), d[1] = static_cast<uint8_t>(code), d[2] = 0x10, d[3] = length;
    if (length) d[4] = first;
    return d;
}
const Bytes kLocking = feature(0x0002, 12, 0x07);
const Bytes kOpal = feature(0x0203, 16);

class HostileSettings : public ::testing::Test {
protected:
    testsupport::ScriptedDoor door;

    void SetUp() override
    {
        door.bindWipexa(false);
        // A default empty Answer serves every command that a test does not script.
        door.answerAll(testsupport::Answer{});
        device = testsupport::scriptedHandle();
        device.trustedPath = VTRL_TRUSTED_PATH_ATA_PASS_THROUGH;
        putWord(identify, 48, 0x4001);  // Trusted Computing
        putWord(identify, 82, 0x0469);  // HPA, write cache
        putWord(identify, 83, 0x7400);  // 48-bit
        putWord(identify, 84, 0x4000);
        putWord(identify, 87, 0x4000);
        putWord(identify, 119, 0x4000);
        for (int i = 0; i < 4; ++i) putWord(identify, 100 + i, static_cast<uint16_t>(kCapacity >> (16 * i)));
        // The handle points into fixture members, so it is valid only while the fixture lives. Its
        // capacity and features come from the words set above.
        handle.vtrlutilsHandle = &device;
        handle.identifyDeviceBuffer = identify.data();
        strcpy(handle.devName, "/dev/sda");
        handle.devType = VTRL_DEVICE_TYPE_M300;
    }
    // The host binding is removed so the scripted door does not outlive this fixture.
    void TearDown() override { VtrlHostBind("", nullptr); }

    // TRUSTED RECEIVE of protocol 0 and of Level 0 answer from these; everything else from other.
    void drive(Bytes protocols, Bytes discovery, std::function<testsupport::Answer(const testsupport::Sent &)> other = {})
    {
        // The lambda captures by value, so the buffers stay alive for every later command.
        door.answerAll([=](const testsupport::Sent &s) {
            testsupport::Answer a;
            // cdb byte 14 holds the ATA command and cdb byte 4 the security protocol. 0x5C is the
            // receive that both scripted answers require.
            const bool receive = s.cdb[14] == 0x5C;
            if (receive && s.cdb[4] == 0x00) a.dataIn = protocols;
            else if (receive && s.cdb[4] == 0x01 && s.cdb[10] == 0x01 && s.cdb[12] == 0x00) a.dataIn = discovery;
            else if (other) a = other(s);
            return a;
        });
    }
    size_t sentWith(uint8_t command, uint8_t protocol) const
    {
        size_t n = 0;
        // 0x5E is counted with protocols 01h and 02h in the PSID test, to prove that no send went
        // out.
        for (const testsupport::Sent &s : door.record) n += s.cdb[14] == command && s.cdb[4] == protocol;
        return n;
    }

    Bytes identify = Bytes(512, 0);
    DEVHANDLE_LINUX device;
    cSSDPluginHandle handle = {};
};

TEST_F(HostileSettings, PsidRevertNeedsTheTcgProtocolAndOpalBeforeAnySession)
{
    const struct {
        const char *name;
        Bytes protocols, discovery;
        VTRL_STATUS status;
    } cases[] = {
        {"no TCG protocol listed", protocolList(2, {0x00, 0xEE}), level0({kLocking, kOpal}),
         VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED},
        {"02h only past the identifiers the list holds", protocolList(17, Bytes(16, 0xEE)), level0({kLocking, kOpal}),
         VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED},
        {"02h beyond the claimed length", [] { Bytes b = protocolList(1, {0x00}); b[9] = 0x02; return b; }(),
         level0({kLocking, kOpal}), VTRL_STATUS_TCG_PROTOCOL_NOT_SUPPORTED},
        {"no Opal feature", protocolList(3, {0x00, 0x01, 0x02}), level0({kLocking}),
         VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED},
        {"Opal past the data the drive claims", protocolList(3, {0x00, 0x01, 0x02}), level0({kLocking, kOpal}, 44),
         VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED},
        {"a descriptor running past the block", protocolList(3, {0x00, 0x01, 0x02}),
         level0({feature(0x0001, 255), feature(0x0001, 255)}, 0xFFFFFFFF), VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        door.record.clear();
        drive(c.protocols, c.discovery);
        EXPECT_EQ(cSSDPSIDRevert(&handle, kPsid), c.status);
        // Every refusal must come from the two reads alone, before any send in either protocol.
        EXPECT_EQ(sentWith(0x5E, 0x01) + sentWith(0x5E, 0x02), 0u) << "no stack reset, no session";
    }
    // A discovery the transport fails is no TCG version either; a host that blocks it says so.
    door.answerAll([&](const testsupport::Sent &s) {
        testsupport::Answer a;
        if (s.cdb[4] == 0x00) a.dataIn = protocolList(3, {0x00, 0x01, 0x02});
        else a = testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x04, 0x51);
        return a;
    });
    EXPECT_EQ(cSSDPSIDRevert(&handle, kPsid), VTRL_STATUS_TCG_VERSION_2_NOT_SUPPORTED);
}

TEST_F(HostileSettings, SecurityInfoKeepsTheListWithinTheRecordAndTheRecordOnFailure)
{
    // 40 identifiers claimed: the record holds 16.
    Bytes ids(40);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<uint8_t>(i);
    drive(protocolList(40, ids), level0({kLocking}));
    VTRL_DEVICE_SECURITY_INFO info;
    memset(&info, 0x55, sizeof info);
    EXPECT_EQ(cSSDGetSecurityInfo(&handle, &info), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(info.noOfProtocols, 16);
    EXPECT_EQ(info.supportedProtocols[15], 15);
    EXPECT_EQ(info.isDriveSecurityActivated, VTRL_FALSE) << "no Opal: no activation check";
    EXPECT_EQ(info.isDriveLocked, VTRL_TRUE);
    EXPECT_EQ(sentWith(0x5E, 0x02), 0u);

    // Without the Locking feature the lock state is unknown: its failure is the result.
    memset(&info, 0x55, sizeof info);
    // Only Opal is listed, so the lock state needs a further command, and every such command fails
    // here.
    drive(protocolList(3, {0x00, 0x01, 0x02}), level0({kOpal}), [](const testsupport::Sent &) {
        return testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0x04, 0x51);  // no TPer behind ComID 7FFEh
    });
    EXPECT_EQ(cSSDGetSecurityInfo(&handle, &info), VTRL_STATUS_FAILURE);
    // The protocol list is still stored even though the call reports failure.
    EXPECT_EQ(info.noOfProtocols, 3);
    EXPECT_EQ(info.isDriveSecurityActivated, VTRL_FALSE);
    EXPECT_EQ(info.isDriveLocked, VTRL_FALSE);

    // The list itself cannot be read: nothing in the record changes.
    memset(&info, 0x55, sizeof info);
    testsupport::Answer failing;
    failing.ioctlErrno = EIO;
    // Every command fails with EIO, so the first read of the list already fails.
    door.answerAll(failing);
    EXPECT_NE(cSSDGetSecurityInfo(&handle, &info), VTRL_STATUS_SUCCESS);
    VTRL_DEVICE_SECURITY_INFO before;
    memset(&before, 0x55, sizeof before);
    // The record must still match the 0x55 fill byte for byte.
    EXPECT_EQ(memcmp(&info, &before, sizeof info), 0);
}

TEST_F(HostileSettings, ANativeMaximumBelowTheCapacityIsRefused)
{
    const struct {
        uint64_t native;
        VTRL_STATUS status;
    } cases[] = {{kCapacity - 1, VTRL_STATUS_SUCCESS}, {kCapacity * 2, VTRL_STATUS_SUCCESS}, {kCapacity - 2, VTRL_STATUS_FAILURE}, {0, VTRL_STATUS_FAILURE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.native);
        // The native maximum is delivered through the sense data of the check condition.
        door.answerAll(testsupport::checkCondition(testsupport::SenseForm::Descriptor, 0, 0x50, 0x40, 0, c.native, true));
        uint64_t native = 77;
        EXPECT_EQ(cSSDGetNativeMaxLBA(&handle, &native), c.status);
        // Failure leaves the caller's 77 untouched.
        EXPECT_EQ(native, c.status == VTRL_STATUS_SUCCESS ? c.native : 77u);
    }
}

TEST_F(HostileSettings, OverlayDataThatFailsItsChecksumIsRefused)
{
    Bytes overlay(512, 0);
    overlay[2] = 0x07;  // word 1: multiword DMA 0-2
    overlay[510] = 0xA5;
    uint8_t sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + overlay[i]);
    // The bytes before 511 sum to 0x07 + 0xA5 = 0xAC, so byte 511 is 0x54 and all 512 bytes sum to
    // zero modulo 256.
    overlay[511] = static_cast<uint8_t>(-sum);
    const struct {
        const char *name;
        Bytes data;
        VTRL_STATUS status;
    } cases[] = {
        {"sealed", overlay, VTRL_STATUS_SUCCESS},
        {"spoilt", [&] { Bytes b = overlay; b[4] ^= 0x40; return b; }(), VTRL_STATUS_FAILURE},
        {"no signature, no checksum", [&] { Bytes b = overlay; b[510] = 0; b[511] = 0x99; return b; }(),
         VTRL_STATUS_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::Answer a;
        a.dataIn = c.data;
        door.answerAll(a);
        VTRL_DEVICE_DCO_CHANGEABLE_FEATURES dco = {};
        EXPECT_EQ(cSSDGetDCOChangeableFeatures(&handle, &dco), c.status);
        EXPECT_EQ(dco.status, c.status);
        // Row 0 is multiword DMA mode 2, word 1 bit 2, which the 0x07 sets. Rows are written only
        // on success.
        EXPECT_EQ(dco.devDCOChangeableFeatureList[0].isChangeable, c.status == VTRL_STATUS_SUCCESS ? 1 : 0);
    }
}

}  // namespace
