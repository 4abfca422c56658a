// The SMBIOS structure walk over tables as firmware writes them, well and badly: which texts it
// takes, and that no byte outside a structure's formatted area or the table is ever read as one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils_hostinfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One structure: type, formatted area of `length` bytes (fields set by offset), strings.
Bytes structure(uint8_t type, uint8_t length, std::vector<std::pair<uint8_t, uint8_t>> fields,
                std::vector<std::string> strings)
{
    // The area is at least 2 bytes so the type and length always fit. The length byte keeps the
    // value asked for, so tests can build bad lengths.
    Bytes s(length < 2 ? 2 : length, 0);
    s[0] = type;
    s[1] = length;
    // Fields that fall past the formatted area are dropped.
    for (auto [offset, value] : fields)
        if (offset < s.size()) s[offset] = value;
    for (const auto &text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    // Each string ends in a NUL, and one more NUL closes the set. A structure with no strings gets
    // two NULs; for example, {"A"} ends "A\0\0".
    if (strings.empty()) s.push_back(0);
    s.push_back(0);
    return s;
}

// Type 1 takes its manufacturer string number at byte 4 and its product at byte 5.
Bytes system(uint8_t manufacturer, uint8_t product, std::vector<std::string> strings, uint8_t length = 0x1B)
{
    return structure(1, length, {{4, manufacturer}, {5, product}}, std::move(strings));
}

// Type 4 takes its version string number at byte 0x10.
Bytes processor(uint8_t version, std::vector<std::string> strings, uint8_t length = 0x2A)
{
    return structure(4, length, {{0x10, version}}, std::move(strings));
}

Bytes join(std::vector<Bytes> parts)
{
    Bytes t;
    for (const auto &p : parts) t.insert(t.end(), p.begin(), p.end());
    return t;
}

struct Texts {
    std::string manufacturer, model, processor;
};

Texts walk(const Bytes &table, u16 size = 64)
{
    // Each buffer is one byte longer than the size passed, and zeroed, so the text is terminated
    // even when the call fills all size bytes.
    std::vector<char> m(size + 1, 0), p(size + 1, 0), c(size + 1, 0);
    UtilsSmbiosTableTexts(table.data(), static_cast<u32>(table.size()), m.data(), size, p.data(), size, c.data(), size);
    return {m.data(), p.data(), c.data()};
}

// Type 127 with no strings: the end-of-table structure.
const Bytes kEnd = structure(127, 4, {}, {});

TEST(SmbiosWalk, TablesAsFirmwareWritesThem)
{
    const struct {
        const char *name;
        Bytes table;
        Texts texts;
    } cases[] = {
        {"system, then processor",
         join({structure(0, 0x18, {{4, 1}}, {"BIOS Vendor"}), system(1, 2, {"Maker", "Box 7", "1.0"}),
               processor(3, {"CPU0", "Chip Co", "Chip 9000"}), kEnd}),
         {"Maker", "Box 7", "Chip 9000"}},
        {"no manufacturer string", join({system(0, 1, {"Box 7"}), processor(1, {"Chip"}), kEnd}), {"", "Box 7", "Chip"}},
        {"the first processor socket wins",
         join({system(1, 2, {"M", "P"}), processor(1, {"First"}), processor(1, {"Second"}), kEnd}),
         {"M", "P", "First"}},
        {"a processor before the system",
         join({processor(2, {"skip", "Early Chip"}), system(1, 2, {"M", "P"}), kEnd}),
         {"M", "P", "Early Chip"}},
        {"a string number beyond the strings there", join({system(5, 2, {"M", "P"}), processor(9, {"C"}), kEnd}), {"", "P", ""}},
        {"nothing after the end-of-table structure counts",
         join({processor(1, {"C"}), kEnd, system(1, 2, {"Late", "Box"})}),
         {"", "", "C"}},
        {"a structure without strings ends with two NULs",
         join({structure(32, 0x0B, {}, {}), system(1, 2, {"M", "P"}), processor(1, {"C"}), kEnd}),
         {"M", "P", "C"}},
    };
    // Manufacturer string 5 and processor string 9 point past two and one strings, so both come
    // back empty.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Texts t = walk(c.table);
        EXPECT_EQ(t.manufacturer, c.texts.manufacturer);
        EXPECT_EQ(t.model, c.texts.model);
        EXPECT_EQ(t.processor, c.texts.processor);
    }
}

