#include "torvik_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ahci.h"
#include "buffer.h"
#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "hostio.h"
#include "identify.h"
#include "logs.h"
#include "options.h"
#include "output.h"
#include "vtrl_satacmnds.h"

namespace fuzz::torvik {

namespace {

std::string gRoot, gWorkDir;
ScriptedDrive *gDrive = nullptr;
uint64_t gClockNs = 1000000000ULL;

int drivesSgio(int, sg_io_hdr_t *hdr)
{
    if (!gDrive) {
        errno = EIO;
        return -1;
    }
    return gDrive->sgio(hdr);
}
uid_t rootUid() { return 0; }
void virtualNow(struct timespec *ts)
{
    ts->tv_sec = static_cast<time_t>(gClockNs / 1000000000ULL);
    ts->tv_nsec = static_cast<long>(gClockNs % 1000000000ULL);
}
void virtualSleep(const struct timespec *ts)
{
    if (ts->tv_sec >= 0 && ts->tv_nsec >= 0) gClockNs += uint64_t(ts->tv_sec) * 1000000000ULL + uint64_t(ts->tv_nsec);
}
int noShell(const char *) { return 0; }

constexpr uint32_t kAbar = 0xF7B16000;

void pciDevice(const std::string &name, const char *classCode, bool ahci)
{
    std::string dir = gRoot + "/sys/bus/pci/devices/" + name;
    makeDirs(dir);
    writeFile(dir + "/class", std::string(classCode) + "\n");
    writeFile(dir + "/vendor", "0x8086\n");
    writeFile(dir + "/device", "0xa352\n");
    std::string config(256, '\0');
    config[0] = '\x86', config[1] = '\x80', config[2] = '\x52', config[3] = '\xa3';
    if (ahci) memcpy(&config[0x24], &kAbar, 4);
    writeFile(dir + "/config", config);
}

void lun(const std::string &hostDir, int host, const char *disk)
{
    std::string h = std::to_string(host);
    makeDirs(hostDir + "/target" + h + ":0:0/" + h + ":0:0:0/block/" + disk);
    writeFile(gRoot + "/dev/" + disk, "");
}

void layOut()
{
    makeDirs(gRoot + "/dev");
    pciDevice("0000:00:17.0", "0x010601", true);
    std::string ahci = gRoot + "/sys/bus/pci/devices/0000:00:17.0";
    lun(ahci + "/ata1/host0", 0, "sda");
    lun(ahci + "/ata2/host1", 1, "sdb");
    pciDevice("0000:00:14.0", "0x0c0330", false);
    lun(gRoot + "/sys/bus/pci/devices/0000:00:14.0/usb1/1-1/1-1:1.0/host2", 2, "sdc");
    // /dev/mem with the AHCI registers at ABAR (sparse below).
    const uint32_t regs[11] = {0xC734FF05, 0x80000002, 0, 0x3F, 0x10301, 0, 0, 0, 0, 0x4, 0};
    std::ofstream mem(gRoot + "/dev/mem", std::ios::binary);
    mem.seekp(kAbar);
    mem.write(reinterpret_cast<const char *>(regs), sizeof regs);
    mem.seekp(kAbar + 0x1000 - 1);
    mem.put('\0');
}

}  // namespace

const std::string &root() { return gRoot; }

void inWorkDir(const std::function<void()> &fn)
{
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(gWorkDir.c_str()) != 0) abort();
    fn();
    if (fchdir(here) != 0) abort();
    close(here);
}

void setUp()
{
    if (!gRoot.empty()) return;
    std::string dir = scratchDir("torvik");
    gRoot = dir + "/root";
    layOut();
    gWorkDir = dir + "/work";
    makeDirs(gWorkDir);
    HostOps ops = {};
    ops.sgio = drivesSgio;
    ops.getuid = rootUid;
    ops.monotonicNow = virtualNow;
    ops.sleepFor = virtualSleep;
    ops.runShell = noShell;
    hostBind(gRoot.c_str(), ops);
    quietStdout();
}

void answerWith(ScriptedDrive *drive) { gDrive = drive; }

std::string imageFile(size_t bytes)
{
    std::string path = gRoot + "/../image-" + std::to_string(bytes) + ".bin";
    if (access(path.c_str(), R_OK) != 0) {
        std::string image(bytes, '\0');
        for (size_t i = 0; i < bytes; ++i) image[i] = static_cast<char>(i * 7 + 1);
        writeFile(path, image);
    }
    return path;
}

void reset()
{
    displayUsage = silent = idSummaryCommand = secureErase = fwDownload = 0;
    fwDownloadMode = 7;
    fwFileName[0] = fwDeviceName[0] = '\0';
    fwDownloadDev = doDevscan = do_Perform_Sanitize_Device = do_trim_all = 0;
    portNum = kNoPort;
    for (DeviceListEntry &e : devList) {
        if (e.fd >= 0 && e.fd != deviceFd) close(e.fd);
        e = DeviceListEntry{};
    }
    if (deviceFd >= 0) close(deviceFd);
    deviceFd = -1;
    numDevices = numSupportedDevices = 0;
    isPrimary = 0;
    memset(idData, 0, sizeof idData);
    address_mode_48 = 0;
    max_addressable_sectors = 0;
    Log_FB[0] = '\0';
    if (Log_FP) fclose(Log_FP);
    Log_FP = nullptr;
    sgTimeout = 20;
    memset(&io_hdr, 0, sizeof io_hdr);
    memset(sense_buffer, 0, sizeof sense_buffer);
    lastAtaReturn = {};
    memset(dcoIDData, 0, sizeof dcoIDData);
    memset(Torvik_TraceTable, 0, sizeof Torvik_TraceTable);
    Torvik_TrcTblNdx = 0;
    for (LogInfoStruct *e = LogInfoStructTbl; e->address != 0xFF; ++e) e->present = e->pages = 0;
    writeProtected = 1;
    memset(patterns, 0, sizeof patterns);
    if (buffer) memset(buffer, 0, buffer_size);
    ahciControllerFound = 0;
    sata_rev = 0;
    memset(g_cmdline, 0, sizeof g_cmdline);
    g_indx_cmdline = 0;
    command[0] = '\0';
    VtrlSetShellMode(false);
    gClockNs = 1000000000ULL;
    gDrive = nullptr;
}

}  // namespace fuzz::torvik

// The machine for every torvik target that sets up nothing else.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::torvik::setUp();
    return 0;
}
