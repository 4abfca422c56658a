#include "discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diskuse.h"
#include "hostio.h"
#include "idwords.h"
#include "output.h"
#include "vtrl_satacmnds.h"

DeviceListEntry devList[kMaxDevices];
uint32_t numDevices = 0;
uint32_t numSupportedDevices = 0;

const char *Vantrel_SSD_M300_Str = "Vantrel SSD M300";
const char *Vantrel_SSD_M310_Str = "Vantrel SSD M310";

namespace {

constexpr long kClassIde = 0x0101;
constexpr long kClassRaid = 0x0104;
constexpr long kClassAhci = 0x0106;
constexpr long kClassUsb = 0x0C03;
constexpr size_t kMaxSysfsValue = 255;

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

void copyBounded(char *out, size_t outSize, const char *text) { snprintf(out, outSize, "%s", text); }

// Prepares entry i for a device at devPath. A handle in the entry is the selected drive's,
// which the selection opened and closes: it stays with the entry when the same node is listed
// there again, and is forgotten otherwise.
DeviceListEntry &takeEntry(uint32_t i, const std::string &devPath, const PciLocation &pci)
{
    DeviceListEntry &e = devList[i];
    if (devPath != e.devPath) e.fd = -1;
    // The disk the running system stands on, whatever its name.
    e.isPrimary = VtrlDiskUses(devPath.c_str()).holdsSystem() ? 1 : 0;
    e.reserved = 0;
    e.pciBus = pci.bus;
    e.pciDev = pci.dev;
    e.pciFunc = pci.func;
    copyBounded(e.devPath, sizeof e.devPath, devPath.c_str());
    ++numDevices;
    return e;
}

void fillEntry(uint32_t i, const uint8_t *identify, const std::string &devPath, const PciLocation &pci)
{
    DeviceListEntry &e = takeEntry(i, devPath, pci);
    VtrlDescribeEntry(e, identify);
    e.answered = 1;
    bool supported = VtrlCheckIfSupportedData(identify) == 0 ||
                     strncmp(e.modelStr, kVantrelModelPrefix, strlen(kVantrelModelPrefix)) == 0;
    e.isSupported = supported ? 1 : 0;
    if (supported) ++numSupportedDevices;
}

void fillSilentEntry(uint32_t i, const std::string &devPath, const PciLocation &pci)
{
    DeviceListEntry &e = takeEntry(i, devPath, pci);
    uint8_t none[kIdDataSize] = {};
    VtrlDescribeEntry(e, none);
    e.answered = 0;
    e.isSupported = 0;
}

// One block device's IDENTIFY during the scan, as it went.
struct NodeProbe {
    const std::string *devPath = nullptr;
    int openErrno = 0;  // non-zero: the node could not be opened
    SataExchange exchange;
    uint8_t identify[kIdDataSize];
};

// The IDENTIFY commands of one logical unit: its nodes in order until one answers.
struct UnitProbe {
    const ScanCandidate *unit = nullptr;
    std::vector<NodeProbe> nodes;  // reserved up front: the exchanges point into them
    pthread_t thread{};
    bool onThread = false;
};

// Only the exchanges happen here; what they mean is decided on the calling thread.
void sendUnitProbes(UnitProbe &p)
{
    for (const std::string &devPath : p.unit->nodes) {
        NodeProbe &n = p.nodes.emplace_back();
        n.devPath = &devPath;
        int fd = hostSysOpen(devPath.c_str(), O_RDONLY);
        if (fd < 0) {
            n.openErrno = errno ? errno : EIO;
            continue;
        }
        VtrlPrepareIdentify(n.exchange, n.identify);
        VtrlRunSataExchange(fd, n.exchange);
        hostClose(fd);
        if (VtrlIdentifyGood(n.exchange, n.identify)) return;
    }
}

void *unitProbeThread(void *arg)
{
    sendUnitProbes(*static_cast<UnitProbe *>(arg));
    return nullptr;
}

// Starts the unit's probe on a thread of its own, with every signal held back: a stop is the
// main thread's to handle. A thread that cannot be had leaves the probe to the main thread.
void startUnitProbe(UnitProbe &p)
{
    // A probe needs little stack; thirty of the default size would reserve 240 MiB.
    constexpr size_t kProbeStack = 1u << 20;
    pthread_attr_t attr;
    bool sized = pthread_attr_init(&attr) == 0;
    if (sized && pthread_attr_setstacksize(&attr, kProbeStack) != 0) {
        pthread_attr_destroy(&attr);
        sized = false;
    }
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    p.onThread = pthread_create(&p.thread, sized ? &attr : nullptr, unitProbeThread, &p) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (sized) pthread_attr_destroy(&attr);
}

// Lists one logical unit from its probes: the first node that answered IDENTIFY is listed.
// When none answered, the unit still takes its place in the list, unless every node plainly
// carries no ATA commands (a SCSI disk, a USB stick, a card reader without a card): such a
// device answers the same way in every run, so leaving it out moves no index. The outcomes
// are judged and reported here, in list order, as if the commands had gone one by one.
void listUnit(uint32_t *count, UnitProbe &p)
{
    const ScanCandidate &c = *p.unit;
    bool mayBeAta = false;
    for (NodeProbe &n : p.nodes) {
        if (n.openErrno != 0) {
            if (n.openErrno != ENOMEDIUM) mayBeAta = true;
            continue;
        }
        if (VtrlFinishIdentify(n.exchange, n.identify) == kSataOk) {
            fillEntry(*count, n.identify, *n.devPath, c.place.pci);
            ++*count;
            return;
        }
        if (!VtrlLastRefusedAsNotAta()) mayBeAta = true;
    }
    if (mayBeAta && !c.nodes.empty()) {
        fillSilentEntry(*count, c.nodes.front(), c.place.pci);
        ++*count;
    }
}

// Probes the units [first, last) at once, each with its own time-out: drives that never
// answer cost one time-out together, and the others do not wait behind them. The first unit
// is probed on this thread meanwhile (a single drive needs no thread at all). Each unit is
// listed as soon as it and every unit before it are done.
void probeUnits(uint32_t *count, const std::vector<ScanCandidate> &found, size_t first, size_t last)
{
    std::vector<UnitProbe> probes(last - first);
    for (size_t i = 0; i < probes.size(); ++i) {
        probes[i].unit = &found[first + i];
        probes[i].nodes.reserve(probes[i].unit->nodes.size());
        if (i > 0) startUnitProbe(probes[i]);
    }
    for (UnitProbe &p : probes) {
        if (p.onThread)
            pthread_join(p.thread, nullptr);
        else
            sendUnitProbes(p);
        listUnit(count, p);
    }
}

void collectBlockDir(std::vector<ScanCandidate> &found, Dir &block, const ScanPlace &place)
{
    ScanCandidate c;
    c.place = place;
    while (const char *name = block.nextVisible()) {
        std::string devPath = std::string("/dev/") + name;
        if (devPath.size() < sizeof devList[0].devPath) c.nodes.push_back(devPath);
    }
    if (!c.nodes.empty()) found.push_back(std::move(c));
}

void walkLogicalUnit(std::vector<ScanCandidate> &found, const std::string &lunPath, const ScanPlace &place)
{
    // A unit that holds a block directory is there and not empty: the unit itself is opened
    // only to tell why there is none.
    Dir block(lunPath + "block");
    if (block.ok()) {
        collectBlockDir(found, block, place);
        return;
    }
    Dir lun(lunPath);
    if (!lun.ok()) {
        VtrlConsole("cannot opendir = \"%s\"\n", lunPath.c_str());
        return;
    }
    if (!lun.nextAny()) return;
    VtrlConsole("Come out of the loop if we can not ope 'block' directory\n");
}

// The place below, with the numbers of one more path element added.
ScanPlace deeper(const ScanPlace &place, std::initializer_list<long> numbers)
{
    ScanPlace p = place;
    p.route.insert(p.route.end(), numbers);
    return p;
}

// Every number in a sysfs name, in order ("1-2.3:1.0" gives 1, 2, 3, 1, 0).
std::vector<long> numbersIn(const char *name)
{
    std::vector<long> out;
    for (const char *p = name; *p;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        char *end = nullptr;
        out.push_back(strtol(p, &end, 10));
        p = end;
    }
    return out;
}

ScanPlace deeper(const ScanPlace &place, const char *name)
{
    ScanPlace p = place;
    std::vector<long> n = numbersIn(name);
    p.route.insert(p.route.end(), n.begin(), n.end());
    return p;
}

// Ports (ataN, in port order) come before hosts a controller holds directly.
constexpr long kAtaPortRoute = 0, kDirectHostRoute = 1;

void walkStorageController(std::vector<ScanCandidate> &found, const std::string &ctrlPath, const ScanPlace &place)
{
    Dir ctrl(ctrlPath);
    if (!ctrl.ok()) return;
    while (const char *name = ctrl.nextVisible()) {
        int port;
        if (sscanf(name, "ata%d", &port) == 1) {
            Dir ata(ctrlPath + name + "/");
            if (!ata.ok()) continue;
            const ScanPlace atPort = deeper(place, {kAtaPortRoute, port});
            while (const char *sub = ata.nextVisible()) readHost(found, ata.path().c_str(), sub, atPort);
        } else {
            readHost(found, ctrlPath.c_str(), name, deeper(place, {kDirectHostRoute}));
        }
    }
}

void walkUsbController(std::vector<ScanCandidate> &found, const std::string &ctrlPath, const ScanPlace &place)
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
                // Bus, port path, configuration and interface, all in the interface's name.
                const ScanPlace atInterface = deeper(place, ifName);
                while (const char *hostName = intf.nextVisible())
                    readHost(found, intf.path().c_str(), hostName, atInterface);
            }
        }
    }
}

}  // namespace

