// What the erase utility's front end uses of the platform, and nothing more of it: the operator's
// console streams, the operator's files and the pause between two looks at a job, which pass the
// door so that a bench sees them; the stop signals (utils_signals.h beside this file); and two
// questions about the machine that no drive answers: what uses a disk, and whether the kernel
// lets TCG commands through. The front end reaches the drives only through the library.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "vtrl_types.h"

FILE *VtrlHostStdin();
FILE *VtrlHostStdout();
// Whether standard output is a terminal, where a progress line can be drawn over in place.
bool VtrlHostStdoutIsTerminal();
// The monotonic clock in milliseconds (0 when it cannot be read): how long an operation has run.
unsigned long long VtrlHostMonotonicMs();

// Files named by the operator or in the current directory: used as given.
int VtrlHostFileOpen(const char *path, int flags, mode_t mode);
int VtrlHostClose(int fd);

void VtrlHostSleepMs(unsigned ms);

// The directory the front end keeps its records in: made when missing (one level), then tried
// with a small file written, synced and removed. 0, or the errno that stopped it.
int VtrlHostPrepareDirectory(const char *dir);
// Writes dir/name whole or not at all: a temporary file, fsync, rename (replace) or link (a name
// already taken is kept and EEXIST returned), fsync of the directory. 0, or an errno.
int VtrlHostWriteFileAtomic(const char *dir, const char *name, const char *data, size_t size, bool replace);
// The wall clock: UTC seconds since the epoch.
long long VtrlHostUtcSeconds();
// The machine's host name and kernel release, as uname gives them (empty when it cannot).
void VtrlHostKernelNames(char *hostName, size_t hostSize, char *release, size_t releaseSize);

// What the running system has on the disk: mounted file systems of the disk or its partitions,
// active swap, volumes (dm, md) built on them, as one line of text into users (cut to
// usersSize); empty when nothing uses it. -1 when no mount table can be read, -14 for a name
// that is no disk.
VTRL_STATUS VTRLGetDiskUsers(char *pcDevName, char *users, u32 usersSize);

// Linux's libata.allow_tpm module parameter (/sys/module/libata/parameters/allow_tpm) in
// *allowTpm: non-zero lets TRUSTED commands through ATA PASS-THROUGH. -5 when the file cannot
// be opened (no libata), -1 when it holds no number.
VTRL_STATUS VTRLGetLibataAllowTpm(int *allowTpm);
