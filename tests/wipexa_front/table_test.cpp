// The drive table renderer and the size text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "front_support.h"
#include "table.h"

namespace {

// A zero size or zero block size gives "Unknown"; up to 1000 bytes the count is printed as is, and
// above that it is divided by powers of 1000 and cut to three decimals, so the largest u64 gives
// 18.446 EB, not rounded up.
TEST(ConvertBytes, Sizes)
{
    struct Case {
        u64 size;
        u16 block;
        const char *text;
    } cases[] = {
        {0, 512, "Unknown"},
        {512, 0, "Unknown"},
        {1, 512, "1 bytes"},
        {1000, 512, "1000 bytes"},
        {1001, 512, "1.001 KB"},
        {999999, 512, "999.999 KB"},
        {1000000, 512, "1.000 MB"},
        {256060514304ull, 512, "256.060 GB"},
        {4000787030016ull, 512, "4.000 TB"},
        {18446744073709551615ull, 512, "18.446 EB"},
    };
    for (const Case &c : cases) EXPECT_EQ(convertBytes(c.size, c.block), c.text) << c.size;
}

TEST(RemoveSpaces, EveryBlankGoes)
{
    // Works in place, so the text must be a writable array; leading, inner and trailing blanks all
    // go.
    char text[] = " X 2 3 1  ";
    removeSpaces(text);
    EXPECT_STREQ(text, "X231");
    char empty[] = "";
    removeSpaces(empty);
    EXPECT_STREQ(empty, "");
}

TEST(DisplayTable, ColumnsPaddedToTheirWidestCell)
{
    ScriptedConsole console("");
    // The table's rows, headers and count are global and outlive each test, so each test empties
    // them first.
    clearTable();
    addTableheader(3, "Serial Number", "Size", "Lock status");
    addTableRow(3, "S1", "256.060 GB", "Unlocked");
    EXPECT_EQ(displayTable(3, 1), 1);
    // Each column is as wide as its widest cell plus five spaces, so Size is 10 + 5 = 15; the
    // dashes only match the header's own length.
    EXPECT_EQ(console.output(),
              "\n"
              "Serial Number     Size           Lock status     \n"
              "-------------     ----------     -----------     \n"
              "S1                256.060 GB     Unlocked        \n");
}

TEST(DisplayTable, CellsAndCountsAreBounded)
{
    ScriptedConsole console("");
    clearTable();
    const std::string longText(300, 'x');
    addTableheader(9, "a", "b", "c", "d", "e", "f", "g", "h", "i");
    // Forty rows fill 2 of 9 columns with a 300-character cell and a format-like string; only
    // kTableRows rows are kept, and the cell is cut to kTableCellSize - 1 characters.
    for (int r = 0; r < 40; ++r) addTableRow(2, longText.c_str(), "%s%n");
    EXPECT_EQ(currentRows, kTableRows);
    EXPECT_EQ(strlen(dataElements[0][0]), static_cast<size_t>(kTableCellSize - 1));
    EXPECT_STREQ(headerElements[6], "g");
    // More columns or rows than stored are cut to what is there; a cell is never a format.
    EXPECT_EQ(displayTable(12, 100), kTableRows);
    const std::string out = console.output();
    EXPECT_NE(out.find("%s%n"), std::string::npos);
    EXPECT_EQ(out.find(std::string(50, 'x')), std::string::npos);
    clearTable();
    EXPECT_EQ(currentRows, 0);
    EXPECT_EQ(displayTable(5, 1), 0);
}

}  // namespace
