// Host information on bench hosts: each SMBIOS source, each release-file shape, memory sizes
// beyond 32 bits, the kernel's names, the disk driver's version and the AHCI controller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "in_process_bench.h"
#include "utils_hostinfo.h"
#include "vtrl_device.h"
#include "vtrl_status.h"
#include "vtrllib.h"

namespace {

namespace fs = std::filesystem;

// Bench text shared by every Host test: a virtual clock, the SMBIOS texts the tests expect back,
// one AHCI controller with a set capability register, and one drive. start() puts its keys in
// front of this text, so they land among the bench-wide lines before the controller section.
const char kHost[] = R"(clock = virtual
system_manufacturer = Acme Computers
system_product = Workstation 9000
system_serial = ACME-7Q4-00912
processor = Acme(R) Core(TM) i9 CPU @ 4.00GHz
[controller ahci0]
class = ahci
pci = 0000:00:17.0
cap = 0xC734FF05
[drive sda]
controller = ahci0
)";

// Holds the status and the four texts from UtilsGetSystemDetails. systemTexts() fills it by
// position, so the call's second buffer becomes model and its third becomes processor.
struct SystemTexts {
    VTRL_STATUS status;
    std::string manufacturer, model, processor, serial;
};

// Each test begins on a bench built from kHost alone. A test can call start() again at any point
// to rebuild the bench with more keys.
class Host : public testsupport::WipexaBenchTest {
protected:
    void SetUp() override { start(""); }
    void start(const std::string &keys)
    {
        // Closes the bench from SetUp or from an earlier start() before opening the next one.
        // Without this, each case in a loop would stack a bench on top of the last.
        TearDown();
        open(keys + kHost);
    }

    SystemTexts systemTexts()
    {
        // Zeroed buffers make a failed call read back as four empty strings, which
        // MissingOrDamagedFirmwareTablesFail relies on.
        char m[260] = {}, p[260] = {}, c[260] = {}, n[260] = {};
        VTRL_STATUS s = UtilsGetSystemDetails(m, sizeof m, p, sizeof p, c, sizeof c, n, sizeof n);
        return {s, m, p, c, n};
    }

    struct Os {
        VTRL_STATUS status;
        std::string name, release;
        u32 major, minor;
    };
    Os os()
    {
        // Both buffers are filled with 'x' and both numbers with 99. A value the call never writes
        // then shows up in the test instead of passing as empty or zero.
        char name[260], release[260];
        memset(name, 'x', sizeof name);
        memset(release, 'x', sizeof release);
        u32 major = 99, minor = 99;
        VTRL_STATUS s = UtilsGetOSDetails(name, sizeof name, release, sizeof release, &major, &minor);
        return {s, name, release, major, minor};
    }
};

TEST_F(Host, EverySmbiosSourceGivesTheSameTexts)
{
    const struct {
        const char *keys;
        bool removeDevMem;
    } cases[] = {
        {"smbios = 2\ndmi_sysfs = 0\n", false},     // 32-bit entry point in the BIOS area
        {"smbios = 3\ndmi_sysfs = 0\n", false},     // 64-bit entry point in the BIOS area
        {"smbios = 2+3\ndmi_sysfs = 0\n", false},   // both
        {"smbios = efi3\ndmi_sysfs = 0\n", false},  // UEFI: named by the EFI system table
        {"smbios = 2\n", true},                     // sysfs tables: /dev/mem not needed
        {"smbios = 3\n", true},
    };
    // Each case gets a fresh bench from start(). A /dev/mem removed in one case is therefore back
    // for the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        start(c.keys);
        // With /dev/mem gone, a success here can only come from the sysfs tables.
        if (c.removeDevMem) removeRootFile("dev/mem");
        SystemTexts t = systemTexts();
        EXPECT_EQ(t.status, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(t.manufacturer, "Acme Computers");
        EXPECT_EQ(t.model, "Workstation 9000");
        EXPECT_EQ(t.processor, "Acme(R) Core(TM) i9 CPU @ 4.00GHz");
        EXPECT_EQ(t.serial, "ACME-7Q4-00912");
    }
}

