/*
 * Builds a fake Linux root under a directory from a BenchConfig: sysfs entries for PCI
 * controllers, ATA/SCSI/USB hosts, drives, partitions and md/dm volumes, plus proc mount tables,
 * release files, SMBIOS firmware tables and a dev/mem image. assignPorts and computeLayout turn
 * the config into port, host and sysfs path choices, which generateRoot, plugDrive and unplugDrive
 * each recompute from the same config. A NodeNames map gives each drive id its current node name,
 * and an empty name leaves the drive unplugged. Writer gathers the first failure while later
 * writes go on, and each entry point reports it at the end.
 */
#include "sysroot.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace drivesim {

namespace {

// writeMemImage starts from this size and grows it so each AHCI ABAR plus one 0x1000 page fits.
const uint64_t kMemImageMin = 0x100000;  // covers the BIOS area with the SMBIOS entry point
// The entry points and table sit at these offsets in the dev/mem image. The 0x30 gap before
// kSmbios3Entry holds the 0x1F-byte 32-bit entry point, and the 0xA0 gap before the table holds
// the 0x18-byte 64-bit one.
const uint64_t kSmbiosEntry = 0xF0A30;
const uint64_t kSmbios3Entry = 0xF0A60;
const uint64_t kSmbiosTable = 0xF0B00;
// A UEFI machine's entry point lies outside the BIOS area; only the EFI system table names it.
const uint64_t kEfiSmbios3Entry = 0xE0000;
// ABAR of the first AHCI controller without its own; each later one sits 0x10000 higher.
const uint32_t kFirstAbar = 0xF7B16000;

// Keeps only the first error; later calls still run but never overwrite it, so callers check ok()
// once after a whole batch.
struct Writer {
    std::string error;
    bool ok() const { return error.empty(); }

    void dir(const fs::path &p)
    {
        std::error_code ec;
        // create_directories reports no error when the directory already exists.
        fs::create_directories(p, ec);
        if (ec && ok()) error = "mkdir " + p.string() + ": " + ec.message();
    }
    // mode only matters when open creates the file, and the process umask still applies; an
    // existing file is truncated and rewritten.
    void file(const fs::path &p, const std::string &content, mode_t mode = 0644)
    {
        dir(p.parent_path());
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0) {
            if (ok()) error = "create " + p.string() + ": " + strerror(errno);
            return;
        }
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = write(fd, content.data() + done, content.size() - done);
            // A failed or zero-length write leaves done short, which is reported as an error after
            // close.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(fd);
        if (done != content.size() && ok()) error = "write " + p.string();
    }
    // Relative links only, so the tree resolves under any root.
    void link(const fs::path &linkPath, const fs::path &target)
    {
        dir(linkPath.parent_path());
        // Computed from the link's own directory, e.g. sys/block/sda to sys/devices/X becomes
        // ../devices/X.
        fs::path rel = target.lexically_relative(linkPath.parent_path());
        std::error_code ec;
        // create_symlink fails on an existing path, so any old link is removed first, which lets a
        // re-plug replace it.
        fs::remove(linkPath, ec);
        fs::create_symlink(rel, linkPath, ec);
        if (ec && ok()) error = "symlink " + linkPath.string() + ": " + ec.message();
    }
};

// Masks to 16 bits, e.g. 0x8086 gives "0x8086\n" and 0x12345 gives "0x2345\n".
std::string hex4(unsigned v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%04x\n", v & 0xFFFF);
    return buf;
}

// Truncates or space-pads to exactly width, e.g. "ATA" at width 8 gives "ATA     \n".
std::string padded(const std::string &text, size_t width)
{
    std::string s = text.substr(0, std::min(text.size(), width));
    s.resize(width, ' ');
    return s + "\n";
}

// Used when a drive sets no maxHwSectorsKb of its own.
unsigned defaultMaxHwKb(ControllerClass cls)
{
    switch (cls) {
    case ControllerClass::Ahci:
    case ControllerClass::Ide: return 32767;
    case ControllerClass::Usb: return 120;
    default: return 256;
    }
}

std::string pciParentDir(const std::string &pci)
{
    // Reads the domain from characters 0-3 and the bus from 5-6 of "DDDD:BB:SS.F". Bus 00 sits
    // under the root, e.g. pci0000:00; any other bus goes under the 1c.0 root port, so
    // "0000:03:00.0" gets the parent "pci0000:00/0000:00:1c.0".
    std::string domain = pci.substr(0, 4), bus = pci.substr(5, 2);
    std::string top = "pci" + domain + ":00";
    if (bus == "00") return top;
    return top + "/" + domain + ":00:1c.0";
}

std::string pciDir(const std::string &pci) { return pciParentDir(pci) + "/" + pci; }

// An explicit abar wins; otherwise AHCI controllers before c in config order are counted, e.g. the
// third one gets 0xF7B36000. c must be an element of config.controllers, since the loop stops on
// its address.
uint32_t abarOf(const BenchConfig &config, const ControllerSpec &c)
{
    if (c.abar) return c.abar;
    uint32_t n = 0;
    for (const auto &other : config.controllers) {
        if (&other == &c) break;
        if (other.cls == ControllerClass::Ahci) ++n;
    }
    return kFirstAbar + n * 0x10000;
}

// An explicit port count wins; otherwise it is one past the highest port given to this
// controller's drives, e.g. drives on ports 0 and 3 give 4, and no drives give 1. ports is indexed
// like config.drives.
int portCount(const BenchConfig &config, const ControllerSpec &c, const std::vector<int> &ports)
{
    if (c.ports) return c.ports;
    int n = 0;
    for (size_t i = 0; i < config.drives.size(); ++i)
        if (config.drives[i].controller == c.id) n = std::max(n, ports[i] + 1);
    return std::max(n, 1);
}

