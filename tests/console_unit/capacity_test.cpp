// A drive's capacity in bytes: its sectors as IDENTIFY counts them, times the logical sector
// size it reports (a 4Kn drive's sectors are 4096 bytes), and the figure as drives are sold.
#include <gtest/gtest.h>

#include <cstring>

#include "idwords.h"

namespace {

void setWord(uint8_t *id, unsigned n, uint16_t v)
{
    id[2 * n] = static_cast<uint8_t>(v);
    id[2 * n + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(Capacity, TextAsDrivesAreSold)
{
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0.0 MB"},
        {512, "0.0 MB"},
        {999999999, "1000.0 MB"},
        {256060514304ULL, "256.1 GB"},
        {4000787030016ULL, "4.00 TB"},
        {(1ULL << 48) * 512, "144115.19 TB"},
    };
    for (const auto &[bytes, text] : cases) EXPECT_EQ(VtrlCapacityText(bytes), text) << bytes;
}

TEST(Capacity, SectorSizesFromWord106)
{
    struct Case {
        uint16_t w106;
        uint32_t w117_118;
        uint32_t logical, physical;
    } cases[] = {
        {0x0000, 0, 512, 512},       // word 106 not valid
        {0x6003, 0, 512, 4096},      // 8 logical per physical (512e)
        {0x5000, 2048, 4096, 4096},  // 4Kn: words 117-118 count 16-bit words
        {0x5000, 100, 512, 512},     // a size that makes no sector is not believed
        {0xE003, 2048, 512, 512},    // bit 15 set: the word carries nothing
    };
    for (const Case &c : cases) {
        uint8_t id[kIdDataSize] = {};
        setWord(id, 106, c.w106);
        setWord(id, 117, static_cast<uint16_t>(c.w117_118));
        setWord(id, 118, static_cast<uint16_t>(c.w117_118 >> 16));
        EXPECT_EQ(VtrlIdLogicalSectorBytes(id), c.logical) << std::hex << c.w106;
        EXPECT_EQ(VtrlIdPhysicalSectorBytes(id), c.physical) << std::hex << c.w106;
    }
}

}  // namespace
