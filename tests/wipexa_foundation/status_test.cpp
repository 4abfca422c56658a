/*
 * Checks vtrlGetErrorString and getSCSIErrorString against the expected message tables. Each
 * library status, and each sense status built from key, ASC and ASCQ, must give its message;
 * unknown values give "Unknown error"; short buffers are cut and terminated; null or zero-size
 * buffers are left untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "expected_statuses.h"
#include "vtrl_status.h"

namespace {

// Prefilled with 'x' so that bytes the call does not write are not zeros; size may be set below
// 256 to test cutting.
std::string messageOf(VTRL_STATUS status, u32 size = 256)
{
    char buffer[256];
    memset(buffer, 'x', sizeof buffer);
    vtrlGetErrorString(status, buffer, size);
    return buffer;
}

// Packs a sense key, ASC and ASCQ as key << 16 | ASC << 8 | ASCQ; for example, (6, 0x0B, 0x01)
// gives 0x060B01.
int senseStatus(int key, int asc, int ascq) { return (key << 16) | (asc << 8) | ascq; }

TEST(StatusStrings, EveryLibraryStatusHasItsMessage)
{
    // The count check makes a shortened table fail, instead of quietly checking fewer statuses.
    ASSERT_EQ(sizeof kExpectedLibraryStatuses / sizeof kExpectedLibraryStatuses[0], 219u);
    for (const ExpectedStatus &e : kExpectedLibraryStatuses)
        EXPECT_EQ(messageOf(e.status), e.message) << "status " << e.status;
}

TEST(StatusStrings, EverySenseStatusHasItsMessage)
{
    ASSERT_EQ(sizeof kExpectedSenseStatuses / sizeof kExpectedSenseStatuses[0], 99u);
    for (const ExpectedSense &e : kExpectedSenseStatuses) {
        int status = senseStatus(e.senseKey, e.asc, e.ascq);
        EXPECT_EQ(messageOf(status), e.message) << std::hex << "sense status 0x" << status;
        char direct[128];
        EXPECT_EQ(getSCSIErrorString(status, direct, sizeof direct), 0);
        EXPECT_STREQ(direct, e.message);
    }
}

TEST(StatusStrings, UnknownStatusesGiveUnknownError)
{
    for (int status : {-127, -217, 1, senseStatus(5, 0, 0), 0x7FFFFFFF}) {
        EXPECT_EQ(messageOf(status), "Unknown error") << status;
        char direct[64];
        EXPECT_EQ(getSCSIErrorString(status, direct, sizeof direct), -1);
        EXPECT_STREQ(direct, "Unknown error");
    }
}

TEST(StatusStrings, SmallBuffersAreCutAndTerminated)
{
    // A size of n keeps n - 1 characters plus the terminator: 32 keeps 31, 10 keeps 9, 5 keeps 4,
    // and 1 leaves only an empty string.
    EXPECT_EQ(messageOf(-118, 32), "Invalid Device List, Max 32 dev");
    EXPECT_EQ(messageOf(senseStatus(6, 0x0B, 0x01), 10), "Unit atte");
    EXPECT_EQ(messageOf(-127, 5), "Unkn");
    EXPECT_EQ(messageOf(0, 1), "");
}

TEST(StatusStrings, BadBuffersAreLeftAlone)
{
    vtrlGetErrorString(-1, nullptr, 80);  // must not crash

    char untouched[8] = "abcdefg";
    vtrlGetErrorString(-1, untouched, 0);
    EXPECT_STREQ(untouched, "abcdefg");
    // getSCSIErrorString reports a zero-size or null buffer with -3 and writes nothing into it.
    EXPECT_EQ(getSCSIErrorString(senseStatus(5, 0x24, 0), untouched, 0), -3);
    EXPECT_STREQ(untouched, "abcdefg");
    EXPECT_EQ(getSCSIErrorString(senseStatus(5, 0x24, 0), nullptr, 80), -3);
}

}  // namespace
