// The ahci command. The registers are read through a read-only mapping of /dev/mem; nothing
// is written to the controller.
#include "ahci.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "discovery.h"
#include "hostio.h"
#include "idwords.h"
#include "output.h"

// Filled by VtrlSysfsGetPCIConfig, which zeroes it first, so bytes the read did not deliver stay
// 0; cfg16/cfg32 and the PCI header lines read from it.
uint8_t pciConfig[256];
// The register words copied from the mapped register block, indexed by Reg; they hold the values
// of the last controller read.
uint32_t ahciConfig[11];
// Set once any device passes the class test, even if its registers then cannot be read; nothing
// here clears it.
uint8_t ahciControllerFound;

namespace {

// Indices into ahciConfig in register order; each register is one 32-bit word, so index i sits at
// byte offset 4*i and BOHC at index 10 makes eleven words.
enum Reg { CAP,
           GHC,
           IS,
           PI,
           VS,
           CCC_CTL,
           CCC_PORTS,
           EM_LOC,
           EM_CTL,
           CAP2,
           BOHC };
// 44 bytes: the length mapped past the page skew.
constexpr size_t kAhciRegisterBytes = sizeof ahciConfig;

uint16_t cfg16(unsigned off) { return VtrlGetWord(pciConfig, off); }
uint32_t cfg32(unsigned off) { return VtrlGetLong(pciConfig, off); }

// The label padded with dots to 45 characters and one blank; the value follows directly.
std::string dotted(const char *label)
{
    std::string s = label;
    // A label of 45 characters or more is not cut, so its value follows after one blank.
    if (s.size() < 45) s.resize(45, '.');
    return s + " ";
}

void value(const char *label, const char *format, unsigned v)
{
    // The label becomes part of the format string, so a '%' in a label would be taken as a
    // conversion.
    std::string text = dotted(label) + format;
    snprintf(Log_FB, sizeof Log_FB, text.c_str(), v);
    VtrlPrint("\n");
}

void text(const char *label, const char *word)
{
    VtrlFormat("%s%s", dotted(label).c_str(), word);
    VtrlPrint("\n");
}

void heading(const char *title) { VtrlPrintStr(title); }

void supported(const char *label, uint32_t reg, unsigned bit)
{
    text(label, (reg >> bit) & 1 ? "Supported" : "Not Supported");
}

void enabled(const char *label, uint32_t reg, unsigned bit)
{
    text(label, (reg >> bit) & 1 ? "Enabled" : "Disabled");
}

bool isBcd(unsigned v)
{
    // Each nibble must be 0-9, e.g. 13h passes and 1Ah fails; zero passes.
    for (; v; v >>= 4)
        if ((v & 0xF) > 9) return false;
    return true;
}

// VS holds the major version in bits 31:16 and the minor in bits 15:0, both BCD (1.3.1 is
// 00010301h); 0.95 is the one release written as 0905h.
bool ahciVersion(uint32_t vs, char *out, size_t size)
{
    if (vs == 0x0905) {
        snprintf(out, size, "0.95");
        return true;
    }
    // For 00010301h: major 1, minor 3, sub 1, printed "1.3.1"; for 00010000h sub is 0 and the
    // result is "1.0". %x prints BCD digits as written.
    unsigned major = vs >> 16, minor = (vs >> 8) & 0xFF, sub = vs & 0xFF;
    // False means the caller prints no version line.
    if (major == 0 || !isBcd(major) || !isBcd(minor) || !isBcd(sub)) return false;
    if (sub)
        snprintf(out, size, "%x.%x.%x", major, minor, sub);
    else
        snprintf(out, size, "%x.%x", major, minor);
    return true;
}

}  // namespace

// The low byte is the programming interface, then the subclass, then the base class: 010601h
// passes. A negative value is rejected before any byte is tested.
bool VtrlCheckIfAHCI(long pciClass)
{
    // Mass storage (01h), SATA (06h), AHCI programming interface (01h).
    return pciClass >= 0 && (pciClass & 0xFF) == 0x01 && ((pciClass >> 8) & 0xFF) == 0x06 &&
           ((pciClass >> 16) & 0xFF) == 0x01;
}

