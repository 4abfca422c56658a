// The console readers: line bounds, Y/N answers and the end of input.
#include <gtest/gtest.h>

#include <string>

#include "dialogue.h"
#include "front_support.h"

namespace {

// The script is built with an explicit length because it holds a NUL byte, where a C string would
// end.
TEST(GetString, LinesAndTheirBounds)
{
    static const char kScript[] = "/dev/sda\nabcdefgh\r\nnul\0x\nx\ry\r\nlast";
    ScriptedConsole console(std::string(kScript, sizeof kScript - 1));
    char line[8];
    EXPECT_EQ(getString(line, sizeof line), VTRL_FALSE);  // 8 characters do not fit in 7
    EXPECT_STREQ(line, "");
    EXPECT_EQ(getString(line, sizeof line), VTRL_FALSE);  // the CR is dropped, the rest is too long
    EXPECT_EQ(getString(line, sizeof line), VTRL_FALSE);  // a NUL byte
    EXPECT_EQ(getString(line, sizeof line), VTRL_TRUE);
    // A carriage return inside a line is kept; only one right before the newline is dropped.
    EXPECT_STREQ(line, "x\ry");
    EXPECT_FALSE(wxEndOfInput());
    EXPECT_EQ(getString(line, sizeof line), VTRL_TRUE);  // a last line without newline counts
    EXPECT_STREQ(line, "last");
    // End of input is reported only after the unterminated last line has been consumed, and a
    // further read returns false with an empty line.
    EXPECT_TRUE(wxEndOfInput());
    EXPECT_EQ(getString(line, sizeof line), VTRL_FALSE);
    EXPECT_STREQ(line, "");
}

TEST(GetString, ExactFitAndCrlf)
{
    // In an 8-byte buffer, 7 characters plus the NUL fit exactly, and CRLF ends a line the same
    // way LF does.
    ScriptedConsole console("1234567\n1234567\r\n\n");
    char line[8];
    EXPECT_EQ(getString(line, sizeof line), VTRL_TRUE);
    EXPECT_STREQ(line, "1234567");
    EXPECT_EQ(getString(line, sizeof line), VTRL_TRUE);
    EXPECT_STREQ(line, "1234567");
    EXPECT_EQ(getString(line, sizeof line), VTRL_TRUE);
    EXPECT_STREQ(line, "");
}

TEST(GetUserInput, AnswersAndRefusals)
{
    struct Case {
        const char *input;
        VTRL_BOOL answer;
        int refusals;
    } cases[] = {
        {"Y\n", VTRL_TRUE, 0},
        {"y\n", VTRL_TRUE, 0},
        {"n\n", VTRL_FALSE, 0},
        {"yes\nY\n", VTRL_TRUE, 1},
        {"\nx\nN\n", VTRL_FALSE, 2},
        {"Y\r\n", VTRL_TRUE, 0},
        // The end of input answers "N", refused words before it or not.
        {"", VTRL_FALSE, 0},
        {"yes\n", VTRL_FALSE, 1},
        {"maybe", VTRL_FALSE, 0},
    };
    for (const Case &c : cases) {
        ScriptedConsole console(c.input);
        EXPECT_EQ(get_user_input(), c.answer) << c.input;
        const std::string out = console.output();
        int refusals = 0;
        // Counts the refusal prompts; a refusal is each line that is neither Y nor N, so
        // "\nx\nN\n" refuses the empty line and "x".
        for (size_t at = 0; (at = out.find("\nInvalid User input please enter a valid input (Y/N)?", at)) != std::string::npos; ++at)
            ++refusals;
        EXPECT_EQ(refusals, c.refusals) << c.input;
    }
}

TEST(Printable, DriveTextCannotReachTheTerminal)
{
    EXPECT_EQ(printable("Vantrel M300", 41), "Vantrel M300");
    // Escape and DEL become '?'; the literal is split so that "B" is not taken as one more hex
    // digit of "\x7f".
    EXPECT_EQ(printable("A\x1b[2J\x7f"
                        "B",
                        41),
              "A?[2J?B");
    const char unterminated[4] = {'A', 'B', 'C', 'D'};
    // The length bounds the read, so a field with no terminating NUL gives exactly its 4
    // characters.
    EXPECT_EQ(printable(unterminated, sizeof unterminated), "ABCD");
}

}  // namespace
