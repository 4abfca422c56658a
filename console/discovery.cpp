#include "discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostio.h"
#include "vtrl_satacmnds.h"

DeviceListEntry devList[kMaxDevices];
uint32_t numDevices = 0;
uint32_t numSupportedDevices = 0;
uint8_t isPrimary = 0;

const char *Vantrel_SSD_M300_Str = "Vantrel SSD M300";
const char *Vantrel_SSD_M310_Str = "Vantrel SSD M310";

namespace {

constexpr size_t kIdentifyBytes = 512;
constexpr long kClassIde = 0x0101;
constexpr long kClassRaid = 0x0104;
constexpr long kClassAhci = 0x0106;
constexpr long kClassUsb = 0x0C03;
constexpr size_t kMaxSysfsValue = 255;
constexpr size_t kAnswerSize = 80;

class Dir {
public:
    explicit Dir(const std::string &path) : path_(path), d_(hostSysOpendir(path.c_str())) {}
    ~Dir()
    {
        if (d_) closedir(d_);
    }
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
    bool ok() const { return d_ != nullptr; }
    const std::string &path() const { return path_; }
    // Next entry whose name does not begin with '.', or null at the end.
    const char *nextVisible()
    {
        while (struct dirent *e = readdir(d_))
            if (e->d_name[0] != '.') return e->d_name;
        return nullptr;
    }
    const char *nextAny()
    {
        struct dirent *e = readdir(d_);
        return e ? e->d_name : nullptr;
    }

private:
    std::string path_;
    DIR *d_;
};

bool listFullReported = false;

uint16_t identifyWord(const uint8_t *identify, unsigned n)
{
    return static_cast<uint16_t>(identify[2 * n] | identify[2 * n + 1] << 8);
}

void trimBlanks(char *text)
{
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == ' ') text[--len] = '\0';
    size_t lead = 0;
    while (text[lead] == ' ') ++lead;
    if (lead) memmove(text, text + lead, len - lead + 1);
}

void copyBounded(char *out, size_t outSize, const char *text) { snprintf(out, outSize, "%s", text); }

// Fills entry i from a drive's IDENTIFY data. A handle the entry held for an earlier drive
// is closed, unless it is the selected drive's, which the global keeps.
void fillEntry(uint32_t i, const uint8_t *identify, const std::string &devPath, const PciLocation &pci)
{
    DeviceListEntry &e = devList[i];
    bool sameSelected = e.fd >= 0 && e.fd == deviceFd && devPath == e.devPath;
    if (e.fd >= 0 && e.fd != deviceFd) hostClose(e.fd);
    if (!sameSelected) e.fd = -1;
    memcpy(e.identifyData, identify, kIdDataSize);
    e.isPrimary = devPath == "/dev/sda" ? 1 : 0;
    e.reserved = 0;
    e.pciBus = pci.bus;
    e.pciDev = pci.dev;
    e.pciFunc = pci.func;
    get_Identify_Str(identify, e.modelStr, sizeof e.modelStr, 54, 40);
    get_Identify_Str(identify, e.serialStr, sizeof e.serialStr, 20, 20);
    get_Identify_Str(identify, e.fwRevStr, sizeof e.fwRevStr, 46, 8);
    get_Buf_Value(identify, 4, &e.userSectorsLow, 200);
    copyBounded(e.devPath, sizeof e.devPath, devPath.c_str());
    bool supported = VtrlCheckIfSupportedData(identify) == 0 ||
                     strncmp(e.modelStr, kVantrelModelPrefix, strlen(kVantrelModelPrefix)) == 0;
    e.isSupported = supported ? 1 : 0;
    if (supported) ++numSupportedDevices;
    ++numDevices;
}

// Probes the block devices of one logical unit; the first that answers IDENTIFY is listed.
void probeBlockDir(uint32_t *count, Dir &block, const PciLocation &pci)
{
    while (const char *name = block.nextVisible()) {
        if (*count >= kMaxDevices) {
            // The list is full: further devices are not probed at all.
            if (!listFullReported) {
                listFullReported = true;
                VtrlFormat("\n! More than %u devices found; only the first %u are listed !", kMaxDevices,
                           kMaxDevices);
                VtrlPrint("\n");
            }
            return;
        }
        std::string devPath = std::string("/dev/") + name;
        if (devPath.size() >= sizeof devList[0].devPath) continue;
        int fd = hostSysOpen(devPath.c_str(), O_RDONLY);
        if (fd < 0) continue;
        uint8_t probe[kIdDataSize];
        if (VtrlGetId(fd, probe) != 0) {
            hostClose(fd);
            continue;
        }
        fillEntry(*count, probe, devPath, pci);
        hostClose(fd);
        ++*count;
        return;
    }
}