int VtrlSysfsGetPCIConfig(const char *pciName)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s/config", kPciDevicesDir, pciName);
    // Zeroing first leaves every byte past a short read at 0.
    memset(pciConfig, 0, sizeof pciConfig);
    FILE *f = hostSysFopen(path, "rb");
    if (!f) {
        VtrlFormat("\n! Unable To Open SysFs File '%s' !", path);
        VtrlPrint("\n");
        return 1;
    }
    // Without privilege the kernel returns only the first 64 bytes; the rest stays zero.
    size_t got = fread(pciConfig, 1, sizeof pciConfig, f);
    fclose(f);
    // A partial read still counts as success; only an open failure or zero bytes return 1.
    return got == 0 ? 1 : 0;
}

int VtrlGetAHCIConfig()
{
    // BAR 5; its low four bits are the memory BAR's type flags, not address bits.
    uint32_t abar = cfg32(0x24) & ~0xFu;
    // An ABAR of zero is reported as unreadable configuration.
    if (abar == 0) {
        VtrlPrintStr("!! Failed to Read AHCI Configuration !!");
        return 1;
    }
    // Opened only to report a missing /dev/mem apart from a mapping failure, then closed at once.
    int probe = hostSysOpen("/dev/mem", O_RDONLY);
    if (probe < 0) {
        VtrlPrintStr("!! Failed to Open /dev/mem Device !!");
        return 1;
    }
    hostClose(probe);
    long pageSize = sysconf(_SC_PAGESIZE);
    // A failing sysconf falls back to 4096-byte pages.
    if (pageSize <= 0) pageSize = 4096;
    // The mapping must start on a page boundary: ABAR F7E1A800h with 4096-byte pages gives base
    // F7E1A000h, skew 800h and length 82Ch.
    off_t base = static_cast<off_t>(abar) & ~static_cast<off_t>(pageSize - 1);
    size_t skew = abar - static_cast<size_t>(base);
    size_t length = skew + kAhciRegisterBytes;
    void *map = hostSysMapReadOnly("/dev/mem", base, length);
    if (!map) {
        VtrlPrintStr("!! Failed to Read AHCI Configuration !!");
        return 1;
    }
    // Register reads are 32 bits wide, as the controller requires.
    const volatile uint32_t *regs = reinterpret_cast<const volatile uint32_t *>(static_cast<const uint8_t *>(map) + skew);
    // All eleven words are copied, then the mapping is released; nothing stays mapped.
    for (size_t i = 0; i < 11; ++i) ahciConfig[i] = regs[i];
    hostUnmap(map, length);
    return 0;
}

