// What wipexa reads about the machine, with every source from the input: the SMBIOS entry point
// and table (in sysfs, or in /dev/mem found by a scan of the BIOS area or through the EFI system
// table), /proc/meminfo, the four kinds of release file, the kernel's names through the door,
// a disk driver's version file and the AHCI controller's class, configuration and registers.
// Callers' text buffers are sized from the input and allocated exactly, so a byte written past
// one is seen.
// Input: a byte of which sources exist, the entry point, its place in the BIOS area, the table,
// the EFI system table text, the meminfo and release files, the uname machine, node and domain
// names, the processors online, the version file, the PCI class and configuration, and the
// sizes of the callers' buffers; blocks are 16-bit-length prefixed.
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils_hostinfo.h"
#include "vtrl_host.h"
#include "vtrllib.h"
#include "wipexa_harness.h"

namespace {

std::string gRoot;
constexpr off_t kBiosArea = 0xF0000;
// /dev/mem: the first MiB and a little; the mapped AHCI registers are kept inside it (a
// mapping past the end of a file faults where a real /dev/mem would answer).
constexpr off_t kMemSize = 0x100000 + 0x4000;
constexpr uint64_t kMaxTablePlace = 16u << 20;

struct Names {
    std::string machine, node, domain;
    long cpus = 1;
} gNames;

int fuzzUname(struct utsname *u)
{
    if (gNames.machine == "!") return -1;
    memset(u, 0, sizeof *u);
    strncpy(u->machine, gNames.machine.c_str(), sizeof u->machine - 1);
    strncpy(u->nodename, gNames.node.c_str(), sizeof u->nodename - 1);
    strncpy(u->domainname, gNames.domain.c_str(), sizeof u->domainname - 1);
    return 0;
}

long fuzzCpus() { return gNames.cpus; }

void put(const std::string &relPath, bool present, const std::string &text)
{
    const std::string path = gRoot + relPath;
    if (present)
        fuzz::writeFile(path, text);
    else
        unlink(path.c_str());
}

uint8_t byteSum(const std::string &s, size_t from, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) sum = static_cast<uint8_t>(sum + s[i]);
    return sum;
}

// Sets the checksum bytes of an entry point so that the fuzzer reaches what lies past them.
void fixChecksums(std::string &ep)
{
    auto fix = [&](size_t at, size_t from, size_t n) {
        if (at >= ep.size() || from + n > ep.size()) return;
        ep[at] = 0;
        ep[at] = static_cast<char>(-byteSum(ep, from, n));
    };
    if (ep.compare(0, 5, "_SM3_") == 0 && ep.size() > 6) {
        fix(5, 0, static_cast<uint8_t>(ep[6]));
    } else if (ep.compare(0, 4, "_SM_") == 0 && ep.size() > 5) {
        fix(0x15, 0x10, 0x0F);
        fix(4, 0, static_cast<uint8_t>(ep[5]));
    } else if (ep.compare(0, 5, "_DMI_") == 0) {
        fix(5, 0, 0x0F);
    }
}

uint64_t le(const std::string &s, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(at + i < s.size() ? s[at + i] : 0);
    return v;
}

// Where the table goes: the address the entry point names, when it is a plausible one.
uint64_t tablePlace(const std::string &ep)
{
    if (ep.compare(0, 5, "_SM3_") == 0) return le(ep, 0x10, 8);
    if (ep.compare(0, 4, "_SM_") == 0) return le(ep, 0x18, 4);
    if (ep.compare(0, 5, "_DMI_") == 0) return le(ep, 0x08, 4);
    return ~0ULL;
}

void writeDevMem(bool present, const std::string &ep, off_t epAt, const std::string &table, const std::string &efi)
{
    const std::string path = gRoot + "/dev/mem";
    unlink(path.c_str());
    if (!present) return;
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0) return;
    if (ftruncate(fd, kMemSize) == 0) {
        if (!efi.empty()) {
            // The EFI system table names the entry point; put it there when it is low enough.
            const char *at = strstr(efi.c_str(), "SMBIOS");
            const char *eq = at ? strchr(at, '=') : nullptr;
            uint64_t address = eq ? strtoull(eq + 1, nullptr, 0) : ~0ULL;
            if (address < kMaxTablePlace) epAt = static_cast<off_t>(address);
        }
        if (pwrite(fd, ep.data(), ep.size(), epAt) < 0) {}
        uint64_t place = tablePlace(ep);
        if (place < kMaxTablePlace && pwrite(fd, table.data(), table.size(), static_cast<off_t>(place)) < 0) {}
    }
    close(fd);
}