void walkLogicalUnit(uint32_t *count, const std::string &lunPath, const PciLocation &pci)
{
    Dir lun(lunPath);
    if (!lun.ok()) {
        VtrlConsole("cannot opendir = \"%s\"\n", lunPath.c_str());
        return;
    }
    if (!lun.nextAny()) return;
    Dir block(lunPath + "block");
    if (!block.ok()) {
        VtrlConsole("Come out of the loop if we can not ope 'block' directory\n");
        return;
    }
    probeBlockDir(count, block, pci);
}

void walkStorageController(uint32_t *count, const std::string &ctrlPath, const PciLocation &pci)
{
    Dir ctrl(ctrlPath);
    if (!ctrl.ok()) return;
    while (const char *name = ctrl.nextVisible()) {
        int port;
        if (sscanf(name, "ata%d", &port) == 1) {
            Dir ata(ctrlPath + name + "/");
            if (!ata.ok()) continue;
            while (const char *sub = ata.nextVisible()) readHost(count, ata.path().c_str(), sub, pci);
        } else {
            readHost(count, ctrlPath.c_str(), name, pci);
        }
    }
}

void walkUsbController(uint32_t *count, const std::string &ctrlPath, const PciLocation &pci)
{
    Dir ctrl(ctrlPath);
    if (!ctrl.ok()) return;
    while (const char *busName = ctrl.nextVisible()) {
        int a, b, c, d;
        if (sscanf(busName, "usb%d", &a) != 1) continue;
        Dir bus(ctrlPath + busName + "/");
        if (!bus.ok()) continue;
        while (const char *devName = bus.nextVisible()) {
            if (sscanf(devName, "%d-%d", &a, &b) < 2) continue;
            Dir dev(bus.path() + devName + "/");
            if (!dev.ok()) continue;
            while (const char *ifName = dev.nextVisible()) {
                if (sscanf(ifName, "%d-%d:%d.%d", &a, &b, &c, &d) < 4) continue;
                Dir intf(dev.path() + ifName + "/");
                if (!intf.ok()) continue;
                while (const char *hostName = intf.nextVisible())
                    readHost(count, intf.path().c_str(), hostName, pci);
            }
        }
    }
}

