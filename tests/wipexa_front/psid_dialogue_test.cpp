// The crypto erase dialogue: which drives are refused, how the PSID is read and checked, and
// what the end of input does. The revert itself belongs to the library (here uninitialised, so it
// fails and the failure is shown).
#include <gtest/gtest.h>

#include <string>

#include "flows.h"
#include "front_support.h"

namespace {

// 32 letters and digits: a PSID that isValidPSID accepts.
const char kPsid[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcd01";
// The prompt printed before each line is read, so counting it counts the attempts.
const std::string kAsk = "\nPlease enter your PSID(please ignore any spaces on the label):";

// Security info listing two protocols, with security activated unless told otherwise. perform_psid
// goes on to ask for a PSID for such a drive.
VTRL_DEVICE_SECURITY_INFO opalDrive(VTRL_BOOL activated = VTRL_TRUE)
{
    VTRL_DEVICE_SECURITY_INFO info = {};
    info.supportedProtocols[0] = 0x00;
    info.supportedProtocols[1] = 0x02;
    info.noOfProtocols = 2;
    info.isDriveSecurityActivated = activated;
    return info;
}

// The search resumes one byte after each match, so overlapping matches are counted too.
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each case gives the verdict and the exact text printed. A valid PSID prints nothing, and a wrong
// length is reported with its count, including 0.
TEST(IsValidPsid, LengthAndCharacters)
{
    struct Case {
        std::string text;
        VTRL_BOOL valid;
        const char *said;
    } cases[] = {
        {kPsid, VTRL_TRUE, ""},
        {std::string(kPsid).substr(0, 31), VTRL_FALSE,
         "\n31 characters detected. PSID is a 32 character string. Please try again.\n"},
        {"", VTRL_FALSE, "\n0 characters detected. PSID is a 32 character string. Please try again.\n"},
        {std::string(kPsid).replace(5, 1, "-"), VTRL_FALSE, "\nInvalid Character detected. Please try again.\n"},
        {std::string(kPsid).replace(31, 1, " "), VTRL_FALSE, "\nInvalid Character detected. Please try again.\n"},
        {std::string(kPsid).replace(0, 1, "\xC3"), VTRL_FALSE, "\nInvalid Character detected. Please try again.\n"},
    };
    for (const Case &c : cases) {
        // There is no input, only the output to capture.
        ScriptedConsole console("");
        std::string text = c.text;
        EXPECT_EQ(isValidPSID(text.data()), c.valid) << c.text;
        EXPECT_EQ(console.output(), c.said) << c.text;
    }
}

TEST(PsidFlow, DrivesThatCannotBeReverted)
{
    // The PSID line is never read, since both drives are refused first.
    ScriptedConsole console(std::string(kPsid) + "\n");
    VTRL_DEVICE_SECURITY_INFO none = {};
    // All-zero info is reported as an unsecured device. An inactive drive gets its own message,
    // and both give 0.
    EXPECT_EQ(perform_psid(nullptr, none), 0);
    EXPECT_EQ(perform_psid(nullptr, opalDrive(VTRL_FALSE)), 0);
    EXPECT_EQ(console.output(), "\nThis is a unsecured Device. Crypto Erase not allowed\n"
                                "\nSecurity is not activated in the Device. Crypto Erase not allowed\n");
}

TEST(PsidFlow, ThreeInvalidAttemptsEndTheFlow)
{
    // A line too long for the field is asked again without counting; three invalid PSIDs end it.
    ScriptedConsole console(std::string(40, 'A') + "\nshort\n" + std::string(kPsid).replace(3, 1, "-") + "\n" +
                            std::string(31, 'x') + "\n" + kPsid + "\n");
    // Tracing the input: the 40 A's are asked again without counting (ask 1). "short" fails on
    // length (ask 2, attempt 1). The hyphen fails on character (ask 3, attempt 2). The 31 x's fail
    // on length (ask 4, attempt 3). The flow then ends, so kPsid is never read.
    EXPECT_EQ(perform_psid(nullptr, opalDrive()), 0);
    const std::string out = console.output();
    EXPECT_EQ(occurrences(out, kAsk), 4u);
    EXPECT_EQ(occurrences(out, "characters detected"), 2u);
    EXPECT_EQ(occurrences(out, "Invalid Character detected"), 1u);
    EXPECT_EQ(out.find("Erasing Device"), std::string::npos);
}

TEST(PsidFlow, ValidPsidGoesToTheLibraryAndItsFailureIsShown)
{
    ScriptedConsole console("bad\n" + std::string(kPsid) + "\n");
    EXPECT_EQ(perform_psid(nullptr, opalDrive()), 0);
    const std::string out = console.output();
    // The valid PSID goes straight to the erase. The library is uninitialised, so its failure and
    // reason are shown.
    EXPECT_NE(out.find(kAsk + "\nErasing Device....\nCrypto Erase Failed\nReason: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Crypto Erase Done successfully"), std::string::npos);
}

TEST(PsidFlow, EndOfInputEndsTheFlow)
{
    // Each script ends its input: at the first prompt, after one invalid attempt, and inside a
    // too-long line with no newline.
    for (const std::string &script : {std::string(""), std::string("short\n"), std::string(40, 'A')}) {
        ScriptedConsole console(script);
        EXPECT_EQ(perform_psid(nullptr, opalDrive()), 0);
        EXPECT_EQ(console.output().find("Erasing Device"), std::string::npos);
    }
}

}  // namespace