// Drives without a port take the lowest free one on their controller.
std::vector<int> assignPorts(const BenchConfig &config)
{
    // A drive whose controller matches no controller keeps -1.
    std::vector<int> ports(config.drives.size(), -1);
    for (const auto &c : config.controllers) {
        // All explicit ports are reserved before any automatic choice, so a drive listed later
        // with an explicit port is never given away. Duplicate explicit ports stay as written.
        std::set<int> used;
        for (const auto &d : config.drives)
            if (d.controller == c.id && d.port >= 0) used.insert(d.port);
        int next = 0;
        for (size_t i = 0; i < config.drives.size(); ++i) {
            const auto &d = config.drives[i];
            if (d.controller != c.id) continue;
            if (d.port >= 0) {
                ports[i] = d.port;
                continue;
            }
            while (used.count(next)) ++next;
            ports[i] = next;
            used.insert(next);
        }
    }
    return ports;
}

// Builds a 256-byte little-endian PCI configuration space image for the controller.
std::string pciConfigSpace(const BenchConfig &config, const ControllerSpec &c)
{
    std::array<uint8_t, 256> cfg{};
    auto put16 = [&](size_t off, uint32_t v) {
        cfg[off] = v & 0xFF;
        cfg[off + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&](size_t off, uint32_t v) {
        put16(off, v & 0xFFFF);
        put16(off + 2, v >> 16);
    };
    // A 24-bit class code: programming interface at 0x09, subclass at 0x0A, base class at 0x0B.
    uint32_t cls = c.classCode ? c.classCode : defaultClassCode(c.cls);
    put16(0x00, c.vendor);
    put16(0x02, c.device);
    put16(0x04, 0x0407);  // I/O, memory, bus master
    put16(0x06, 0x02b0);  // capabilities list, 66 MHz, fast back-to-back
    cfg[0x08] = c.revision;
    cfg[0x09] = cls & 0xFF;
    cfg[0x0A] = (cls >> 8) & 0xFF;
    cfg[0x0B] = (cls >> 16) & 0xFF;
    if (c.cls == ControllerClass::Ahci || c.cls == ControllerClass::Ide) {
        // I/O BARs fill 0x10-0x20; for AHCI, BAR5 at 0x24 holds the ABAR that writeMemImage fills
        // with registers.
        const uint32_t io[] = {0xf091, 0xf081, 0xf071, 0xf061, 0xf021};
        for (size_t i = 0; i < 5; ++i) put32(0x10 + 4 * i, io[i]);
        if (c.cls == ControllerClass::Ahci) put32(0x24, abarOf(config, c));
    } else {
        put32(0x10, 0xf7a00004);  // 64-bit memory BAR
    }
    put16(0x2C, c.subsystemVendor);
    put16(0x2E, c.subsystem);
    // The capability chain starts at 0x80 (MSI), links to 0x70 (power management), then to 0xA8
    // for AHCI or ends there otherwise.
    cfg[0x34] = 0x80;
    cfg[0x3C] = 0x10;
    cfg[0x3D] = 0x01;
    // MSI, power management and (for SATA) the SATA capability.
    cfg[0x80] = 0x05, cfg[0x81] = 0x70, put16(0x82, 0x0000);
    cfg[0x70] = 0x01, cfg[0x71] = c.cls == ControllerClass::Ahci ? 0xA8 : 0x00, put16(0x72, 0x0003);
    if (c.cls == ControllerClass::Ahci) cfg[0xA8] = 0x12, cfg[0xA9] = 0x00, put16(0xAA, 0x0010);
    return std::string(reinterpret_cast<const char *>(cfg.data()), cfg.size());
}

// Writes the sysfs attributes of one PCI function under devices/rel and links
// bus/pci/devices/<pci> back to it.
void writePciDevice(Writer &w, const fs::path &sys, const std::string &pci, const std::string &rel, uint32_t cls,
                    uint16_t vendor, uint16_t device, uint8_t revision, const std::string &config)
{
    fs::path dir = sys / "devices" / rel;
    char classText[16];
    snprintf(classText, sizeof classText, "0x%06x\n", cls);
    w.file(dir / "class", classText);
    w.file(dir / "vendor", hex4(vendor));
    w.file(dir / "device", hex4(device));
    char revText[8];
    snprintf(revText, sizeof revText, "0x%02x\n", revision);
    w.file(dir / "revision", revText);
    w.file(dir / "config", config);
    w.file(dir / "irq", "16\n");
    w.dir(dir / "power");
    w.link(sys / "bus/pci/devices" / pci, dir);
}

std::string u64Text(uint64_t v) { return std::to_string(v) + "\n"; }

// Formats a device number as "major:minor", e.g. "8:16".
std::string devNumbers(dev_t r) { return std::to_string(major(r)) + ":" + std::to_string(minor(r)); }
std::string devText(dev_t r) { return devNumbers(r) + "\n"; }

// /sys/dev/block/MAJ:MIN, the kernel's index of block devices by number.
void devBlockLink(Writer &w, const fs::path &sys, dev_t rdev, const fs::path &target)
{
    w.link(sys / "dev/block" / devNumbers(rdev), target);
}

// What a live image mounts: its medium in the optical drive, the squashfs on loop0 from a
// file there, and an overlay of that with a tmpfs as the root.
const char kLiveMedium[] = "/run/live/medium";
// These are absolute paths; generateRoot adds 1 to each pointer to drop the leading slash before
// appending under the root.
const char kLiveSquashfsFile[] = "/run/live/medium/live/filesystem.squashfs";
const char kLiveRootfs[] = "/run/live/rootfs/filesystem.squashfs";
const char kLiveOverlay[] = "/run/live/overlay";

// The SMBIOS structures (BIOS, system, processor, end of table); count: how many.
std::string smbiosTable(const BenchConfig &config, uint16_t *structures = nullptr)
{
    std::string t;
    uint16_t count = 0;
    // formatted arrives by value, so the header bytes go into a copy. The handle is the running
    // count, so handles number 0, 1, 2, 3 in order.
    auto structure = [&](uint8_t type, std::vector<uint8_t> formatted, const std::vector<std::string> &strings) {
        formatted[0] = type;
        formatted[1] = static_cast<uint8_t>(formatted.size());
        formatted[2] = static_cast<uint8_t>(count);
        formatted[3] = 0;
        t.append(formatted.begin(), formatted.end());
        for (const auto &s : strings) t += s + '\0';
        // With no strings this gives a lone NUL, so the next line still ends the structure with
        // two NULs.
        if (strings.empty()) t += '\0';
        t += '\0';
        ++count;
    };
    count = 0;
    std::vector<uint8_t> bios(0x18, 0);
    // Type 0 string indices: vendor at 4, version at 5, release date at 8.
    bios[4] = 1, bios[5] = 2, bios[8] = 3;
    structure(0, bios, {"Bench BIOS Inc.", "1.07", "03/14/2025"});
    std::vector<uint8_t> sys(0x1B, 0);
    // Type 1 string indices: manufacturer at 4, product at 5, version at 6; the serial at 7 only
    // when one is given.
    sys[4] = 1, sys[5] = 2, sys[6] = 3;
    std::vector<std::string> sysStrings = {config.systemManufacturer, config.systemProduct, "1.0"};
    // An empty string would end the set; firmware without a serial gives string number 0.
    if (!config.systemSerial.empty()) sys[7] = 4, sysStrings.push_back(config.systemSerial);
    structure(1, sys, sysStrings);
    std::vector<uint8_t> cpu(0x2A, 0);
    // Type 4: socket designation string 1 at 4, processor type 3 at 5, manufacturer string 2 at 7,
    // version string 3 at 0x10.
    cpu[4] = 1, cpu[5] = 3, cpu[7] = 2, cpu[0x10] = 3;
    structure(4, cpu, {"CPU0", "Bench Corporation", config.processor});
    // Type 127, end of table, with a bare 4-byte header and no strings.
    structure(127, std::vector<uint8_t>(4, 0), {});
    if (structures) *structures = count;
    return t;
}

// Sets the byte at at so all bytes in [from, from + length) sum to 0 mod 256, e.g. others summing
// to 0x37 give 0xC9.
void sealChecksum(std::string &bytes, size_t from, size_t length, size_t at)
{
    uint8_t sum = 0;
    for (size_t i = from; i < from + length; ++i)
        if (i != at) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(bytes[i]));
    bytes[at] = static_cast<char>(-sum);
}

