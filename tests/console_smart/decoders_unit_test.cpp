// torvik's SMART, log and AHCI decoders on hand-made data: the bounds the drive's numbers must
// not break (error-log indices, the Phy counter walk, the page buffer), the menu reader, and the
// register decoding.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ahci.h"
#include "logs.h"
#include "scripted_door.h"
#include "smart.h"

namespace {

using testsupport::StdoutCapture;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// Counts occurrences of part. The search restarts one character past each match, so overlapping
// matches are counted too.
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Scans LogInfoStructTbl up to the 0xFF end row. An address not in the table returns that end row,
// so the caller would change it.
LogInfoStruct &entry(uint8_t address)
{
    for (LogInfoStruct *e = LogInfoStructTbl;; ++e)
        if (e->address == address || e->address == 0xFF) return *e;
}

// Runs a log handler on local_small_buf as filled by the test, with `pages` pages read.
std::string decode(uint8_t address, unsigned pages)
{
    // The entry is marked present with the page count before the handler runs. VtrlSetDecodedLog
    // tells the decoders how many pages local_small_buf holds.
    LogInfoStruct &e = entry(address);
    e.present = 1;
    e.pages = static_cast<uint8_t>(pages);
    VtrlSetDecodedLog(address, pages);
    StdoutCapture cap;
    EXPECT_EQ(e.handler(), 0);
    return cap.stop();
}

// A 90-byte SMART error entry whose failing command (record 4) carries `command`.
void smartErrorEntry(unsigned page, unsigned slot, uint8_t command)
{
    // Pages are 512 bytes, with a 2-byte header and then 90-byte entries; the command sits at byte
    // 7 of 12-byte record 4. For example, page 1 slot 3 starts at 512+2+270 = 784, so the command
    // byte is at 839.
    uint8_t *e = local_small_buf + 512 * page + 2 + 90 * slot;
    e[4 * 12 + 7] = command;
}

TEST(LogDecoders, ErrorLogIndexMustNameAnEntryOfThePagesRead)
{
    struct Case {
        uint8_t log;
        unsigned pages, index;
        bool entries;
        const char *message;
    };
    // An index of 0 shows no entries. A SMART error log holds 5 entries per page, so the
    // comprehensive log's 2 pages give 10 and 1 page gives 5. The extended log holds 4 per page,
    // so 2 pages give 8. Any index above the count read gives the message and no entries.
    const Case cases[] = {
        {0x01, 1, 0, false, nullptr},
        {0x01, 1, 5, true, nullptr},
        {0x01, 1, 6, false, "!! Error Log Index 6 Is Beyond The 5 Entries Read !!"},
        {0x02, 2, 10, true, nullptr},
        {0x02, 2, 11, false, "!! Error Log Index 11 Is Beyond The 10 Entries Read !!"},
        {0x02, 1, 255, false, "!! Error Log Index 255 Is Beyond The 5 Entries Read !!"},
        {0x03, 2, 8, true, nullptr},
        {0x03, 2, 65535, false, "!! Error Log Index 65535 Is Beyond The 8 Entries Read !!"},
    };
    for (const Case &c : cases) {
        // Clearing the whole buffer keeps bytes from the previous case out of this one.
        memset(local_small_buf, 0, sizeof local_small_buf);
        for (unsigned p = 0; p < c.pages; ++p) {
            if (c.log == 0x03) {
                // Extended log pages have a 4-byte header and 124-byte entries, with the command
                // at byte 12 of 18-byte record 4.
                for (unsigned slot = 0; slot < 4; ++slot) local_small_buf[512 * p + 4 + 124 * slot + 4 * 18 + 12] = 0x25;
            } else {
                for (unsigned slot = 0; slot < 5; ++slot) smartErrorEntry(p, slot, 0x25);
            }
        }
        // The extended log's index is a little-endian 16-bit word in bytes 2-3, while the SMART
        // logs keep an 8-bit index in byte 1.
        if (c.log == 0x03) {
            local_small_buf[2] = c.index & 0xFF;
            local_small_buf[3] = c.index >> 8;
        } else {
            local_small_buf[1] = static_cast<uint8_t>(c.index);
        }
        std::string out = decode(c.log, c.pages);
        SCOPED_TRACE(std::to_string(c.log) + "/" + std::to_string(c.index));
        EXPECT_EQ(contains(out, "No.0 "), c.entries) << out;
        if (c.message) {
            EXPECT_TRUE(contains(out, std::string(c.message) + "\n")) << out;
        }
        EXPECT_EQ(contains(out, "Is Beyond"), c.message != nullptr) << out;
    }
}

TEST(LogDecoders, ComprehensiveLogWalksEveryEntryFromTheNewest)
{
    // Two pages; entry n carries command 10h + n. From the newest entry down through its page,
    // the other page from its last entry, then the older entries of the newest page.
    struct Case {
        unsigned index;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {5, {"15", "14", "13", "12", "11", "1a", "19", "18", "17", "16"}},
        {7, {"17", "16", "15", "14", "13", "12", "11", "1a", "19", "18"}},
        {10, {"1a", "19", "18", "17", "16", "15", "14", "13", "12", "11"}},
    };
    for (const Case &c : cases) {
        memset(local_small_buf, 0, sizeof local_small_buf);
        // Entry n, for n from 1 to 10, goes to page (n-1)/5 at slot (n-1)%5 with command 10h+n.
        // With index 7, the newest is page 1 slot 1, so the walk reads 17, 16, then page 0 from 15
        // down to 11, then 1a, 19, 18.
        for (unsigned n = 1; n <= 10; ++n) smartErrorEntry((n - 1) / 5, (n - 1) % 5, static_cast<uint8_t>(0x10 + n));
        local_small_buf[1] = static_cast<uint8_t>(c.index);
        std::string out = decode(0x02, 2);
        std::vector<std::string> order;
        for (size_t at = out.find("CMD4  "); at != std::string::npos; at = out.find("CMD4  ", at + 1))
            order.push_back(out.substr(at + 6 + 14, 2));  // the command byte
        EXPECT_EQ(order, c.order) << c.index;
        // The most-recent marker must appear exactly once, on the entry the index names.
        EXPECT_EQ(count(out, "<--- Most Recent ERROR"), 1u);
        EXPECT_TRUE(contains(out, c.order[0] + "  000000  000:00:00:00:000 <--- Most Recent ERROR")) << out;
    }
}

TEST(LogDecoders, PhyCounterWalkStopsAtThePageEndAndNamesUnknownIds)
{
    memset(local_small_buf, 0, sizeof local_small_buf);
    uint8_t *p = local_small_buf;
    size_t off = 4;
    // Each counter has a 2-byte header, with the identifier in the low 12 bits and the size in
    // words in the top 4 bits, and then its value little-endian. For example, 0x00A with 2 words
    // writes 0A 20 07 00 00 00.
    auto counter = [&](uint16_t id, unsigned words, uint64_t value) {
        p[off] = id & 0xFF;
        p[off + 1] = static_cast<uint8_t>((words << 4) | (id >> 8));
        for (unsigned b = 0; b < 2 * words; ++b) p[off + 2 + b] = static_cast<uint8_t>(value >> (8 * b));
        off += 2 + 2 * words;
    };
    counter(0x00A, 2, 7);
    counter(0x00C, 1, 1);                      // reserved by the standard
    counter(0x0FF, 1, 2);                      // beyond the name table
    counter(0x013, 4, 0x0123456789ABCDEFULL);  // 64 bits
    counter(0x019, 3, 0x0000BEEF00000001ULL);  // 48 bits
    // Then counters without an end marker up to the page's last bytes.
    while (off + 4 <= 511) counter(0x001, 1, 3);
    // The next byte has a size nibble of 0, which ends the walk.
    p[off] = 0x01;  // an identifier without a size (no counter has one) ends the walk
    std::string out = decode(0x11, 1);
    // The last column is the counter's size in bytes: 2 words show as 4.
    EXPECT_TRUE(contains(out, "1  D2H FIS due to COMREST               0x7\t4\n")) << out;
    EXPECT_TRUE(contains(out, "2  Unknown Counter 0x00C                0x1\t2\n")) << out;
    EXPECT_TRUE(contains(out, "3  Unknown Counter 0x0FF                0x2\t2\n")) << out;
    EXPECT_TRUE(contains(out, "4  R_ERR for H2D non-Data non-CRC Err   0x123456789abcdef\t8\n")) << out;
    EXPECT_TRUE(contains(out, "5  Unknown Counter 0x019                0xbeef00000001\t6\n")) << out;
    // The expression evaluates to 118, the number of filler counters written, and each filler's
    // line carries that name.
    size_t filled = (511 - 4 - 8 - 4 - 4 - 10 - 8) / 4;
    EXPECT_EQ(count(out, "CMD Status Error"), filled) << out;
}

TEST(LogDecoders, ExtendedSelfTestFollowsThePublishedLayout)
{
    memset(local_small_buf, 0, sizeof local_small_buf);
    // Byte 0 is 1 and the little-endian word at bytes 2-3 is the index. Descriptors of 26 bytes
    // follow a 4-byte header, so index 2 starts at byte 30.
    local_small_buf[0] = 1;
    local_small_buf[2] = 2;                 // index: descriptor 2
    uint8_t *d = local_small_buf + 4 + 26;  // descriptor 2
    // The timestamp word of 48 hours must show as 002:00. The three low failing-LBA bytes 87 D6
    // 12, read little-endian, give 0x12d687.
    d[0] = 0x82, d[1] = 0x79, d[2] = 48, d[4] = 0x33;
    const uint8_t lba[6] = {0x87, 0xD6, 0x12, 0x00, 0x34, 0x12};
    memcpy(d + 5, lba, 6);
    std::string out = decode(0x07, 1);
    EXPECT_TRUE(contains(out, "Self-test Index\t\t: 2\n")) << out;
    EXPECT_TRUE(contains(out, "Self-Test Entry 1>\n==================\n   LBA Content\t\t: 0x82\n"
                              "   Execution Status\t: 0x79\n   ChkPoint Byte\t: 0x33\n"
                              "   Failing LBA Low\t: 0x12d687\n   Failing LBA High\t: 0x1234\n"
                              "   TIME STAMP(Days:Hrs) : 002:00\n"))
        << out;
}

TEST(LogReads, SmartLogIsReadOnceAndTheBufferIsNeverOverrun)
{
    testsupport::ScriptedDoor door;
    std::vector<testsupport::Sent> *rec = &door.record;
    // The scripted drive answers a SMART command (cdb[14] = B0h) with as many pages as cdb[6] asks
    // for, and any other command with one page.
    door.addAtaDrive("0000:00:1f.2", 0, 0, "sda", [](const std::vector<uint8_t> &cdb) {
        testsupport::Answer a;
        unsigned pages = cdb[14] == 0xB0 ? cdb[6] : 1;
        a.dataIn.assign(512 * pages, 0);
        return a;
    });
    door.bindTorvik();
    int fd = open((door.root + "/dev/sda").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Clearing every present flag makes process_Logs read only the log that each case turns on.
    for (LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e) e->present = 0;
    struct Case {
        uint8_t log, pages;
        size_t commands;
        unsigned sectorsPerCommand;
    };
    // A SMART log is read in a single command of up to 64 pages. A GPL log is read one page per
    // command, 64 pages at most, with the page number in cdb[10].
    const Case cases[] = {
        {0x02, 3, 1, 3},     // a SMART log: one command for all pages
        {0x02, 200, 1, 64},  // more than the buffer holds: the first 64 pages
        {0x03, 200, 64, 1},  // a GPL log: a page at a time, 64 at most
    };
    for (const Case &c : cases) {
        rec->clear();
        LogInfoStruct &e = entry(c.log);
        e.present = 1;
        e.pages = c.pages;
        StdoutCapture cap;
        EXPECT_EQ(process_Logs(fd, c.log, 0), 0);
        cap.stop();
        e.present = 0;
        ASSERT_EQ(rec->size(), c.commands) << int(c.log) << "/" << int(c.pages);
        for (size_t i = 0; i < rec->size(); ++i) {
            const auto &r = (*rec)[i];
            // The transfer length must match the sector count in cdb[6], 512 bytes per sector.
            EXPECT_EQ(r.length, 512u * c.sectorsPerCommand);
            EXPECT_EQ(r.cdb[6], c.sectorsPerCommand);
            EXPECT_EQ(r.cdb[8], c.log);
            if (c.log == 0x03) {
                EXPECT_EQ(r.cdb[10], i);  // page number
            }
        }
    }
    close(fd);
}

TEST(LogMenu, InputReader)
{
    struct Case {
        const char *input, *accepted, *console;
    };
    const std::string prompt = "ENTER the LOG Address [e.g 0xAA ; q => quit ; a => all] : ";
    // Valid entries are returned as typed. Rejected lines print an error and the reader asks
    // again. End of input with no accepted line returns null, and a line without its final newline
    // still counts.
    const Case cases[] = {
        {"0x11\n", "0x11", ""},
        {"a\n", "a", ""},
        {"12345\nq\n", "q", "ERROR : Input out of range !!! \n"},
        {"0x1\n\nab\na\n", "a", "ERROR : ENTER Input in correct Format !!! \n"},
        {"b\nzzzz\n0x03", "0x03", ""},  // the last line without its newline
        {"", nullptr, ""},
        {"b\n", nullptr, ""},
    };
    for (const Case &c : cases) {
        testsupport::ScriptedDoor door;
        door.bindTorvik();
        testsupport::setStdin(c.input);
        StdoutCapture cap;
        const char *got = getUsrInput();
        std::string out = cap.stop();
        SCOPED_TRACE(c.input);
        if (c.accepted) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.accepted);
        } else {
            EXPECT_EQ(got, nullptr);
        }
        // rfind with position 0 matches only at the start, so the output must begin with a newline
        // and the prompt.
        EXPECT_EQ(out.rfind("\n" + prompt, 0), 0u) << out;
        if (*c.console) {
            EXPECT_TRUE(contains(out, c.console)) << out;
        }
    }
}

