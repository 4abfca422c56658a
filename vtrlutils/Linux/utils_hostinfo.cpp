/*
 * Gathers facts about the host from the running system. The maker, model, serial and processor
 * strings come from SMBIOS, read from sysfs or else found in physical memory through /dev/mem. The
 * file also reads total memory, the distribution name and release, the architecture and CPU count,
 * and the host and domain names. It follows the sysfs links from a disk to its driver module's
 * version, and copies the PCI configuration and mapped register block of the first AHCI
 * controller. Text files go through LineFile, which caps line length and total bytes; binary files
 * go through bounded read helpers.
 */
#include "utils_hostinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace {

constexpr char kDevMem[] = "/dev/mem";
// Legacy entry points are searched in the 64 KiB physical range from 0xF0000 through 0xFFFFF.
constexpr off_t kBiosArea = 0xF0000;
constexpr size_t kBiosAreaSize = 0x10000;
constexpr char kDmiEntryPointFile[] = "/sys/firmware/dmi/tables/smbios_entry_point";
constexpr char kDmiTableFile[] = "/sys/firmware/dmi/tables/DMI";
constexpr char kEfiSystab[] = "/sys/firmware/efi/systab";
// Real tables are a few KiB; an SMBIOS 3 entry point gives only a maximum, and a damaged one
// could name gigabytes.
constexpr u32 kMaxSmbiosTable = 1u << 20;
// Structure type 127 marks the end of the SMBIOS table.
constexpr u8 kSmbiosEndOfTable = 127;

// The trailing slash lets a device name be appended directly.
constexpr char kPciDevices[] = "/sys/bus/pci/devices/";
constexpr u32 kAhciRegisterBytes = sizeof(VTRL_AHCI_CONTROLLER_GHC);
// Offset of BAR 5 within the standard PCI configuration header.
constexpr u32 kBar5Offset = 0x24;

// Text files are read a line at a time: lines are cut at 255 characters (the rest of such a
// line is skipped, not read as a line of its own) and no file is read beyond 64 KiB, so a
// release file that is a link to an endless device cannot hold the caller.
constexpr size_t kLineSize = 256;
constexpr size_t kTextFileBudget = 64 * 1024;