// SMBIOS 2.8 32-bit entry point: "_SM_", then the intermediate "_DMI_" part with the table's
// length, address and structure count.
std::string smbiosEntryPoint(const BenchConfig &config)
{
    uint16_t count = 0;
    const std::string table = smbiosTable(config, &count);
    std::string ep(0x1F, '\0');
    memcpy(ep.data(), "_SM_", 4);
    // Entry length 0x1F, version 2.8, maximum structure size 0x2A, which is the processor
    // structure's formatted length.
    ep[5] = 0x1F, ep[6] = 2, ep[7] = 8, ep[8] = 0x2A;
    memcpy(ep.data() + 0x10, "_DMI_", 5);
    // The table length field is 16 bits; a larger table would lose its high bits here.
    ep[0x16] = static_cast<char>(table.size() & 0xFF), ep[0x17] = static_cast<char>(table.size() >> 8);
    for (int i = 0; i < 4; ++i) ep[0x18 + i] = static_cast<char>((kSmbiosTable >> (8 * i)) & 0xFF);
    // 0x28 is the BCD revision 2.8.
    ep[0x1C] = static_cast<char>(count & 0xFF), ep[0x1D] = static_cast<char>(count >> 8), ep[0x1E] = 0x28;
    // The intermediate checksum must be sealed first, because the outer checksum at 4 covers those
    // bytes, including 0x15.
    sealChecksum(ep, 0x10, 0x0F, 0x15);
    sealChecksum(ep, 0, 0x1F, 4);
    return ep;
}