void VtrlDescribeEntry(DeviceListEntry &e, const uint8_t *identify)
{
    memcpy(e.identifyData, identify, kIdDataSize);
    get_Identify_Str(identify, e.modelStr, sizeof e.modelStr, 54, 40);
    get_Identify_Str(identify, e.serialStr, sizeof e.serialStr, 20, 20);
    get_Identify_Str(identify, e.fwRevStr, sizeof e.fwRevStr, 46, 8);
    get_Buf_Value(identify, 4, &e.userSectorsLow, 200);
}

int VtrlCheckIfSupportedData(const uint8_t *identify) { return VtrlIdentifyOui(identify) == kVantrelOui ? 0 : 19; }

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

int readHost(std::vector<ScanCandidate> &found, const char *parentDir, const char *entry, const ScanPlace &place)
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
            walkLogicalUnit(found, target.path() + lunName + "/", deeper(place, {h, c, t, l}));
        }
    }
    return -1;
}

int VtrlBuildDeviceList()
{
    numDevices = 0;
    numSupportedDevices = 0;
    Dir top(kPciDevicesDir);
    if (!top.ok()) {
        VtrlConsole("\n!! No access permissions to directory \"%s\" !!\n", "/sys/bus/pci");
        VtrlFormat("!! No access permissions to directory \"%s\" !!\n", "/sys/bus/pci");
        VtrlPrint("\n");
        return 12;
    }
    std::vector<ScanCandidate> found;
    while (const char *name = top.nextVisible()) {
        unsigned domain, bus, dev;
        int func;
        if (sscanf(name, "%x:%x:%x.%d", &domain, &bus, &dev, &func) != 4) continue;
        ScanPlace place;
        place.pci.bus = static_cast<uint8_t>(bus);
        place.pci.dev = static_cast<uint8_t>(dev);
        place.pci.func = static_cast<uint8_t>(func);
        place.route = {static_cast<long>(domain), static_cast<long>(bus), static_cast<long>(dev), func};
        long cls = VtrlSysfsGetValue(name, "class");
        if (cls < 0) continue;
        cls >>= 8;
        if (cls == kClassAhci || cls == kClassRaid || cls == kClassIde)
            walkStorageController(found, std::string(kPciDevicesDir) + name + "/", place);
        else if (cls == kClassUsb)
            walkUsbController(found, std::string(kPciDevicesDir) + "/" + name + "/", place);
    }
    // sysfs lists directories in no useful order (by a hash of their names): the list follows
    // the wiring instead.
    std::stable_sort(found.begin(), found.end(),
                     [](const ScanCandidate &a, const ScanCandidate &b) { return a.place.route < b.place.route; });
    uint32_t count = 0;
    for (size_t next = 0; next < found.size();) {
        if (count >= kMaxDevices) {
            // The list is full: further devices are not probed at all.
            VtrlFormat("\n! More than %u devices found; only the first %u are listed !", kMaxDevices, kMaxDevices);
            VtrlPrint("\n");
            break;
        }
        // A unit adds at most one entry: as many units as places are left can all be probed.
        size_t last = std::min(found.size(), next + (kMaxDevices - count));
        probeUnits(&count, found, next, last);
        next = last;
    }
    return 0;
}

