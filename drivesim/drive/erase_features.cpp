/*
 * Validates the bench-file keys of the erase-related families against a fixed table and appends
 * each accepted one to profile.extra as a "key=value" line. The readers below search those lines,
 * and the last setting of a key wins. Booleans are stored as "0" or "1", so readers only compare
 * against "1". Two shared helpers also live here: the whole-media erase, which erase_keeps_data
 * suppresses, and the conversion of IDENTIFY erase time words to nanoseconds.
 */
#include "drive/erase_features.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace drivesim {

namespace {

// Keys and the values they take; numbers are checked for their range.
struct KeySpec {
    const char *key;
    enum { Bool,
           Number,
           Text,
           Level,
           Methods } kind;
    // For Number this is the largest value and for Text the longest length; the Bool, Level and
    // Methods checks never read it.
    uint64_t max;
};

// setEraseFeatureKey searches this table linearly; sanitize_seconds tops out at 604800, seven
// days.
const KeySpec kKeys[] = {
    {"security", KeySpec::Bool, 1},
    {"security_enhanced", KeySpec::Bool, 1},
    {"security_frozen", KeySpec::Bool, 1},
    {"security_count_expired", KeySpec::Bool, 1},
    {"security_password", KeySpec::Text, 32},
    {"security_master_password", KeySpec::Text, 32},
    {"security_level", KeySpec::Level, 0},
    {"security_erase_word", KeySpec::Number, 0xFFFF},
    {"security_enhanced_erase_word", KeySpec::Number, 0xFFFF},
    {"sanitize", KeySpec::Methods, 0},
    {"sanitize_seconds", KeySpec::Number, 7 * 86400},
    {"sanitize_fail", KeySpec::Bool, 1},
    {"sanitize_hang", KeySpec::Bool, 1},
    {"sanitize_wander", KeySpec::Bool, 1},
    {"sanitize_fail_quiet", KeySpec::Bool, 1},
    {"sanitize_frozen", KeySpec::Bool, 1},
    {"trim", KeySpec::Bool, 1},
    {"trim_zero", KeySpec::Bool, 1},
    {"trim_max_blocks", KeySpec::Number, 0xFFFF},
    {"erase_lies", KeySpec::Bool, 1},
    {"erase_keeps_data", KeySpec::Bool, 1},
};

bool parseNumber(const std::string &text, uint64_t max, uint64_t &out)
{
    // Twenty characters hold the longest 64-bit decimal, so longer text is refused before parsing.
    if (text.empty() || text.size() > 20)
        return false;
    char *end = nullptr;
    errno = 0;
    // Hex needs at least one digit after the prefix; a bare "0x" is read as decimal and fails at
    // the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);  // "010" is ten
    // strtoull would wrap "-1" to the maximum, hence the sign check; errno catches overflow and
    // *end catches trailing text. Example: "0x1F" with max 255 gives 31.
    if (errno || !end || *end != '\0' || text[0] == '-' || v > max)
        return false;
    out = v;
    return true;
}

bool validMethods(const std::string &value)
{
    // "none" must stand alone and cannot be part of a list.
    if (value == "none")
        return true;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        std::string m = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Any empty item fails, so "" and "crypto," are refused; repeats such as "block,block"
        // pass.
        if (m != "crypto" && m != "overwrite" && m != "block")
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !value.empty();
}

// extra holds "key=value\n" lines; the last setting of a key wins.
std::string lookup(const std::string &extra, const std::string &key, bool &found)
{
    found = false;
    std::string value;
    size_t pos = 0;
    while (pos < extra.size()) {
        size_t nl = extra.find('\n', pos);
        std::string line = extra.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        size_t eq = line.find('=');
        // The eq == key.size() test makes the match exact: the key "trim" does not match the line
        // "trim_zero=1".
        if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size()) {
            // There is no break, so a later line for the same key overwrites this value.
            value = line.substr(eq + 1);
            found = true;
        }
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return value;
}

}  // namespace

bool setEraseFeatureKey(DriveProfile &profile, const std::string &key, const std::string &value,
                        std::string &error, bool &ok)
{
    const KeySpec *rule = nullptr;
    for (const KeySpec &k : kKeys)
        if (key == k.key)
            rule = &k;
    // For an unknown key the function returns false and leaves ok and error untouched.
    if (!rule)
        return false;
    uint64_t n = 0;
    switch (rule->kind) {
    case KeySpec::Bool:
        ok = value == "0" || value == "1" || value == "yes" || value == "no" || value == "true" || value == "false";
        break;
    case KeySpec::Number:
        ok = parseNumber(value, rule->max, n);
        break;
    case KeySpec::Text:
        ok = value.size() <= rule->max && value.find('\n') == std::string::npos;
        break;
    case KeySpec::Level:
        ok = value == "high" || value == "maximum";
        break;
    case KeySpec::Methods:
        ok = validMethods(value);
        break;
    }
    // A bad value still returns true, because the key belongs to this family, with ok false and
    // the message in error.
    if (!ok) {
        error = "bad value \"" + value + "\" for drive key \"" + key + "\"";
        return true;
    }
    std::string stored = value;
    if (rule->kind == KeySpec::Bool)
        stored = (value == "1" || value == "yes" || value == "true") ? "1" : "0";
    profile.extra += key + "=" + stored + "\n";
    return true;
}

std::string eraseFeature(const DriveProfile &profile, const std::string &key, const std::string &fallback)
{
    bool found = false;
    std::string v = lookup(profile.extra, key, found);
    return found ? v : fallback;
}

uint64_t eraseFeatureNumber(const DriveProfile &profile, const std::string &key, uint64_t fallback)
{
    bool found = false;
    std::string v = lookup(profile.extra, key, found);
    uint64_t n = 0;
    // A stored value that does not parse as a number yields the fallback.
    return found && parseNumber(v, UINT64_MAX, n) ? n : fallback;
}

bool parseFeatureNumber(const std::string &text, uint64_t max, uint64_t &out) { return parseNumber(text, max, out); }

bool eraseLies(const DriveProfile &profile) { return eraseFeature(profile, "erase_lies", "0") == "1"; }

bool eraseMedia(AtaDrive &drive)
{
    // The erase is reported as successful while the media is left untouched.
    if (eraseFeature(drive.profile(), "erase_keeps_data", "0") == "1")
        return true;
    return drive.media().discard(0, drive.media().sectors());
}

uint64_t eraseTimeNs(uint16_t word)
{
    // Both formats count 2-minute units. Short word 0x0005 gives 5 units, 600 s; extended word
    // 0x8010 gives 16 units, 32 minutes.
    uint64_t units = (word & 0x8000) ? (word & 0x7FFF) : (word & 0xFF);
    if (!(word & 0x8000) && units == 255)
        units = 255;  // "more than 508 minutes": take 510
    // Each unit is 120 s, expressed here in nanoseconds; word 0 gives 0.
    return units * 120ULL * 1000000000ULL;
}

}  // namespace drivesim
