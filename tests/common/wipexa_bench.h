// The device library against a simulated machine, in-process: the real door bound to a bench
// (SG_IO, node status, clocks, sleep, uname), with the drives' command records to check what
// reached them. Header-only, shared by the wipexa test folders.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "record.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"

namespace wipexa_test {

namespace detail {
inline int sgio(int fd, sg_io_hdr_t *hdr) { return drivesim::boundBench()->sgio(fd, hdr); }
inline int statPath(const char *path, struct stat *st, bool follow)
{
    return drivesim::boundBench()->statPath(path, st, follow);
}
inline void sleepFor(const struct timespec *ts) { drivesim::boundBench()->sleepFor(ts); }
inline int clockNow(clockid_t clock, struct timespec *ts)
{
    if (clock == CLOCK_REALTIME)
        drivesim::boundBench()->realtime(ts);
    else
        drivesim::boundBench()->monotonic(ts);
    return 0;
}
inline int unameOf(struct utsname *names) { return drivesim::boundBench()->uname(names); }
inline long processorsOnline() { return drivesim::boundBench()->processorsOnline(); }
inline void syslogOpen(const char *) {}
inline void syslogWrite(int, const char *) {}
inline void syslogClose() {}
}  // namespace detail

class OnBench : public ::testing::Test {
protected:
    // Lays out a fresh bench from the text and binds the door to it.
    void open(const std::string &benchText)
    {
        dir = std::filesystem::path(VT_BUILD_DIR) / "wipexa_benches" /
              (std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "bench.conf") << benchText;
        std::string error;
        bench = drivesim::Bench::open(dir.string(), error);
        ASSERT_TRUE(bench) << error;
        drivesim::bindBench(bench.get());
        VTRL_HOST_OPS ops = {};
        ops.sgio = detail::sgio;
        ops.statPath = detail::statPath;
        ops.sleepFor = detail::sleepFor;
        ops.clockNow = detail::clockNow;
        ops.unameOf = detail::unameOf;
        ops.processorsOnline = detail::processorsOnline;
        ops.syslogOpen = detail::syslogOpen;
        ops.syslogWrite = detail::syslogWrite;
        ops.syslogClose = detail::syslogClose;
        VtrlHostBind(bench->root().c_str(), &ops);
    }

    // The same machine started again, as the next process (or a power cycle) finds it.
    void reopen()
    {
        for (void *h : handles) VTRLCloseDevice(h);
        handles.clear();
        drivesim::bindBench(nullptr);
        bench.reset();
        std::string error;
        bench = drivesim::Bench::open(dir.string(), error);
        ASSERT_TRUE(bench) << error;
        drivesim::bindBench(bench.get());
    }

    void TearDown() override
    {
        for (void *h : handles) VTRLCloseDevice(h);
        handles.clear();
        VtrlHostBind("", nullptr);
        drivesim::bindBench(nullptr);
        bench.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    void *openDisk(const char *name)
    {
        void *h = nullptr;
        EXPECT_EQ(VTRLOpenDevice(const_cast<char *>(name), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &h),
                  VTRL_STATUS_SUCCESS)
            << name;
        if (h) handles.push_back(h);
        return h;
    }

    std::vector<drivesim::CommandRecord> record(const std::string &drive) const
    {
        return drivesim::readRecordFile((dir / "record" / (drive + ".log")).string());
    }
    // Truncated, not removed: the bench keeps the record open for appending.
    void clearRecord(const std::string &drive) const
    {
        std::error_code ec;
        std::filesystem::resize_file(dir / "record" / (drive + ".log"), 0, ec);
    }

    // What a drive has stored in one sector (its sparse media file; unwritten reads as zero).
    std::vector<uint8_t> storedSector(const std::string &drive, uint64_t lba) const
    {
        std::vector<uint8_t> sector(512, 0);
        std::ifstream media(dir / "drives" / drive / "media.img", std::ios::binary);
        media.seekg(static_cast<std::streamoff>(lba * 512));
        media.read(reinterpret_cast<char *>(sector.data()), 512);
        return sector;
    }

    // A file under the bench's system root ("etc/os-release").
    void writeRootFile(const std::string &relative, const std::string &content) const
    {
        std::filesystem::path p = std::filesystem::path(bench->root()) / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }
    void removeRootFile(const std::string &relative) const
    {
        std::filesystem::remove(std::filesystem::path(bench->root()) / relative);
    }

    std::filesystem::path dir;
    std::unique_ptr<drivesim::Bench> bench;
    std::vector<void *> handles;
};

}  // namespace wipexa_test