int VtrlEntryOfFd(int fd)
{
    if (fd < 0) return -1;
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i)
        if (devList[i].fd == fd) return static_cast<int>(i);
    return -1;
}

bool VtrlSameDrive(const uint8_t *a, const uint8_t *b)
{
    constexpr size_t kSerial = 20, kSerialBytes = 20, kModel = 54, kModelBytes = 40, kWwn = 216, kWwnBytes = 8;
    return memcmp(a + kSerial, b + kSerial, kSerialBytes) == 0 && memcmp(a + kModel, b + kModel, kModelBytes) == 0 &&
           memcmp(a + kWwn, b + kWwn, kWwnBytes) == 0;
}

uint32_t VtrlHostTransferSectors(const char *devPath)
{
    const char *slash = strrchr(devPath, '/');
    const char *name = slash ? slash + 1 : devPath;
    if (*name == '\0') return 0;
    char path[160];
    if (snprintf(path, sizeof path, "/sys/block/%s/queue/max_hw_sectors_kb", name) >= int(sizeof path)) return 0;
    FILE *f = hostSysFopen(path, "r");
    if (!f) return 0;
    unsigned long kb = 0;
    bool got = fscanf(f, "%lu", &kb) == 1;
    fclose(f);
    if (!got || kb == 0) return 0;
    return kb >= 0x7FFFFFFF / 2 ? 0x7FFFFFFF : static_cast<uint32_t>(kb * 2);
}

void display_device_list(int onlySupported)
{
    DriveList list;
    list.devices = numDevices;
    list.supported = numSupportedDevices;
    list.onlySupported = onlySupported != 0;
    const bool withUses = VtrlRenderer().wantsDocument();
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        const DeviceListEntry &e = devList[i];
        if (onlySupported && !e.isSupported) continue;
        DriveListRow row;
        row.id = i;
        row.answered = e.answered != 0;
        row.model = e.modelStr;
        row.firmware = e.fwRevStr;
        row.serial = e.serialStr;
        row.node = e.devPath;
        row.pciBus = e.pciBus;
        row.pciDev = e.pciDev;
        row.pciFunc = e.pciFunc;
        row.supported = e.isSupported != 0;
        if (withUses) row.uses = VtrlDiskUsesJson(VtrlDiskUses(e.devPath));
        list.rows.push_back(std::move(row));
    }
    VtrlRenderer().driveList(list);
}