// SMBIOS 3 64-bit entry point: "_SM3_", the table's maximum size and 64-bit address.
std::string smbios3EntryPoint(const BenchConfig &config)
{
    const std::string table = smbiosTable(config);
    std::string ep(0x18, '\0');
    memcpy(ep.data(), "_SM3_", 5);
    // Entry length 0x18, version 3.2, docrev 0, entry point revision 1; 0x0C holds the 32-bit
    // maximum table size and 0x10 the 64-bit address.
    ep[6] = 0x18, ep[7] = 3, ep[8] = 2, ep[9] = 0, ep[0x0A] = 1;
    for (int i = 0; i < 4; ++i) ep[0x0C + i] = static_cast<char>((table.size() >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i) ep[0x10 + i] = static_cast<char>((kSmbiosTable >> (8 * i)) & 0xFF);
    sealChecksum(ep, 0, 0x18, 5);
    return ep;
}

void writeFirmwareTables(Writer &w, const fs::path &root, const BenchConfig &config)
{
    if (config.smbios == "none") return;
    if (config.dmiSysfs) {
        // The kernel publishes the entry point it used, the 64-bit one when there is one.
        const bool three = config.smbios != "2";
        w.file(root / "sys/firmware/dmi/tables/smbios_entry_point",
               three ? smbios3EntryPoint(config) : smbiosEntryPoint(config), 0400);
        w.file(root / "sys/firmware/dmi/tables/DMI", smbiosTable(config), 0400);
    }
    if (config.smbios == "efi3") {
        char systab[64];
        // Only the EFI system table points at kEfiSmbios3Entry, since it lies outside the BIOS
        // area writeMemImage fills for the other modes.
        snprintf(systab, sizeof systab, "ACPI20=0x7ff7e014\nSMBIOS3=0x%llx\n",
                 static_cast<unsigned long long>(kEfiSmbios3Entry));
        w.file(root / "sys/firmware/efi/systab", systab, 0400);
    }
}

// Any kind other than "lsb", "suse" or "redhat", including "os-release", gives the os-release
// format.
std::string releaseFile(const BenchConfig &config, const std::string &kind)
{
    if (kind == "lsb")
        return "DISTRIB_ID=" + config.osId + "\nDISTRIB_RELEASE=" + config.osRelease + "\nDISTRIB_DESCRIPTION=\"" +
               config.osId + " " + config.osRelease + "\"\n";
    if (kind == "suse")
        return config.osId + " (x86_64)\nVERSION = " + config.osRelease +
               "\nPATCHLEVEL = " + std::to_string(config.osPatchlevel) + "\n";
    if (kind == "redhat") return config.osId + " release " + config.osRelease + " (Bench)\n";
    return "PRETTY_NAME=\"" + config.osId + " " + config.osRelease + "\"\nNAME=\"" + config.osId +
           "\"\nVERSION_ID=\"" + config.osRelease + "\"\nID=bench\n";
}

void writeMemImage(Writer &w, const fs::path &path, const BenchConfig &config)
{
    // Sparse file growing to cover the highest ABAR page, e.g. ABAR 0xF7B16000 gives a size of
    // 0xF7B17000.
    uint64_t size = kMemImageMin;
    for (const auto &c : config.controllers)
        if (c.cls == ControllerClass::Ahci) size = std::max<uint64_t>(size, uint64_t(abarOf(config, c)) + 0x1000);
    w.dir(path.parent_path());
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) {
        if (w.ok()) w.error = "create " + path.string();
        return;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    const std::string table = smbiosTable(config);
    auto put = [&](const std::string &bytes, uint64_t at) {
        ok = ok && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
    };
    if (config.smbios != "none") put(table, kSmbiosTable);
    if (config.smbios == "2" || config.smbios == "2+3") put(smbiosEntryPoint(config), kSmbiosEntry);
    if (config.smbios == "3" || config.smbios == "2+3") put(smbios3EntryPoint(config), kSmbios3Entry);
    if (config.smbios == "efi3") put(smbios3EntryPoint(config), kEfiSmbios3Entry);
    std::vector<int> ports = assignPorts(config);
    for (const auto &c : config.controllers) {
        if (c.cls != ControllerClass::Ahci) continue;
        // Unless the bench file says otherwise, CAP.NP and PI agree with the ports laid out.
        int n = portCount(config, c, ports);
        // Sets one bit per port, e.g. n = 4 gives 0xF; n >= 32 is handled apart because 1u << 32
        // is undefined.
        uint32_t pi = c.piSet ? c.pi : n >= 32 ? 0xFFFFFFFF
                                               : (1u << n) - 1;
        // CAP.NP, the low five bits, holds n - 1, e.g. 3 for four ports; the other CAP bits are
        // kept.
        uint32_t cap = c.capSet ? c.cap : (c.cap & ~0x1Fu) | uint32_t(n - 1);
        // The order follows the generic host control registers at 0x00-0x28 (CAP, GHC, IS, PI, VS,
        // CCC_CTL, CCC_PORTS, EM_LOC, EM_CTL, CAP2, BOHC), 44 bytes written little-endian at the
        // ABAR.
        const uint32_t regs[11] = {cap, c.ghc, c.is, pi, c.vs, c.cccCtl, c.cccPorts, c.emLoc, c.emCtl, c.cap2, c.bohc};
        uint8_t bytes[44];
        for (int i = 0; i < 11; ++i)
            for (int b = 0; b < 4; ++b) bytes[4 * i + b] = (regs[i] >> (8 * b)) & 0xFF;
        ok = ok && pwrite(fd, bytes, sizeof bytes, abarOf(config, c)) == static_cast<ssize_t>(sizeof bytes);
    }
    close(fd);
    if (!ok && w.ok()) w.error = "write " + path.string();
}

// Reads the letters after "sd" in bijective base 26: "sda" is 0, "sdz" is 25, "sdaa" is 26.
// Anything else gives -1.
int nodeIndex(const std::string &disk)
{
    if (disk.size() < 3 || disk.compare(0, 2, "sd") != 0) return -1;
    int n = 0;
    for (size_t i = 2; i < disk.size(); ++i) {
        if (disk[i] < 'a' || disk[i] > 'z') return -1;
        n = n * 26 + (disk[i] - 'a' + 1);
    }
    return n - 1;
}

// An explicit boot wins; otherwise it is partition 1 of the first drive's node, using the drive id
// when the drive has no name. An unplugged first drive gives "", which benchMounts treats as a
// live boot.
std::string bootNode(const BenchConfig &config, const NodeNames &names)
{
    if (!config.boot.empty()) return config.boot;
    if (config.drives.empty()) return "";
    auto it = names.find(config.drives.front().id);
    std::string disk = it == names.end() ? config.drives.front().id : it->second;
    return disk.empty() ? "" : disk + "1";
}

// Partitions share the disk after the first MiB and before the backup GPT.
uint64_t partitionSectors(const DriveSpec &d)
{
    // Disks of 4096 sectors or fewer get no partitions. For 1000000 sectors and 2 partitions each
    // gets (1000000 - 2082) / 2 = 498959, and the remainder stays unused.
    uint64_t usable = d.profile.sectors > 4096 ? d.profile.sectors - 2048 - 34 : 0;
    return d.partitions ? usable / d.partitions : 0;
}

// Partition 1 starts at sector 2048, partition 2 at 2048 + 498959 = 501007 in the example above.
uint64_t partitionStart(const DriveSpec &d, int part) { return 2048 + partitionSectors(d) * (part - 1); }

void writeDrive(Writer &w, const fs::path &root, const DriveSpec &d, const DriveLayout &lay, const std::string &name)
{
    fs::path sys = root / "sys";
    fs::path lun = sys / "devices" / lay.lunDir;
    const DriveProfile &p = d.profile;
    w.file(lun / "vendor", padded(p.vendor, 8));
    w.file(lun / "model", padded(p.model, 16));
    // libata shows the last four characters of an eight-character revision.
    std::string rev = p.firmware.size() > 4 && !p.scsi ? p.firmware.substr(4) : p.firmware;
    w.file(lun / "rev", padded(rev, 4));
    w.file(lun / "type", "0\n");
    w.file(lun / "state", "running\n");
    w.file(lun / "scsi_level", p.scsi ? "7\n" : "6\n");
    w.dir(lun / "power");
    std::string hctl = lun.filename().string();
    w.dir(lun / "scsi_device" / hctl);
    w.dir(lun / "scsi_disk" / hctl);
    w.link(lun / "subsystem", sys / "bus/scsi");
    w.link(lun / "driver", sys / "bus/scsi/drivers/sd");

    dev_t rdev = 0;
    // The result is ignored; a name nodeDevNumbers rejects leaves 0, written as "0:0".
    nodeDevNumbers(name, rdev);
    fs::path blk = lun / "block" / name;
    w.file(blk / "dev", devText(rdev));
    w.dir(blk / "holders");
    w.dir(blk / "slaves");
    devBlockLink(w, sys, rdev, blk);
    // The kernel counts a disk's size in 512-byte units whatever its logical sectors.
    const uint64_t unitsPerSector = p.logicalSectorSize / 512;
    w.file(blk / "size", u64Text(p.sectors * unitsPerSector));
    w.file(blk / "removable", d.removable ? "1\n" : "0\n");
    w.file(blk / "ro", "0\n");
    w.file(blk / "range", "16\n");
    w.file(blk / "queue/max_hw_sectors_kb", u64Text(lay.maxHwSectorsKb));
    // max_sectors_kb is capped at 1280 but never exceeds the hardware limit.
    w.file(blk / "queue/max_sectors_kb", u64Text(std::min(lay.maxHwSectorsKb, 1280u)));
    w.file(blk / "queue/logical_block_size", u64Text(p.logicalSectorSize));
    w.file(blk / "queue/physical_block_size", u64Text(p.logicalSectorSize));
    w.file(blk / "queue/rotational", "0\n");
    w.link(blk / "device", lun);
    w.link(sys / "block" / name, blk);
    w.file(root / "dev" / name, "", 0660);
    const uint64_t each = partitionSectors(d);
    // Partition i gets the disk's number plus i; sd minors leave 16 slots per disk, so partitions
    // 1-15 stay within that disk's range.
    for (int i = 1; i <= d.partitions && each; ++i) {
        std::string part = name + std::to_string(i);
        fs::path pd = blk / part;
        w.file(pd / "dev", devText(rdev + i));
        w.file(pd / "partition", std::to_string(i) + "\n");
        w.file(pd / "start", u64Text(partitionStart(d, i) * unitsPerSector));
        w.file(pd / "size", u64Text(each * unitsPerSector));
        w.file(pd / "ro", "0\n");
        w.dir(pd / "holders");
        devBlockLink(w, sys, rdev + i, pd);
        w.file(root / "dev" / part, "", 0660);
    }
}

// A volume's slave ("sda2", "sdb", "dm-0") as a sysfs directory under the drive's node name
// now, and its size in sectors; an empty path while the drive is unplugged.
fs::path slaveDir(const fs::path &sys, const BenchConfig &config, const std::vector<DriveLayout> &layout,
                  const NodeNames &names, const std::string &slave, uint64_t &sectors)
{
    // e.g. "sdb2" splits into drive id "sdb" and part "2", but the path uses that drive's current
    // node name. A partition's size is partitionSectors whatever its number. A slave that names
    // another volume gets its virtual directory with 0 sectors.
    sectors = 0;
    if (config.findVolume(slave)) return sys / "devices/virtual/block" / slave;
    size_t end = slave.size();
    while (end > 0 && isdigit(static_cast<unsigned char>(slave[end - 1]))) --end;
    const std::string id = slave.substr(0, end), part = slave.substr(end);
    for (size_t i = 0; i < config.drives.size(); ++i) {
        if (config.drives[i].id != id) continue;
        auto it = names.find(id);
        std::string name = it == names.end() ? id : it->second;
        if (name.empty()) return {};
        fs::path blk = sys / "devices" / layout[i].lunDir / "block" / name;
        sectors = part.empty() ? config.drives[i].profile.sectors : partitionSectors(config.drives[i]);
        return part.empty() ? blk : blk / (name + part);
    }
    return {};
}

// Links each slave and holder both ways and gives the volume the size of its smallest found slave,
// e.g. slaves of 1000 and 800 sectors give 800.
void writeVolume(Writer &w, const fs::path &root, const BenchConfig &config, const std::vector<DriveLayout> &layout,
                 const NodeNames &names, const VolumeSpec &v)
{
    fs::path sys = root / "sys";
    fs::path dir = sys / "devices/virtual/block" / v.id;
    dev_t rdev = 0;
    nodeDevNumbers(v.id, rdev);
    uint64_t size = 0;
    for (const auto &slave : v.slaves) {
        uint64_t sectors = 0;
        fs::path target = slaveDir(sys, config, layout, names, slave, sectors);
        // Skips unplugged or unknown slaves, so their links are left out.
        if (target.empty()) continue;
        if (size == 0 || sectors < size) size = sectors;
        w.link(dir / "slaves" / target.filename(), target);
        w.link(target / "holders" / v.id, dir);
    }
    w.file(dir / "dev", devText(rdev));
    w.file(dir / "size", u64Text(size));
    w.file(dir / "removable", "0\n");
    w.file(dir / "ro", "0\n");
    w.dir(dir / "holders");
    w.dir(dir / "slaves");
    // "dm-" ids get dm/name, a dm/uuid and a dev/mapper link; every other id is written as an md
    // array with md/level.
    if (v.id.rfind("dm-", 0) == 0) {
        w.file(dir / "dm/name", v.mapperName + "\n");
        w.file(dir / "dm/uuid", "LVM-bench-" + v.mapperName + "\n");
        w.link(root / "dev/mapper" / v.mapperName, root / "dev" / v.id);
    } else {
        w.file(dir / "md/level", v.level + "\n");
    }
    w.link(sys / "block" / v.id, dir);
    devBlockLink(w, sys, rdev, dir);
    w.file(root / "dev" / v.id, "", 0660);
}

}  // namespace

