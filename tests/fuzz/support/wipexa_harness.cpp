#include "wipexa_harness.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "utils_trace.h"
#include "vtrl_host.h"

namespace fuzz::wipexa {

namespace {

ScriptedDrive *gDrive = nullptr;
uint64_t gClockNs = 1000000000ULL;
std::string gRoot;
std::map<std::string, dev_t> gNodes;

int drivesSgio(int, sg_io_hdr_t *hdr)
{
    if (!gDrive) {
        errno = EIO;
        return -1;
    }
    return gDrive->sgio(hdr);
}

int virtualClock(clockid_t, struct timespec *ts)
{
    ts->tv_sec = static_cast<time_t>(gClockNs / 1000000000ULL);
    ts->tv_nsec = static_cast<long>(gClockNs % 1000000000ULL);
    return 0;
}

void virtualSleep(const struct timespec *ts)
{
    if (ts->tv_sec >= 0 && ts->tv_nsec >= 0) gClockNs += uint64_t(ts->tv_sec) * 1000000000ULL + uint64_t(ts->tv_nsec);
}

int nodeStat(const char *path, struct stat *st, bool follow)
{
    int rc = follow ? stat(path, st) : lstat(path, st);
    if (rc != 0 || !S_ISREG(st->st_mode)) return rc;
    std::string p = path;
    if (p.compare(0, gRoot.size(), gRoot) == 0) p = p.substr(gRoot.size());
    auto it = gNodes.find(p);
    if (it != gNodes.end()) {
        st->st_mode = S_IFBLK | 0660;
        st->st_rdev = it->second;
    }
    return 0;
}

void noSyslogOpen(const char *) {}
void noSyslogWrite(int, const char *) {}
void noSyslogClose() {}

}  // namespace

void setUp(const std::string &root)
{
    gRoot = root;
    VTRL_HOST_OPS ops = {};
    ops.sgio = drivesSgio;
    ops.clockNow = virtualClock;
    ops.sleepFor = virtualSleep;
    ops.statPath = nodeStat;
    ops.syslogOpen = noSyslogOpen;
    ops.syslogWrite = noSyslogWrite;
    ops.syslogClose = noSyslogClose;
    VtrlHostBind(root.c_str(), &ops);
    UtilsTraceInit("wipexa", "/dev/null", LEVEL_INFO);
    quietStdout();
}

void answerWith(ScriptedDrive *drive) { gDrive = drive; }

void setBlockNode(const std::string &systemPath, unsigned major, unsigned minor)
{
    gNodes[systemPath] = makedev(major, minor);
}

DEVHANDLE_LINUX handle(u64 maxTransferLen)
{
    DEVHANDLE_LINUX h;
    memset(&h, 0, sizeof h);
    h.devDesc = -1;
    strcpy(reinterpret_cast<char *>(h.osDeviceName), "/dev/sda");
    h.maxTransferLen = maxTransferLen;
    h.hostInterface = VTRL_HOST_INTERFACE_SCSI;
    h.devInterface = VTRL_DEVICE_INTERFACE_ATA;
    return h;
}

}  // namespace fuzz::wipexa
