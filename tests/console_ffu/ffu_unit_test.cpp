// The firmware download's own arithmetic and file reading, without a drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ffu.h"

namespace {

// Each revision's version is taken from its third to fifth characters read as hexadecimal digits,
// so "M3123ABC" gives 1, 2, 3 → 0x123 and "m3abcdef" gives 0xABC. A terminator inside that range
// counts as 0, so "M312" gives 0x120. Anything that is not a hex digit also counts as 0, so
// "M3G1Z000" gives 0, 1, 0 → 0x010.
TEST(FfuUnit, M310VersionFromTheThirdToFifthCharacters)
{
    struct Case {
        const char *revision;
        unsigned version;
    } cases[] = {
        {"", 0}, {"M31", 0},  // three characters or fewer
        {"M312", 0x120},      // the terminator counts as 0
        {"M3123ABC", 0x123},
        {"M3200ABC", 0x200},
        {"M31A2050", 0x1A2},
        {"m3abcdef", 0xABC},
        {"M3G1Z000", 0x010},  // lower case; other characters count as 0
    };
    for (const Case &c : cases) EXPECT_EQ(getM310Version(c.revision), c.version) << c.revision;
}

// IDENTIFY word 235 is used as given when it lies from 1 to 120. Zero gives 16, and anything above
// 120, up to 0xFFFF, is capped at 120.
TEST(FfuUnit, SegmentSizeFromWord235)
{
    struct Case {
        uint16_t word235;
        uint32_t blocks;
    } cases[] = {{0, 16}, {1, 1}, {16, 16}, {120, 120}, {121, 120}, {200, 120}, {0xFFFF, 120}};
    for (const Case &c : cases) {
        // The buffer is long enough to hold word 235 at bytes 470-471, which are stored low byte
        // first.
        uint8_t id[560] = {};
        id[235 * 2] = uint8_t(c.word235);
        id[235 * 2 + 1] = uint8_t(c.word235 >> 8);
        EXPECT_EQ(VtrlFwSegmentBlocks(id), c.blocks) << c.word235;
    }
}

// A 1000-byte file comes back as a 1024-byte buffer: the 1000 bytes of content, then 24 zero
// bytes.
TEST(FfuUnit, FileIsReadWholeAndPaddedWithZeros)
{
    char path[] = "/tmp/ffu_unit_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string content(1000, 'F');
    ASSERT_EQ(write(fd, content.data(), content.size()), 1000);
    close(fd);
    uint32_t size = 0;
    uint8_t *buffer = nullptr;
    EXPECT_EQ(VtrlReadFileToBuf(path, &size, &buffer), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 1000), content);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 1000, 24), std::string(24, '\0'));
    // The buffer comes from the function and is released here with free(), then the file is
    // removed so that the next call finds nothing.
    free(buffer);
    unlink(path);

    // `buffer` still holds the freed pointer at this point, so the check that it is null
    // afterwards shows that a failed read resets it. A missing file returns 12 and a directory
    // returns 2, so the two failures can be told apart.
    EXPECT_EQ(VtrlReadFileToBuf(path, &size, &buffer), 12);  // gone
    EXPECT_EQ(buffer, nullptr);
    char dir[] = "/tmp/ffu_unit_dir_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    EXPECT_EQ(VtrlReadFileToBuf(dir, &size, &buffer), 2);  // a directory opens but cannot be read
    EXPECT_EQ(buffer, nullptr);
    rmdir(dir);
}

}  // namespace