TEST_F(Host, MissingOrDamagedFirmwareTablesFail)
{
    // With no tables anywhere, the call fails and leaves all four zeroed buffers empty.
    start("smbios = none\ndmi_sysfs = 0\n");
    SystemTexts t = systemTexts();
    EXPECT_EQ(t.status, VTRL_STATUS_FAILURE);
    EXPECT_EQ(t.manufacturer + t.model + t.processor + t.serial, "");

    // sysfs tables are switched off and /dev/mem is removed, so the call has no source to open and
    // reports that instead of a plain failure.
    start("dmi_sysfs = 0\n");
    removeRootFile("dev/mem");
    EXPECT_EQ(systemTexts().status, VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE);

    // An entry point whose checksum fails is no entry point: the table it names is not read.
    start("dmi_sysfs = 0\n");
    {
        // in|out opens the existing image without truncating it. The inner scope closes the
        // stream, so the changed byte is in the file before systemTexts() reads it.
        std::fstream mem(fs::path(bench->root()) / "dev/mem", std::ios::in | std::ios::out | std::ios::binary);
        mem.seekp(0xF0A30 + 0x18);  // the table address
        mem.put(static_cast<char>(0x77));
    }
    EXPECT_EQ(systemTexts().status, VTRL_STATUS_FAILURE);

    // sysfs entry point damaged: the machine's /dev/mem still answers.
    start("");
    writeRootFile("sys/firmware/dmi/tables/smbios_entry_point", "_SM_ garbage");
    // t is reused here; only the status and model are checked after the fallback.
    t = systemTexts();
    EXPECT_EQ(t.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(t.model, "Workstation 9000");
}

TEST_F(Host, ReleaseFileShapes)
{
    // The name is the text before the parenthesis (SuSE) or before the word "release" (Red Hat),
    // trailing space included. For example, "Red Hat Enterprise Linux Server release 7.9 (Maipo)"
    // gives the name "Red Hat Enterprise Linux Server " and the release "7.9".
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        VTRL_STATUS status;
        std::string osName, release;
        u32 major;
    } cases[] = {
        {"lsb-release; the others are not read",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"},
          {"etc/SuSE-release", "no parenthesis here\n"}},
         VTRL_STATUS_SUCCESS,
         "Ubuntu",
         "22.04",
         0},
        {"lsb-release with only an id",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}, {"etc/redhat-release", "nothing to see\n"}},
         VTRL_STATUS_SUCCESS,
         "Ubuntu",
         "",
         0},
        {"lsb-release values in quotes", {{"etc/lsb-release", "DISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE='24.04'\n"}}, VTRL_STATUS_SUCCESS, "Ubuntu", "24.04", 0},
        {"SuSE-release",
         {{"etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\nPATCHLEVEL = 4\n"}},
         VTRL_STATUS_SUCCESS,
         "SUSE Linux Enterprise Server 11 ",
         "11",
         4},
        {"redhat-release", {{"etc/redhat-release", "Red Hat Enterprise Linux Server release 7.9 (Maipo)\n"}}, VTRL_STATUS_SUCCESS, "Red Hat Enterprise Linux Server ", "7.9", 0},
        {"SuSE-release without its parenthesis", {{"etc/SuSE-release", "SUSE Linux\nVERSION = 11\n"}}, VTRL_STATUS_FAILURE, "", "", 0},
        {"redhat-release without the word", {{"etc/redhat-release", "Fedora 40\n"}}, VTRL_STATUS_FAILURE, "", "", 0},
        {"os-release only",
         {{"etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                             "VERSION_ID=\"12\"\n"}},
         VTRL_STATUS_SUCCESS,
         "Debian GNU/Linux",
         "12",
         0},
        {"no release file", {}, VTRL_STATUS_SUCCESS, "", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // "release_files = none" leaves the bench with no release files, so only the files this
        // case writes exist.
        start("release_files = none\n");
        for (const auto &[path, content] : c.files) writeRootFile(path, content);
        Os o = os();
        EXPECT_EQ(o.status, c.status);
        // When a case fails, only its status is checked.
        if (c.status != VTRL_STATUS_SUCCESS) continue;
        EXPECT_EQ(o.name, c.osName);
        EXPECT_EQ(o.release, c.release);
        EXPECT_EQ(o.major, c.major);
        // No case sets a minor number, so it is 0 throughout. The SuSE patch level goes to major.
        EXPECT_EQ(o.minor, 0u);
    }
}

