/*
 * Unit tests pin down the foundation's bit, byte-order, ATA string, geometry, number-parsing,
 * environment and hex-dump helpers, mostly through case tables checked one row at a time with the
 * row's input streamed into the failure message. The Dump fixture freezes the clock, moves into a
 * scratch directory and starts tracing to dump.txt at debug level. Because of that setup, each
 * dump can be compared byte for byte against lines carrying one fixed timestamp prefix. SetUp must
 * run before dumpOf, which relies on the trace already writing to that file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils_common.h"
#include "utils_trace.h"

namespace {

TEST(BitHelpers, BitsAndFields)
{
    EXPECT_EQ(isNthBitSet(0x80, 7), VTRL_TRUE);
    EXPECT_EQ(isNthBitSet(0x7F, 7), VTRL_FALSE);
    // Bit 8 lies outside a byte, so the answer is false rather than any bit of the value.
    EXPECT_EQ(isNthBitSet(0xFF, 8), VTRL_FALSE);  // no such bit
    EXPECT_EQ(isNthBitOfWordSet(0x8000, 15), VTRL_TRUE);
    // Bit 1 of 0x0001 is clear, which confirms that bits are numbered from 0.
    EXPECT_EQ(isNthBitOfWordSet(0x0001, 1), VTRL_FALSE);

    // Start and end are inclusive bit positions. For example, bits 4..7 of 0xABCD are the nibble
    // 0xC. A reversed range (7..4) yields 0, and an end past bit 15 contributes nothing, so 12..20
    // gives 0xA.
    struct Case {
        u16 word;
        u8 start, end;
        u32 expected;
    } cases[] = {
        {0xABCD, 4, 7, 0xC},
        {0xABCD, 0, 15, 0xABCD},
        {0xABCD, 15, 15, 1},
        {0xABCD, 8, 15, 0xAB},
        {0xABCD, 7, 4, 0},
        {0xABCD, 12, 20, 0xA},
    };
    for (const Case &c : cases) {
        u16 word = c.word;
        EXPECT_EQ(getPartialWord(&word, c.start, c.end), c.expected) << c.start << ".." << int(c.end);
    }
    u8 byte = 0xB6;
    // 0xB6 is 1011 0110. Bits 1 and 2 are both set, so the field is 3.
    EXPECT_EQ(getPartialByte(&byte, 1, 2), 3u);
    EXPECT_EQ(getPartialByte(&byte, 0, 7), 0xB6u);
    EXPECT_EQ(getPartialByte(&byte, 5, 4), 0u);
}

TEST(ByteOrder, PackersAndSwaps)
{
    u8 bytes[8] = {0x50, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    u16 v16 = 0;
    u32 v32 = 0;
    u64 v64 = 0, wwn = 0;
    // The plain packers are little-endian, so bytes[0] ends up lowest. The WWN packer is
    // big-endian, putting 0x50 in the top byte.
    packU8ArrayIntoU16(&v16, bytes);
    packU8ArrayIntoU32(&v32, bytes + 1);
    packU8ArrayIntoU64(&v64, bytes);
    packU8ArrayIntoU64WWN(&wwn, bytes);
    EXPECT_EQ(v16, 0x0150);
    EXPECT_EQ(v32, 0x04030201u);
    EXPECT_EQ(v64, 0x0706050403020150ull);
    EXPECT_EQ(wwn, 0x5001020304050607ull);

    u16 words[3] = {0x1234, 0xFF00, 0x00AB};
    // Source and destination are the same array; each word's two bytes are exchanged.
    WordArraySwap(words, words, 3);  // in place
    EXPECT_EQ(words[0], 0x3412);
    EXPECT_EQ(words[1], 0x00FF);
    EXPECT_EQ(words[2], 0xAB00);
}

TEST(AtaStrings, TrimAndSwap)
{
    // ATA strings store each pair of characters swapped, so this field reads "Hello   " once
    // swapped. With trimming, the trailing blanks go and the length is 5. Without trimming, all 8
    // characters stay. The output needs one extra byte for the terminator.
    u8 field[8] = {'e', 'H', 'l', 'l', ' ', 'o', ' ', ' '};
    u8 out[9];
    EXPECT_EQ(U8ArrayTrimAndSwap(field, out, 8, VTRL_TRUE), 5u);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "Hello");
    EXPECT_EQ(U8ArrayTrimAndSwap(field, out, 8, VTRL_FALSE), 8u);
    EXPECT_STREQ(reinterpret_cast<char *>(out), "Hello   ");

    // Serial number field of IDENTIFY: leading blanks, trailing blanks.
    const char serial[] = "    S12345 67890    ";  // 20 characters
    u8 swapped[20], result[21];
    // Swapping each pair builds the on-wire form, so the helper's swap restores the text. Trimming
    // both ends then leaves the 12 characters between the blanks.
    for (int i = 0; i < 20; i += 2) {
        swapped[i] = serial[i + 1];
        swapped[i + 1] = serial[i];
    }
    EXPECT_EQ(U8ArrayTrimAndSwap(swapped, result, 20, VTRL_TRUE), 12u);
    EXPECT_STREQ(reinterpret_cast<char *>(result), "S12345 67890");
}

TEST(AtaStrings, TrimBothEnds)
{
    struct Case {
        std::string field, expected;
    } cases[] = {
        {"        ", ""},
        {" \t\r\n\v\fab c\t ", "ab c"},
        {"abc", "abc"},
        {"  x", "x"},
        {"x  ", "x"},
        {std::string("ab\0  ", 5), "ab"},  // trimming from the end stops at the NUL
        {std::string("\0  ab", 5), ""},    // NUL is not white space: the run starts there
        {"", ""},
    };
    for (const Case &c : cases) {
        std::vector<u8> buffer(c.field.begin(), c.field.end());
        // The helper may write a terminator at index size. The extra non-NUL '#' makes a missing
        // terminator show up in the string comparison.
        buffer.push_back('#');  // room for size + 1
        u32 length = TrimBothEndSpaces(buffer.data(), c.field.size());
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer.data())), c.expected) << '"' << c.field << '"';
        // With an embedded NUL, only the resulting C string is checked, not the returned length.
        if (c.field.find('\0') == std::string::npos) {
            EXPECT_EQ(length, c.expected.size());
        }
    }
    EXPECT_EQ(TrimBothEndSpaces(nullptr, 4), 0u);
}

TEST(Geometry, ChsFrom28BitLba)
{
    // Expected values follow sector = LBA mod 255 + 1, head = (LBA / 255) mod 15 and cylinder =
    // ((LBA / 255) mod 65536) / 15. For 255*65536+7, track 65536 gives head 1 (65536 mod 15) and
    // sector 8. The track wraps to 0 before the cylinder division, so the cylinder is 0.
    struct Case {
        u32 lba;
        u8 sector;
        u16 cylinder;
        u8 head;
    } cases[] = {
        {0, 1, 0, 0},
        {254, 255, 0, 0},
        {255, 1, 0, 1},
        {255 * 15, 1, 1, 0},
        {255 * 65536 + 7, 8, 0, 1},  // track count wraps at 65536 before the division by heads
        {0x0FFFFFFF, 0x0FFFFFFF % 255 + 1, static_cast<u16>(((0x0FFFFFFF / 255) % 65536) / 15),
         static_cast<u8>((0x0FFFFFFF / 255) % 15)},
    };
    for (const Case &c : cases) {
        u8 sector = 0, head = 0;
        u16 cylinder = 0;
        getCHS_From_28BitLBA(c.lba, &sector, &cylinder, &head);
        EXPECT_EQ(sector, c.sector) << c.lba;
        EXPECT_EQ(cylinder, c.cylinder) << c.lba;
        EXPECT_EQ(head, c.head) << c.lba;
    }
}

TEST(Strings, ConvertToInteger)
{
    // Success returns 0 and stores the value; anything else returns -1. Signs, blanks, a 0x
    // prefix, trailing characters and anything above INT_MAX are rejected in both bases, and hex
    // letters are refused in decimal mode.
    struct Case {
        const char *text;
        int hex;
        int result;
        int value;
    } cases[] = {
        {"1F", 1, 0, 31},
        {"1f", 1, 0, 31},
        {"1F", 0, -1, 0},
        {"", 0, -1, 0},
        {"-5", 0, -1, 0},
        {"+5", 0, -1, 0},
        {" 5", 0, -1, 0},
        {"5 ", 0, -1, 0},
        {"0x10", 1, -1, 0},
        {"0", 0, 0, 0},
        {"007", 0, 0, 7},
        {"2147483647", 0, 0, INT_MAX},
        {"2147483648", 0, -1, 0},
        {"99999999999", 0, -1, 0},
        {"7FFFFFFF", 1, 0, INT_MAX},
        {"80000000", 1, -1, 0},
        {"FFFFFFFFF", 1, -1, 0},
        {"12a", 0, -1, 0},
    };
    for (const Case &c : cases) {
        int value = 0;
        EXPECT_EQ(UtilsConvertToInteger(c.text, &value, c.hex), c.result) << c.text << " hex=" << c.hex;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    int value = 0;
    // A null text or a null output pointer both return -1.
    EXPECT_EQ(UtilsConvertToInteger(nullptr, &value, 0), -1);
    EXPECT_EQ(UtilsConvertToInteger("1", nullptr, 0), -1);
}

TEST(Strings, CaseInsensitiveCompareAndSearch)
{
    // Comparison ignores case. A prefix such as "/dev/sd" is unequal in either argument order.
    char a[] = "/dev/SDA", b[] = "/dev/sda", c[] = "/dev/sdb", d[] = "/dev/sd";
    EXPECT_EQ(UtilsStrCompare(a, b), 0);
    EXPECT_NE(UtilsStrCompare(b, c), 0);
    EXPECT_NE(UtilsStrCompare(b, d), 0);
    EXPECT_NE(UtilsStrCompare(d, b), 0);

    char model[] = "VANTREL SSD m_k 480GB";
    // A hit returns a pointer into the model at the first case-insensitive match. "m_k" starts at
    // offset 12 and "GB" at 19. An empty needle matches at the start, and a needle running past
    // the end is a miss.
    char hit[] = "M_K", miss[] = "J_W", empty[] = "", tail[] = "gb", longer[] = "480GBX";
    EXPECT_EQ(UtilsStrIgnoreCaseStr(model, hit), model + 12);
    EXPECT_EQ(UtilsStrIgnoreCaseStr(model, miss), nullptr);
    EXPECT_EQ(UtilsStrIgnoreCaseStr(model, empty), model);
    EXPECT_EQ(UtilsStrIgnoreCaseStr(model, tail), model + 19);
    EXPECT_EQ(UtilsStrIgnoreCaseStr(model, longer), nullptr);
    EXPECT_EQ(UtilsStrIgnoreCaseStr(nullptr, hit), nullptr);
}

TEST(Strings, SnprintfAndGetEnv)
{
    char small[6];
    // Like snprintf, the full length of "abcdef-12" (9) is returned even though only 5 characters
    // and the NUL fit.
    EXPECT_EQ(UtilsSnprintf(small, sizeof small, "%s-%d", "abcdef", 12), 9);
    EXPECT_STREQ(small, "abcde");

    setenv("VT_FOUND_TEST_VAR", "value-1234", 1);
    char name[] = "VT_FOUND_TEST_VAR", absent[] = "VT_FOUND_TEST_ABSENT";
    char out[6];
    // "value-1234" is cut to fit the 6-byte buffer and still counts as success. An absent variable
    // gives -1, while a zero size or a null name gives -3.
    EXPECT_EQ(UtilsGetEnv(name, out, sizeof out), 0);
    EXPECT_STREQ(out, "value");
    EXPECT_EQ(UtilsGetEnv(absent, out, sizeof out), -1);
    EXPECT_EQ(UtilsGetEnv(name, out, 0), -3);
    EXPECT_EQ(UtilsGetEnv(nullptr, out, 6), -3);
}

class Dump : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frozen clock makes every trace line start with the prefix that line() rebuilds. The
        // chdir places the relative dump.txt inside the scratch directory.
        FakeClock::install(2020, 1, 2, 3, 4, 5);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        ASSERT_EQ(UtilsTraceInit("m", "dump.txt", LEVEL_DEBUG), 0);
    }
    std::string dumpOf(const std::vector<u8> &bytes)
    {
        // Deleting first means the file read back holds only this dump's lines.
        remove(dir.file("dump.txt").c_str());
        std::vector<u8> copy = bytes;  // exact size, so reading past it is caught
        dumpData(copy.data(), copy.size());
        return readFile(dir.file("dump.txt"));
    }
    static std::string line(const std::string &text) { return "2020/1/2 3:4:5:0 | DEBUG: " + text + "\n"; }

    ScratchDir dir;
};

TEST_F(Dump, SmallDumpsHaveOneRowAndNoHeader)
{
    // Up to 16 bytes fit in one row with no column header. Hex bytes are followed by their
    // characters, with '.' for 0x00, 0x80 and 0xFF, while 0x20 and 0x7E print as themselves.
    EXPECT_EQ(dumpOf({0x41}), line("No. of Bytes Dumped  : 1") + line("\nByte 0      : 41   A"));
    EXPECT_EQ(dumpOf({0x00, 0x20, 0x7E, 0x80, 0xFF}),
              line("No. of Bytes Dumped  : 5") + line("\nByte 0      : 00 20 7e 80 ff   ..~.."));
    std::vector<u8> sixteen;
    for (int i = 0; i < 16; i++) sixteen.push_back('a' + i);
    EXPECT_EQ(dumpOf(sixteen), line("No. of Bytes Dumped  : 16") +
                                   line("\nByte 0      : 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70   "
                                        "abcdefghijklmnop"));
}

TEST_F(Dump, LongerDumpsHaveHeaderAndRows)
{
    std::vector<u8> twenty;
    for (int i = 0; i < 20; i++) twenty.push_back(0x30 + i);
    // Column numbers 1..16 are right-aligned in three characters after two newlines and fourteen
    // spaces. Rows are labelled with the offset of their first byte, here 0 and 16.
    std::string header = "\n\n              ";
    for (int c = 1; c <= 16; c++) header += (c < 10 ? "  " : " ") + std::to_string(c);
    EXPECT_EQ(dumpOf(twenty), line("No. of Bytes Dumped  : 20") +
                                  line(header + "\n" +
                                       "\nByte 0      : 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f   "
                                       "0123456789:;<=>?" +
                                       "\nByte 16     : 40 41 42 43   @ABC"));
}

TEST_F(Dump, CapsAt4096Bytes)
{
    // From 4097 bytes, only 4096 are reported and dumped. That makes 256 rows of 16, the last
    // starting at offset 4080.
    std::string text = dumpOf(std::vector<u8>(4097, 0xAA));
    EXPECT_NE(text.find("No. of Bytes Dumped  : 4096\n"), std::string::npos);
    size_t rows = 0;
    for (size_t at = text.find("\nByte "); at != std::string::npos; at = text.find("\nByte ", at + 1)) rows++;
    EXPECT_EQ(rows, 256u);
    EXPECT_NE(text.find("\nByte 4080   : aa"), std::string::npos);
    EXPECT_EQ(text.find("\nByte 4096"), std::string::npos);
}

TEST_F(Dump, NothingToDump)
{
    EXPECT_EQ(dumpOf({}), line("No. of Bytes Dumped  : 0"));
    remove(dir.file("dump.txt").c_str());
    // A null buffer with length 10 still logs the count of 10 but no rows.
    dumpData(nullptr, 10);
    EXPECT_EQ(readFile(dir.file("dump.txt")), line("No. of Bytes Dumped  : 10"));
}

}  // namespace
