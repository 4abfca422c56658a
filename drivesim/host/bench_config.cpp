/*
 * Parses a bench file's text into a BenchConfig, one line at a time. Lines before the first header
 * set bench keys; [controller name], [drive sdX], [volume dm-N|mdN] and [fault] headers open a new
 * entry, and the key = value lines that follow go to that section's setter. Each setter checks the
 * value's form and range and returns false to reject it, and the first rejection stops parsing
 * with a "line N: ..." message. Once every line is read, cross-references are checked: drive
 * controllers, volume slaves and the drives that faults name. Only then is the result moved into
 * the caller's config.
 */
#include "bench_config.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace drivesim {

namespace {

// Strips spaces, tabs and carriage returns, so files with CRLF line ends parse the same. A line of
// only blanks gives "".
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Decimal, or hexadecimal with 0x; never octal, as the drive keys.
bool parseUnsigned(const std::string &text, uint64_t max, uint64_t &out)
{
    // The hex form needs at least one digit after 0x. "0x" alone is parsed as decimal and fails at
    // the 'x', while "0x1F" gives 31.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // The first character must be a digit, so the leading blanks, signs and '-' that strtoull
    // would accept are rejected. "010" is read in base 10 as 10.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, hex ? 16 : 10);
    // errno catches overflow past 64 bits and *end catches trailing characters. Example: "256"
    // with max 0xFF fails here.
    if (errno != 0 || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

// Leaves field unchanged when the text is rejected.
template <typename T>
bool setNumber(const std::string &text, T &field, uint64_t max)
{
    uint64_t v = 0;
    if (!parseUnsigned(text, max, v)) return false;
    field = static_cast<T>(v);
    return true;
}

// Only these exact lowercase words are accepted, so "Yes" or "on" fail.
bool parseBool(const std::string &text, bool &out)
{
    if (text == "1" || text == "yes" || text == "true") return out = true, true;
    if (text == "0" || text == "no" || text == "false") return out = false, true;
    return false;
}

struct ErrnoName {
    const char *name;
    int value;
};
// Symbolic names accepted for the errno fault effect; anything else must be a number.
const ErrnoName kErrnos[] = {
    {"EIO", EIO},
    {"EBADF", EBADF},
    {"EINTR", EINTR},
    {"EFAULT", EFAULT},
    {"EINVAL", EINVAL},
    {"ENOTTY", ENOTTY},
    {"ENODEV", ENODEV},
    {"ENXIO", ENXIO},
    {"EBUSY", EBUSY},
    {"EAGAIN", EAGAIN},
    {"EPERM", EPERM},
    {"EACCES", EACCES},
    {"ENOMEM", ENOMEM},
    {"ENOSYS", ENOSYS},
    {"ETIMEDOUT", ETIMEDOUT},
};

bool parseErrno(const std::string &text, int &out)
{
    for (const auto &e : kErrnos)
        if (text == e.name) return out = e.value, true;
    uint64_t v = 0;
    // A numeric errno must be 1 to 4095. 0 is refused because it would mean no error.
    if (!parseUnsigned(text, 4095, v) || v == 0) return false;
    out = static_cast<int>(v);
    return true;
}

// Node names follow the kernel's sd naming: sd + letters.
bool validNodeName(const std::string &name)
{
    // Length 3 to 6 allows 1 to 4 lowercase letters after "sd", from sda to sdzzzz.
    if (name.size() < 3 || name.size() > 6 || name.compare(0, 2, "sd") != 0) return false;
    for (size_t i = 2; i < name.size(); ++i)
        if (name[i] < 'a' || name[i] > 'z') return false;
    return true;
}

// Reads up to four words (kind and three arguments); a fifth word rejects the effect. The effect
// kind is stored before its arguments are checked, but a false return makes the caller reject the
// whole file anyway.
bool parseEffect(const std::string &value, FaultRule &rule)
{
    std::istringstream in(value);
    std::string kind, a, b, c, more;
    in >> kind >> a >> b >> c >> more;
    if (!more.empty()) return false;
    uint64_t v = 0;
    // Up to three optional numbers, each needing the one before it. Example: "deferred 3 0x11 0"
    // sets senseKey 3, asc 0x11, ascq 0, and "deferred" alone keeps the rule's existing sense
    // values.
    if (kind == "deferred") {
        rule.effect = FaultEffect::Deferred;
        if (a.empty()) return true;
        if (!setNumber(a, rule.senseKey, 0x0F)) return false;
        if (b.empty()) return true;
        if (!setNumber(b, rule.asc, 0xFF)) return false;
        return c.empty() || setNumber(c, rule.ascq, 0xFF);
    }
    // Every kind below takes at most two arguments.
    if (!c.empty()) return false;
    if (kind == "errno") {
        rule.effect = FaultEffect::Errno;
        return b.empty() && parseErrno(a, rule.value);
    }
    if (kind == "host" || kind == "driver") {
        rule.effect = kind == "host" ? FaultEffect::HostStatus : FaultEffect::DriverStatus;
        // The status byte must be 1 to 255, so 0 is refused.
        if (!b.empty() || !parseUnsigned(a, 0xFF, v) || v == 0) return false;
        rule.value = static_cast<int>(v);
        return true;
    }
    if (kind == "ata") {
        rule.effect = FaultEffect::AtaError;
        if (a.empty()) return true;
        if (!setNumber(a, rule.ataError, 0xFF)) return false;
        return b.empty() || setNumber(b, rule.ataStatus, 0xFF);
    }
    if (kind == "delay") {
        rule.effect = FaultEffect::Delay;
        // Exactly one number, from 0 to 86400000.
        if (!b.empty() || !parseUnsigned(a, 86400000, v)) return false;
        rule.value = static_cast<int>(v);
        return true;
    }
    if (kind == "replug" || kind == "hotplug") {
        rule.effect = kind == "replug" ? FaultEffect::Replug : FaultEffect::Hotplug;
        rule.newName = a;
        // The new name is optional but must be a valid sd name when given.
        return b.empty() && (a.empty() || validNodeName(a));
    }
    if (kind == "random") {
        rule.effect = FaultEffect::Random;
        // The seed is optional and may be any 64-bit value.
        return b.empty() && (a.empty() || parseUnsigned(a, UINT64_MAX, rule.seed));
    }
    if (kind == "plug") {
        rule.effect = FaultEffect::Plug;
        rule.plugged = a;
        rule.newName = b;
        // The drive to plug is required; the node name it takes is optional.
        return validNodeName(a) && (b.empty() || validNodeName(b));
    }
    if (kind == "swap") {
        rule.effect = FaultEffect::Swap;
        rule.plugged = a;
        return b.empty() && validNodeName(a);
    }
    // The remaining kinds take no argument at all.
    if (!a.empty()) return false;
    if (kind == "timeout") rule.effect = FaultEffect::Timeout;
    else if (kind == "nosense") rule.effect = FaultEffect::NoSense;
    else if (kind == "garbage") rule.effect = FaultEffect::Garbage;
    else if (kind == "lost") rule.effect = FaultEffect::Lost;
    else if (kind == "repeat") rule.effect = FaultEffect::Repeat;
    else if (kind == "vanish") rule.effect = FaultEffect::Vanish;
    else if (kind == "ignored") rule.effect = FaultEffect::Ignored;
    else return false;
    return true;
}

// Accepts only "dddd:bb:ss.f". A character after the function digit would fill tail and make the
// count 5, and the 12-character total forces every field to its full width, for example
// "0000:00:1f.2".
bool parsePciAddress(const std::string &text)
{
    unsigned d, b, s, f;
    char tail;
    return sscanf(text.c_str(), "%4x:%2x:%2x.%1u%c", &d, &b, &s, &f, &tail) == 4 && text.size() == 12;
}

// Volume node names: dm-N or mdN.
bool validVolumeName(const std::string &name)
{
    // digits holds the prefix length: 3 for dm-, 2 for md, 0 for neither.
    size_t digits = name.rfind("dm-", 0) == 0 ? 3 : name.rfind("md", 0) == 0 ? 2
                                                                             : 0;
    // One to three digits must follow the prefix, so dm-0 to dm-999 and md0 to md999.
    if (digits == 0 || name.size() == digits || name.size() > digits + 3) return false;
    for (size_t i = digits; i < name.size(); ++i)
        if (!isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// A drive id with an optional partition number (1-15), or a volume name.
bool validSlaveName(const std::string &name)
{
    if (validVolumeName(name)) return true;
    size_t end = name.size();
    while (end > 0 && isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
    if (!validNodeName(name.substr(0, end))) return false;
    if (end == name.size()) return true;
    int part = atoi(name.c_str() + end);
    return name[end] != '0' && part >= 1 && part <= 15;
}

bool setVolumeKey(VolumeSpec &v, const std::string &key, const std::string &value)
{
    // A mapper name applies only to dm- volumes, must not be empty and must not contain '/'.
    if (key == "name") {
        if (v.id.rfind("dm-", 0) != 0 || value.empty() || value.find('/') != std::string::npos) return false;
        return v.mapperName = value, true;
    }
    // A RAID level applies only to md volumes and must not be empty.
    if (key == "level") return v.id.rfind("md", 0) == 0 && !value.empty() && (v.level = value, true);
    // A whitespace-separated list, not comma-separated like the bench lists. A later slaves key
    // replaces the earlier one, and a volume naming itself is refused.
    if (key == "slaves") {
        std::istringstream in(value);
        std::string s;
        v.slaves.clear();
        while (in >> s) {
            if (!validSlaveName(s) || s == v.id) return false;
            v.slaves.push_back(s);
        }
        return !v.slaves.empty();
    }
    return false;
}

// Chooses which setter receives a key line. Bench is the section in force before the first header.
enum class Section { Bench,
                     Controller,
                     Drive,
                     Fault,
                     Volume };

// "sdb1 /mnt/data, sdc /srv": nodes and their mount points.
bool setDataMounts(const std::string &value, std::vector<std::pair<std::string, std::string>> &mounts)
{
    mounts.clear();
    std::istringstream items(value);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::istringstream words(item);
        std::string node, dir, extra;
        if (!(words >> node >> dir) || (words >> extra) || dir[0] != '/') return false;
        mounts.emplace_back(node, dir);
    }
    return true;
}

// "sdb2, sdc3".
bool setNodeList(const std::string &value, std::vector<std::string> &nodes)
{
    nodes.clear();
    std::istringstream items(value);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::istringstream words(item);
        std::string node, extra;
        if (!(words >> node) || (words >> extra)) return false;
        nodes.push_back(node);
    }
    return true;
}

// Keys of the bench itself. Several text keys are taken as written, even when empty.
bool setBenchKey(BenchConfig &c, const std::string &key, const std::string &value)
{
    if (key == "clock") {
        if (value != "virtual" && value != "real") return false;
        c.virtualClock = value == "virtual";
        return true;
    }
    // The realtime base is limited to 40 bits (0xFFFFFFFFFF).
    if (key == "realtime") return setNumber(value, c.realtimeBase, 0xFFFFFFFFFFULL);
    if (key == "boot") return c.boot = value, true;
    if (key == "root_source") return !value.empty() && (c.rootSource = value, true);
    if (key == "mount_boot") return c.mountBoot = value, true;
    if (key == "mounts") return setDataMounts(value, c.dataMounts);
    if (key == "swaps") return setNodeList(value, c.swaps);
    if (key == "mtab") {
        if (value != "current" && value != "stale" && value != "none") return false;
        return c.mtab = value, true;
    }
    // Up to what a 64-bit byte count holds.
    if (key == "mem_kb") return setNumber(value, c.memKb, UINT64_MAX / 1024);
    if (key == "system_manufacturer") return c.systemManufacturer = value, true;
    if (key == "system_product") return c.systemProduct = value, true;
    if (key == "system_serial") return c.systemSerial = value, true;
    if (key == "processor") return c.processor = value, true;
    if (key == "os_id") return c.osId = value, true;
    if (key == "os_release") return c.osRelease = value, true;
    if (key == "sd_mod_version") return c.sdModVersion = value, true;
    // Items are not trimmed, so "lsb,suse" passes but "lsb, suse" fails on " suse". "none" is
    // allowed only as the whole value, and an empty value fails because its single item "" is not
    // a known name.
    if (key == "release_files") {
        size_t start = 0;
        while (start <= value.size()) {
            size_t comma = value.find(',', start);
            std::string f = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (f != "lsb" && f != "suse" && f != "redhat" && f != "os-release" && !(f == "none" && value == "none"))
                return false;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return c.releaseFiles = value, true;
    }
    if (key == "os_patchlevel") return setNumber(value, c.osPatchlevel, 0xFFFF);
    if (key == "smbios") {
        if (value != "2" && value != "3" && value != "2+3" && value != "efi3" && value != "none") return false;
        return c.smbios = value, true;
    }
    if (key == "dmi_sysfs") return parseBool(value, c.dmiSysfs);
    // uname fields are at most 64 characters.
    if (key == "hostname" || key == "domainname" || key == "machine" || key == "kernel_release") {
        // The length is checked in bytes; 64 is the limit for all four keys.
        if (value.size() > 64) return false;
        (key == "hostname" ? c.hostname : key == "domainname" ? c.domainname
                                      : key == "machine"      ? c.machine
                                                              : c.kernelRelease) = value;
        return true;
    }
    // From 0 to 4096 processors, as returned by processorsOnline.
    if (key == "cpus") return setNumber(value, c.cpus, 4096);
    if (key == "allow_tpm") return parseBool(value, c.allowTpm);
    if (key == "terminal") return parseBool(value, c.terminal);
    return false;
}

// Keys of the most recent [controller] section.
bool setControllerKey(ControllerSpec &c, const std::string &key, const std::string &value)
{
    if (key == "class") {
        static const struct {
            const char *name;
            ControllerClass cls;
        } kClasses[] = {{"ahci", ControllerClass::Ahci},
                        {"ide", ControllerClass::Ide},
                        {"raid", ControllerClass::Raid},
                        {"usb", ControllerClass::Usb},
                        {"other", ControllerClass::Other}};
        for (const auto &k : kClasses)
            if (value == k.name) return c.cls = k.cls, true;
        return false;
    }
    if (key == "pci") return parsePciAddress(value) && (c.pci = value, true);
    if (key == "class_code") return setNumber(value, c.classCode, 0xFFFFFF);
    if (key == "vendor") return setNumber(value, c.vendor, 0xFFFF);
    if (key == "device") return setNumber(value, c.device, 0xFFFF);
    if (key == "revision") return setNumber(value, c.revision, 0xFF);
    if (key == "subsystem_vendor") return setNumber(value, c.subsystemVendor, 0xFFFF);
    if (key == "subsystem") return setNumber(value, c.subsystem, 0xFFFF);
    // Ports are 1 to 32 and the USB bus is 1 to 127. The range check runs first, and the > 0 test
    // then rejects 0.
    if (key == "ports") return setNumber(value, c.ports, 32) && c.ports > 0;
    if (key == "bus") return setNumber(value, c.usbBus, 127) && c.usbBus > 0;
    if (key == "libata") return parseBool(value, c.libata);
    if (key == "abar") return setNumber(value, c.abar, 0xFFFFFFFF) && c.abar != 0;
    struct Reg {
        const char *name;
        uint32_t ControllerSpec::*field;
    };
    // Register keys written through member pointers, each holding up to 32 bits.
    static const Reg kRegs[] = {{"cap", &ControllerSpec::cap}, {"ghc", &ControllerSpec::ghc}, {"is", &ControllerSpec::is}, {"pi", &ControllerSpec::pi}, {"vs", &ControllerSpec::vs}, {"ccc_ctl", &ControllerSpec::cccCtl}, {"ccc_ports", &ControllerSpec::cccPorts}, {"em_loc", &ControllerSpec::emLoc}, {"em_ctl", &ControllerSpec::emCtl}, {"cap2", &ControllerSpec::cap2}, {"bohc", &ControllerSpec::bohc}};
    for (const auto &r : kRegs) {
        if (key != r.name) continue;
        // Flags are kept for cap and pi so that later code can tell a value that was given from
        // one left at its default.
        if (key == "pi") c.piSet = true;
        if (key == "cap") c.capSet = true;
        return setNumber(value, c.*r.field, 0xFFFFFFFF);
    }
    return false;
}

// Drive-level keys come first. Any other key goes to setProfileKey, which may put its own message
// in error.
bool setDriveKey(DriveSpec &d, const std::string &key, const std::string &value, std::string &error)
{
    if (key == "controller") return d.controller = value, true;
    if (key == "port") return setNumber(value, d.port, 31);
    if (key == "removable") return parseBool(value, d.removable);
    if (key == "plugged") return parseBool(value, d.plugged);
    if (key == "partitions") return setNumber(value, d.partitions, 15);
    if (key == "max_hw_sectors_kb") return setNumber(value, d.maxHwSectorsKb, 0xFFFFFF) && d.maxHwSectorsKb > 0;
    // The only value accepted is "raid".
    if (key == "interface") return value == "raid" && (d.platformInterface = value, true);
    if (key == "kind") {
        if (value != "ata" && value != "scsi") return false;
        d.profile.scsi = value == "scsi";
        // Only a vendor still equal to "ATA" is replaced, so a vendor key given before kind = scsi
        // is kept unless it was "ATA".
        if (d.profile.scsi && d.profile.vendor == "ATA") d.profile.vendor = "SEAGATE";
        return true;
    }
    return setProfileKey(d.profile, key, value, error);
}

// skip and times may each be up to 10^9.
bool setFaultKey(FaultRule &f, const std::string &key, const std::string &value)
{
    if (key == "drive") return f.drive = value, true;
    if (key == "opcode") return setNumber(value, f.opcode, 0xFF);
    if (key == "feature") return setNumber(value, f.feature, 0xFF);
    if (key == "skip") return setNumber(value, f.skip, 1000000000);
    if (key == "times") return setNumber(value, f.times, 1000000000);
    if (key == "effect") return parseEffect(value, f);
    return false;
}

}  // namespace

// The default three-byte class code for each controller class. 0 is returned only for a value
// outside the enum.
uint32_t defaultClassCode(ControllerClass cls)
{
    switch (cls) {
    case ControllerClass::Ahci: return 0x010601;
    case ControllerClass::Ide: return 0x01018a;
    case ControllerClass::Raid: return 0x010400;
    case ControllerClass::Usb: return 0x0c0330;
    case ControllerClass::Other: return 0x010700;  // a SAS HBA: not walked as a SATA host
    }
    return 0;
}

bool isSataHost(const ControllerSpec &c)
{
    // AHCI and IDE controllers always count as SATA hosts, other classes only with libata set, and
    // USB never does.
    return c.cls == ControllerClass::Ahci || c.cls == ControllerClass::Ide || (c.libata && c.cls != ControllerClass::Usb);
}

const ControllerSpec *BenchConfig::findController(const std::string &id) const
{
    for (const auto &c : controllers)
        if (c.id == id) return &c;
    return nullptr;
}

const DriveSpec *BenchConfig::findDrive(const std::string &id) const
{
    for (const auto &d : drives)
        if (d.id == id) return &d;
    return nullptr;
}

const VolumeSpec *BenchConfig::findVolume(const std::string &id) const
{
    for (const auto &v : volumes)
        if (v.id == id) return &v;
    return nullptr;
}

// Fills a local config, so out is left untouched when any line or cross-check fails.
bool parseBenchConfig(const std::string &text, BenchConfig &out, std::string &error)
{
    BenchConfig c;
    Section section = Section::Bench;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Uses lineNo at the time of failure. For the cross-checks after the loop, that is the number
    // of the file's last line.
    auto fail = [&](const std::string &msg) {
        error = "line " + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        // '#' and ';' start comment lines, but only at the start of a line; text after a value is
        // part of the value.
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // The header text between the brackets is split into at most two words, kind and name.
            if (line.back() != ']') return fail("unterminated section header");
            std::istringstream h(line.substr(1, line.size() - 2));
            std::string kind, name, extra;
            h >> kind >> name >> extra;
            if (!extra.empty()) return fail("section header has too many words");
            if (kind == "controller") {
                if (name.empty() || c.findController(name)) return fail("controller needs a unique name");
                section = Section::Controller;
                c.controllers.emplace_back();
                c.controllers.back().id = name;
            } else if (kind == "drive") {
                if (!validNodeName(name) || c.findDrive(name)) return fail("drive needs a unique sd name");
                section = Section::Drive;
                c.drives.emplace_back();
                c.drives.back().id = name;
                // A drive takes the bench's allow_tpm as set so far, so an allow_tpm line placed
                // after this header does not reach it.
                c.drives.back().profile.allowTpm = c.allowTpm;
            } else if (kind == "volume") {
                if (!validVolumeName(name) || c.findVolume(name)) return fail("volume needs a unique dm-N or mdN name");
                section = Section::Volume;
                c.volumes.emplace_back();
                c.volumes.back().id = name;
            } else if (kind == "fault") {
                if (!name.empty()) return fail("a fault section has no name");
                section = Section::Fault;
                c.faults.emplace_back();
            } else {
                return fail("unknown section '" + kind + "'");
            }
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        // The line is split at the first '=', so a value may itself contain '='.
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        bool ok = false;
        std::string why;
        switch (section) {
        case Section::Bench: ok = setBenchKey(c, key, value); break;
        case Section::Controller: ok = setControllerKey(c.controllers.back(), key, value); break;
        case Section::Drive: ok = setDriveKey(c.drives.back(), key, value, why); break;
        case Section::Volume: ok = setVolumeKey(c.volumes.back(), key, value); break;
        case Section::Fault:
            ok = setFaultKey(c.faults.back(), key, value);
            // The rule's text keys its counters in the state file: one word.
            for (char ch : key + "=" + value + ";") c.faults.back().text += ch == ' ' || ch == '\t' ? '_' : ch;
            break;
        }
        // A message from setProfileKey takes priority over the generic one.
        if (!ok) return fail(why.empty() ? "bad key or value: " + key + " = " + value : why);
    }
    // Checked after all lines, so a controller may be declared after the drives that use it. A
    // negative protocolCheck is taken as not set and becomes 1 under an IDE controller, else 0.
    for (auto &d : c.drives) {
        const ControllerSpec *ctrl = c.findController(d.controller);
        if (!ctrl) return fail("drive " + d.id + ": unknown controller '" + d.controller + "'");
        if (d.profile.protocolCheck < 0) d.profile.protocolCheck = ctrl->cls == ControllerClass::Ide ? 1 : 0;
    }
    for (const auto &v : c.volumes) {
        if (v.slaves.empty()) return fail("volume " + v.id + " has no slaves");
        if (v.id.rfind("dm-", 0) == 0 && v.mapperName.empty()) return fail("volume " + v.id + " needs a name");
        // A slave's partition digits are stripped before the drive lookup, so "sdb2" needs a
        // [drive sdb]. Volumes may name volumes declared later in the file.
        for (const auto &s : v.slaves) {
            size_t end = s.size();
            while (end > 0 && isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
            if (!c.findVolume(s) && !c.findDrive(s.substr(0, end)))
                return fail("volume " + v.id + " names an unknown slave '" + s + "'");
        }
    }
    // A fault with no drive key is not tied to any drive. Plug and swap faults must name a
    // declared drive.
    for (const auto &f : c.faults) {
        if (!f.drive.empty() && !c.findDrive(f.drive)) return fail("fault names an unknown drive '" + f.drive + "'");
        if ((f.effect == FaultEffect::Plug || f.effect == FaultEffect::Swap) && !c.findDrive(f.plugged))
            return fail("fault plugs an unknown drive '" + f.plugged + "'");
    }
    // The config is moved only after every check has passed.
    out = std::move(c);
    return true;
}

}  // namespace drivesim