TEST(LogMenu, LongLineIsOneInput)
{
    testsupport::ScriptedDoor door;
    door.bindTorvik();
    // A line longer than the reader's buffer counts once; its tail is not read as input.
    testsupport::setStdin(std::string(150, 'a') + "\n0x10\n");
    StdoutCapture cap;
    const char *got = getUsrInput();
    std::string out = cap.stop();
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "0x10");
    // The 150-character line is refused once; the error count shows its tail was not taken as
    // further input.
    EXPECT_EQ(count(out, "ERROR : Input out of range !!! "), 1u) << out;
}

TEST(SmartAttributes, RowsNamesThresholdsAndRawValues)
{
    uint8_t data[512] = {}, thresholds[512] = {};
    auto attr = [&](unsigned i, uint8_t id, uint16_t flags, uint8_t value, uint8_t worst, uint64_t raw) {
        // Each attribute entry is 12 bytes after the 2-byte header: id, 16-bit flags, value,
        // worst, then a 6-byte raw value.
        uint8_t *e = data + 2 + 12 * i;
        e[0] = id, e[1] = flags & 0xFF, e[2] = flags >> 8, e[3] = value, e[4] = worst;
        for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(raw >> (8 * b));
    };
    attr(0, 5, 0x0033, 100, 99, 0);
    attr(1, 100, 0x0032, 1, 2, 0xFFFFFFFFFFFFULL);  // not in the table, no threshold
    attr(2, 241, 0x1032, 200, 200, 123456789);
    // Slot 3 is left zero, so its id of 0 ends the list and this entry is never printed.
    attr(4, 9, 0, 0, 0, 1);  // after the end of the list
    // Threshold entries share the 12-byte layout, with the id at byte 2 and the threshold at byte
    // 3. An attribute with no matching entry prints 000.
    thresholds[2] = 5, thresholds[3] = 10;
    thresholds[2 + 12] = 241, thresholds[3 + 12] = 7;
    StdoutCapture cap;
    VtrlProcessSmartAttrData(data, thresholds);
    // The raw value prints in decimal, so the 48-bit all-ones value becomes 281474976710655. Flags
    // print in hex without padding, as with 0x1032.
    EXPECT_EQ(cap.stop(), " 005 | Re-allocated Sector Count    | 0x33 | 100 | 099 | 010 | 0\n"
                          " 100 | UNKNOWN ATTRIBUTE            | 0x32 | 001 | 002 | 000 | 281474976710655\n"
                          " 241 | Total LBA's Written          | 0x1032 | 200 | 200 | 007 | 123456789\n");
}

