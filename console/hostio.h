// torvik's one door to Linux. Everything the program needs of the operating system passes
// through here: system paths (with a root prefix that is empty in production), the SG_IO
// transport, the real user id, the clock and sleep, the screen-clear command and the
// standard streams. Nothing on the command line or in the environment can rebind it; only a
// bench's own entry point calls hostBind().
#pragma once

#include <dirent.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <ctime>

struct HostOps {
    int (*sgio)(int fd, sg_io_hdr_t *hdr);  // 0, or -1 with errno set
    uid_t (*getuid)();
    void (*monotonicNow)(struct timespec *ts);
    void (*sleepFor)(const struct timespec *ts);
    int (*runShell)(const char *command);
    // stat of a path that already carries the root prefix (a bench answers for device nodes).
    int (*statPath)(const char *rootedPath, struct stat *st, bool followLinks);
    // Whether standard output is a terminal (progress then updates one line in place).
    bool (*stdoutIsTerminal)();
};

// Installs a root and a table of operations; a null member keeps the Linux default.
void hostBind(const char *root, const HostOps &ops);
const char *hostRoot();

// System paths ("/sys/...", "/dev/...", "/proc/..."): the root is prefixed. The rooted path
// is written into out (bounded); false when it does not fit.
bool hostRootedPath(const char *path, char *out, size_t outSize);
int hostSysOpen(const char *path, int flags);
DIR *hostSysOpendir(const char *path);
FILE *hostSysFopen(const char *path, const char *mode);
int hostSysStat(const char *path, struct stat *st);
void *hostSysMapReadOnly(const char *path, off_t offset, size_t length);  // null on failure
int hostUnmap(void *addr, size_t length);

// Files the operator names and files in the current directory: used as given.
int hostFileOpen(const char *path, int flags, mode_t mode = 0);

int hostClose(int fd);
int hostSgio(int fd, sg_io_hdr_t *hdr);
uid_t hostGetuid();
void hostMonotonicNow(struct timespec *ts);
void hostSleepMs(unsigned ms);
int hostRunShell(const char *command);
FILE *hostStdin();
FILE *hostStdout();
bool hostStdoutIsTerminal();