TEST_F(Host, ReleaseFilesOfTheBenchLayout)
{
    const struct {
        const char *keys;
        std::string osName, release;
        u32 major;
    } cases[] = {
        {"", "Debian", "12", 0},
        {"release_files = suse\nos_id = SUSE Linux Enterprise Server 12\nos_release = 12\nos_patchlevel = 5\n",
         "SUSE Linux Enterprise Server 12 ", "12", 5},
        {"release_files = redhat\nos_id = Rocky Linux\nos_release = 9.4\n", "Rocky Linux ", "9.4", 0},
        {"release_files = os-release\nos_id = Debian GNU/Linux\nos_release = 12\n", "Debian GNU/Linux", "12", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        start(c.keys);
        // With no keys, the bench's default release file gives Debian 12.
        Os o = os();
        EXPECT_EQ(o.status, VTRL_STATUS_SUCCESS);
        EXPECT_EQ(o.name, c.osName);
        EXPECT_EQ(o.release, c.release);
        EXPECT_EQ(o.major, c.major);
    }
}

TEST_F(Host, ReleaseFilesAreReadWithinBounds)
{
    // A release file that never ends (a link to /dev/zero) is read only so far.
    start("release_files = none\n");
    // The link makes the file yield NUL bytes without end. A success with an empty name shows the
    // reader stopped instead of reading forever.
    fs::create_symlink("/dev/zero", fs::path(bench->root()) / "etc/lsb-release");
    Os o = os();
    EXPECT_EQ(o.status, VTRL_STATUS_SUCCESS);
    EXPECT_EQ(o.name, "");

    // An overlong line is cut; its tail is not read as a line of its own.
    start("release_files = none\n");
    // The 300 'U's and "DISTRIB_RELEASE=bogus" are on one line, and a real release line follows
    // it.
    writeRootFile("etc/lsb-release", "DISTRIB_ID=" + std::string(300, 'U') + "DISTRIB_RELEASE=bogus\n"
                                                                             "DISTRIB_RELEASE=7\n");
    o = os();
    // The line is cut at 255 characters. Taking off the 11 of "DISTRIB_ID=" leaves 244 'U's for
    // the name.
    EXPECT_EQ(o.name, std::string(255 - 11, 'U'));
    // The release comes from the next real line, not "bogus" from the cut tail.
    EXPECT_EQ(o.release, "7");
    char small[6];
    char release[4];
    u32 major, minor;
    // Small buffers cut the name rather than fail the call. A 6-byte buffer gets 5 'U's plus the
    // terminator, and 4 bytes are enough for "7".
    EXPECT_EQ(UtilsGetOSDetails(small, sizeof small, release, sizeof release, &major, &minor), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(small, "UUUUU");
    EXPECT_STREQ(release, "7");
}

TEST_F(Host, MemorySizesBeyondThirtyTwoBits)
{
    const struct {
        const char *memKb;
        u64 bytes;
    } cases[] = {
        {"16318480", 16318480ull * 1024},
        {"2147483648", 2ull << 40},  // 2 TiB: an int of kB would have gone negative
        {"5368709120", 5ull << 40},  // 5 TiB: more kB than 32 bits hold
    };
    // 2147483648 kB is 2^31 kB, which is 2^41 bytes. 5368709120 kB is 5·2^30 kB, which is 5·2^40
    // bytes.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memKb);
        start(std::string("mem_kb = ") + c.memKb + "\n");
        u64 bytes = 0;
        EXPECT_EQ(UtilsGetTotalPhysicalMemory(&bytes), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(bytes, c.bytes);
    }

    // MemTotal sits past character 300 of the first line. Because it is in the cut tail, no
    // MemTotal line is found.
    writeRootFile("proc/meminfo", std::string(300, 'x') + "MemTotal: 1 kB\nMemFree: 5 kB\n");
    u64 bytes = 0;
    EXPECT_EQ(UtilsGetTotalPhysicalMemory(&bytes), VTRL_STATUS_FAILURE) << "the tail of a long line is no line";
    // Twenty digits are more than a u64 holds, so the call fails instead of wrapping.
    writeRootFile("proc/meminfo", "MemTotal:       99999999999999999999 kB\n");
    EXPECT_EQ(UtilsGetTotalPhysicalMemory(&bytes), VTRL_STATUS_FAILURE);
    removeRootFile("proc/meminfo");
    EXPECT_EQ(UtilsGetTotalPhysicalMemory(&bytes), VTRL_STATUS_UNABLE_TO_OPEN_THE_FILE);
}

TEST_F(Host, ProcessorsAndNamesFromTheKernel)
{
    const struct {
        const char *machine;
        PROCESSOR_ARCHITECTURE arch;
    } cases[] = {{"x86_64", ARCHITECTURE_x64}, {"i686", ARCHITECTURE_x86}, {"i386", ARCHITECTURE_x86}, {"aarch64", ARCHITECTURE_UNKNOWN}, {"x86_64x", ARCHITECTURE_UNKNOWN}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        start(std::string("machine = ") + c.machine + "\ncpus = 12\n");
        // arch starts as x64, so the unknown cases prove the call writes ARCHITECTURE_UNKNOWN. The
        // "x86_64x" case shows the machine name must match in full, not just as a prefix.
        PROCESSOR_ARCHITECTURE arch = ARCHITECTURE_x64;
        u32 cpus = 0;
        EXPECT_EQ(UtilsGetProcessorInfo(&arch, &cpus), VTRL_STATUS_SUCCESS);
        EXPECT_EQ(arch, c.arch);
        EXPECT_EQ(cpus, 12u);
    }

    start("hostname = service-bay-3\ndomainname = lab.example\n");
    char name[64] = {};
    EXPECT_EQ(UtilsGetComputerName(name, sizeof name), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(name, "service-bay-3");
    EXPECT_EQ(UtilsGetDNSName(name, sizeof name), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(name, "lab.example");
    // "service-bay-3" does not fit in 5 bytes. The call fails and leaves the buffer as it was
    // rather than storing a cut name.
    char tiny[5] = "keep";
    EXPECT_EQ(UtilsGetComputerName(tiny, sizeof tiny), VTRL_STATUS_FAILURE) << "a cut name is another name";
    EXPECT_STREQ(tiny, "keep");
    u32 serial = 77;
    // With null paths the call still succeeds and leaves the serial at 77.
    EXPECT_EQ(UtilsGetVolumeSerialNumber(nullptr, nullptr, &serial), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(serial, 77u);
}

TEST_F(Host, DriverVersionOfTheDisksModule)
{
    start("sd_mod_version = 3.5.1\n");
    void *sda = openDisk("/dev/sda");
    s8 version[256];
    // The buffer is pre-filled with 'x', so the check below proves the string is terminated.
    memset(version, 'x', sizeof version);
    EXPECT_EQ(VTRLGetDriverVersion(sda, version), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(version, "3.5.1");

    // A 400-digit version is cut to 255 characters in the 256-byte buffer, and the call still
    // reports success.
    writeRootFile("sys/module/sd_mod/version", std::string(400, '9'));
    EXPECT_EQ(VTRLGetDriverVersion(sda, version), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(std::string(version), std::string(255, '9'));

    removeRootFile("sys/module/sd_mod/version");
    EXPECT_EQ(VTRLGetDriverVersion(sda, version), VTRL_STATUS_UNABLE_TO_GET_VERSION_INFO);
    EXPECT_EQ(VTRLGetDriverVersion(nullptr, version), VTRL_STATUS_INVALID_PARAMETER);
}

TEST_F(Host, AhciControllerRegistersAndConfiguration)
{
    VTRL_AHCI_CONTROLLER_INFO info;
    // 0xEE marks any field the call leaves unwritten.
    memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(UtilsGetAHCIControllerInfo(&info), VTRL_STATUS_SUCCESS);
    // Only the capability bits above the low five are compared.
    EXPECT_EQ(info.ahciRegisters.CAP & ~0x1Fu, 0xC734FF00u);
    EXPECT_EQ(info.ahciRegisters.VS, 0x10301u);
    EXPECT_EQ(info.ahciRegisters.CAP2, 0x4u);
    // Under the PCI class-code layout, 0x09–0x0B are the programming interface, subclass and base
    // class.
    EXPECT_EQ(info.pciConfigData[0x0B], 0x01) << "base class";
    EXPECT_EQ(info.pciConfigData[0x0A], 0x06);
    EXPECT_EQ(info.pciConfigData[0x09], 0x01);

    // A device of another base class with the same low class bytes is not an AHCI controller,
    // and a controller whose ABAR is unassigned has no registers to read.
    TearDown();
    // The added device's class code has the AHCI subclass and interface bytes under base class
    // 0x0C. ahci0 is still the controller that is found, as VS below shows.
    open(std::string(kHost) + "[controller odd]\nclass = other\nclass_code = 0x0c0601\npci = 0000:00:05.0\n");
    memset(&info, 0, sizeof info);
    ASSERT_EQ(UtilsGetAHCIControllerInfo(&info), VTRL_STATUS_SUCCESS);
    EXPECT_EQ(info.ahciRegisters.VS, 0x10301u);
    char odd[] = "0000:00:05.0";
    EXPECT_EQ(UtilsGetPCIandAHCIConfig(odd, &info), VTRL_STATUS_FAILURE) << "no ABAR: nothing is mapped";

    // ahci0's config is rewritten so its class still reads as AHCI while every other byte is zero.
    // With it, the call fails.
    std::string config(256, '\0');
    config[0x0B] = 0x01, config[0x0A] = 0x06, config[0x09] = 0x01;
    writeRootFile("sys/devices/pci0000:00/0000:00:17.0/config", config);
    EXPECT_EQ(UtilsGetAHCIControllerInfo(&info), VTRL_STATUS_FAILURE);

    TearDown();
    // A bench with only an IDE controller gives "not found" rather than a plain failure.
    open("[controller ide0]\nclass = ide\npci = 0000:00:1f.1\n[drive sda]\ncontroller = ide0\n");
    EXPECT_EQ(UtilsGetAHCIControllerInfo(&info), VTRL_STATUS_AHCI_CONTROLLER_NOT_FOUND);
    char bad[] = "../../../etc";
    // An address shaped like a relative path is rejected as a parameter.
    EXPECT_EQ(UtilsGetPCIandAHCIConfig(bad, &info), VTRL_STATUS_INVALID_PARAMETER);
}

TEST_F(Host, TheLibraryGathersItAllIntoOneRecord)
{
    // 3221225472 kB is 3·2^30 kB, which is 3·2^40 bytes.
    start("release_files = suse\nos_id = SUSE Linux Enterprise Server 12\nos_release = 12\nos_patchlevel = 3\n"
          "cpus = 16\nmem_kb = 3221225472\n");
    VTRL_HOST_INFORMATION info;
    // 0xEE shows which fields the library clears or fills.
    memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(vtrlGetHostInfo(&info), VTRL_STATUS_SUCCESS);
    EXPECT_STREQ(info.manufacturer, "Acme Computers");
    EXPECT_STREQ(info.model, "Workstation 9000");
    EXPECT_STREQ(info.processor, "Acme(R) Core(TM) i9 CPU @ 4.00GHz");
    EXPECT_STREQ(info.serialNumber, "ACME-7Q4-00912");
    EXPECT_STREQ(info.osName, "SUSE Linux Enterprise Server 12 ");
    EXPECT_STREQ(info.releaseVersion, "12");
    EXPECT_EQ(info.servicepackMajorVersion, 3u);
    EXPECT_EQ(info.servicepackMinorVersion, 0u);
    EXPECT_EQ(info.noOfCPUs, 16u);
    EXPECT_EQ(info.RAMSize, 3ull << 40);
    EXPECT_EQ(info.systemType, VTRL_ARCHITECTURE_x64);
    // The field is empty even though it was 0xEE, so the library clears the record before filling
    // it.
    EXPECT_STREQ(info.computerName, "") << "not asked for";
    EXPECT_STREQ(info.domainName, "");

    // A broken release file fails the whole after the texts and the memory were filled.
    writeRootFile("etc/SuSE-release", "SUSE Linux\n");
    memset(&info, 0xEE, sizeof info);
    // The model and the memory size are filled, but noOfCPUs is still 0. So the text and memory
    // steps run before the release file is read, and the CPU count comes after that.
    EXPECT_EQ(vtrlGetHostInfo(&info), VTRL_STATUS_FAILURE);
    EXPECT_STREQ(info.model, "Workstation 9000");
    EXPECT_EQ(info.RAMSize, 3ull << 40);
    EXPECT_EQ(info.noOfCPUs, 0u);

    // Without firmware tables nothing is filled.
    start("smbios = none\ndmi_sysfs = 0\n");
    memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(vtrlGetHostInfo(&info), VTRL_STATUS_FAILURE);
    VTRL_HOST_INFORMATION zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0);
}

}  // namespace
