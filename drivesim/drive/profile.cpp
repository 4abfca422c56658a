// The drive keys of a bench file section.
#include <cctype>
#include <cstdlib>

#include "drive/drive_factory.h"
#include "drive/erase_features.h"
#include "drive/families.h"
#include "drive/scsi_disk.h"
#include "drive/settings_features.h"
#include "drive/tcg_tper.h"
#include "drive/vendor_channel.h"

namespace drivesim {

namespace {

// Accepts decimal, or hex after a 0x or 0X prefix; with hexOnly, unprefixed text is read as hex
// too. Returns false for empty text, a stray character or a value above max, and then leaves out
// unchanged.
bool parseUnsigned(const std::string &text, uint64_t max, uint64_t &out, bool hexOnly = false)
{
    std::string digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    } else if (hexOnly) {
        base = 16;
    }
    // More than 20 digits is refused outright, even when they are leading zeros.
    if (digits.empty() || digits.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            return false;
        // Checks that v * base + d stays within max without computing it, so nothing can wrap. For
        // example, with max 4096 in decimal, v 409 and d 7: (4096 - 7) / 10 = 408 < 409, so 4097
        // is refused, while d 6 gives 409 and passes as 4096.
        if (v > (max - uint64_t(d)) / uint64_t(base))
            return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    out = v;
    return true;
}

// Only these six exact lowercase spellings are accepted; anything else returns false and leaves
// out untouched, so a bad value never clears a flag.
bool parseBool(const std::string &text, bool &out)
{
    if (text == "1" || text == "true" || text == "yes") {
        out = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "no") {
        out = false;
        return true;
    }
    return false;
}

// IDENTIFY and INQUIRY strings: printable ASCII that fits the field.
bool setText(std::string &field, const std::string &value, size_t max, bool allowEmpty)
{
    // Rejects control bytes and every byte above 0x7E, which includes any non-ASCII UTF-8 byte.
    // The field is assigned only when the whole value passes.
    if (value.size() > max || (!allowEmpty && value.empty()))
        return false;
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7E)
            return false;
    field = value;
    return true;
}

}  // namespace