// The maker's names where its table has them, the common tools' names of SSD attributes
// elsewhere, and the unknown name for the rest (a disk's head attributes, vendor ids).
TEST(SmartNames, MakersFirstThenTheCommonNames)
{
    const std::pair<uint8_t, const char *> cases[] = {
        {1, "Raw Read Error Rate"},
        {9, "Power-On Hours Count"},
        {241, "Total LBA's Written"},
        {194, "Temperature_Celsius"},
        {177, "Wear_Leveling_Count"},
        {190, "Airflow_Temperature_Cel"},
        {3, "Spin_Up_Time"},
        {193, "UNKNOWN ATTRIBUTE"},
        {100, "UNKNOWN ATTRIBUTE"},
        {255, "UNKNOWN ATTRIBUTE"},
    };
    for (const auto &[id, name] : cases) EXPECT_STREQ(VtrlSmartAttributeName(id), name) << int(id);
    // VtrlSmartStandardName returns only the common name and gives null for an id that has none,
    // such as 193.
    EXPECT_STREQ(VtrlSmartStandardName(9), "Power_On_Hours");
    EXPECT_EQ(VtrlSmartStandardName(193), nullptr);
}

TEST(Ahci, ControllerClass)
{
    struct Case {
        long cls;
        bool ahci;
    };
    // Only class code 010601h, for mass storage, SATA and the AHCI interface, counts as AHCI.
    // Another subclass, another interface, another base class or -1 does not.
    const Case cases[] = {{0x010601, true}, {0x010101, false}, {0x010600, false}, {0x010400, false}, {0x060601, false}, {-1, false}};
    for (const Case &c : cases) EXPECT_EQ(VtrlCheckIfAHCI(c.cls), c.ahci) << std::hex << c.cls;
}