// The root mount always comes first, and generateRoot relies on that to detect a live boot. A boot
// node of "" or "none" gives the overlay root plus the medium, squashfs and overlay mounts.
std::vector<BenchMount> benchMounts(const BenchConfig &config, const NodeNames &names)
{
    std::vector<BenchMount> mounts;
    const std::string boot = bootNode(config, names);
    const bool live = boot.empty() || boot == "none";
    if (live) {
        mounts.push_back({"overlay", "/", "overlay",
                          std::string("rw,noatime,lowerdir=") + kLiveRootfs + "/,upperdir=" + kLiveOverlay +
                              "/rw,workdir=" + kLiveOverlay + "/work",
                          makedev(0, 32)});
    } else {
        dev_t dev = 0;
        nodeDevNumbers(boot, dev);
        // rootSource, when set, replaces "/dev/<boot>" as the source shown for the root.
        mounts.push_back({config.rootSource.empty() ? "/dev/" + boot : config.rootSource, "/", "ext4",
                          "rw,relatime,errors=remount-ro", dev});
    }
    // Pseudo filesystems carry fixed 0:N device numbers, which appear in mountinfo.
    mounts.push_back({"udev", "/dev", "devtmpfs", "rw,nosuid,relatime,mode=755", makedev(0, 5)});
    mounts.push_back({"proc", "/proc", "proc", "rw,nosuid,nodev,noexec,relatime", makedev(0, 22)});
    mounts.push_back({"sysfs", "/sys", "sysfs", "rw,nosuid,nodev,noexec,relatime", makedev(0, 21)});
    mounts.push_back({"tmpfs", "/run", "tmpfs", "rw,nosuid,nodev,size=1632744k,mode=755", makedev(0, 25)});
    if (live) {
        mounts.push_back({"/dev/sr0", kLiveMedium, "iso9660", "ro,noatime", makedev(11, 0)});
        mounts.push_back({"/dev/loop0", kLiveRootfs, "squashfs", "ro,noatime", makedev(7, 0)});
        mounts.push_back({"tmpfs", kLiveOverlay, "tmpfs", "rw,noatime,mode=755", makedev(0, 33)});
    }
    if (!config.mountBoot.empty()) {
        dev_t dev = 0;
        nodeDevNumbers(config.mountBoot, dev);
        mounts.push_back({"/dev/" + config.mountBoot, "/boot", "ext4", "rw,relatime", dev});
    }
    for (const auto &[node, dir] : config.dataMounts) {
        dev_t dev = 0;
        nodeDevNumbers(node, dev);
        mounts.push_back({"/dev/" + node, dir, "ext4", "rw,relatime", dev});
    }
    return mounts;
}