void VtrlPrintAHCIConfig()
{
    // Reads what the last VtrlGetAHCIConfig and VtrlSysfsGetPCIConfig stored, so those two must
    // run first for the same device.
    const uint32_t cap = ahciConfig[CAP], ghc = ahciConfig[GHC], em = ahciConfig[EM_CTL], cap2 = ahciConfig[CAP2];
    VtrlPrintStr("AHCI CONFIGURATION DISPLAY");
    VtrlPrintStr(std::string(79, '-').c_str());
    heading("PCI Header");
    value("  Vendor ID", "%0Xh", cfg16(0x00));
    value("  Device ID", "%0Xh", cfg16(0x02));
    value("  Revision ID", "%0Xh", pciConfig[0x08]);
    heading("  Class Code");
    value("    Programming Interface", "%0Xh", pciConfig[0x09]);
    value("    Sub Class Code", "%0Xh", pciConfig[0x0A]);
    value("    Base Class Code", "%0Xh", pciConfig[0x0B]);
    heading("  Sub System Identifiers");
    value("    Subsystem Vendor ID", "%0Xh", cfg16(0x2C));
    value("    Subsystem ID", "%0Xh", cfg16(0x2E));

    heading("AHCI Generic Host Control");
    heading("  Host Capabilities");
    supported("    64-bit Addressing (S64A)", cap, 31);
    supported("    Native Command Queuing (SNCQ)", cap, 30);
    supported("    SNotification Register (SSNTF)", cap, 29);
    supported("    Mechanical Presence Switch (SMPS)", cap, 28);
    supported("    Staggered Spin-up (SSS)", cap, 27);
    supported("    Aggressive Link Power Management (SALP)", cap, 26);
    supported("    Activity LED (SAL)", cap, 25);
    supported("    Command List Override (SCLO)", cap, 24);
    static const char *const kSpeeds[] = {nullptr, "1.5 Gbps", "3.0 Gbps", "6.0 Gbps"};
    // An ISS value of 0 or 4-15 prints no speed line.
    unsigned iss = (cap >> 20) & 0xF;
    if (iss >= 1 && iss <= 3) text("    Interface Speed Support (ISS)", kSpeeds[iss]);
    supported("    AHCI mode only (SAM)", cap, 18);
    supported("    Port Multiplier (SPM)", cap, 17);
    supported("    FIS-based Switching Support (FBSS)", cap, 16);
    supported("    PIO Multiple DRQ Block (PMD)", cap, 15);
    supported("    Slumber State Capable (SSC)", cap, 14);
    supported("    Partial State Capable (PSC)", cap, 13);
    // Bits 12:8, printed as read.
    value("    Number of Command Slots (NCS)", "%d", (cap >> 8) & 0x1F);
    supported("    Command Completion Coalescing (CCCS)", cap, 7);
    supported("    Enclosure Management Supported (EMS)", cap, 6);
    supported("    Supports External SATA (SXS)", cap, 5);
    value("    Number of Ports (NP)", "%d", cap & 0x1F);

    heading("  Global HBA Control");
    enabled("    AHCI Enable (AE)", ghc, 31);
    enabled("    MSI Revert to Single Message (MRSM)", ghc, 2);
    enabled("    Interrupt Enable (IE)", ghc, 1);
    // Bit 0.
    text("    HBA Reset (HR)", ghc & 1 ? "Yes" : "No");

    heading("  Interrupt Status Register");
    value("    Interrupt Pending Status (IPS)", "%Xh", ahciConfig[IS]);
    value("  Port Implemented", "%Xh", ahciConfig[PI]);
    char version[32];
    // The version line is left out when the VS value is not one ahciVersion accepts.
    if (ahciVersion(ahciConfig[VS], version, sizeof version)) text("  AHCI Version", version);

    heading("  Enclosure Management Control");
    supported("    Port Multiplier Support", em, 27);
    supported("    Activity LED Hardware Driven", em, 26);
    supported("    Transmit Only", em, 25);
    supported("    Single Message Buffer", em, 24);
    supported("    SGPIO Enclosure Management Messages", em, 19);
    supported("    SES-2 Enclosure Management Messages", em, 18);
    supported("    SAF-TE Enclosure Management Messages", em, 17);
    supported("    LED Message Types", em, 16);

    heading("  HBA Capabilities Extended");
    supported("    Auto Partial-Slumber Transitions (APST)", cap2, 2);
    supported("    NVMHCI Present (NVMP)", cap2, 1);
    supported("    BIOS/OS Handoff (BOH)", cap2, 0);
    VtrlPrintStr(std::string(79, '-').c_str());
}

int VtrlSysFsScan()
{
    DIR *dir = hostSysOpendir(kPciDevicesDir);
    if (!dir) {
        // The message names /sys/bus/pci whatever kPciDevicesDir holds; the scan then returns 12.
        VtrlFormat("!! No access permissions to directory \"%s\" !!\n", "/sys/bus/pci");
        VtrlPrint("\n");
        return 12;
    }
    while (struct dirent *entry = readdir(dir)) {
        // Skips "." and ".." along with any other dot-named entry.
        if (entry->d_name[0] == '.') continue;
        unsigned domain, bus, device;
        int function;
        // Only names of the form domain:bus:device.function, such as 0000:00:1f.2, are examined.
        if (sscanf(entry->d_name, "%x:%x:%x.%d", &domain, &bus, &device, &function) != 4) continue;
        // The vendor and device values are read, but their results are not used.
        VtrlSysfsGetValue(entry->d_name, "vendor");
        VtrlSysfsGetValue(entry->d_name, "device");
        long pciClass = VtrlSysfsGetValue(entry->d_name, "class");
        if (!VtrlCheckIfAHCI(pciClass)) continue;
        // Set before the reads, so a controller whose registers fail still suppresses the
        // not-found message.
        ahciControllerFound = 1;
        // A failing read moves on to the next device; the message has already been printed by the
        // callee.
        if (VtrlSysfsGetPCIConfig(entry->d_name) != 0) continue;
        if (VtrlGetAHCIConfig() != 0) continue;
        VtrlPrintAHCIConfig();
    }
    closedir(dir);
    if (!ahciControllerFound) {
        VtrlPrintStr("!! AHCI Controller Not Found in the System !!\n");
        VtrlPrintStr("!! Please Make Sure Controller Is Configured In AHCI Mode In BIOS !!\n");
    }
    // Returns 0 whether or not a controller was found.
    return 0;
}

int VtrlDoAhciConfig()
{
    // The scan's result is discarded; the command always returns 0.
    VtrlSysFsScan();
    return 0;
}

int cmnd_ahci() { return VtrlDoAhciConfig(); }