TEST(Ahci, VersionAndCapabilityFields)
{
    struct Case {
        uint32_t vs;
        const char *shown;  // null: no version line
    };
    // The version register is printed as major.minor, with a third part only when it is not zero,
    // so 00010301h gives 1.3.1 and 00000905h gives 0.95. A register of zero or all ones prints no
    // version line.
    const Case cases[] = {{0x00000905, "0.95"}, {0x00010000, "1.0"}, {0x00010100, "1.1"}, {0x00010200, "1.2"}, {0x00010300, "1.3"}, {0x00010301, "1.3.1"}, {0x00000000, nullptr}, {0xFFFFFFFF, nullptr}};
    for (const Case &c : cases) {
        memset(ahciConfig, 0, sizeof ahciConfig);
        ahciConfig[4] = c.vs;
        // The output shows the field's raw value, 31.
        ahciConfig[0] = 0x0000001F;  // 32 ports: the field is five bits wide
        StdoutCapture cap;
        VtrlPrintAHCIConfig();
        std::string out = cap.stop();
        if (c.shown) {
            EXPECT_TRUE(contains(out, std::string("  AHCI Version............................... ") + c.shown + "\n"))
                << std::hex << c.vs << out;
        } else {
            EXPECT_FALSE(contains(out, "AHCI Version")) << std::hex << c.vs;
        }
        EXPECT_TRUE(contains(out, "    Number of Ports (NP)..................... 31\n")) << out;
        // With the capability bits beyond NP left at zero, no Interface Speed Support line is
        // printed.
        EXPECT_FALSE(contains(out, "Interface Speed Support"));
    }
}

}  // namespace