// Numbers hosts in controller order. A SATA controller takes a block of portCount hosts and ata
// ports, one per port. Other non-USB controllers take one host, with the port as target. Each USB
// drive takes its own host.
std::vector<DriveLayout> computeLayout(const BenchConfig &config)
{
    std::vector<int> ports = assignPorts(config);
    std::vector<DriveLayout> out(config.drives.size());
    int host = 0, ata = 1, nextUsbBus = 1;
    for (const auto &c : config.controllers) {
        std::string base = pciDir(c.pci);
        int usbBus = 0;
        if (c.cls == ControllerClass::Usb) usbBus = c.usbBus ? c.usbBus : nextUsbBus;
        // A USB controller without its own bus takes the next free one; buses given explicitly
        // push later automatic ones past them.
        nextUsbBus = std::max(nextUsbBus, usbBus + 1);
        int raidHost = -1;
        // Taken before the drives, so this controller's USB-style hosts (none here) or later ones
        // number after it.
        if (!isSataHost(c) && c.cls != ControllerClass::Usb) raidHost = host++;
        for (size_t i = 0; i < config.drives.size(); ++i) {
            const DriveSpec &d = config.drives[i];
            if (d.controller != c.id) continue;
            DriveLayout &l = out[i];
            l.id = d.id;
            l.maxHwSectorsKb = d.maxHwSectorsKb ? d.maxHwSectorsKb : defaultMaxHwKb(c.cls);
            int h = 0, target = 0;
            std::string hostDir;
            if (isSataHost(c)) {
                // e.g. a drive on port 2 with host base 4 and ata base 5 gets ata7/host6.
                h = host + ports[i];
                hostDir = base + "/ata" + std::to_string(ata + ports[i]) + "/host" + std::to_string(h);
            } else if (c.cls == ControllerClass::Usb) {
                l.usb = true;
                h = -1;  // numbered below, after the SATA hosts of this controller
                // USB device "B-(port+1)" with interface ":1.0", e.g. bus 2 and port 0 give
                // "2-1/2-1:1.0".
                std::string b = std::to_string(usbBus), dev = b + "-" + std::to_string(ports[i] + 1);
                hostDir = base + "/usb" + b + "/" + dev + "/" + dev + ":1.0/host";
            } else {
                h = raidHost;
                target = ports[i];
                hostDir = base + "/host" + std::to_string(h);
            }
            if (h < 0) {
                h = host++;
                hostDir += std::to_string(h);
            }
            std::string hs = std::to_string(h), ts = std::to_string(target);
            l.targetDir = hostDir + "/target" + hs + ":0:" + ts;
            l.lunDir = l.targetDir + "/" + hs + ":0:" + ts + ":0";
        }
        // The block is reserved after the drives, so ports without drives still use up host and
        // ata numbers.
        if (isSataHost(c)) {
            int n = portCount(config, c, ports);
            host += n;
            ata += n;
        }
    }
    return out;
}