TEST(SmbiosWalk, DamagedTablesNeverReadOutsideTheirStructures)
{
    // A system structure of only 5 bytes: its product field (byte 5) is not there, and byte 5
    // is the first string byte - never a string number.
    Bytes shortSystem = system(1, 2, {"\x02Maker", "Box"}, 5);
    Bytes runsOff = join({system(1, 2, {"M", "P"})});
    // Removing 3 bytes from "M\0P\0\0" leaves "M\0". The set never closes, and even "M" is not
    // taken.
    runsOff.resize(runsOff.size() - 3);  // strings end without their NULs
    Bytes lengthBeyond = processor(1, {"C"});
    // A length of 0xFF runs past the table's end. The system texts before it are still taken.
    lengthBeyond[1] = 0xFF;

    // In shortSystem the first string byte sits where product would be. Its 0x02 must not be read
    // as a string number; it is passed on as '.' in ".Maker".
    const struct {
        const char *name;
        Bytes table;
        Texts texts;
    } cases[] = {
        {"fields beyond a short formatted area", join({shortSystem, processor(1, {"C"}), kEnd}), {".Maker", "", "C"}},
        {"a formatted length under 4 ends the walk", join({structure(1, 3, {}, {"X"}), system(1, 2, {"M", "P"})}), {"", "", ""}},
        {"a formatted length beyond the table", join({system(1, 2, {"M", "P"}), lengthBeyond}), {"M", "P", ""}},
        {"strings that run off the table", runsOff, {"", "", ""}},
        {"a header cut by the table's end", Bytes{1, 0x1B}, {"", "", ""}},
        {"an empty table", Bytes{}, {"", "", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Texts t = walk(c.table);
        EXPECT_EQ(t.manufacturer, c.texts.manufacturer);
        EXPECT_EQ(t.model, c.texts.model);
        EXPECT_EQ(t.processor, c.texts.processor);
    }
}

// The system's serial number (type 1, byte 7): what an erase record names the machine by.
TEST(SmbiosWalk, SystemSerialNumber)
{
    // The serial string number sits at byte 7 of the type 1 structure.
    auto withSerial = [](uint8_t serial, std::vector<std::string> strings, uint8_t length = 0x1B) {
        return structure(1, length, {{4, 1}, {5, 2}, {7, serial}}, std::move(strings));
    };
    // Another structure after the system one, whose strings a wrong count would reach.
    const Bytes tail = join({processor(1, {"Chip"}), kEnd});
    Bytes runsOff = withSerial(3, {"M", "P", "SN"});
    // Removing 2 bytes leaves the strings ending "SN" with no NUL.
    runsOff.resize(runsOff.size() - 2);
    const struct {
        const char *name;
        Bytes table;
        std::string serial;
    } cases[] = {
        {"the serial string", join({withSerial(3, {"M", "P", "SN 4471-0099"}), tail}), "SN 4471-0099"},
        {"string number 0: none given", join({withSerial(0, {"M", "P"}), tail}), ""},
        {"a string number past the structure's strings", join({withSerial(3, {"M", "P"}), tail}), ""},
        {"SMBIOS 2.0: an 8-byte formatted area still holds it", join({withSerial(3, {"M", "P", "OLD-1"}, 8), tail}),
         "OLD-1"},
        {"a 7-byte formatted area has no serial field", join({withSerial(3, {"M", "P", "X"}, 7), tail}), ""},
        {"control characters are not passed on", join({withSerial(3, {"M", "P", "A\x1b[2JB"}), tail}), "A.[2JB"},
        {"strings that run off the table give nothing", runsOff, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char serial[32] = {};
        // Null buffers with size 0 ask only for the serial.
        UtilsSmbiosTableTexts(c.table.data(), static_cast<u32>(c.table.size()), nullptr, 0, nullptr, 0, nullptr, 0, serial,
                              sizeof serial);
        EXPECT_EQ(std::string(serial), c.serial);
    }

    // Cut to its buffer, and only into an empty one.
    const Bytes table = join({withSerial(3, {"M", "P", "0123456789ABCDEF"}), tail});
    // A 9-byte buffer takes 8 characters plus the terminator.
    char small[9] = {};
    UtilsSmbiosTableTexts(table.data(), static_cast<u32>(table.size()), nullptr, 0, nullptr, 0, nullptr, 0, small,
                          sizeof small);
    EXPECT_STREQ(small, "01234567");
    // A buffer that already holds text is left as it is.
    char kept[9] = "Kept";
    UtilsSmbiosTableTexts(table.data(), static_cast<u32>(table.size()), nullptr, 0, nullptr, 0, nullptr, 0, kept,
                          sizeof kept);
    EXPECT_STREQ(kept, "Kept");
}

TEST(SmbiosWalk, TextsAreCutToTheirBuffersAndOnlyFillEmptyOnes)
{
    Bytes table = join({system(1, 2, {"A Very Long Manufacturer Name", "P\tQ"}), processor(1, {"C"}), kEnd});
    // With a size of 8, 7 characters fit before the terminator. The tab in "P\tQ" becomes '.'.
    Texts t = walk(table, 8);
    EXPECT_EQ(t.manufacturer, "A Very ");
    EXPECT_EQ(t.model, "P.Q") << "control characters are not passed on";

    // manufacturer already holds "Kept" and keeps it. The empty model buffer is filled.
    char manufacturer[16] = "Kept";
    char model[16] = {};
    UtilsSmbiosTableTexts(table.data(), static_cast<u32>(table.size()), manufacturer, sizeof manufacturer, model,
                          sizeof model, nullptr, 0);
    EXPECT_STREQ(manufacturer, "Kept");
    EXPECT_STREQ(model, "P.Q");
}

}  // namespace
