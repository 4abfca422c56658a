// The ATA Security feature set: SET PASSWORD, UNLOCK, ERASE PREPARE, ERASE UNIT, FREEZE LOCK
// and DISABLE PASSWORD over the states disabled, enabled (locked or unlocked) and frozen,
// with user and master passwords, High and Maximum levels and the password attempt counter.
// The state is persistent, so that one run of a tool sees what the previous one did; a power
// cycle (hot-plug) locks an enabled drive, thaws a frozen one and resets the counter.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "drive/erase_features.h"
#include "drive/families.h"

namespace drivesim {

namespace {

// The six opcodes registered below. eraseUnit also uses kErasePrepare to check that the command
// just before it was a successful ERASE PREPARE.
constexpr uint8_t kSetPassword = 0xF1, kUnlock = 0xF2, kErasePrepare = 0xF3, kEraseUnit = 0xF4,
                  kFreezeLock = 0xF5, kDisablePassword = 0xF6;
// The full attempt counter is restored by a power cycle and by a successful ERASE UNIT.
// wrongPassword counts it down, and at zero UNLOCK and ERASE UNIT abort.
constexpr int kAttempts = 5;
// The master password identifier reported in IDENTIFY word 92 until a master SET PASSWORD supplies
// one other than 0x0000 or 0xFFFF.
constexpr uint16_t kDefaultMasterId = 0xFFFE;

using Password = std::array<uint8_t, 32>;

// Writes two lowercase hex digits per byte, high nibble first, so a stored password is always 64
// characters long.
std::string toHex(const Password &p)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : p) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Parses only the lowercase digits toHex writes, and any bytes the string does not reach stay
// zero; e.g. "ab1" gives 0xAB followed by zeros, because the odd trailing digit is dropped.
Password fromHex(const std::string &s)
{
    Password p{};
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i < p.size() && 2 * i + 1 < s.size(); ++i)
        p[i] = uint8_t(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
    return p;
}

// Copies the bench file's text as raw bytes, truncated at 32 and zero-padded; e.g. "abc" becomes
// 'a','b','c' and 29 zero bytes, which is what a host block must match byte for byte.
Password fromText(const std::string &text)
{
    Password p{};
    std::memcpy(p.data(), text.data(), std::min(text.size(), p.size()));
    return p;
}

// When the profile does not name them, both the feature set and enhanced erase default to
// supported.
bool supported(AtaDrive &drive) { return eraseFeature(drive.profile(), "security", "1") == "1"; }
bool enhancedSupported(AtaDrive &drive)
{
    return eraseFeature(drive.profile(), "security_enhanced", "1") == "1";
}

// Each handler loads a fresh copy and changes it, so a change persists only once save writes it
// back.
struct SecurityState {
    bool enabled = false, locked = false, frozen = false, maximum = false;
    int attempts = kAttempts;
    Password user{}, master{};
    uint16_t masterId = kDefaultMasterId;
};

// The first use of a drive's state directory takes the bench file's settings.
SecurityState load(AtaDrive &drive)
{
    SecurityState s;
    const DriveProfile &p = drive.profile();
    // Only save writes sec_init, so every load rebuilds this state from the profile until the
    // first save. A profile password starts the drive enabled and locked, with the default master
    // identifier.
    if (drive.state("sec_init").empty()) {
        std::string user = eraseFeature(p, "security_password", "");
        s.enabled = !user.empty();
        s.locked = s.enabled;
        s.user = fromText(user);
        s.master = fromText(eraseFeature(p, "security_master_password", ""));
        s.maximum = eraseFeature(p, "security_level", "high") == "maximum";
        s.frozen = eraseFeature(p, "security_frozen", "0") == "1";
        // An expired counter from the profile makes UNLOCK and ERASE UNIT abort until a power
        // cycle restores it.
        s.attempts = eraseFeature(p, "security_count_expired", "0") == "1" ? 0 : kAttempts;
        return s;
    }
    s.enabled = drive.state("sec_enabled") == "1";
    s.locked = drive.state("sec_locked") == "1";
    s.frozen = drive.state("sec_frozen") == "1";
    s.maximum = drive.state("sec_level") == "maximum";
    // Missing keys fall back to the values of a fresh state.
    s.attempts = std::atoi(drive.state("sec_attempts", "5").c_str());
    s.user = fromHex(drive.state("sec_user"));
    s.master = fromHex(drive.state("sec_master"));
    s.masterId = uint16_t(std::strtoul(drive.state("sec_master_id", "65534").c_str(), nullptr, 10));
    return s;
}

bool save(AtaDrive &drive, const SecurityState &s)
{
    // The writes run in order and stop at the first failure, so a failed save can leave some keys
    // updated. sec_init is written last, so until it succeeds load still starts from the profile.
    return drive.setState("sec_enabled", s.enabled ? "1" : "0") && drive.setState("sec_locked", s.locked ? "1" : "0") &&
           drive.setState("sec_frozen", s.frozen ? "1" : "0") &&
           drive.setState("sec_level", s.maximum ? "maximum" : "high") &&
           drive.setState("sec_attempts", std::to_string(s.attempts)) && drive.setState("sec_user", toHex(s.user)) &&
           drive.setState("sec_master", toHex(s.master)) &&
           drive.setState("sec_master_id", std::to_string(s.masterId)) && drive.setState("sec_init", "1");
}

// The 512-byte parameter block of SET PASSWORD, UNLOCK, ERASE UNIT and DISABLE PASSWORD.
struct Block {
    bool master;    // word 0 bit 0: identifier
    bool enhanced;  // word 0 bit 1 (ERASE UNIT)
    bool maximum;   // word 0 bit 8 (SET PASSWORD)
    Password password;
    uint16_t masterId;  // word 17 (SET PASSWORD of the master password)
};

// All words are little-endian: word 0 is bytes 0 and 1, the password is bytes 2 to 33, and word 17
// is bytes 34 and 35. It returns false when the port gives no data, and every caller aborts on
// that.
bool readBlock(DataPort &port, Block &b)
{
    const uint8_t *d = port.fromHost(512);
    if (!d)
        return false;
    uint16_t w0 = uint16_t(d[0] | d[1] << 8);
    b.master = w0 & 0x0001;
    b.enhanced = w0 & 0x0002;
    b.maximum = w0 & 0x0100;
    std::memcpy(b.password.data(), d + 2, 32);
    b.masterId = uint16_t(d[34] | d[35] << 8);
    return true;
}

// A wrong password costs an attempt; at zero the counter has expired until a power cycle.
AtaOutcome wrongPassword(AtaDrive &drive, SecurityState &s, const Taskfile &tf)
{
    // The counter stops at zero rather than wrapping. The decrement is saved even though the
    // command aborts, and a failed save is ignored.
    if (s.attempts > 0)
        --s.attempts;
    save(drive, s);
    return ataAbort(tf);
}

// Every handler first aborts when the feature set is off or a sanitize operation is running or has
// failed.
bool refused(AtaDrive &drive) { return !supported(drive) || sanitizeBlocksCommands(drive); }

AtaOutcome setPassword(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    Block b;
    if (refused(drive) || !readBlock(port, b))
        return ataAbort(tf);
    SecurityState s = load(drive);
    // A locked drive must be unlocked first, and a frozen drive accepts no password change.
    if (s.frozen || s.locked)
        return ataAbort(tf);
    if (b.master) {
        s.master = b.password;
        // Identifiers 0x0000 and 0xFFFF are ignored, so the previous identifier stays.
        if (b.masterId != 0x0000 && b.masterId != 0xFFFF)
            s.masterId = b.masterId;
    } else {
        s.user = b.password;
        // Setting a user password enables security and takes the level from the block, but leaves
        // the drive unlocked.
        s.maximum = b.maximum;
        s.enabled = true;
    }
    return save(drive, s) ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome unlock(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    Block b;
    if (refused(drive) || !readBlock(port, b))
        return ataAbort(tf);
    SecurityState s = load(drive);
    // An expired counter aborts without costing another attempt.
    if (!s.enabled || s.frozen || s.attempts == 0)
        return ataAbort(tf);
    if (b.master && s.maximum)
        return ataAbort(tf);  // at Maximum the master password only erases
    // The whole 32-byte password is compared; the master identifier plays no part.
    if (b.password != (b.master ? s.master : s.user))
        return wrongPassword(drive, s, tf);
    s.locked = false;
    return save(drive, s) ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome erasePrepare(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    // Changes no state. Its only effect is that eraseUnit requires it to be the previous
    // successful command.
    if (refused(drive) || load(drive).frozen)
        return ataAbort(tf);
    return ataSuccess(tf);
}

AtaOutcome eraseUnit(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    Block b;
    // Taken from the drive's record of the previous command, before this command's own checks run.
    bool prepared = drive.previousCommand() == kErasePrepare && drive.previousSucceeded();
    if (refused(drive) || !readBlock(port, b) || !prepared)
        return ataAbort(tf);
    // A lying drive reports success after the preparation and block checks but before any password
    // check, and erases nothing.
    if (eraseLies(drive.profile()))
        return ataSuccess(tf);
    SecurityState s = load(drive);
    if (!s.enabled || s.frozen || s.attempts == 0 || (b.enhanced && !enhancedSupported(drive)))
        return ataAbort(tf);
    // Unlike UNLOCK, this accepts the master password even at Maximum level.
    if (b.password != (b.master ? s.master : s.user))
        return wrongPassword(drive, s, tf);
    if (!eraseMedia(drive))
        return ataFailure(tf, ata_error::ABRT);
    // After the erase, security is disabled and the user password cleared. The master password,
    // level and identifier stay.
    s.enabled = s.locked = false;
    s.user = Password{};
    s.attempts = kAttempts;
    if (!save(drive, s))
        return ataAbort(tf);
    // Uses the same profile numbers IDENTIFY reports in words 89 and 90, defaulting to 1, so
    // without either key the busy time is eraseTimeNs(1).
    uint16_t word = uint16_t(eraseFeatureNumber(drive.profile(),
                                                b.enhanced ? "security_enhanced_erase_word" : "security_erase_word", 1));
    AtaOutcome out = ataSuccess(tf);
    out.busyNs = eraseTimeNs(word);
    return out;
}

AtaOutcome freezeLock(AtaDrive &drive, const Taskfile &tf, DataPort &)
{
    if (refused(drive))
        return ataAbort(tf);
    SecurityState s = load(drive);
    // Refused only while locked. Freezing an already frozen drive saves the same state and
    // succeeds.
    if (s.locked)
        return ataAbort(tf);
    s.frozen = true;
    return save(drive, s) ? ataSuccess(tf) : ataAbort(tf);
}

AtaOutcome disablePassword(AtaDrive &drive, const Taskfile &tf, DataPort &port)
{
    Block b;
    if (refused(drive) || !readBlock(port, b))
        return ataAbort(tf);
    SecurityState s = load(drive);
    if (!s.enabled || s.frozen || s.locked)
        return ataAbort(tf);
    if (b.master && s.maximum)
        return ataAbort(tf);
    // Unlike UNLOCK and ERASE UNIT, a wrong password here aborts without costing an attempt.
    if (b.password != (b.master ? s.master : s.user))
        return ataAbort(tf);
    s.enabled = false;
    s.user = Password{};
    return save(drive, s) ? ataSuccess(tf) : ataAbort(tf);
}

void identifyWords(AtaDrive &drive, uint16_t *w)
{
    if (!supported(drive))
        return;
    SecurityState s = load(drive);
    // Word 82 bit 1 reports the feature set; word 85 bit 1 is set or cleared to match enabled.
    w[82] |= 0x0002;
    if (s.enabled)
        w[85] |= 0x0002;
    else
        w[85] &= uint16_t(~0x0002);
    w[89] = uint16_t(eraseFeatureNumber(drive.profile(), "security_erase_word", 1));
    w[90] = uint16_t(eraseFeatureNumber(drive.profile(), "security_enhanced_erase_word", 1));
    w[92] = s.masterId;
    // Bit 0 reports support, then come enabled, locked, frozen, count expired and enhanced erase
    // supported, with bit 8 for Maximum level.
    uint16_t w128 = 0x0001;
    if (s.enabled)
        w128 |= 0x0002;
    if (s.locked)
        w128 |= 0x0004;
    if (s.frozen)
        w128 |= 0x0008;
    if (s.attempts == 0)
        w128 |= 0x0010;
    if (enhancedSupported(drive))
        w128 |= 0x0020;
    if (s.maximum)
        w128 |= 0x0100;
    w[128] = w128;
}

void powerCycle(AtaDrive &drive)
{
    if (!supported(drive))
        return;
    SecurityState s = load(drive);
    // An enabled drive locks again, thaws and gets its counter back. Saving here also turns a
    // profile-derived state into stored state.
    s.locked = s.enabled;
    s.frozen = false;
    s.attempts = kAttempts;
    save(drive, s);
}

}  // namespace

// Loads the full state on every call; the sanitize start check and the media gate use it.
bool securityLocked(AtaDrive &drive) { return supported(drive) && load(drive).locked; }

// Removes the user password and disables security, but keeps the master password, level, frozen
// flag and counter.
void securityDisabledByRevert(AtaDrive &drive)
{
    if (!supported(drive))
        return;
    SecurityState s = load(drive);
    s.enabled = s.locked = false;
    s.user = Password{};
    save(drive, s);
}

void registerSecurityFamily(CommandTable &table)
{
    table.add(kSetPassword, setPassword);
    table.add(kUnlock, unlock);
    table.add(kErasePrepare, erasePrepare);
    table.add(kEraseUnit, eraseUnit);
    table.add(kFreezeLock, freezeLock);
    table.add(kDisablePassword, disablePassword);
    table.addIdentifyHook(identifyWords);
    table.addPowerCycleHook(powerCycle);
}

}  // namespace drivesim