std::vector<char> buffer(uint16_t size) { return std::vector<char>(size, '\0'); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gRoot = fuzz::scratchDir("wipexa-hostinfo");
    for (const char *d : {"/sys/firmware/dmi/tables", "/sys/firmware/efi", "/proc", "/etc", "/usr/lib", "/dev",
                          "/sys/block/sda/device/driver/module", "/sys/bus/pci/devices/0000:00:17.0"})
        fuzz::makeDirs(gRoot + d);
    fuzz::wipexa::setUp(gRoot);
    VTRL_HOST_OPS ops = {};
    ops.unameOf = fuzzUname;
    ops.processorsOnline = fuzzCpus;
    VtrlHostBind(gRoot.c_str(), &ops);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    const uint16_t present = in.u16();
    std::string ep = in.block();
    if (present & 0x8000) fixChecksums(ep);
    const off_t epAt = kBiosArea + static_cast<off_t>(in.u16() % 0x1000) * 16;
    const std::string table = in.block();
    const std::string efi = in.block();
    put("/sys/firmware/dmi/tables/smbios_entry_point", present & 0x0001, ep);
    put("/sys/firmware/dmi/tables/DMI", present & 0x0002, table);
    put("/sys/firmware/efi/systab", present & 0x0004, efi);
    writeDevMem(present & 0x0008, ep, epAt, table, present & 0x0004 ? efi : "");
    put("/proc/meminfo", present & 0x0010, in.block());
    put("/etc/lsb-release", present & 0x0020, in.block());
    put("/etc/SuSE-release", present & 0x0040, in.block());
    put("/etc/redhat-release", present & 0x0080, in.block());
    put("/etc/os-release", present & 0x0100, in.block());
    put("/usr/lib/os-release", present & 0x0200, in.block());
    gNames.machine = in.block();
    gNames.node = in.block();
    gNames.domain = in.block();
    gNames.cpus = static_cast<int32_t>(in.u32());
    put("/sys/block/sda/device/driver/module/version", present & 0x0400, in.block());
    put("/sys/bus/pci/devices/0000:00:17.0/class", present & 0x0800, in.block());
    std::string config = in.block();
    if (config.size() >= 0x28) {
        // ABAR inside the image (see kMemSize); 0 stays 0.
        uint32_t abar = static_cast<uint32_t>(le(config, 0x24, 4)) % 0x100000;
        for (int i = 0; i < 4; ++i) config[0x24 + i] = static_cast<char>(abar >> (8 * i));
    }
    put("/sys/bus/pci/devices/0000:00:17.0/config", present & 0x1000, config);

    VTRL_HOST_INFORMATION info;
    const VTRL_STATUS status = vtrlGetHostInfo(&info);
    // The target prints nothing of its own; this shows what an input made of the machine.
    if (getenv("FUZZ_SHOW_OUTPUT"))
        fprintf(stderr, "host info %d: [%s] [%s] [%s] [%s] [%s] [%s] sp %u.%u cpus %u ram %llu type %d\n", status,
                info.manufacturer, info.model, info.serialNumber, info.processor, info.osName, info.releaseVersion,
                info.servicepackMajorVersion, info.servicepackMinorVersion, info.noOfCPUs,
                static_cast<unsigned long long>(info.RAMSize), static_cast<int>(info.systemType));

    // The same readers into callers' buffers of any size.
    const uint16_t sizes[4] = {static_cast<uint16_t>(in.u8() % 300), static_cast<uint16_t>(in.u8() % 300),
                               static_cast<uint16_t>(in.u8() % 300), static_cast<uint16_t>(in.u8() % 300)};
    auto a = buffer(sizes[0]), b = buffer(sizes[1]), c = buffer(sizes[2]), s = buffer(sizes[3]);
    UtilsGetSystemDetails(a.data(), sizes[0], b.data(), sizes[1], c.data(), sizes[2], s.data(), sizes[3]);
    auto d = buffer(sizes[0]), e = buffer(sizes[1]), f = buffer(sizes[2]), g = buffer(sizes[3]);
    UtilsSmbiosTableTexts(reinterpret_cast<const u8 *>(table.data()), static_cast<u32>(table.size()), d.data(),
                          sizes[0], e.data(), sizes[1], f.data(), sizes[2], g.data(), sizes[3]);
    auto os = buffer(sizes[2]), release = buffer(sizes[3]);
    u32 major = 0, minor = 0;
    UtilsGetOSDetails(os.data(), sizes[2], release.data(), sizes[3], &major, &minor);
    auto host = buffer(sizes[3]), domain = buffer(sizes[0]);
    UtilsGetComputerName(host.data(), sizes[3]);
    UtilsGetDNSName(domain.data(), sizes[0]);

    DEVHANDLE_LINUX h = fuzz::wipexa::handle(65536);
    s8 version[256];
    VTRLGetDriverVersion(&h, version);
    VTRL_AHCI_CONTROLLER_INFO ahci;
    const VTRL_STATUS ahciStatus = UtilsGetAHCIControllerInfo(&ahci);
    if (getenv("FUZZ_SHOW_OUTPUT"))
        fprintf(stderr, "driver version [%s], AHCI %d\n", version, ahciStatus);
    return 0;
}
