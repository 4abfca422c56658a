// The DEVICE CONFIGURATION IDENTIFY report: which modes, capacity and features the drive's
// configuration overlay allows to be changed. Reads only.
#include <cstring>
#include <string>

#include "drivestate.h"
#include "identify.h"
#include "idwords.h"
#include "output.h"
#include "vtrl_satacmnds.h"

// The ATA layer's word-255 integrity check; the overlay data carries the same signature.
bool identifyChecksumGood(const uint8_t *id);

namespace {

// Pairs a bit position with its printed line; showSection tests each one as (value >> bit) & 1.
struct BitLabel {
    unsigned bit;
    const char *label;
};

// Only the bits listed here are reported: bits 15, 10 and 5 of word 7 are never shown, whatever
// their value.
const BitLabel kWord7[] = {
    {14, "  Bit 14: Write-Read-Verify feature set"},
    {13, "  Bit 13: SMART Conveyance self-test"},
    {12, "  Bit 12: SMART Selective self-test"},
    {11, "  Bit 11: Forced Unit Access"},
    {9, "   Bit 9: Streaming feature set"},
    {8, "   Bit 8: 48-bit feature set"},
    {7, "   Bit 7: HPA feature set"},
    {6, "   Bit 6: AAM feature set"},
    {4, "   Bit 4: PUIS feature set"},
    {3, "   Bit 3: Security feature set"},
    {2, "   Bit 2: SMART Error log"},
    {1, "   Bit 1: SMART self-test"},
    {0, "   Bit 0: SMART feature set"},
};

const BitLabel kWord8[] = {
    {4, "  Bit 4: SSP feature set"},
    {3, "  Bit 3: Asynchronous notification"},
    {2, "  Bit 2: Interface power management"},
    {1, "  Bit 1: Non-zero buffer offsets"},
    {0, "  Bit 0: NCQ feature set"},
};

const BitLabel kWord21[] = {
    {15, "  Bit 15: NV Cache feature set"},
    {14, "  Bit 14: NV Cache Power Management features"},
    {13, "  Bit 13: Write Uncorrectable Ext"},
    {12, "  Bit 12: Trusted Computing feature set"},
    {11, "  Bit 11: Free-fall Control feature set"},
    {10, "  Bit 10: Data Set Management command"},
    {9, "   Bit 9: Extended Power Conditions"},
};

// Prints the title with the raw word in hex, then one dotted line per label in table order. For
// example, 0x0101 with kWord7 marks bits 8 and 0 "Changeable" and every other listed bit "Not
// Changeable".
template <size_t N>
void showSection(const char *title, uint16_t value, const BitLabel (&labels)[N])
{
    VtrlFormat("%s: 0x%x", title, value);
    VtrlPrint("\n");
    for (const BitLabel &l : labels)
        VtrlShowDotted(l.label, "%s", (value >> l.bit) & 1 ? "Changeable" : "Not Changeable");
}

// Collects the numbers of the set bits among the low `count` bits, each followed by a comma, then
// prints all but the last character to drop the trailing comma. For example, 0x0005 with count 3
// builds "0,2," and shows "0,2". Bits at or above count are ignored, so each mode number is a
// single digit.
void showModes(const char *label, uint16_t value, unsigned count)
{
    std::string list;
    for (unsigned b = 0; b < count; ++b)
        if ((value >> b) & 1) (list += char('0' + b)) += ',';
    if (list.empty())
        VtrlShowDotted(label, "None");
    else
        VtrlShowDotted(label, "%.*s", static_cast<int>(list.size() - 1), list.c_str());
}

}  // namespace

void word_7(uint16_t value) { showSection("Word 7: Command/Feature Set Part #1", value, kWord7); }
void word_8(uint16_t value) { showSection("Word 8: SATA Command/Feature Set", value, kWord8); }
void word_21(uint16_t value) { showSection("Word 21: Command/Feature Set Part #2", value, kWord21); }

int VtrlDisplayDCOID(int fd)
{
    int rc = VtrlGetDCOId(fd);
    // A bad signature is turned into a pass-through failure so that it takes the same refusal path
    // as a failed command.
    if (rc == kSataOk && !identifyChecksumGood(dcoIDData)) {
        // Damaged on the way: showing it would present invented settings as the drive's.
        VtrlReportChecksumFailure("DCO Identify Data");
        rc = kSataPassThroughFailed;
    }
    if (rc != kSataOk) {
        VtrlPrintStr("!! Failed to get DCO Identification Information of device !!\n");
        VtrlPrintStr("!! Please Hot-Plug the Device Before Executing Next Command !!\n");
        return rc;
    }
    const uint8_t *d = dcoIDData;
    VtrlPrintIdInfoSummary(idData);
    VtrlPrintStr("DCO IDENTIFY DATA DISPLAY");
    VtrlPrintStr(std::string(79, '-').c_str());
    // The second argument to VtrlGetWord is twice the word number in each label, which is the byte
    // offset of that word.
    VtrlShowDotted("Word 0: Data Structure Revision", "%u", VtrlGetWord(d, 0));
    showModes("Word 1: DMA Modes Changeable", VtrlGetWord(d, 2), 3);
    showModes("Word 2: Ultra-DMA Modes Changeable", VtrlGetWord(d, 4), 7);
    // Words 3-6 hold the highest LBA the overlay allows; the line counts sectors.
    unsigned long long maxLba = 0;
    // Words 3 to 6 are joined least significant first: the word at byte 6 is bits 0-15 and the
    // word at byte 12 is bits 48-63.
    for (unsigned i = 0; i < 4; ++i) maxLba |= static_cast<unsigned long long>(VtrlGetWord(d, 6 + 2 * i)) << (16 * i);
    // A highest LBA of 0x1FFFF gives 0x20000 sectors. A zero field is shown as 0 sectors rather
    // than 1.
    unsigned long long sectors = maxLba ? maxLba + 1 : 0;
    VtrlShowDotted("Words 3-6: # of 48-bit User Addressable Sectors", "%llu (0x%llx)", sectors, sectors);
    word_7(VtrlGetWord(d, 14));
    word_8(VtrlGetWord(d, 16));
    word_21(VtrlGetWord(d, 42));
    VtrlPrintStr(std::string(79, '-').c_str());
    return 0;
}

int satacmnd_dco() { return VtrlDisplayDCOID(deviceFd); }