// sr0 is 11:0 and loop0 is 7:0. dm-N is 253:N and mdN is 9:N, with 1-3 digits. sd disks use major
// 8 for the first 16, then 65-71 and 128-135 for later groups of 16, with minor (index % 16) * 16
// + partition, e.g. sdb2 gives 8:18 and sdq1 gives 65:1.
bool nodeDevNumbers(const std::string &nodeName, dev_t &rdev)
{
    if (nodeName == "sr0") return rdev = makedev(11, 0), true;
    if (nodeName == "loop0") return rdev = makedev(7, 0), true;
    for (const auto &[prefix, maj] : {std::pair<const char *, unsigned>{"dm-", 253}, {"md", 9}}) {
        size_t n = strlen(prefix);
        if (nodeName.size() <= n || nodeName.size() > n + 3 || nodeName.compare(0, n, prefix) != 0) continue;
        // A dm-/md name with a non-digit suffix fails here instead of being tried as an sd name.
        if (!std::all_of(nodeName.begin() + n, nodeName.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); }))
            return false;
        return rdev = makedev(maj, static_cast<unsigned>(atoi(nodeName.c_str() + n))), true;
    }
    std::string disk = diskOfNode(nodeName);
    int n = nodeIndex(disk);
    // Only 256 disks fit the major ranges above.
    if (n < 0 || n >= 256) return false;
    unsigned part = 0;
    if (nodeName.size() > disk.size()) part = static_cast<unsigned>(atoi(nodeName.c_str() + disk.size()));
    // Each disk has 16 minors, the first its own, so partitions above 15 are refused.
    if (part > 15) return false;
    unsigned maj = n < 16 ? 8 : n < 128 ? 65 + (n - 16) / 16
                                        : 128 + (n - 128) / 16;
    rdev = makedev(maj, (n % 16) * 16 + part);
    return true;
}

// Strips the trailing digits and keeps the rest only if it is an sd name, e.g. "sdb12" gives
// "sdb". A digit run starting with 0, as in "sda0" or "sda01", gives "".
std::string diskOfNode(const std::string &nodeName)
{
    size_t end = nodeName.size();
    while (end > 0 && isdigit(static_cast<unsigned char>(nodeName[end - 1]))) --end;
    if (end < nodeName.size() && nodeName[end] == '0') return "";  // partitions count from 1
    std::string disk = nodeName.substr(0, end);
    return nodeIndex(disk) >= 0 ? disk : "";
}

