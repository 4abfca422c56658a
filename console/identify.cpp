// The IDENTIFY DEVICE reports. Both read a buffer already filled at selection; neither sends
// a command.
#include "identify.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivestate.h"
#include "idwords.h"
#include "output.h"

// Each two-entry vocabulary is indexed by a flag: entry 0 when the bit is clear, entry 1 when set,
// so showVocab can print vocab[set] directly.
const char *const sv_supported[2] = {"Not Supported", "Supported"};
const char *const sv_short_supported[2] = {"nSupp", "Supp"};
const char *const sv_enabled[2] = {"Disabled", "Enabled"};
const char *const sv_short_enabled[2] = {"Dis", "Ena"};
const char *const sv_boolean[2] = {"False", "True"};
const char *const sv_yes_no_message[2] = {"No", "Yes"};

// Major ATA version of the buffer being shown, decoded from word 80 at the start of each report.
// Several sections read it to decide what to print, so it must be set before any of them run.
uint16_t sata_rev = 0;

namespace {

// Returns bit b of a word as a bool; e.g. bit(0x0100, 8) is true and bit(0x0100, 7) is false.
bool bit(uint16_t value, unsigned b) { return (value >> b) & 1; }

// A rule of 79 dashes that frames both reports top and bottom.
void dashes() { VtrlPrintStr(std::string(79, '-').c_str()); }
void emptyLine() { VtrlPrintStr(""); }
void heading(const char *text) { VtrlPrintStr(text); }

// Prints one dotted line whose value is the vocabulary word for the given flag, e.g. "Supported"
// or "Not Supported".
void showVocab(const char *label, const char *const vocab[2], bool set) { VtrlShowDotted(label, "%s", vocab[set]); }

// A list value built of pieces such as "0,"; printed without its final comma, or as
// `none` when no piece was added.
class ListValue {
public:
    void add(bool present, const char *piece)
    {
        if (present) text_ += piece;
    }
    void print(const char *label, const char *none = "None") const
    {
        if (text_.empty())
            VtrlShowDotted(label, "%s", none);
        else
            VtrlShowDotted(label, "%.*s", static_cast<int>(text_.size() - 1), text_.c_str());
    }

private:
    std::string text_;
};

// Capacity for 48-bit commands (words 100-103), or for 28-bit ones (words 60-61) when the
// drive has no 48-bit addressing and leaves words 100-103 undefined.
uint64_t sectors48(const uint8_t *id) { return VtrlIdWords(id, 100, 4); }
// Words 60-61 read as one value and narrowed to the 32 bits a 28-bit count needs.
uint32_t sectors28(const uint8_t *id) { return static_cast<uint32_t>(VtrlIdWords(id, 60, 2)); }

// The 36-bit vendor-specific identifier of the world wide name: word 109 bits 3:0, then
// words 110 and 111.
uint64_t wwnUniqueId(const uint8_t *id)
{
    // E.g. word 109 = 0x5003, word 110 = 0x1234 and word 111 = 0xABCD give 0x31234ABCD; the high
    // nibble of word 109 is masked off here.
    return uint64_t(VtrlIdWord(id, 109) & 0xF) << 32 | uint32_t(VtrlIdWord(id, 110)) << 16 | VtrlIdWord(id, 111);
}

// Security erase time of word 89 or 90. Bit 15 selects the extended format (bits 14:0 in
// units of two minutes, 7FFFh meaning longer than 65532); otherwise bits 7:0, FFh meaning
// longer than 508.
struct EraseTime {
    bool undefined = false;
    bool beyond = false;
    unsigned minutes = 0;
    const char *beyondText = ">508";
};
EraseTime eraseTime(uint16_t w)
{
    EraseTime t;
    bool extended = bit(w, 15);
    // E.g. w = 0x001E is not extended, so units is 30 and minutes 60; w = 0x8010 is extended,
    // units 16 and minutes 32.
    unsigned units = extended ? (w & 0x7FFF) : (w & 0xFF);
    unsigned max = extended ? 0x7FFF : 0xFF;
    if (extended) t.beyondText = ">65532";
    // Zero units means the drive gave no time; units at the field's maximum means the time is
    // beyond range, and the caller then prints beyondText instead of minutes.
    t.undefined = units == 0;
    t.beyond = units == max;
    t.minutes = units * 2;
    return t;
}

const char *speedName(uint16_t word77)
{
    // Bits 3:1 of word 77; e.g. 0x0004 gives code 2, "3.0Gbps". Codes 3 through 7 all fall to the
    // default.
    switch ((word77 >> 1) & 7) {
    case 0: return "Undefined";
    case 1: return "1.5Gbps";
    case 2: return "3.0Gbps";
    default: return "6.0Gbps";
    }
}

// Position of the highest set bit; -1 for 0.
int highestBit(unsigned v)
{
    // Keeps overwriting pos with each set bit's index while shifting, so the last one kept is the
    // highest; e.g. 0x14 gives 4.
    int pos = -1;
    for (int b = 0; v; ++b, v >>= 1)
        if (v & 1) pos = b;
    return pos;
}

// True when word 80 has a bit from 9 up set, which VtrlAtaMajorNumber also treats as major 8.
// FFFFh is excluded because it means no version is reported.
bool reportsAcs(uint16_t word80) { return word80 >= 0x0200 && word80 != 0xFFFF; }

void appendTransportSpecs(std::string &line, uint16_t w222, bool spaced)
{
    const char *sep = spaced ? " " : "";
    static const char *const parallel[] = {"ATA8-APT,", "ATA/ATAPI-7,"};
    static const char *const serial[] = {"ATA8-AST,", "1.0a,", "II:Ext,", "Rev 2.5,", "Rev 2.6,", "Rev 3.0,"};
    // The top nibble of word 222 picks the name table: 0 the parallel one with two bits, any other
    // value the serial one with six. Both callers pass only types 0 and 1.
    unsigned type = w222 >> 12;
    const char *const *names = type == 0 ? parallel : serial;
    unsigned count = type == 0 ? 2 : 6;
    for (unsigned b = 0; b < count; ++b)
        if (bit(w222, b)) (line += sep) += names[b];
}

// ---- summary ----

void summaryRevision(const uint8_t *id)
{
    uint16_t w80 = VtrlIdWord(id, 80), w222 = VtrlIdWord(id, 222);
    std::string line = " ATA Rev: Major/Minor[";
    char piece[32];
    // Before ACS, the major number decoded from word 80 is printed; with ACS, only bit 9 gives a
    // name, and any other ACS value prints nothing before the minor version.
    if (!reportsAcs(w80)) {
        snprintf(piece, sizeof piece, "ATA-%u,", sata_rev);
        line += piece;
    } else if (bit(w80, 9)) {
        line += "ACS2,";
    }
    // The minor version from word 81 in hex, closing the bracket.
    snprintf(piece, sizeof piece, "%Xh],", VtrlIdWord(id, 81));
    line += piece;
    if (w222 != 0) {
        unsigned type = w222 >> 12;
        if (type <= 1) {
            line += type == 0 ? "PATA," : " SATA,";
            appendTransportSpecs(line, w222, true);
            // Drops the final comma, which is either the last spec's or the type's own when no
            // spec bit is set; e.g. " SATA, ATA8-AST," becomes " SATA, ATA8-AST".
            line.pop_back();
        }
    }
    // Each summary line is formatted first and then ended with its own newline.
    VtrlFormat("%s", line.c_str());
    VtrlPrint("\n");
}

void summaryFeatures(const uint8_t *id)
{
    struct Piece {
        unsigned word, bit;
        const char *text;
    };
    // A piece is added when its word's bit is set, in this table's order, so the line always lists
    // features in the same sequence.
    static const Piece pieces[] = {
        {83, 10, "48-bit,"},
        {83, 9, "AAM,"},
        {83, 3, "APM,"},
        {83, 11, "DCO,"},
        {119, 7, "EPC,"},
        {84, 5, "GPL,"},
        {85, 10, "HPA,"},
        {76, 8, "NCQ,"},
        {78, 6, "SSP,"},
        {82, 1, "Security,"},
        {82, 0, "SMART,"},
        {59, 12, "Sanitize,"},
    };
    std::string line = "\nFeatures: ";
    for (const Piece &p : pieces)
        if (bit(VtrlIdWord(id, p.word), p.bit)) line += p.text;
    // Removes the last piece's comma, or the space after "Features:" when no piece was added.
    line.pop_back();
    VtrlFormat("%s", line.c_str());
    VtrlPrint("\n");
}

void summarySecurity(const uint8_t *id)
{
    uint16_t w128 = VtrlIdWord(id, 128);
    EraseTime normal = eraseTime(VtrlIdWord(id, 89)), enhanced = eraseTime(VtrlIdWord(id, 90));
    // Word 128 bits 2 to 5 give lock, frozen, expired and enhanced erase, and bit 8 the level, Max
    // or High.
    VtrlFormat("Security: %s%s%s%s%s, Time[N ", bit(w128, 2) ? "LOCK" : "nLock", bit(w128, 3) ? ", FROZEN" : ", nFrozen",
               bit(w128, 4) ? ", EXPIRE" : ", nExpire", bit(w128, 5) ? ", Enhanced" : "",
               bit(w128, 8) ? ", Max" : ", High");
    // Each erase time prints 0 when undefined, the over-range text, or minutes; e.g. word 89 =
    // 0x001E gives "Time[N 60,".
    if (normal.undefined)
        VtrlAppend("0,");
    else if (normal.beyond)
        VtrlAppend("%s,", normal.beyondText);
    else
        VtrlAppend("%u,", normal.minutes);
    if (enhanced.undefined)
        VtrlAppend("E 0]");
    else if (enhanced.beyond)
        VtrlAppend("E %s]", enhanced.beyondText);
    else
        VtrlAppend("E %u]", enhanced.minutes);
    // Word 92, the master password revision code, in hex.
    VtrlAppend(", RC[%Xh]", VtrlIdWord(id, 92));
    VtrlPrint("\n");
}

void summaryNcq(const uint8_t *id)
{
    uint16_t w78 = VtrlIdWord(id, 78), w79 = VtrlIdWord(id, 79);
    // Each NCQ attribute reads "nSupp" when word 78 lacks the bit, otherwise "Supp," followed by
    // "Ena" or "Dis" from the same bit of word 79.
    auto state = [&](unsigned b) {
        return !bit(w78, b) ? std::string(sv_short_supported[0])
                            : std::string(sv_short_supported[1]) + "," + sv_short_enabled[bit(w79, b)];
    };
    // Queue depth is bits 4:0 of word 75 plus one, so 0x1F gives 32 and 0 gives 1.
    VtrlFormat("     NCQ: Depth[%u], Non-0 Off[%s], DMA-Auto[%s], In-Ord[%s]", (VtrlIdWord(id, 75) & 0x1F) + 1u,
               state(1).c_str(), state(2).c_str(), state(4).c_str());
    VtrlPrint("\n");
}

void summaryTrim(const uint8_t *id)
{
    uint16_t w69 = VtrlIdWord(id, 69);
    VtrlFormat("    TRIM: Max Sectors[%u], Deterministic[", VtrlIdWord(id, 105));
    // Read 0's appears only when TRIM is deterministic (word 69 bit 14), giving e.g.
    // "Deterministic[True], Read 0's[False]"; otherwise only "Deterministic[False]" is printed.
    if (bit(w69, 14))
        VtrlAppend("%s], Read 0's[%s", sv_boolean[1], sv_boolean[bit(w69, 5)]);
    else
        VtrlAppend("%s", sv_boolean[0]);
    VtrlAppend("]");
    VtrlPrint("\n");
}

// ---- complete report ----

// A drive's text must not reach the terminal as control sequences: bytes outside printable
// ASCII show as '?'. A NUL still ends the text, as an empty field shows empty.
char shownByte(uint8_t b) { return b == 0 || (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '?'; }

void showByteSwap(const char *label, const uint8_t *field, unsigned length)
{
    // The fields passed are at most 40 bytes, well inside a full IDENTIFY buffer plus the
    // terminator.
    char text[kIdentifyBytes + 1];
    unsigned n = 0;
    // ATA strings hold two characters per word with the first in the high byte, so each pair is
    // swapped; bytes 'o','M' show as "Mo". An odd final byte is not shown.
    for (unsigned i = 0; i + 1 < length; i += 2) {
        text[n++] = shownByte(field[i + 1]);
        text[n++] = shownByte(field[i]);
    }
    text[n] = '\0';
    VtrlShowDotted(label, "%s", text);
}

void completeVersions(const uint8_t *id)
{
    uint16_t w80 = VtrlIdWord(id, 80), w222 = VtrlIdWord(id, 222), w223 = VtrlIdWord(id, 223);
    heading("ATA Product Versions");
    // Same version rules as the summary's revision line: decoded number before ACS, a name only
    // for bit 9 within ACS.
    if (!reportsAcs(w80))
        VtrlShowDotted("  Major Version", "ATA-%u", sata_rev);
    else if (bit(w80, 9))
        VtrlShowDotted("  Major Version", "ATA-ACS2");
    VtrlShowDotted("  Minor Version", "%Xh", VtrlIdWord(id, 81));
    if (w222 != 0) {
        unsigned type = w222 >> 12;
        heading("  Transport Major Version");
        VtrlShowDotted("    Transport Type", "%s",
                       type == 0 ? "Parallel (PATA)" : type == 1 ? "Serial (SATA)"
                                                                 : "Reserved");
        if (type <= 1) {
            std::string specs;
            appendTransportSpecs(specs, w222, false);
            ListValue list;
            // The specs string comes whole with its trailing comma, so ListValue prints it without
            // that comma, or "None" when no spec bit was set.
            list.add(!specs.empty(), specs.c_str());
            list.print("    Specs Supported");
        }
    }
    if (w223 != 0) {
        // Word 223 names only two known values; any other nonzero value prints "Unknown", and zero
        // leaves the line out.
        const char *minor = w223 == 0x21   ? "ATA8-AST T13 D1697 Version 0b"
                            : w223 == 0x51 ? "ATA-AST T13 D1697 Version 1"
                                           : "Unknown";
        VtrlShowDotted("  Transport Minor Version", "%s", minor);
    }
    emptyLine();
}

void completeCapacity(const uint8_t *id)
{
    uint16_t w53 = VtrlIdWord(id, 53);
    showVocab("LBA Mode Supported", sv_yes_no_message, bit(VtrlIdWord(id, 49), 9));
    // The 48-bit count is shown only when word 83 bit 10 reports 48-bit addressing; the 28-bit
    // count always follows.
    if (bit(VtrlIdWord(id, 83), 10)) {
        unsigned long long n = sectors48(id);
        VtrlShowDotted("# of 48-bit User Addressable Sectors", "%llu (0x%llx)", n, n);
    }
    uint32_t n28 = sectors28(id);
    VtrlShowDotted("# of User Addressable Sectors", "%u (0x%x)", n28, n28);
    VtrlShowDotted("# of Cylinders,Heads,Sectors", "%u,%u,%u (0x%x,0x%x,0x%x)", VtrlIdWord(id, 1), VtrlIdWord(id, 3), VtrlIdWord(id, 6),
                   VtrlIdWord(id, 1), VtrlIdWord(id, 3), VtrlIdWord(id, 6));
    // Word 53 bit 0 validates words 54-58, the current geometry and its capacity.
    if (bit(w53, 0)) {
        VtrlShowDotted("Current Cylinders,Heads,Sectors", "%u,%u,%u (0x%x,0x%x,0x%x)", VtrlIdWord(id, 54), VtrlIdWord(id, 55),
                       VtrlIdWord(id, 56), VtrlIdWord(id, 54), VtrlIdWord(id, 55), VtrlIdWord(id, 56));
        // Words 57-58, least significant first, hold the current CHS capacity.
        uint32_t current = uint32_t(VtrlIdWord(id, 57)) | uint32_t(VtrlIdWord(id, 58)) << 16;
        VtrlShowDotted("Current Capacity in Sectors", "%u (0x%x)", current, current);
    }
    emptyLine();
}

void completeTransferModes(const uint8_t *id)
{
    uint16_t w49 = VtrlIdWord(id, 49), w53 = VtrlIdWord(id, 53), w63 = VtrlIdWord(id, 63), w88 = VtrlIdWord(id, 88), w163 = VtrlIdWord(id, 163);
    // Word 53 bit 2 validates word 88: its low byte lists the supported UDMA modes and its high
    // byte the selected one. With bit 2 set and word 88 zero, no UDMA line is printed.
    if (bit(w53, 2) && w88 != 0) {
        ListValue udma;
        static const char *const modes[] = {"0,", "1,", "2,", "3,", "4,", "5,", "6,"};
        for (unsigned b = 0; b < 7; ++b) udma.add(bit(w88, b), modes[b]);
        udma.print("Ultra-DMA Modes Supported");
        // E.g. word 88 = 0x207F lists modes 0 to 6 and its high byte 0x20 gives active mode 5.
        int active = highestBit(w88 >> 8);
        if (active >= 0 && active <= 6) VtrlShowDotted("Ultra-DMA Mode Active", "%u", unsigned(active));
    } else if (!bit(w53, 2)) {
        VtrlShowDotted("Ultra-DMA Modes Supported", "None");
    }
    showVocab("DMA Supported", sv_yes_no_message, bit(w49, 8));
    ListValue dma;
    dma.add(bit(w63, 0), "0,");
    dma.add(bit(w63, 1), "1,");
    dma.add(bit(w63, 2), "2,");
    dma.print("  DMA Modes Supported");
    // An active DMA mode is looked for only when some multiword DMA mode 0-2 is supported.
    if (w63 & 7) {
        int m = highestBit(w63 >> 8);
        // No selected bit maps to 8 so that, as with any selection above 2, the CFA field decides
        // what is shown.
        if (m < 0) m = 8;
        // Word 163 bits 11:9; a value of 1 or 2 prints as mode 3 or 4, any other prints no active
        // mode.
        unsigned cfa = (w163 >> 9) & 7;
        if (m <= 2)
            VtrlShowDotted("  DMA Mode Active", "%u", unsigned(m));
        else if (cfa == 1 || cfa == 2)
            VtrlShowDotted("  DMA Mode Active", "%u", cfa + 2);
    }
    if (bit(w53, 1)) {
        // Cycle times are whole words: a byte would cut values above 255 ns.
        VtrlShowDotted("  Minimum DMA Cycle Time (ns)", "%uns", VtrlIdWord(id, 65));
        VtrlShowDotted("  Recommend DMA Cycle Time (ns)", "%uns", VtrlIdWord(id, 66));
        ListValue pio;
        pio.add(bit(VtrlIdWord(id, 64), 0), "3,");
        pio.add(bit(VtrlIdWord(id, 64), 1), "4,");
        // Word 163 bits 2:0 extend the PIO list: 1 adds mode 5, 2 adds modes 5 and 6.
        pio.add((w163 & 7) == 1, "5,");
        pio.add((w163 & 7) == 2, "5,6,");
        pio.print("Advanced PIO Modes Supported");
        // Bits 8:6 of word 163: 1 shows active PIO mode 5, 2 shows mode 6, anything else no line.
        unsigned pioActive = (w163 >> 6) & 7;
        if (pioActive == 1 || pioActive == 2) VtrlShowDotted("PIO Mode Active", "%u", pioActive + 4);
        // The timing mode is the high byte of word 51.
        VtrlShowDotted("PIO Data Xfer Cycle Timing Mode", "%u", VtrlIdWord(id, 51) >> 8);
        VtrlShowDotted("Min PIO Cycle Time without IORDY (ns)", "%uns", VtrlIdWord(id, 67));
        VtrlShowDotted("Min PIO Cycle Time with IORDY (ns)", "%uns", VtrlIdWord(id, 68));
    }
    showVocab("IORDY can be disabled", sv_yes_no_message, bit(w49, 10));
    showVocab("IORDY Operation Supported", sv_yes_no_message, bit(w49, 11));
    emptyLine();
}

void completeMiscellaneous(const uint8_t *id)
{
    uint8_t ecc = VtrlGetByte(id, 44), maxPerBlock = VtrlGetByte(id, 94), curPerBlock = VtrlGetByte(id, 118);
    VtrlShowDotted("# of ECC Bytes", "%u (0x%x)", ecc, ecc);
    // A nonzero per-block maximum is taken as support for the multiple-sector commands.
    showVocab("Read/Write Multiple Commands", sv_supported, maxPerBlock != 0);
    if (maxPerBlock != 0) VtrlShowDotted("Maximum Sectors per Block", "%u (0x%x)", maxPerBlock, maxPerBlock);
    // Word 59 bit 8 validates the current count.
    if (bit(VtrlIdWord(id, 59), 8)) VtrlShowDotted("Current Sectors per Block", "%u (0x%x)", curPerBlock, curPerBlock);
    showVocab("Standby Timer Supported", sv_yes_no_message, bit(VtrlIdWord(id, 49), 13));
    // The word 69 block is shown only for a major version above 5.
    if (sata_rev > 5) {
        uint16_t w69 = VtrlIdWord(id, 69);
        heading("Additional Supported (Word 69)");
        showVocab("  CFast Specification Supported", sv_supported, bit(w69, 15));
        showVocab("  DCO DMA Commands Supported", sv_supported, bit(w69, 12));
        showVocab("  Read Buffer DMA Supported", sv_supported, bit(w69, 11));
        showVocab("  Write Buffer DMA Supported", sv_supported, bit(w69, 10));
        showVocab("  Set MAX DMA Commands Supported", sv_supported, bit(w69, 9));
        showVocab("  Download Microcode DMA Command Supported", sv_supported, bit(w69, 8));
        showVocab("  Optional 28-bit Commands Not Supported", sv_supported, bit(w69, 6));
    }
}

struct BitLabel {
    unsigned bit;
    const char *label;
};

// Word 82 labels in display order, from bit 14 down; id_word_85_thru_87 reuses them for the
// matching enabled bits of word 85.
const BitLabel kWord82[] = {
    {14, "  NOP Command"},
    {13, "  READ BUFFER Command"},
    {12, "  WRITE BUFFER Command"},
    {10, "  Host Protected Area (HPA) Feature Set"},
    {9, "  DEVICE RESET Command"},
    {8, "  SERVICE Interrupt"},
    {7, "  Release Interrupt"},
    {6, "  Look-Ahead"},
    {5, "  Write Cache"},
    {3, "  Power Management Feature Set"},
    {2, "  Removable Media Feature Set"},
    {1, "  Security Mode Feature Set"},
    {0, "  Smart Mode Feature Set"},
};

// Word 83 labels; id_word_85_thru_87 reuses them for word 86.
const BitLabel kWord83[] = {
    {0, "  DOWNLOAD MICROCODE Command"},
    {1, "  TCQ-Tagged Command Queuing Feature Set"},
    {2, "  CFA Feature Set"},
    {3, "  APM-Advanced Power Management Feature Set"},
    {5, "  PUIS-Powerup in Standby Feature Set"},
    {8, "  SET MAX Security Extension"},
    {9, "  AAM-Automatic Acoustic Management"},
    {10, "  48-bit Feature Set"},
    {11, "  DCO-Device Overlay Feature Set"},
    {12, "  Flush Cache Command"},
    {13, "  Flush Cache Ext Command"},
};

const BitLabel kWord84[] = {
    {8, "  64-bit WWN"},
    {6, "  Write DMA/Multiple FUA Ext"},
    {5, "  General Purpose Logging Feature Set"},
    {3, "  Media Card Pass Through Command Set"},
    {2, "  Media Serial Number"},
    {1, "  SMART Self-Test"},
    {0, "  SMART Error Logging"},
};

// Word 119 labels; the word 120 loop reuses them for the enabled bits.
const BitLabel kWord119[] = {
    {1, "  Write-Read-Verify Feature Set"},
    {2, "  Write Uncorrectable EXT Command"},
    {3, "  Read/Write Log DMA Ext Commands"},
    {4, "  Download Microcode with Mode 3"},
    {5, "  Free-fall Control Feature Set"},
    {6, "  Extended Status Reporting Feature Set"},
    {7, "  Extended Power Condition Feature Set"},
};

// Prints every label of a table, choosing its vocabulary word by that label's bit in value.
template <size_t N>
void showBits(const BitLabel (&labels)[N], uint16_t value, const char *const vocab[2])
{
    for (const BitLabel &l : labels) showVocab(l.label, vocab, bit(value, l.bit));
}

void completeSataSection(const uint8_t *id)
{
    uint16_t w76 = VtrlIdWord(id, 76), w77 = VtrlIdWord(id, 77), w78 = VtrlIdWord(id, 78), w79 = VtrlIdWord(id, 79);
    heading("SATA-Specific (Word 76)");
    showVocab("  Gen1 Signaling (1.5Gb/s)", sv_supported, bit(w76, 1));
    showVocab("  Gen2 Signaling (3.0Gb/s)", sv_supported, bit(w76, 2));
    showVocab("  Gen3 Signaling (6.0Gb/s)", sv_supported, bit(w76, 3));
    // The negotiated speed is shown only when bits 3:1 of word 77 are nonzero.
    if ((w77 >> 1) & 7) VtrlShowDotted("  Negotiated SATA Signal Speed", "%s", speedName(w77));
    bool ncq = bit(w76, 8);
    showVocab("  NCQ Feature Set", sv_supported, ncq);
    // Queue details are shown only when word 76 bit 8 reports NCQ; the NCQ-only lines of words 78
    // and 79 below use the same flag.
    if (ncq) {
        VtrlShowDotted("    Queue Depth", "%u", (VtrlIdWord(id, 75) & 0x1F) + 1u);
        showVocab("    Unload while NCQ cmnds outstanding", sv_supported, bit(w76, 11));
        showVocab("    NCQ Priority Information", sv_supported, bit(w76, 12));
        showVocab("    NCQ Streaming Supported", sv_supported, bit(w76, 4));
        showVocab("    NCQ Queue Management Cmnd Supported", sv_supported, bit(w76, 5));
    }
    showVocab("  Host Initiated Pwr Management (HIPM)", sv_supported, bit(w76, 9));
    showVocab("  Phy Event Counters", sv_supported, bit(w76, 10));
    showVocab("  Host Auto Partial-to-Slumber Transitions", sv_supported, bit(w76, 13));
    showVocab("  Device Auto Partial-to-Slumber Transitions", sv_supported, bit(w76, 14));
    showVocab("  Read Log DMA Ext = Read Log Ext", sv_supported, bit(w76, 15));
    heading("SATA Features Supported (Word 78)");
    if (ncq) {
        showVocab("  Non-Zero Buffer Offsets", sv_supported, bit(w78, 1));
        showVocab("  DMA Setup Auto-activation", sv_supported, bit(w78, 2));
        showVocab("  In-Order Data Delivery", sv_supported, bit(w78, 4));
    }
    showVocab("  Device Initiated Pwr Management (DIPM)", sv_supported, bit(w78, 3));
    showVocab("  Software Settings Preservation (SSP)", sv_supported, bit(w78, 6));
    heading("SATA Features Enabled (Word 79)");
    if (ncq) {
        showVocab("  Non-Zero Buffer Offsets", sv_supported, bit(w79, 1));
        showVocab("  DMA Setup Auto-activation", sv_boolean, bit(w79, 2));
        showVocab("  In-Order Data Delivery", sv_boolean, bit(w79, 4));
    }
    showVocab("  Device Initiated Pwr Management (DIPM)", sv_boolean, bit(w79, 3));
    showVocab("  Software Settings Preservation (SSP)", sv_boolean, bit(w79, 6));
    showVocab("  Device Auto Partial-to-Slumber", sv_boolean, bit(w79, 7));
}

void completeLaterSections(const uint8_t *id)
{
    uint16_t w2 = VtrlIdWord(id, 2), w168 = VtrlIdWord(id, 168), w69 = VtrlIdWord(id, 69);
    // Word 2 is named only for its four known values; any other value prints no line.
    const char *config = w2 == 0x37C8   ? "Required/ID incomplete"
                         : w2 == 0x738C ? "Required/ID complete"
                         : w2 == 0x8C73 ? "Not Required/ID incomplete"
                         : w2 == 0xC837 ? "Not Required/ID complete"
                                        : nullptr;
    if (config) VtrlShowDotted("Specific Configuration-Set Features", "%04x, %s", w2, config);
    static const char *const formFactors[] = {"Not Reported", "5.25 Form Factor", "3.5 Form Factor",
                                              "2.5 Form Factor", "1.8 Form Factor", "<1.8 Form Factor"};
    // The low nibble of word 168 indexes the form factors; 6 and above print no line.
    if ((w168 & 0xF) <= 5) VtrlShowDotted("Device Nominal Form Factor", "%04x, %s", w168, formFactors[w168 & 0xF]);
    if (bit(VtrlIdWord(id, 84), 8)) {
        VtrlShowDotted("World Wide Name (WWN)", "%s", sv_supported[1]);
        // The naming authority is the top four bits of word 108.
        VtrlShowDotted("  IEEE - Naming Authority", "0x%x", VtrlIdWord(id, 108) >> 12);
        VtrlShowDotted("  Organization Unique Identifier (OUI)", "0x%x", VtrlIdentifyOui(id));
        VtrlShowDotted("  36-bit Unique Identifier", "0x%llX", static_cast<unsigned long long>(wwnUniqueId(id)));
    }
    bool trim = bit(VtrlIdWord(id, 169), 0);
    showVocab("TRIM Command", sv_supported, trim);
    if (trim) {
        showVocab("  Deterministic Behavior", sv_supported, bit(w69, 14));
        if (bit(w69, 14)) showVocab("   Read 0's after Trim", sv_supported, bit(w69, 5));
        VtrlShowDotted("  Max # of Sectors with LBA Range Entries", "%u", VtrlIdWord(id, 105));
    }
    // The SATA block is shown only when word 76 is nonzero.
    if (VtrlIdWord(id, 76) != 0) completeSataSection(id);
}

void showEraseTime(const char *label, uint16_t w)
{
    EraseTime t = eraseTime(w);
    if (t.undefined)
        VtrlShowDotted(label, "Not Defined");
    else if (t.beyond)
        VtrlShowDotted(label, "%s minutes", t.beyondText);
    else
        VtrlShowDotted(label, "%u minutes", t.minutes);
}

void completeFinalSections(const uint8_t *id)
{
    // The current APM level is the low byte of word 91; the high byte is reserved.
    VtrlShowDotted("Advanced Power Management Level", "%u", VtrlIdWord(id, 91) & 0xFF);
    VtrlShowDotted("Master Password Revision Code", "%Xh", VtrlIdWord(id, 92));

    // The security details below need word 128 bit 0; without it only "Not Valid" is shown.
    uint16_t w128 = VtrlIdWord(id, 128);
    bool security = bit(w128, 0);
    VtrlShowDotted("Security Status (Word 128)", "%s", security ? "Valid" : "Not Valid");
    if (security) {
        showVocab("  Security Enabled", sv_boolean, bit(w128, 1));
        showVocab("  Security Locked", sv_boolean, bit(w128, 2));
        showVocab("  Security Frozen", sv_boolean, bit(w128, 3));
        showVocab("  Security Count Expired", sv_boolean, bit(w128, 4));
        showVocab("  Enhanced Security Erase Support", sv_supported, bit(w128, 5));
        VtrlShowDotted("  Security Level", "%s", bit(w128, 8) ? "Maximum" : "High");
        showEraseTime("  Security Erase Time", VtrlIdWord(id, 89));
        showEraseTime("  Enhanced Mode Security Erase Time", VtrlIdWord(id, 90));
    }

    // Bit 8 validates the multiple-sector count of word 59, not the sanitize bits: a drive
    // that reports sanitize support is shown even when it leaves bit 8 clear.
    uint16_t w59 = VtrlIdWord(id, 59);
    bool sanitizeShown = bit(w59, 8) || bit(w59, 12);
    VtrlShowDotted("Sanitize Status (Word 59)", "%s", sanitizeShown ? "Valid" : "Not Valid");
    if (sanitizeShown) {
        showVocab("  Sanitize Feature Set Supported", sv_boolean, bit(w59, 12));
        if (bit(w59, 12)) {
            showVocab("    CRYPTO SCRAMBLE EXT Command", sv_boolean, bit(w59, 13));
            showVocab("    OVERWRITE EXT Command", sv_boolean, bit(w59, 14));
            showVocab("    BLOCK ERASE EXT Command", sv_boolean, bit(w59, 15));
        }
    }

    uint16_t w160 = VtrlIdWord(id, 160);
    // Bit 15 validates word 160, bit 13 set means level 1 is not supported, bits 11:0 give the
    // current; e.g. 0x8500 shows 1280mA, supported and enabled.
    VtrlShowDotted("Power Requirement Description (Word 160)", "%s", bit(w160, 15) ? "Valid" : "Not Valid");
    if (bit(w160, 15)) {
        VtrlShowDotted("  Power Level 1 Commands", "%s", bit(w160, 13) ? "Not Supported" : "Supported");
        if (!bit(w160, 13)) {
            VtrlShowDotted("    Maximum Current", "%umA", w160 & 0x0FFFu);
            VtrlShowDotted("    Power Level 1 Commands", "%s", bit(w160, 12) ? "Disabled" : "Enabled");
        }
    }

    // Word 106 is valid only with bits 15:14 = 01; FFFFh must not read as a sector layout.
    uint16_t w106 = VtrlIdWord(id, 106);
    if ((w106 & 0xC000) == 0x4000) {
        showVocab("Logical Sectors / Physical Sector (Word 106)", sv_supported, bit(w106, 13));
        if (bit(w106, 13)) {
            // Bits 3:0 are a power of two; e.g. w106 = 0x6003 gives 8 logical sectors per
            // physical.
            VtrlShowDotted("  Logical Sectors per Physical", "%u", 1u << (w106 & 0xF));
            // Bits 13:0 of word 209 give the logical sector offset.
            VtrlShowDotted("  Logical Sector Offset", "%u", VtrlIdWord(id, 209) & 0x3FFFu);
        }
    }

    uint16_t w119 = VtrlIdWord(id, 119), w120 = VtrlIdWord(id, 120);
    // Words 119 and 120 are each shown only when their bit 14 is set.
    if (bit(w119, 14)) {
        heading("Extended Commands/Features Supported (Word 119)");
        showBits(kWord119, w119, sv_supported);
    }
    if (bit(w120, 14)) {
        heading("Extended Commands/Features Enabled (Word 120)");
        for (const BitLabel &l : kWord119) {
            // Bits 2, 3 and 4 of word 120 print with the supported vocabulary; the others print
            // Enabled or Disabled.
            bool supportedOnly = l.bit == 2 || l.bit == 3 || l.bit == 4;
            showVocab(l.label, supportedOnly ? sv_supported : sv_enabled, bit(w120, l.bit));
        }
    }
}

}  // namespace

// Bit 4 starts the count at 4 and each of bits 5 to 8 adds one, so 0x0070 gives 6 and 0x01F0 gives
// 8; bits 0 to 3 are not counted.
uint16_t VtrlAtaMajorNumber(uint16_t w80)
{
    // 0000h and FFFFh both mean the drive does not report a version.
    if (w80 == 0 || w80 == 0xFFFF) return 0;
    if (w80 >= 0x0200) return 8;
    uint16_t n = bit(w80, 4) ? 4 : 0;
    for (unsigned b = 5; b <= 8; ++b) n += bit(w80, b);
    return n;
}

void VtrlShowDotted(const char *label, const char *format, ...)
{
    // The value alone is bounded by the line it lands on.
    char value[kLogBufferSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(value, sizeof value, format, ap);
    va_end(ap);
    // The formatted value, cut to fit kLogBufferSize, is handed with its label to the renderer's
    // field call.
    VtrlRenderer().field(label, value);
}

int VtrlDisplayIDSummary(const uint8_t *id)
{
    // Set first: summaryRevision prints it.
    sata_rev = VtrlAtaMajorNumber(VtrlIdWord(id, 80));
    VtrlPrintStr("IDENTIFY DATA DISPLAY - SUMMARY");
    dashes();

    // Each buffer is one byte longer than its field: model 40 bytes at byte 54, firmware 8 at byte
    // 46, serial 20 at byte 20.
    char modelText[41], fwText[9], serialText[21];
    get_Identify_Str(id, modelText, sizeof modelText, 54, 40);
    get_Identify_Str(id, fwText, sizeof fwText, 46, 8);
    get_Identify_Str(id, serialText, sizeof serialText, 20, 20);
    VtrlFormat("   Model: ID[%s], F/W[%s], S/N[%s]", modelText, fwText, serialText);
    VtrlPrint("\n");

    // The WWN line appears only when word 84 bit 8 is set; the identifier is printed as 1, 4 and 4
    // hex digits from words 109 to 111.
    if (bit(VtrlIdWord(id, 84), 8)) {
        VtrlFormat("     WWN: IEEE[%xh], OUI[%Xh], ID[%01X%04X%04Xh]", VtrlIdWord(id, 108) >> 12, VtrlIdentifyOui(id),
                   VtrlIdWord(id, 109) & 0xF, VtrlIdWord(id, 110), VtrlIdWord(id, 111));
        VtrlPrint("\n");
    }

    // The 48-bit count when word 83 bit 10 is set, otherwise the 28-bit count of words 60-61.
    unsigned long long lbas = bit(VtrlIdWord(id, 83), 10) ? sectors48(id) : sectors28(id);
    VtrlFormat("Capacity: NumLBA[%llu (%llXh)], CHS[%u,%u,%u (%Xh,%Xh,%Xh)]", lbas, lbas, VtrlIdWord(id, 1), VtrlIdWord(id, 3),
               VtrlIdWord(id, 6), VtrlIdWord(id, 1), VtrlIdWord(id, 3), VtrlIdWord(id, 6));
    VtrlPrint("\n");
    // What the LBAs hold, in bytes and as drives are sold.
    const unsigned long long bytes = lbas * VtrlIdLogicalSectorBytes(id);
    VtrlFormat("    Size: %llu Bytes (%s), Sector[%u Logical, %u Physical]", bytes, VtrlCapacityText(bytes).c_str(),
               VtrlIdLogicalSectorBytes(id), VtrlIdPhysicalSectorBytes(id));
    VtrlPrint("\n");

    summaryRevision(id);
    summaryFeatures(id);

    uint16_t w76 = VtrlIdWord(id, 76), w77 = VtrlIdWord(id, 77);
    VtrlFormat("SATA Spd: %s%s%s Negotiated[%s]", bit(w76, 1) ? "1.5Gb/s," : "", bit(w76, 2) ? " 3.0Gb/s," : "",
               bit(w76, 3) ? " 6.0Gb/s," : "", speedName(w77));
    VtrlPrint("\n");

    // Optional lines: security when word 128 bit 0 is set, NCQ when word 76 bit 8 is set, TRIM
    // when word 169 bit 0 is set.
    if (bit(VtrlIdWord(id, 128), 0)) summarySecurity(id);
    if (bit(w76, 8)) summaryNcq(id);
    if (bit(VtrlIdWord(id, 169), 0)) summaryTrim(id);

    uint16_t w79 = VtrlIdWord(id, 79), w85 = VtrlIdWord(id, 85), w86 = VtrlIdWord(id, 86);
    // States come from enabled bits: SSP and DIPM from word 79, APM and Set Max Extensions from
    // word 86, the rest from word 85.
    VtrlFormat("\n  States: SSP[%s], DIPM[%s], APM[%s]", sv_enabled[bit(w79, 6)], sv_enabled[bit(w79, 3)],
               sv_enabled[bit(w86, 3)]);
    VtrlPrint("\n");
    VtrlFormat("          SMART[%s], Security[%s], Set Max Extensions[%s]", sv_enabled[bit(w85, 0)],
               sv_enabled[bit(w85, 1)], sv_enabled[bit(w86, 8)]);
    VtrlPrint("\n");
    VtrlFormat("          Host Write Cache[%s], Read Look-Ahead[%s]", sv_enabled[bit(w85, 5)], sv_enabled[bit(w85, 6)]);
    VtrlPrint("\n");
    dashes();
    return 0;
}

void id_word_82_and_83(const uint8_t *id)
{
    heading("Command Set Supported (Word 82)");
    // Each supported word prints every bit in its table with the Supported/Not Supported words.
    showBits(kWord82, VtrlIdWord(id, 82), sv_supported);
    heading("Command Sets Supported (Word 83)");
    showBits(kWord83, VtrlIdWord(id, 83), sv_supported);
}

void id_word_84(const uint8_t *id)
{
    uint16_t w84 = VtrlIdWord(id, 84);
    // Printed only for a major version above 5 and when bits 15:14 of word 84 read 01.
    if (sata_rev <= 5 || (w84 & 0xC000) != 0x4000) return;
    heading("Command Set/Feature Supported Extension (Word 84)");
    showBits(kWord84, w84, sv_supported);
}

void id_word_85_thru_87(const uint8_t *id)
{
    // Words 85 and 86 are shown only when bits 15:14 of word 87 read 01.
    if ((VtrlIdWord(id, 87) & 0xC000) != 0x4000) return;
    uint16_t w85 = VtrlIdWord(id, 85), w86 = VtrlIdWord(id, 86);
    heading("Command Set/Feature Enabled (Word 85)");
    for (const BitLabel &l : kWord82)
        if (l.bit != 2) showVocab(l.label, sv_enabled, bit(w85, l.bit));
    heading("Command Sets Enabled (Word 86)");
    for (const BitLabel &l : kWord83) {
        // Word 86 skips the queuing bit 1; bits 0 and 2 print with the supported vocabulary, the
        // rest as Enabled or Disabled.
        if (l.bit == 1) continue;
        bool supportedOnly = l.bit == 0 || l.bit == 2;
        showVocab(l.label, supportedOnly ? sv_supported : sv_enabled, bit(w86, l.bit));
    }
}

int VtrlDisplayIDComplete(const uint8_t *id)
{
    // Set before the sections: completeVersions, completeMiscellaneous, id_word_84 and the
    // later-sections check all read it.
    sata_rev = VtrlAtaMajorNumber(VtrlIdWord(id, 80));
    VtrlPrintStr("\nIDENTIFY DATA DISPLAY - COMPLETE");
    dashes();
    // Byte offsets of the model, serial and firmware fields, the same as the summary uses.
    showByteSwap("Model Number", id + 54, 40);
    showByteSwap("Serial Number", id + 20, 20);
    showByteSwap("Firmware Revision", id + 46, 8);
    completeVersions(id);
    completeCapacity(id);
    completeTransferModes(id);
    completeMiscellaneous(id);
    id_word_82_and_83(id);
    id_word_84(id);
    id_word_85_thru_87(id);
    emptyLine();
    // The later sections are shown only for a major version above 6, that is 7 or 8.
    if (sata_rev > 6) completeLaterSections(id);
    completeFinalSections(id);
    dashes();
    return 0;
}

// Both report on idData as already filled; no command is sent.
int satacmnd_ids() { return VtrlDisplayIDSummary(idData); }
int satacmnd_idc() { return VtrlDisplayIDComplete(idData); }

namespace {

// Enabled is true only together with supported, so an enabled bit on an unsupported feature reads
// false.
JsonValue supportedEnabled(bool supported, bool enabled)
{
    JsonValue v = JsonValue::object();
    v.set("supported", JsonValue::boolean(supported));
    v.set("enabled", JsonValue::boolean(supported && enabled));
    return v;
}

JsonValue supportedOnly(bool supported)
{
    JsonValue v = JsonValue::object();
    v.set("supported", JsonValue::boolean(supported));
    return v;
}

std::string identifyText(const uint8_t *id, unsigned byteOffset, unsigned length)
{
    // 48 bytes holds the longest field, the 40-byte model, plus its terminator.
    char text[48];
    get_Identify_Str(id, text, sizeof text, byteOffset, length);
    return text;
}

}  // namespace

JsonValue VtrlIdentifyDocument(const char *node, const uint8_t *id)
{
    const uint16_t w76 = VtrlIdWord(id, 76), w78 = VtrlIdWord(id, 78), w79 = VtrlIdWord(id, 79);
    const uint16_t w82 = VtrlIdWord(id, 82), w83 = VtrlIdWord(id, 83), w84 = VtrlIdWord(id, 84);
    const uint16_t w85 = VtrlIdWord(id, 85), w86 = VtrlIdWord(id, 86), w128 = VtrlIdWord(id, 128);
    // Same capacity choice as the summary: the 48-bit count only when word 83 bit 10 is set.
    const unsigned long long lbas = bit(w83, 10) ? sectors48(id) : sectors28(id);

    JsonValue device = JsonValue::object();
    // A null node is stored as an empty string.
    device.set("node", JsonValue::string(node ? node : ""));
    device.set("model", JsonValue::string(identifyText(id, 54, 40)));
    device.set("serial", JsonValue::string(identifyText(id, 20, 20)));
    device.set("firmware", JsonValue::string(identifyText(id, 46, 8)));
    if (bit(w84, 8)) {
        char wwn[20];
        // The WWN as sixteen lowercase hex digits from words 108 to 111, which with the terminator
        // fit the 20-byte buffer.
        snprintf(wwn, sizeof wwn, "%04x%04x%04x%04x", VtrlIdWord(id, 108), VtrlIdWord(id, 109), VtrlIdWord(id, 110),
                 VtrlIdWord(id, 111));
        device.set("wwn", JsonValue::string(wwn));
    } else {
        device.set("wwn", JsonValue::null());
    }
    device.set("lba_count", JsonValue::number(lbas));
    device.set("capacity_bytes", JsonValue::number(lbas * VtrlIdLogicalSectorBytes(id)));
    device.set("logical_sector_size", JsonValue::number(VtrlIdLogicalSectorBytes(id)));
    device.set("physical_sector_size", JsonValue::number(VtrlIdPhysicalSectorBytes(id)));

    // The feature sets of the summary's Features and States lines, by the same bits.
    JsonValue features = JsonValue::object();
    features.set("lba48", supportedOnly(bit(w83, 10)));
    features.set("aam", supportedOnly(bit(w83, 9)));
    features.set("apm", supportedEnabled(bit(w83, 3), bit(w86, 3)));
    features.set("dco", supportedOnly(bit(w83, 11)));
    features.set("epc", supportedOnly(bit(VtrlIdWord(id, 119), 7)));
    features.set("gpl", supportedOnly(bit(w84, 5)));
    features.set("hpa", supportedEnabled(bit(w82, 10), bit(w85, 10)));
    features.set("ncq", supportedOnly(bit(w76, 8)));
    features.set("ssp", supportedEnabled(bit(w78, 6), bit(w79, 6)));
    features.set("dipm", supportedEnabled(bit(w78, 3), bit(w79, 3)));
    features.set("smart", supportedEnabled(bit(w82, 0), bit(w85, 0)));
    features.set("security", supportedEnabled(bit(w82, 1), bit(w85, 1)));
    features.set("sanitize", supportedOnly(bit(VtrlIdWord(id, 59), 12)));
    features.set("trim", supportedOnly(bit(VtrlIdWord(id, 169), 0)));
    features.set("write_cache", supportedEnabled(bit(w82, 5), bit(w85, 5)));
    features.set("read_look_ahead", supportedEnabled(bit(w82, 6), bit(w85, 6)));
    features.set("set_max_extensions", supportedEnabled(bit(w83, 8), bit(w86, 8)));

    JsonValue security = JsonValue::object();
    security.set("supported", JsonValue::boolean(bit(w128, 0)));
    // Each security flag is false whenever word 128 bit 0 is clear, whatever its own bit says.
    for (const auto &[name, b] : {std::pair<const char *, unsigned>{"enabled", 1}, {"locked", 2}, {"frozen", 3}, {"count_expired", 4}, {"enhanced_erase", 5}})
        security.set(name, JsonValue::boolean(bit(w128, 0) && bit(w128, b)));

    // The document has three members: device, features and security_state.
    JsonValue body = JsonValue::object();
    body.set("device", std::move(device));
    body.set("features", std::move(features));
    body.set("security_state", std::move(security));
    return body;
}
