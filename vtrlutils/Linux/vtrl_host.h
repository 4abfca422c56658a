// wipexa's one door to Linux. The device library reaches the operating system only through
// these calls: system paths get a root prefix (empty in production), and SG_IO, the clocks,
// sleep, the system log and device-node status go through a table that only a bench's own
// entry point can rebind (VtrlHostBind). Nothing on the command line or in the environment
// reaches it.
#pragma once

#include <dirent.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/utsname.h>

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "vtrl_front.h"

typedef struct _VTRL_HOST_OPS {
    int (*sgio)(int fd, sg_io_hdr_t *hdr);  // 0, or -1 with errno set
    int (*clockNow)(clockid_t clock, struct timespec *ts);
    void (*sleepFor)(const struct timespec *ts);
    // stat/lstat of a path that already carries the root prefix (a bench answers for nodes).
    int (*statPath)(const char *rootedPath, struct stat *st, bool followLinks);
    void (*syslogOpen)(const char *ident);
    void (*syslogWrite)(int priority, const char *text);
    void (*syslogClose)();
    // The kernel's names (uname: system, node and domain name, release, machine) and the
    // number of processors online.
    int (*unameOf)(struct utsname *names);
    long (*processorsOnline)();
    // How a disk ("sda") is attached, where the machine says so itself: a simulated machine's
    // host RAID volumes, which Linux never reports as such. false: classify from sysfs. Null on
    // Linux.
    bool (*classifyDisk)(const char *diskName, int *devInterface, int *hostInterface);
    // Whether standard output is a terminal (the front end draws its progress line in place).
    bool (*stdoutIsTerminal)();
} VTRL_HOST_OPS;

// Installs a root and a table; a null member keeps the Linux default.
void VtrlHostBind(const char *root, const VTRL_HOST_OPS *ops);
const char *VtrlHostRoot();

// System paths: the root is prefixed. false/-1/null when the rooted path does not fit.
bool VtrlHostRootedPath(const char *path, char *out, size_t outSize);
int VtrlHostOpen(const char *path, int flags, mode_t mode);
DIR *VtrlHostOpendir(const char *path);
FILE *VtrlHostFopen(const char *path, const char *mode);
int VtrlHostStat(const char *path, struct stat *st);
int VtrlHostLstat(const char *path, struct stat *st);
ssize_t VtrlHostReadlink(const char *path, char *buf, size_t size);
// Resolved path without the root prefix; null on failure. out must hold PATH_MAX bytes.
char *VtrlHostRealpath(const char *path, char *out);
int VtrlHostStatfs(const char *path, struct statfs *st);
void *VtrlHostMapReadOnly(const char *path, off_t offset, size_t length);
int VtrlHostUnmap(void *addr, size_t length);

// Files named by the operator or in the current directory: used as given (VtrlHostFileOpen and
// VtrlHostClose are with the front end's part, vtrl_front.h).
FILE *VtrlHostFileFopen(const char *path, const char *mode);

int VtrlHostSgio(int fd, sg_io_hdr_t *hdr);
int VtrlHostClockNow(clockid_t clock, struct timespec *ts);
void VtrlHostSyslogOpen(const char *ident);
void VtrlHostSyslog(int priority, const char *text);
void VtrlHostSyslogClose();
int VtrlHostUname(struct utsname *names);  // 0, or -1 with errno
long VtrlHostProcessorsOnline();           // -1 when unknown
bool VtrlHostClassifyDisk(const char *diskName, int *devInterface, int *hostInterface);