bool generateRoot(const std::string &rootPath, const BenchConfig &config, const NodeNames &names, std::string &error)
{
    fs::path root(rootPath);
    std::error_code ec;
    // Removes the whole old tree first, ignoring errors, so nothing from an earlier config
    // survives.
    fs::remove_all(root, ec);
    Writer w;
    fs::path sys = root / "sys";
    for (const char *d : {"sys/block", "sys/dev/block", "sys/bus/pci/devices", "sys/bus/scsi/drivers/sd", "sys/bus/usb",
                          "sys/module/sd_mod", "sys/module/libata", "sys/devices/virtual/block", "dev", "proc",
                          "etc", "tmp", "boot"})
        w.dir(root / d);
    w.file(root / "sys/module/libata/version", "3.00\n");
    w.dir(root / "sys/module/libata/parameters");
    w.file(root / "sys/module/libata/parameters/allow_tpm", config.allowTpm ? "1\n" : "0\n");
    w.link(sys / "bus/scsi/drivers/sd/module", sys / "module/sd_mod");
    if (!config.sdModVersion.empty()) w.file(root / "sys/module/sd_mod/version", config.sdModVersion + "\n");

    // A host bridge and a PCIe root port: other classes the walkers must pass over.
    std::string hb(256, '\0');
    // A host bridge is always written; the 1c.0 root port only when some controller sits on a bus
    // other than 00, where pciParentDir places it.
    writePciDevice(w, sys, "0000:00:00.0", "pci0000:00/0000:00:00.0", 0x060000, 0x8086, 0x3e30, 0x0a, hb);
    bool needBridge = false;
    for (const auto &c : config.controllers)
        if (c.pci.substr(5, 2) != "00") needBridge = true;
    if (needBridge) writePciDevice(w, sys, "0000:00:1c.0", "pci0000:00/0000:00:1c.0", 0x060400, 0x8086, 0xa110, 0xf1, hb);

    std::vector<int> ports = assignPorts(config);
    std::vector<DriveLayout> layout = computeLayout(config);
    // These counters start from the same values computeLayout uses.
    int ata = 1, host = 0;
    for (const auto &c : config.controllers) {
        uint32_t cls = c.classCode ? c.classCode : defaultClassCode(c.cls);
        writePciDevice(w, sys, c.pci, pciDir(c.pci), cls, c.vendor, c.device, c.revision, pciConfigSpace(config, c));
        fs::path dir = sys / "devices" / pciDir(c.pci);
        if (isSataHost(c)) {
            // Every port has its ataN/hostM pair, with or without a drive.
            int n = portCount(config, c, ports);
            for (int p = 0; p < n; ++p) {
                std::string a = "ata" + std::to_string(ata + p), h = "host" + std::to_string(host + p);
                w.dir(dir / a / "ata_port" / a);
                w.dir(dir / a / ("link" + std::to_string(ata + p)));
                w.dir(dir / a / h / "scsi_host" / h);
                w.dir(dir / a / "power");
            }
            ata += n;
            host += n;
        }
        w.dir(dir / "power");
    }
    for (size_t i = 0; i < config.drives.size(); ++i) {
        // Host directories exist even while their drive is unplugged.
        fs::path target = sys / "devices" / layout[i].targetDir;
        // The parent of a target directory is its host directory, so this yields e.g.
        // host6/scsi_host/host6.
        w.dir(target.parent_path() / "scsi_host" / target.parent_path().filename());
        auto it = names.find(config.drives[i].id);
        // A drive missing from names uses its id; an empty name leaves it unplugged with only its
        // host directory.
        std::string name = it == names.end() ? config.drives[i].id : it->second;
        if (!name.empty()) writeDrive(w, root, config.drives[i], layout[i], name);
    }
    // Volumes come after the drives because they link into the drives' holders directories.
    for (const auto &v : config.volumes) writeVolume(w, root, config, layout, names, v);
    // Devices every enumeration must filter out.
    const std::vector<BenchMount> mounts = benchMounts(config, names);
    const bool live = mounts.front().type == "overlay";
    // loop0 and sr0 always exist with size 0; only a live boot backs loop0 with the squashfs file
    // below.
    for (const char *v : {"loop0", "sr0"}) {
        fs::path blk = sys / "devices/virtual/block" / v;
        dev_t rdev = 0;
        nodeDevNumbers(v, rdev);
        w.file(blk / "dev", devText(rdev));
        w.file(blk / "size", "0\n");
        w.file(blk / "removable", std::string(v) == "sr0" ? "1\n" : "0\n");
        w.link(sys / "block" / v, blk);
        devBlockLink(w, sys, rdev, blk);
        w.file(root / "dev" / v, "", 0660);
    }
    if (live) {
        w.file(sys / "devices/virtual/block/loop0/loop/backing_file", std::string(kLiveSquashfsFile) + "\n");
        w.file(sys / "devices/virtual/block/loop0/loop/offset", "0\n");
        // Adding 1 skips the leading slash; appending an absolute path to root would replace root
        // instead of extending it.
        w.file(root / (kLiveSquashfsFile + 1), "");
        w.dir(root / (kLiveRootfs + 1) / "bin");
        w.dir(root / (kLiveOverlay + 1) / "rw");
        w.dir(root / (kLiveOverlay + 1) / "work");
    }

    // The kernel's own table lists every mount; /etc/mtab as the bench file says.
    std::string mtab, mountinfo;
    // Mount ids start at 21. The root's parent is 1 and every other mount's parent is 21, the
    // root's id; each peer group is id - 20.
    int id = 21;
    for (const auto &m : mounts) {
        // "current" lists every mount in mtab, "stale" leaves out the data mounts, and "none"
        // writes no file; any other value writes an empty mtab.
        const bool further = std::find_if(config.dataMounts.begin(), config.dataMounts.end(),
                                          [&](const auto &d) { return d.second == m.dir; }) != config.dataMounts.end();
        if (config.mtab == "current" || (config.mtab == "stale" && !further))
            mtab += m.source + " " + m.dir + " " + m.type + " " + m.options + " 0 0\n";
        mountinfo += std::to_string(id) + " " + (m.dir == "/" ? "1" : "21") + " " + std::to_string(major(m.dev)) + ":" +
                     std::to_string(minor(m.dev)) + " / " + m.dir + " rw,relatime shared:" + std::to_string(id - 20) +
                     " - " + m.type + " " + m.source + " " + m.options + "\n";
        ++id;
    }
    if (config.mtab != "none") w.file(root / "etc/mtab", mtab);
    w.file(root / "proc/self/mountinfo", mountinfo);
    std::string swaps = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    // Each swap partition is listed with a fixed size of 8388604 kB.
    for (const auto &node : config.swaps) swaps += "/dev/" + node + "\t\t\t\tpartition\t8388604\t\t0\t\t-2\n";
    w.file(root / "proc/swaps", swaps);
    static const struct {
        const char *kind, *path;
    } kReleaseFiles[] = {{"lsb", "etc/lsb-release"},
                         {"suse", "etc/SuSE-release"},
                         {"redhat", "etc/redhat-release"},
                         {"os-release", "etc/os-release"}};
    // Commas on both ends let each kind match only as a whole item, e.g. "lsb,os-release" becomes
    // ",lsb,os-release,". Nothing is written while osId is empty.
    const std::string wanted = "," + config.releaseFiles + ",";
    for (const auto &f : kReleaseFiles)
        if (!config.osId.empty() && wanted.find(std::string(",") + f.kind + ",") != std::string::npos)
            w.file(root / f.path, releaseFile(config, f.kind));
    writeFirmwareTables(w, root, config);
    char meminfo[512];
    // MemFree is half and MemAvailable three quarters of memKb, e.g. 8000000 gives 4000000 and
    // 6000000.
    snprintf(meminfo, sizeof meminfo,
             "MemTotal:       %llu kB\nMemFree:        %llu kB\nMemAvailable:   %llu kB\n"
             "Buffers:          215332 kB\nCached:          3102484 kB\nSwapCached:            0 kB\n",
             static_cast<unsigned long long>(config.memKb), static_cast<unsigned long long>(config.memKb / 2),
             static_cast<unsigned long long>(config.memKb * 3 / 4));
    w.file(root / "proc/meminfo", meminfo);
    writeMemImage(w, root / "dev/mem", config);
    // Reports only the first recorded failure; everything after it was still attempted.
    error = w.error;
    return w.ok();
}

// Recomputes the layout from config so the paths match generateRoot, then writes only the first
// matching drive's subtree; volumes and their holder links are not rewritten.
bool plugDrive(const std::string &root, const BenchConfig &config, const std::string &id, const std::string &name,
               std::string &error)
{
    std::vector<DriveLayout> layout = computeLayout(config);
    for (size_t i = 0; i < config.drives.size(); ++i) {
        if (config.drives[i].id != id) continue;
        Writer w;
        writeDrive(w, root, config.drives[i], layout[i], name);
        error = w.error;
        return w.ok();
    }
    error = "no drive " + id;
    return false;
}

void unplugDrive(const std::string &rootPath, const BenchConfig &config, const std::string &id, const std::string &name)
{
    fs::path root(rootPath);
    std::vector<DriveLayout> layout = computeLayout(config);
    std::error_code ec;
    for (size_t i = 0; i < config.drives.size(); ++i) {
        if (config.drives[i].id != id) continue;
        // Removes the target subtree of every drive with this id, the LUN and its block
        // directories with it.
        fs::remove_all(root / "sys/devices" / layout[i].targetDir, ec);
    }
    fs::remove(root / "sys/block" / name, ec);
    fs::remove(root / "dev" / name, ec);
    // p = 0 is the disk itself, whose dev node was removed above; partitions 1-15 lose their
    // sys/dev/block links and dev nodes whether they existed or not.
    for (int p = 0; p <= 15; ++p) {
        std::string node = p ? name + std::to_string(p) : name;
        dev_t rdev = 0;
        if (nodeDevNumbers(node, rdev)) fs::remove(root / "sys/dev/block" / devNumbers(rdev), ec);
        if (p) fs::remove(root / "dev" / node, ec);
    }
}

}  // namespace drivesim
