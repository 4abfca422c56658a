// A bench opened by one process: its configuration, system root, drives, clock, faults and
// command record. State that must outlive the process (clock, node names, fault counters,
// drive data) lives in the bench directory:
//   bench.conf   the bench file          faults.conf  extra [fault] sections (optional)
//   root/        the system root         drives/<id>/ each drive's state directory
//   record/      command records         state/       clock, node names, fault counters
//   work/        the programs' working directory
#pragma once

#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../device.h"
#include "bench_config.h"
#include "sysroot.h"

namespace drivesim {

class BenchClock : public Clock {
public:
    static constexpr uint64_t kVirtualStartNs = 1000ULL * 1000000000ULL;

    BenchClock(bool isVirtual, int64_t realtimeBase, uint64_t virtualNs);
    uint64_t nowNs() override;           // CLOCK_MONOTONIC of the bench
    void realtime(struct timespec *ts);  // CLOCK_REALTIME of the bench
    void advance(uint64_t ns);           // virtual: moves on at once; real: really waits (not at all for 0)
    // Real: waits until nowNs() reaches deadlineNs, so that work done since the deadline was
    // set falls inside the wait; virtual: moves on to it.
    void waitUntil(uint64_t deadlineNs);
    bool isVirtual() const { return virtual_; }
    uint64_t virtualNs() const { return virtualNs_; }

private:
    bool virtual_;
    int64_t realtimeBase_;
    uint64_t virtualNs_;
};

class Bench {
public:
    ~Bench();
    // Loads <dir>/bench.conf (and faults.conf) and the saved state; lays out the root when
    // it is missing or older than the bench file.
    static std::unique_ptr<Bench> open(const std::string &dir, std::string &error);

    const std::string &dir() const { return dir_; }
    const std::string &root() const { return root_; }
    const BenchConfig &config() const { return config_; }
    BenchClock &clock() { return *clock_; }

    // SG_IO on an fd the program opened under the root: 0, or -1 with errno, as the kernel.
    int sgio(int fd, sg_io_hdr_t *hdr);
    // stat/lstat that reports the root's device nodes as block devices, and st_dev of every
    // path as the bench machine's mount table says (the file system that holds it).
    int statPath(const char *rootedPath, struct stat *st, bool followLinks);
    // How the platform is told a disk is attached when Linux has no way to say it (a host RAID
    // volume, bench key `interface`): false for every other disk.
    bool classifyDisk(const char *diskName, int *devInterface, int *hostInterface) const;
    // The node path under the root that a system path such as /dev/sda names, or "".
    std::string nodePathFor(const std::string &systemPath) const;
    // The block device numbers of a node file under the root; false for other files.
    bool nodeDevice(const std::string &rootedPath, dev_t &rdev) const;

    void sleepFor(const struct timespec *ts);
    void monotonic(struct timespec *ts);
    void realtime(struct timespec *ts);
    void syslog(int priority, const std::string &ident, const std::string &text);
    // uname and the processors online, as the bench file describes the machine.
    int uname(struct utsname *names) const;
    long processorsOnline() const { return config_.cpus; }

    // Bytes of a request the bench accepts at most (queue/max_hw_sectors_kb).
    uint64_t maxTransferBytes(const std::string &id) const;

private:
    Bench() = default;
    struct DriveState;

    int fail(int err);
    DriveState *driveForFd(int fd, std::string &node, bool &vanished);
    // The steps of sgio: the drive behind fd with its port taken (null: no drive); the drive's
    // or the fault's answer (0, or the errno the ioctl fails with); the time the command takes;
    // what a fault does to the machine afterwards.
    DriveState *takePort(int fd, std::unique_lock<std::recursive_mutex> &lock, std::unique_lock<std::mutex> &port,
                         std::string &node, bool &vanished);
    int answer(DriveState &d, bool vanished, const FaultRule *fault, unsigned fired, const sg_io_hdr_t &hdr,
               uint8_t *data, size_t dataLen, ScsiResponse &rsp, uint64_t &elapsedNs);
    void passTime(std::unique_lock<std::recursive_mutex> &lock, uint64_t startNs, uint64_t elapsedNs);
    void applyAfterEffects(DriveState &d, const FaultRule *fault);
    Device *device(DriveState &d);
    // The rule that fires for this command, if any; *fired gets how often it has fired.
    const FaultRule *matchFault(const std::string &id, const uint8_t *cdb, size_t len, unsigned *fired);
    void unplug(DriveState &d);
    void replug(DriveState &d, const std::string &newName);
    void plugIn(DriveState &d, const std::string &wantedName);
    void saveClock();
    void saveNames();
    void saveFaultCounters();
    void appendRecord(const std::string &id, const std::string &line);

    std::string dir_, root_;
    BenchConfig config_;
    std::unique_ptr<BenchClock> clock_;
    std::vector<std::unique_ptr<DriveState>> drives_;
    std::map<std::string, std::pair<unsigned, unsigned>> faultCounters_;  // rule text -> (seen, fired)
    std::map<ino_t, DriveState *> unpluggedInodes_;
    std::vector<std::pair<std::string, dev_t>> mounts_;  // mount point -> device, as laid out
    std::recursive_mutex mutex_;
    int clockFd_ = -1;
    // What the state files hold, so that nothing unchanged is written again.
    std::string savedNames_;
    uint64_t savedClockNs_ = 0;
};

// The bench the process bound, for the door's plain function pointers.
Bench *boundBench();
void bindBench(Bench *bench);

// Creates a bench directory from a bench file text (root laid out at once).
bool createBench(const std::string &dir, const std::string &benchText, std::string &error);

}  // namespace drivesim