// Little-endian readers: le16 of bytes {0x34, 0x12} is 0x1234, and le32/le64 build on it.
u16 le16(const u8 *p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 le32(const u8 *p) { return static_cast<u32>(le16(p)) | static_cast<u32>(le16(p + 2)) << 16; }
u64 le64(const u8 *p) { return static_cast<u64>(le32(p)) | static_cast<u64>(le32(p + 4)) << 32; }

// Sum modulo 256; an SMBIOS entry point is valid when all its bytes sum to 0.
u8 byteSum(const u8 *p, size_t n)
{
    u8 sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<u8>(sum + p[i]);
    return sum;
}

// --- SMBIOS -------------------------------------------------------------------------------

struct EntryPoint {
    int version = 0;  // 3 for the 64-bit entry point, 2 for "_SM_", 1 for a lone "_DMI_"
    // Physical address of the structure table.
    u64 tableAddress = 0;
    u32 tableLength = 0;  // exact for version 1-2, a maximum for version 3
};

// The 15-byte "_DMI_" form: table length at 0x06 and 32-bit table address at 0x08, and its own
// checksum.
bool decodeLegacyEntryPoint(const u8 *p, size_t avail, EntryPoint &ep)
{
    if (avail < 0x0F || memcmp(p, "_DMI_", 5) != 0 || byteSum(p, 0x0F) != 0) return false;
    ep.tableLength = le16(p + 0x06);
    ep.tableAddress = le32(p + 0x08);
    return true;
}

// An entry point of any form SMBIOS defines, checksums included (a stray anchor in firmware
// code must not send the walk to an arbitrary address).
bool decodeEntryPoint(const u8 *p, size_t avail, EntryPoint &ep)
{
    // The "_SM3_" form gives its length at 0x06 (at least 0x18), a maximum table size at 0x0C and
    // a 64-bit table address at 0x10.
    if (avail >= 0x18 && memcmp(p, "_SM3_", 5) == 0) {
        const u8 length = p[0x06];
        if (length < 0x18 || length > avail || byteSum(p, length) != 0) return false;
        ep.version = 3;
        ep.tableLength = le32(p + 0x0C);
        ep.tableAddress = le64(p + 0x10);
        return true;
    }
    // The "_SM_" form checks its own length and checksum, then takes the table details from the
    // "_DMI_" part at offset 0x10, which must also pass its checksum.
    if (avail >= 0x1F && memcmp(p, "_SM_", 4) == 0) {
        const u8 length = p[0x05];
        if (length < 0x1E || length > 0x20 || length > avail || byteSum(p, length) != 0) return false;
        if (!decodeLegacyEntryPoint(p + 0x10, avail - 0x10, ep)) return false;
        ep.version = 2;
        return true;
    }
    if (decodeLegacyEntryPoint(p, avail, ep)) {
        ep.version = 1;
        return true;
    }
    return false;
}

// The BIOS area holds the anchors on 16-byte boundaries; the 64-bit entry point describes the
// same structures as the 32-bit one and wins, then "_SM_", then a lone legacy "_DMI_".
bool findEntryPoint(const u8 *area, size_t size, EntryPoint &found)
{
    bool any = false;
    // Only anchors with at least 16 bytes left are tried; decodeEntryPoint checks its own size
    // against what remains.
    for (size_t at = 0; at + 16 <= size; at += 16) {
        EntryPoint ep;
        if (!decodeEntryPoint(area + at, size - at, ep)) continue;
        // A higher version replaces the one kept; among equal versions the first found stays.
        if (!any || ep.version > found.version) found = ep;
        any = true;
        if (found.version == 3) break;
    }
    return any;
}

// Bytes read at offset, up to length (fewer at the end of what can be read).
size_t readAt(int fd, u8 *buffer, size_t length, off_t offset)
{
    // Short reads are continued and EINTR retried; EOF or an error stops the loop, and the partial
    // count is returned.
    size_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, buffer + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool readFully(int fd, u8 *buffer, size_t length, off_t offset) { return readAt(fd, buffer, length, offset) == length; }

// Reads up to `max` bytes of a small system file; the count read, or -1 when it cannot be opened.
ssize_t readSystemFile(const char *path, u8 *buffer, size_t max)
{
    // The file is closed on every path after a successful open; the count may be below max.
    int fd = VtrlHostOpen(path, O_RDONLY, 0);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < max) {
        ssize_t n = read(fd, buffer + done, max - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    VtrlHostClose(fd);
    return static_cast<ssize_t>(done);
}

// An owned table buffer (calloc: nothing in the library throws). A second source tried after a
// first one failed half-way allocates again: the first buffer goes.
struct Table {
    u8 *data = nullptr;
    u32 length = 0;
    Table() = default;
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    ~Table() { free(data); }
    // Any earlier buffer is freed first; on failure data is null and length 0, and the destructor
    // frees whatever is held.
    bool allocate(u32 n)
    {
        free(data);
        data = static_cast<u8 *>(calloc(1, n));
        length = data ? n : 0;
        return data != nullptr;
    }
};

// Current kernels publish the entry point and the table in sysfs; no physical memory access.
bool tableFromSysfs(Table &table)
{
    u8 raw[64] = {};
    ssize_t n = readSystemFile(kDmiEntryPointFile, raw, sizeof raw);
    EntryPoint ep;
    if (n <= 0 || !decodeEntryPoint(raw, static_cast<size_t>(n), ep)) return false;
    // The read is capped at 1 MiB; for version 3 the length is only an upper bound.
    const u32 wanted = std::min(ep.tableLength, kMaxSmbiosTable);
    // A zero length or failed allocation returns false, so the caller falls back to /dev/mem.
    if (wanted == 0 || !table.allocate(wanted)) return false;
    n = readSystemFile(kDmiTableFile, table.data, wanted);
    if (n <= 0) return false;
    // The length is cut to the bytes actually read, which may be fewer than requested.
    table.length = static_cast<u32>(n);
    UtilsTraceFunction(LEVEL_DEBUG, "SMBIOS %d tables from %s, %u bytes", ep.version, kDmiTableFile, table.length);
    return true;
}

// A UEFI machine names its entry point in the EFI system table ("SMBIOS3=0x..." or
// "SMBIOS=0x..."); it need not lie in the BIOS area.
bool entryPointAddressFromEfi(u64 &address)
{
    // One byte is kept back so the zero-filled buffer stays terminated for the string search.
    char text[1024] = {};
    ssize_t n = readSystemFile(kEfiSystab, reinterpret_cast<u8 *>(text), sizeof text - 1);
    if (n <= 0) return false;
    // Every line is searched for "SMBIOS3=" before any for "SMBIOS=", so the 64-bit entry point
    // wins when both are present; "SMBIOS=" cannot match a "SMBIOS3=" line.
    for (const char *key : {"SMBIOS3=", "SMBIOS="}) {
        // Steps to the text after the next newline; a last line without one ends the loop.
        for (const char *line = text; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : nullptr) {
            if (strncmp(line, key, strlen(key)) != 0) continue;
            char *end = nullptr;
            errno = 0;
            unsigned long long value = strtoull(line + strlen(key), &end, 0);
            // Base 0 takes a 0x prefix; the value counts only if at least one digit was parsed
            // without overflow.
            if (errno == 0 && end != line + strlen(key)) {
                address = value;
                return true;
            }
        }
    }
    return false;
}

// Finds an entry point at the address the EFI system table gives, or else by scanning the BIOS
// area, then reads the table it names into table. Returns success, an open or memory status, or a
// failure when no usable table was found.
VTRL_STATUS tableFromDevMem(Table &table)
{
    int fd = VtrlHostOpen(kDevMem, O_RDONLY, 0);
    if (fd < 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "open failed with %d", errno);
        return VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE;
    }
    VTRL_STATUS result = VTRL_STATUS_FAILURE;
    EntryPoint ep;
    bool found = false;
    u64 efiAddress = 0;
    if (entryPointAddressFromEfi(efiAddress)) {
        u8 raw[32] = {};
        // The address must leave room for the 32-byte read within off_t before it is used as an
        // offset.
        found = efiAddress <= static_cast<u64>(LLONG_MAX) - sizeof raw &&
                readFully(fd, raw, sizeof raw, static_cast<off_t>(efiAddress)) && decodeEntryPoint(raw, sizeof raw, ep);
    }
    if (!found) {
        u8 *area = static_cast<u8 *>(malloc(kBiosAreaSize));
        if (!area) {
            UtilsTraceFunction(LEVEL_DEBUG, "malloc failed with %d", errno);
            VtrlHostClose(fd);
            return VTRL_STATUS_INSUFFICIENT_MEMORY;
        }
        if (!readFully(fd, area, kBiosAreaSize, kBiosArea)) {
            UtilsTraceFunction(LEVEL_DEBUG, "read failed with %d", errno);
        } else {
            found = findEntryPoint(area, kBiosAreaSize, ep);
            if (!found) UtilsTraceFunction(LEVEL_DEBUG, "SMBIOS entry point not found %d", errno);
        }
        free(area);
    }
    if (found) {
        const u32 wanted = std::min(ep.tableLength, kMaxSmbiosTable);
        // A table that is empty, or that would end past the largest off_t, is not read.
        if (wanted == 0 || ep.tableAddress > static_cast<u64>(LLONG_MAX) - wanted) {
            UtilsTraceFunction(LEVEL_DEBUG, "SMBIOS table of %u bytes at 0x%llx unusable", ep.tableLength,
                               static_cast<unsigned long long>(ep.tableAddress));
        } else if (!table.allocate(wanted)) {
            UtilsTraceFunction(LEVEL_DEBUG, "malloc failed with %d", errno);
            result = VTRL_STATUS_INSUFFICIENT_MEMORY;
        } else {
            // The 32-bit entry points give the exact length; the 64-bit one only a maximum,
            // which may reach past what can be read.
            const size_t got = readAt(fd, table.data, wanted, static_cast<off_t>(ep.tableAddress));
            // A version 3 table shorter than its stated maximum is accepted if at least one 4-byte
            // structure header was read.
            if (got == wanted || (ep.version == 3 && got >= 4)) {
                table.length = static_cast<u32>(got);
                UtilsTraceFunction(LEVEL_DEBUG, "SMBIOS %d tables from %s, %u bytes", ep.version, kDevMem,
                                   table.length);
                result = VTRL_STATUS_SUCCESS;
            } else {
                UtilsTraceFunction(LEVEL_DEBUG, "read failed with %d", errno);
            }
        }
    }
    VtrlHostClose(fd);
    return result;
}

// Copies a firmware string into an empty buffer, cut to fit; control characters become '.'.
void copyText(char *dst, u16 dstLength, const u8 *src, size_t srcLength)
{
    // Only an empty destination is filled, so the first matching string wins and callers must pass
    // buffers that start empty.
    if (!dst || dstLength == 0 || dst[0] != '\0') return;
    const size_t n = std::min<size_t>(srcLength, dstLength - 1u);
    // Example: bytes "A\tB" become "A.B".
    for (size_t i = 0; i < n; ++i) dst[i] = src[i] < 0x20 || src[i] == 0x7F ? '.' : static_cast<char>(src[i]);
    dst[n] = '\0';
}

// --- text files ---------------------------------------------------------------------------

struct LineFile {
    FILE *file = nullptr;
    // The budget is shared by all next calls on the same file.
    size_t budget = kTextFileBudget;
    explicit LineFile(const char *path) : file(VtrlHostFopen(path, "r")) {}
    ~LineFile()
    {
        if (file) fclose(file);
    }
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    bool open() const { return file != nullptr; }
    // The next line without its newline; false at the end of the file or of the budget.
    bool next(char (&line)[kLineSize])
    {
        size_t n = 0;
        bool any = false;
        int c;
        // Every byte read counts against the budget, including the newline and any skipped tail.
        while (budget > 0 && (c = getc(file)) != EOF) {
            --budget;
            any = true;
            if (c == '\n') break;
            // Characters past 255 are consumed but dropped, so the rest of a long line never
            // becomes a line of its own.
            if (n + 1 < sizeof line) line[n++] = static_cast<char>(c);
        }
        line[n] = '\0';
        // An empty line still returns true; false comes only when no byte could be read.
        return any;
    }
};

const char *skipBlanks(const char *p)
{
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Copies text[0..length) into out (outLength bytes, always terminated).
void copyBounded(char *out, u16 outLength, const char *text, size_t length)
{
    // Nothing is written for a zero-size buffer.
    if (outLength == 0) return;
    // The precision is capped so a huge length cannot overflow the int the format takes.
    UtilsSnprintf(out, outLength, "%.*s", static_cast<int>(std::min<size_t>(length, INT_MAX)), text);
}

// The value of "KEY<blanks>=<blanks>value" when the line has that key; a surrounding pair of
// quotes (shell style, as release files allow) is dropped. wholeValue keeps blanks inside it.
bool keyedValue(const char *line, const char *key, bool blanksAroundEquals, bool wholeValue, const char *&value,
                size_t &length)
{
    const size_t keyLength = strlen(key);
    if (strncmp(line, key, keyLength) != 0) return false;
    const char *p = line + keyLength;
    if (blanksAroundEquals) p = skipBlanks(p);
    if (*p != '=') return false;
    ++p;
    if (blanksAroundEquals) p = skipBlanks(p);
    // Without wholeValue the value ends at the first blank or CR. Example: with key NAME,
    // "NAME=\"Ubuntu\"" gives Ubuntu, while "NAMEX=..." fails at the '=' check.
    length = wholeValue ? strlen(p) : strcspn(p, " \t\r");
    while (wholeValue && length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\t' || p[length - 1] == '\r'))
        --length;
    // A matching pair of quotes is removed; a lone opening quote is dropped as well.
    if (length >= 2 && (p[0] == '"' || p[0] == '\'') && p[length - 1] == p[0]) {
        ++p;
        length -= 2;
    } else if (length > 0 && (p[0] == '"' || p[0] == '\'')) {
        ++p;
        --length;
    }
    value = p;
    // An empty value returns false, so callers keep looking.
    return length > 0;
}

void lsbRelease(LineFile &f, char *osName, u16 osNameLength, char *releaseVer, u16 releaseVerLength)
{
    char line[kLineSize];
    // Reading stops as soon as both fields are filled.
    while ((osName[0] == '\0' || releaseVer[0] == '\0') && f.next(line)) {
        const char *value;
        size_t length;
        if (keyedValue(line, "DISTRIB_ID", false, false, value, length))
            copyBounded(osName, osNameLength, value, length);
        else if (keyedValue(line, "DISTRIB_RELEASE", false, false, value, length))
            copyBounded(releaseVer, releaseVerLength, value, length);
    }
}

VTRL_STATUS suseRelease(LineFile &f, char *osName, u16 osNameLength, char *releaseVer, u16 releaseVerLength,
                        u32 *sPMajor)
{
    char line[kLineSize];
    // The name is the first line up to '(': "SUSE Linux Enterprise Server 11 (x86_64)" gives "SUSE
    // Linux Enterprise Server 11 ", with its trailing blank. A first line without '(' fails.
    const char *paren = f.next(line) ? strchr(line, '(') : nullptr;
    if (!paren) return VTRL_STATUS_FAILURE;
    copyBounded(osName, osNameLength, line, static_cast<size_t>(paren - line));
    while (f.next(line)) {
        const char *value;
        size_t length;
        // Blanks are allowed around '=' here; "VERSION_ID" does not match VERSION because '_' is
        // not '='.
        if (keyedValue(line, "VERSION", true, false, value, length)) {
            copyBounded(releaseVer, releaseVerLength, value, length);
        } else if (keyedValue(line, "PATCHLEVEL", true, false, value, length)) {
            char number[16] = {};
            copyBounded(number, sizeof number, value, length);
            char *end = nullptr;
            errno = 0;
            unsigned long level = strtoul(number, &end, 10);
            // Only a whole, non-negative decimal that fits in u32 is taken. The '-' test is needed
            // because strtoul accepts a sign. Example: "PATCHLEVEL = 3" gives 3 and ends the scan.
            if (end != number && *end == '\0' && errno == 0 && level <= UINT32_MAX && number[0] != '-') {
                *sPMajor = static_cast<u32>(level);
                break;
            }
        }
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS redhatRelease(LineFile &f, char *osName, u16 osNameLength, char *releaseVer, u16 releaseVerLength)
{
    char line[kLineSize];
    // "CentOS Linux release 7.9.2009 (Core)" gives the name "CentOS Linux " and the release
    // "7.9.2009"; a first line without "release" fails.
    const char *release = f.next(line) ? strstr(line, "release") : nullptr;
    if (!release) return VTRL_STATUS_FAILURE;
    copyBounded(osName, osNameLength, line, static_cast<size_t>(release - line));
    // The word after "release" (the "%*s %s" of the line from "release" on).
    const char *word = release + strcspn(release, " \t");
    word += strspn(word, " \t");
    copyBounded(releaseVer, releaseVerLength, word, strcspn(word, " \t\r"));
    return VTRL_STATUS_SUCCESS;
}

// Current distributions describe themselves in os-release only.
void osRelease(LineFile &f, char *osName, u16 osNameLength, char *releaseVer, u16 releaseVerLength)
{
    char line[kLineSize];
    // Each field is filled only while empty, so the first NAME and VERSION_ID lines win.
    while ((osName[0] == '\0' || releaseVer[0] == '\0') && f.next(line)) {
        const char *value;
        size_t length;
        if (osName[0] == '\0' && keyedValue(line, "NAME", false, true, value, length))
            copyBounded(osName, osNameLength, value, length);
        else if (releaseVer[0] == '\0' && keyedValue(line, "VERSION_ID", false, true, value, length))
            copyBounded(releaseVer, releaseVerLength, value, length);
    }
}

// --- sysfs ----------------------------------------------------------------------------------

bool fits(int printed, size_t size) { return printed >= 0 && static_cast<size_t>(printed) < size; }

bool isPciAddress(const char *name)
{
    unsigned domain, bus, device;
    int function;
    // Accepts names like "0000:00:1f.2"; anything after the function number is not checked.
    return sscanf(name, "%x:%x:%x.%d", &domain, &bus, &device, &function) == 4;
}

}  // namespace

// Walks the SMBIOS structures: each has a type byte, a formatted-area length, the formatted area,
// then a set of NUL-terminated strings referenced by 1-based number. Type 1 gives manufacturer
// (0x04), product (0x05) and serial (0x07); type 4 gives the processor version (0x10). The walk
// stops once both types are seen, at type 127, or at a malformed structure.
void UtilsSmbiosTableTexts(const u8 *table, u32 tableLength, char *manufacturer, u16 manLength, char *modelNum,
                           u16 modelNumLength, char *processor, u16 processorLength, char *serial,
                           u16 serialLength)
{
    if (!table) return;
    bool sawSystem = false, sawProcessor = false;
    u32 pos = 0;
    // The 4-byte header must lie inside the table before its fields are read.
    while (pos + 4 <= tableLength && !(sawSystem && sawProcessor)) {
        const u8 type = table[pos];
        const u8 formatted = table[pos + 1];
        // A formatted area shorter than its own header, or one that leaves the table, ends
        // the walk: nothing after it can be located.
        if (formatted < 4 || formatted > tableLength - pos || type == kSmbiosEndOfTable) break;
        // A field beyond the formatted area is absent (0: no string), never a string byte.
        auto field = [&](u8 offset) -> u8 { return offset < formatted ? table[pos + offset] : 0; };
        // Slots are manufacturer, model, processor and serial. A 0 slot never matches, because
        // string numbers start at 1.
        u8 wanted[4] = {};
        if (type == 1) {
            wanted[0] = field(0x04);
            wanted[1] = field(0x05);
            wanted[3] = field(0x07);
            sawSystem = true;
        } else if (type == 4) {
            wanted[2] = field(0x10);
            sawProcessor = true;
        }
        // The string set ends with two NULs (just two when there are no strings).
        const u32 strings = pos + formatted;
        u32 end = strings;
        while (end + 1 < tableLength && (table[end] != 0 || table[end + 1] != 0)) ++end;
        if (end + 1 >= tableLength) break;  // the set runs off the table
        u32 at = strings;
        // The strings are counted from 1 until the empty string that starts the closing double
        // NUL.
        for (u32 number = 1; at < end + 1 && table[at] != 0 && number <= 255; ++number) {
            // strnlen is bounded by the end of the set, so a string cannot run past it.
            const u32 length = static_cast<u32>(strnlen(reinterpret_cast<const char *>(table + at), end + 1 - at));
            if (number == wanted[0]) copyText(manufacturer, manLength, table + at, length);
            if (number == wanted[1]) copyText(modelNum, modelNumLength, table + at, length);
            if (number == wanted[2]) copyText(processor, processorLength, table + at, length);
            if (number == wanted[3]) copyText(serial, serialLength, table + at, length);
            at += length + 1;
        }
        // Skips both NULs. Example: a formatted area of 0x1B bytes at 0 followed by "A\0B\0\0"
        // sets end to 30 and the next structure to 32.
        pos = end + 2;
    }
}

VTRL_STATUS UtilsGetSystemDetails(char *manufacturer, u16 manLength, char *modelNum, u16 modelNumLength,
                                  char *processor, u16 processorLength, char *serial, u16 serialLength)
{
    TraceScope scope(__func__);
    Table table;
    // sysfs is tried first; only when it fails is /dev/mem opened, and its status ends the call on
    // failure.
    if (!tableFromSysfs(table)) {
        VTRL_STATUS status = tableFromDevMem(table);
        if (status != VTRL_STATUS_SUCCESS) return status;
    }
    UtilsSmbiosTableTexts(table.data, table.length, manufacturer, manLength, modelNum, modelNumLength, processor,
                          processorLength, serial, serialLength);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsGetTotalPhysicalMemory(u64 *phyMemory)
{
    TraceScope scope(__func__);
    if (!phyMemory) return VTRL_STATUS_INVALID_PARAMETER;
    // The line "MemTotal:  16318480 kB" gives 16318480 × 1024 bytes.
    LineFile f("/proc/meminfo");
    if (!f.open()) {
        UtilsTraceFunction(LEVEL_DEBUG, "open failed with %d", errno);
        return VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE;
    }
    char line[kLineSize];
    while (f.next(line)) {
        if (strncmp(line, "MemTotal:", 9) != 0) continue;
        const char *digits = skipBlanks(line + 9);
        // A line with no digit after the key ends the search with failure.
        if (*digits < '0' || *digits > '9') break;
        char *end = nullptr;
        errno = 0;
        unsigned long long kb = strtoull(digits, &end, 10);
        // Values whose byte count would overflow 64 bits are refused.
        if (errno != 0 || kb > UINT64_MAX / 1024) break;
        *phyMemory = static_cast<u64>(kb) * 1024;
        return VTRL_STATUS_SUCCESS;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "MemTotal not found");
    return VTRL_STATUS_FAILURE;
}

// Clears all outputs, then tries lsb-release, SuSE-release, redhat-release and the two os-release
// files in turn. Each later source is tried only while both name and release are still empty, so a
// source giving only one of them ends the search. The service-pack minor is always left at 0.
VTRL_STATUS UtilsGetOSDetails(char *osName, u16 osNameLength, char *releaseVer, u16 releaseVerLength, u32 *sPMajor,
                              u32 *sPMinor)
{
    TraceScope scope(__func__);
    if (!osName || !releaseVer || !sPMajor || !sPMinor || osNameLength == 0 || releaseVerLength == 0)
        return VTRL_STATUS_INVALID_PARAMETER;
    memset(osName, 0, osNameLength);
    memset(releaseVer, 0, releaseVerLength);
    *sPMajor = 0;
    *sPMinor = 0;
    auto nothingYet = [&] { return osName[0] == '\0' && releaseVer[0] == '\0'; };

    if (LineFile f("/etc/lsb-release"); f.open()) lsbRelease(f, osName, osNameLength, releaseVer, releaseVerLength);
    if (nothingYet()) {
        if (LineFile f("/etc/SuSE-release"); f.open()) {
            VTRL_STATUS status = suseRelease(f, osName, osNameLength, releaseVer, releaseVerLength, sPMajor);
            // A SuSE or Red Hat file whose first line has no usable form ends the call with its
            // failure status.
            if (status != VTRL_STATUS_SUCCESS) return status;
        }
    }
    if (nothingYet()) {
        if (LineFile f("/etc/redhat-release"); f.open()) {
            VTRL_STATUS status = redhatRelease(f, osName, osNameLength, releaseVer, releaseVerLength);
            if (status != VTRL_STATUS_SUCCESS) return status;
        }
    }
    // /usr/lib/os-release is read only when /etc/os-release gave nothing.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (!nothingYet()) break;
        if (LineFile f(path); f.open()) osRelease(f, osName, osNameLength, releaseVer, releaseVerLength);
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS UtilsGetProcessorInfo(PROCESSOR_ARCHITECTURE *proArch, u32 *noOfProcessors)
{
    TraceScope scope(__func__);
    if (!proArch || !noOfProcessors) return VTRL_STATUS_INVALID_PARAMETER;
    struct utsname names;
    if (VtrlHostUname(&names) != 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get data from uname");
        return VTRL_STATUS_FAILURE;
    }
    const char *machine = names.machine;
    // Any other machine name gives ARCHITECTURE_UNKNOWN and the call continues.
    if (strcmp(machine, "x86_64") == 0)
        *proArch = ARCHITECTURE_x64;
    else if (strcmp(machine, "i386") == 0 || strcmp(machine, "i486") == 0 || strcmp(machine, "i586") == 0 ||
             strcmp(machine, "i686") == 0)
        *proArch = ARCHITECTURE_x86;
    else
        *proArch = ARCHITECTURE_UNKNOWN;
    const long online = VtrlHostProcessorsOnline();
    // A count outside 1..UINT32_MAX fails, though the architecture has already been written.
    if (online < 1 || online > static_cast<long>(UINT32_MAX)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Processors online unknown: %ld", online);
        return VTRL_STATUS_FAILURE;
    }
    *noOfProcessors = static_cast<u32>(online);
    return VTRL_STATUS_SUCCESS;
}

namespace {

// A name from uname, whole or not at all (as gethostname refuses a buffer that is too small).
VTRL_STATUS unameName(char *out, u32 length, bool domain)
{
    if (!out || length == 0) return VTRL_STATUS_INVALID_PARAMETER;
    struct utsname names;
    const char *name = nullptr;
    if (VtrlHostUname(&names) == 0) name = domain ? names.domainname : names.nodename;
    // strnlen guards against a name without a terminator inside the utsname field.
    const size_t nameLength = name ? strnlen(name, sizeof names.nodename) : 0;
    // The name must leave room for its terminator: "host1" needs a length of at least 6, or the
    // call fails and writes nothing.
    if (!name || nameLength >= length) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get version Information for the host");
        return VTRL_STATUS_FAILURE;
    }
    memcpy(out, name, nameLength);
    out[nameLength] = '\0';
    return VTRL_STATUS_SUCCESS;
}

}  // namespace

VTRL_STATUS UtilsGetComputerName(char *computerName, u32 length)
{
    TraceScope scope(__func__);
    return unameName(computerName, length, false);
}

VTRL_STATUS UtilsGetDNSName(char *DNSName, u32 length)
{
    TraceScope scope(__func__);
    return unameName(DNSName, length, true);
}

VTRL_STATUS UtilsGetVolumeSerialNumber(void *, s8 *, u32 *)
{
    TraceScope scope(__func__);
    // Returns success without writing anything.
    return VTRL_STATUS_SUCCESS;
}

// Resolves /sys/block/<disk> and follows its device, driver and module links, canonicalising each
// step with realpath. It then copies the first line of the module's version file into versionInfo,
// writing at most 256 bytes there. Any broken step gives VTRL_STATUS_UNABLE_TO_GET_VERSION_INFO.
VTRL_STATUS VTRLGetDriverVersion(void *pDevHandle, s8 *versionInfo)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !versionInfo) return VTRL_STATUS_INVALID_PARAMETER;
    versionInfo[0] = '\0';
    char name[sizeof(VTRL_DEVICE_NAME)];
    VTRL_STATUS status = VTRLGetFriendlyName(static_cast<PDEVHANDLE_LINUX>(pDevHandle)->osDeviceName, name);
    if (status != VTRL_STATUS_SUCCESS) return status;

    // /sys/block/<disk>/device/driver/module, one link at a time.
    char path[PATH_MAX];
    char resolved[PATH_MAX];
    // Empty, "." and ".." names are refused, since they would resolve to /sys/block or above it.
    bool found = name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
                 fits(UtilsSnprintf(path, sizeof path, "/sys/block/%s", name), sizeof path) &&
                 VtrlHostRealpath(path, resolved);
    if (found) UtilsTraceFunction(LEVEL_DEBUG, "pathStr :%s", resolved);
    static const struct {
        const char *link;
        const char *trace;
    } kSteps[] = {{"device", "path for device :%s\n"}, {"driver", "path for driver :%s\n"}, {"module", "path for module :%s\n"}};
    for (const auto &step : kSteps) {
        if (!found) break;
        // Each link is appended to the path resolved so far and resolved again, so resolved always
        // holds a canonical path.
        found = fits(UtilsSnprintf(path, sizeof path, "%s/%s", resolved, step.link), sizeof path) &&
                VtrlHostRealpath(path, resolved);
        if (found) UtilsTraceFunction(LEVEL_DEBUG, step.trace, resolved);
    }
    // A module directory cut to fit would name another directory.
    if (found && strlen(resolved) > 255) found = false;
    if (found) {
        UtilsTraceFunction(LEVEL_DEBUG, "Module Path is %s", resolved);
        // With resolved capped at 255 characters, "/version" always fits in path.
        UtilsSnprintf(path, sizeof path, "%s/version", resolved);
        UtilsTraceFunction(LEVEL_DEBUG, "Version File is %s", path);
        LineFile f(path);
        char line[kLineSize];
        if (!f.open()) {
            UtilsTraceFunction(LEVEL_DEBUG, "Unable to open the file :%s", resolved);
            found = false;
        } else {
            // An empty version file gives an empty string and still succeeds.
            if (!f.next(line)) line[0] = '\0';
            // A CR left by a CRLF line is cut off.
            line[strcspn(line, "\r")] = '\0';
            UtilsSnprintf(versionInfo, 256, "%s", line);
            UtilsTraceFunction(LEVEL_DEBUG, "Version: %s", versionInfo);
        }
    }
    if (!found) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get the module path");
        return VTRL_STATUS_UNABLE_TO_GET_VERSION_INFO;
    }
    return VTRL_STATUS_SUCCESS;
}

// Scans the sysfs PCI devices in directory order and hands the first one whose class is SATA AHCI
// to UtilsGetPCIandAHCIConfig, returning its status. A class file that cannot be opened ends the
// scan with VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE.
VTRL_STATUS UtilsGetAHCIControllerInfo(PVTRL_AHCI_CONTROLLER_INFO controllerInfo)
{
    TraceScope scope(__func__);
    if (!controllerInfo) return VTRL_STATUS_INVALID_PARAMETER;
    DIR *dir = VtrlHostOpendir(kPciDevices);
    if (!dir) {
        UtilsTraceFunction(LEVEL_DEBUG, "opendir failed with %d", errno);
        return VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE;
    }
    VTRL_STATUS result = VTRL_STATUS_AHCI_CONTROLLER_NOT_FOUND;
    bool done = false;
    while (!done) {
        struct dirent *entry = readdir(dir);
        if (!entry) break;
        const char *name = entry->d_name;
        // Dot entries and names not in PCI address form are skipped.
        if (name[0] == '.' || !isPciAddress(name)) continue;
        char path[PATH_MAX];
        if (!fits(UtilsSnprintf(path, sizeof path, "%s%s/class", kPciDevices, name), sizeof path)) continue;
        // One byte is held back so the zero-filled text stays terminated for strtoul.
        char text[257] = {};
        ssize_t n = readSystemFile(path, reinterpret_cast<u8 *>(text), sizeof text - 1);
        if (n < 0) {
            UtilsTraceFunction(LEVEL_DEBUG, "open failed with %d", errno);
            result = VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE;
            break;
        }
        // The class reads like "0x010601"; base 0 accepts the 0x prefix.
        const unsigned long cls = strtoul(text, nullptr, 0);
        // Mass storage (01h), SATA (06h), AHCI interface (01h): another class with the same
        // low bytes is some other device whose BAR 5 registers must not be read.
        if ((cls & 0xFFFFFF) != 0x010601) continue;
        char directory[256];
        UtilsSnprintf(directory, sizeof directory, "%s", name);
        result = UtilsGetPCIandAHCIConfig(directory, controllerInfo);
        // The scan stops at the first AHCI controller, whether or not reading it succeeds.
        done = true;
    }
    closedir(dir);
    if (result == VTRL_STATUS_AHCI_CONTROLLER_NOT_FOUND)
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to find AHCI Controller in the system");
    return result;
}

VTRL_STATUS UtilsGetPCIandAHCIConfig(char *directory, PVTRL_AHCI_CONTROLLER_INFO controllerInfo)
{
    TraceScope scope(__func__);
    // The name must be a bare PCI address of at most 255 characters with no '/', so the path stays
    // inside the PCI devices directory.
    if (!directory || !controllerInfo || strnlen(directory, 256) > 255 || strchr(directory, '/') ||
        !isPciAddress(directory))
        return VTRL_STATUS_INVALID_PARAMETER;
    memset(controllerInfo, 0, sizeof *controllerInfo);
    char path[PATH_MAX];
    UtilsSnprintf(path, sizeof path, "%s%s/config", kPciDevices, directory);
    // A short read is accepted if it reaches past BAR 5.
    ssize_t n = readSystemFile(path, controllerInfo->pciConfigData, sizeof controllerInfo->pciConfigData);
    if (n < 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "open failed with %d", errno);
        return VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE;
    }
    // BAR 5 (ABAR); its low 4 bits are flags. Without it, or unassigned, there is nothing to
    // map (address 0 is the interrupt vector table, not a controller).
    if (static_cast<size_t>(n) < kBar5Offset + 4) {
        UtilsTraceFunction(LEVEL_DEBUG, "PCI configuration of %s too short: %d bytes", directory, static_cast<int>(n));
        return VTRL_STATUS_FAILURE;
    }
    // The low 4 bits of a memory BAR are type flags and are masked off.
    const u32 abar = le32(controllerInfo->pciConfigData + kBar5Offset) & ~0xFu;
    if (abar == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "AHCI base address of %s not assigned", directory);
        return VTRL_STATUS_FAILURE;
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    // Page-aligns the ABAR, using 4 KiB if sysconf fails: 0xFEB12800 with 4096-byte pages gives
    // page 0xFEB12000 and an in-page offset of 0x800.
    const u32 page = abar & ~static_cast<u32>(pageSize > 0 ? pageSize - 1 : 0xFFF);
    const u32 inPage = abar - page;
    // The mapping covers the in-page offset plus the whole register block.
    void *map = VtrlHostMapReadOnly(kDevMem, page, inPage + kAhciRegisterBytes);
    if (!map) {
        UtilsTraceFunction(LEVEL_DEBUG, "mmap failed with %d", errno);
        // Permission and missing-file errors are reported as an open failure; any other error as a
        // plain failure.
        return errno == ENOENT || errno == EACCES || errno == EPERM ? VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE
                                                                    : VTRL_STATUS_FAILURE;
    }
    // Registers are read as 32-bit words, as the controller serves them.
    const volatile u32 *regs = reinterpret_cast<const volatile u32 *>(static_cast<u8 *>(map) + inPage);
    u32 *out = reinterpret_cast<u32 *>(&controllerInfo->ahciRegisters);
    // The block is copied one 32-bit word at a time.
    for (u32 i = 0; i < kAhciRegisterBytes / 4; ++i) out[i] = regs[i];
    // Unmaps the same length that was mapped.
    VtrlHostUnmap(map, inPage + kAhciRegisterBytes);
    return VTRL_STATUS_SUCCESS;
}