// Reads one whitespace-delimited word of at most outSize-1 characters; a longer word is
// consumed whole and reported as too long. False at end of input before any word.
bool readWord(FILE *in, char *out, size_t outSize, bool *tooLong)
{
    int ch;
    do {
        ch = getc(in);
    } while (ch != EOF && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'));
    if (ch == EOF) return false;
    size_t len = 0;
    *tooLong = false;
    while (ch != EOF && !(ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v')) {
        if (len + 1 < outSize)
            out[len++] = static_cast<char>(ch);
        else
            *tooLong = true;
        ch = getc(in);
    }
    out[len] = '\0';
    return true;
}

void selectEntry(uint32_t i, int fd)
{
    DeviceListEntry &e = devList[i];
    if (e.fd >= 0 && e.fd != fd) {
        if (e.fd == deviceFd) deviceFd = -1;
        hostClose(e.fd);
    }
    e.fd = fd;
    memcpy(idData, e.identifyData, kIdDataSize);
    isPrimary = e.isPrimary;
    deviceFd = fd;
}

}  // namespace

void get_Identify_Str(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length)
{
    if (!out || outSize == 0) return;
    out[0] = '\0';
    if (!identify || byteOffset >= kIdentifyBytes) return;
    if (length > kIdentifyBytes - byteOffset) length = static_cast<unsigned>(kIdentifyBytes - byteOffset);
    if (length > outSize - 1) length = static_cast<unsigned>(outSize - 1);
    length &= ~1u;
    for (unsigned i = 0; i < length; i += 2) {
        out[i] = static_cast<char>(identify[byteOffset + i + 1]);
        out[i + 1] = static_cast<char>(identify[byteOffset + i]);
    }
    out[length] = '\0';
    trimBlanks(out);
}

void get_Buf_Value(const uint8_t *buffer, unsigned width, uint32_t *out, unsigned byteOffset)
{
    const uint8_t *p = buffer + byteOffset;
    switch (width) {
    case 1: *out = p[0]; break;
    case 2: *out = static_cast<uint32_t>(p[0] | p[1] << 8); break;
    case 4: *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; break;
    default: break;
    }
}

uint32_t VtrlIdentifyOui(const uint8_t *identify)
{
    return ((uint32_t(identifyWord(identify, 108)) << 12) & 0xFFFFFF) | (identifyWord(identify, 109) >> 4);
}

int VtrlCheckIfSupportedData(const uint8_t *identify) { return VtrlIdentifyOui(identify) == kVantrelOui ? 0 : 19; }

int VtrlCheckIfSupported() { return VtrlCheckIfSupportedData(idData); }

long VtrlSysfsGetValue(const char *pciName, const char *attribute)
{
    char path[512];
    int n = snprintf(path, sizeof path, "%s/%s/%s", kPciDevicesDir, pciName, attribute);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    int fd = hostSysOpen(path, O_RDONLY);
    if (fd < 0) {
        VtrlFormat("\n! Unable To Open SysFs File '%s' !", path);
        VtrlPrint("\n");
        return -1;
    }
    char buf[kMaxSysfsValue + 2];
    ssize_t got = read(fd, buf, sizeof buf - 1);
    hostClose(fd);
    if (got <= 0 || static_cast<size_t>(got) > kMaxSysfsValue) return -1;
    buf[got] = '\0';
    return strtol(buf, nullptr, 0);
}

int readHost(uint32_t *count, const char *parentDir, const char *entry, const PciLocation &pci)
{
    int hostNo;
    if (sscanf(entry, "host%d", &hostNo) != 1) return -1;
    Dir host(std::string(parentDir) + entry + "/");
    if (!host.ok()) return -2;
    while (const char *targetName = host.nextVisible()) {
        int h, c, t, l;
        if (sscanf(targetName, "target%d:%d:%d", &h, &c, &t) < 3) continue;
        Dir target(host.path() + targetName + "/");
        if (!target.ok()) {
            VtrlConsole("cannot opendir = \"%s\"\n", target.path().c_str());
            continue;
        }
        while (const char *lunName = target.nextVisible()) {
            if (sscanf(lunName, "%d:%d:%d:%d", &h, &c, &t, &l) < 4) continue;
            walkLogicalUnit(count, target.path() + lunName + "/", pci);
        }
    }
    return -1;
}

int VtrlBuildDeviceList()
{
    numDevices = 0;
    numSupportedDevices = 0;
    listFullReported = false;
    Dir top(kPciDevicesDir);
    if (!top.ok()) {
        VtrlConsole("\n!! No access permissions to directory \"%s\" !!\n", "/sys/bus/pci");
        VtrlFormat("!! No access permissions to directory \"%s\" !!\n", "/sys/bus/pci");
        VtrlPrint("\n");
        return 12;
    }
    uint32_t count = 0;
    while (const char *name = top.nextVisible()) {
        unsigned domain, bus, dev;
        int func;
        if (sscanf(name, "%x:%x:%x.%d", &domain, &bus, &dev, &func) != 4) continue;
        PciLocation pci;
        pci.bus = static_cast<uint8_t>(bus);
        pci.dev = static_cast<uint8_t>(dev);
        pci.func = static_cast<uint8_t>(func);
        long cls = VtrlSysfsGetValue(name, "class");
        if (cls < 0) continue;
        cls >>= 8;
        if (cls == kClassAhci || cls == kClassRaid || cls == kClassIde)
            walkStorageController(&count, std::string(kPciDevicesDir) + name + "/", pci);
        else if (cls == kClassUsb)
            walkUsbController(&count, std::string(kPciDevicesDir) + "/" + name + "/", pci);
    }
    return 0;
}

int VtrlGetFirstSSD()
{
    if (numSupportedDevices == 0) return -1;
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        if (!devList[i].isSupported) continue;
        int fd = hostSysOpen(devList[i].devPath, O_RDONLY);
        if (fd < 0) {
            VtrlConsole("\r\nfailed to open file %s", devList[i].devPath);
            return -1;
        }
        selectEntry(i, fd);
        return fd;
    }
    return -1;
}