// Each feature module sees the key first, in this order. The first one that claims it decides the
// result through featureOk and sets its own error, so a module placed earlier shadows any
// same-named key later in the chain. Every value below is stored only when it parses, so a
// rejected value keeps the previous setting.
bool setProfileKey(DriveProfile &p, const std::string &key, const std::string &value,
                   std::string &error)
{
    bool featureOk = false;
    if (setEraseFeatureKey(p, key, value, error, featureOk))
        return featureOk;
    if (setVendorChannelKey(p, key, value, error, featureOk))
        return featureOk;
    if (setScsiDiskKey(p, key, value, error, featureOk))
        return featureOk;
    if (setTcgKey(p, key, value, error, featureOk))
        return featureOk;
    if (setSettingsKey(p, key, value, error, featureOk))
        return featureOk;
    if (setSmartKey(p, key, value, error, featureOk))
        return featureOk;
    bool ok = true;
    uint64_t n = 0;
    if (key == "model") {
        ok = setText(p.model, value, 40, false);
    } else if (key == "serial") {
        ok = setText(p.serial, value, 20, false);
    } else if (key == "firmware") {
        ok = setText(p.firmware, value, 8, false);
    } else if (key == "vendor") {
        ok = setText(p.vendor, value, 8, false);
    } else if (key == "logical_sector_size") {
        // The 4096 bound only limits parsing; the value must then be exactly 512 or 4096, so
        // "0x1000" is accepted and "1024" is not.
        ok = parseUnsigned(value, 4096, n) && (n == 512 || n == 4096);
        if (ok)
            p.logicalSectorSize = uint32_t(n);
    } else if (key == "sectors") {
        // At least one sector; at most what 48-bit addressing reaches.
        ok = parseUnsigned(value, 0xFFFFFFFFFFFFULL, n) && n > 0;
        if (ok)
            p.sectors = n;
    } else if (key == "wwn") {
        // Read as hex even without a prefix, so "5000c500" gives 0x5000C500; all 64 bits are
        // allowed.
        ok = parseUnsigned(value, UINT64_MAX, n, true);
        if (ok)
            p.wwn = n;
    } else if (key == "sense") {
        if (value == "descriptor")
            p.senseForm = SenseForm::Descriptor;
        else if (value == "fixed-sat")
            p.senseForm = SenseForm::FixedSat;
        else if (value == "fixed-6.1")
            p.senseForm = SenseForm::FixedKernel61;
        else if (value == "fixed-always")
            p.senseForm = SenseForm::FixedAlways;
        else
            ok = false;
    } else if (key == "smart_threshold_exceeded") {
        ok = parseBool(value, p.smartThresholdExceeded);
    } else if (key == "selftest") {
        ok = value == "pass" || value == "fail";
        if (ok)
            p.selfTestFails = value == "fail";
    } else if (key == "selftest_short_minutes" || key == "selftest_extended_minutes") {
        bool isShort = key == "selftest_short_minutes";
        // The short test time must fit a byte (0 to 255) and the extended time a word (0 to
        // 65535).
        ok = parseUnsigned(value, isShort ? 0xFF : 0xFFFF, n);
        if (ok && isShort)
            p.selfTestShortMinutes = uint8_t(n);
        else if (ok)
            p.selfTestExtendedMinutes = uint16_t(n);
    } else if (key == "error_history") {
        ok = parseUnsigned(value, 0xFFFF, n);
        if (ok)
            p.errorHistory = uint32_t(n);
    } else if (key == "allow_tpm") {
        ok = parseBool(value, p.allowTpm);
    } else if (key == "protocol_check") {
        // Stored as an integer 1 or 0; the SAT layer acts only on the value 1.
        bool on = false;
        ok = parseBool(value, on);
        if (ok)
            p.protocolCheck = on ? 1 : 0;
    } else if (key == "tdir_check") {
        ok = parseBool(value, p.tdirCheck);
    } else if (key == "latency_us" || key == "throughput_mbps") {
        ok = parseUnsigned(value, UINT32_MAX, n);
        if (ok)
            (key == "latency_us" ? p.latencyUs : p.throughputMBps) = uint32_t(n);
    } else if (key == "microcode_offsets") {
        ok = parseBool(value, p.microcodeOffsets);
    } else if (key == "microcode_min_blocks" || key == "microcode_max_blocks") {
        // 0 and 0xFFFF are stored as given; the microcode family treats either value as no bound.
        ok = parseUnsigned(value, 0xFFFF, n);
        if (ok)
            (key == "microcode_min_blocks" ? p.microcodeMinBlocks : p.microcodeMaxBlocks) = uint16_t(n);
    } else if (key == "devslp" || key == "devslp_enabled" || key == "phy_config_log") {
        // The nested ternary selects which member parseBool writes through its reference.
        ok = parseBool(value, key == "devslp" ? p.devslp : key == "devslp_enabled" ? p.devslpEnabled
                                                                                   : p.phyConfigLog);
    } else if (key == "dco" || key == "dco_frozen" || key == "identify_zero") {
        ok = parseBool(value, key == "dco" ? p.dco : key == "dco_frozen" ? p.dcoFrozen
                                                                         : p.identifyZero);
    } else if (key.rfind("identify_word.", 0) == 0) {
        uint64_t index = 0;
        // Word 255 is the checksum the drive computes itself.
        ok = parseUnsigned(key.substr(14), 254, index) && parseUnsigned(value, 0xFFFF, n);
        if (ok)
            p.identifyWords.emplace_back(uint16_t(index), uint16_t(n));
    } else if (key == "kind") {
        if (value == "ata")
            p.scsi = false;
        else if (value == "scsi")
            p.scsi = true;
        else
            ok = false;
    } else {
        // Returns at once with its own message, so the bad-value message below never replaces it.
        error = "unknown drive key \"" + key + "\"";
        return false;
    }
    if (!ok)
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
    return ok;
}

}  // namespace drivesim