// The whole serial must match: a longer argument that begins with a 20-character serial names
// no drive, so a typo never selects one to erase.
int VtrlGetFdFromSerialNum(const char *serialNumber)
{
    if (!serialNumber) {
        VtrlConsole("\r\nVtrlGetFdFromSerialNum: Invalid parmater");
        return -1;
    }
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        if (!devList[i].isSupported || strcmp(devList[i].serialStr, serialNumber) != 0) continue;
        VtrlConsole("Found %s\n", serialNumber);
        int fd = hostSysOpen(devList[i].devPath, O_RDONLY);
        if (fd < 0) {
            VtrlConsole("\r\nfailed to open file %s", devList[i].devPath);
            return -1;
        }
        selectEntry(i, fd);
        return fd;
    }
    return -1;
}

int VtrlGetFdFromPortNum(uint32_t index)
{
    if (numDevices == 0 || index > numDevices - 1) {
        VtrlConsole("\r\nportNumber %u > %u", index, numDevices - 1);
        return -1;
    }
    int fd = hostSysOpen(devList[index].devPath, O_RDONLY);
    if (fd < 0) {
        VtrlConsole("\r\nCan't open file %s, errno=%u", devList[index].devPath, static_cast<unsigned>(errno));
        return -1;
    }
    selectEntry(index, fd);
    return fd;
}

void display_device_list(int onlySupported)
{
    if (numDevices == 0) {
        VtrlPrintStr("\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
        VtrlPrintStr("!!       No Devices Found                      !!");
        VtrlPrintStr("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        return;
    }
    if (numSupportedDevices == 0 && onlySupported) {
        VtrlPrintStr("\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
        VtrlPrintStr("!!       No Supported Device Found                      !!");
        VtrlPrintStr("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        return;
    }
    const std::string rule(99, '=');
    VtrlFormat("%-5s %-40s %-8s %-20s %-10s %-20s", "ID", "Model ID", "FW Rev", "Serial #", "PCI", "Name");
    VtrlPrint("\n");
    VtrlPrintStr(rule.c_str());
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        const DeviceListEntry &e = devList[i];
        if (onlySupported && !e.isSupported) continue;
        VtrlFormat("%-5d", static_cast<int>(i));
        VtrlAppend(" %-40s", e.modelStr);
        VtrlAppend(" %-8s", e.fwRevStr);
        VtrlAppend(" %-20s", e.serialStr);
        // "%.X" would print nothing at all for function 0.
        VtrlAppend(" %.2X:%.2X:%X  ", e.pciBus, e.pciDev, e.pciFunc);
        VtrlAppend(" %-20s", e.devPath);
        VtrlPrint("\n");
    }
    VtrlFormat("%s\n", rule.c_str());
    VtrlPrint("\n");
}

int getUsrConfYesNo()
{
    char answer[kAnswerSize];
    for (;;) {
        bool tooLong = false;
        // End of input can never become a "yes": it answers "no".
        if (!readWord(hostStdin(), answer, sizeof answer, &tooLong)) return 0;
        if (!tooLong && strcmp(answer, "yes") == 0) return 1;
        if (!tooLong && strcmp(answer, "no") == 0) return 0;
        VtrlFormat("\n  ERROR : Invalid Input. Please Enter 'yes' or 'no': ");
        VtrlPrint("");
    }
}

long long VtrlGetNumber(const char *text)
{
    if (!text) return -1;
    bool hex = strncmp(text, "0x", 2) == 0;
    const char *digits = hex ? text + 2 : text;
    const char *allowed = hex ? "0123456789ABCDEFabcdef" : "0123456789";
    if (strspn(digits, allowed) != strlen(digits)) return -1;
    if (*text == '\0') return 0;
    if (hex && *digits == '\0') return -1;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(digits, &end, hex ? 16 : 10);
    if (errno == ERANGE || v > static_cast<unsigned long long>(LLONG_MAX) || (end && *end != '\0')) return -1;
    return static_cast<long long>(v);
}
