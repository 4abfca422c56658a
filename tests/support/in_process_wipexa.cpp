/*
 * Implements the wipexa fixture. open() lays out a TestBench directory and binds a freshly opened
 * bench to wipexa's door. reopen() closes the handles and drops the bench, then opens the same
 * directory again, so whatever the bench saved on disk carries over. TearDown closes the machine,
 * unbinds the host layer and removes the bench directory, in that order.
 */
#include <filesystem>
#include <fstream>

#include "in_process_bench.h"
#include "vtrl_device.h"
#include "vtrl_host.h"
#include "vtrl_status.h"
#include "wipexa_door.h"

namespace testsupport {

void WipexaBenchTest::open(const std::string &benchText)
{
    files = std::make_unique<TestBench>(benchText);
    dir = files->dir();
    bindBench();
}

void WipexaBenchTest::reopen()
{
    closeMachine();
    bindBench();
}

void WipexaBenchTest::bindBench()
{
    std::string error;
    bench = drivesim::Bench::open(dir.string(), error);
    // The door is bound only once the bench has opened.
    ASSERT_TRUE(bench) << error;
    drivesim::bindWipexaDoor(bench.get());
}

// The handles closed and the bench saved, as at the end of a process.
void WipexaBenchTest::closeMachine()
{
    // Handles are closed while the bench is still bound, then the bench is unbound and released.
    for (void *h : handles) VTRLCloseDevice(h);
    handles.clear();
    drivesim::bindBench(nullptr);
    bench.reset();
}

void WipexaBenchTest::TearDown()
{
    closeMachine();
    VtrlHostBind("", nullptr);
    files.reset();
}

void *WipexaBenchTest::openDisk(const char *name)
{
    void *h = nullptr;
    // const_cast because VTRLOpenDevice takes a non-const name; only a non-null handle is kept for
    // closing.
    EXPECT_EQ(VTRLOpenDevice(const_cast<char *>(name), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &h), VTRL_STATUS_SUCCESS)
        << name;
    if (h) handles.push_back(h);
    return h;
}

std::vector<drivesim::CommandRecord> WipexaBenchTest::record(const std::string &drive) const
{
    return files->record(drive);
}

void WipexaBenchTest::clearRecord(const std::string &drive) const { files->clearRecord(drive); }

std::vector<uint8_t> WipexaBenchTest::storedSector(const std::string &drive, uint64_t lba) const
{
    // Starts as 512 zero bytes, so a sector past the file's end or never written comes back as
    // zeros; for example, lba 3 is read from byte offset 1536.
    std::vector<uint8_t> sector(512, 0);
    std::ifstream media(dir / "drives" / drive / "media.img", std::ios::binary);
    media.seekg(static_cast<std::streamoff>(lba * 512));
    media.read(reinterpret_cast<char *>(sector.data()), 512);
    return sector;
}

void WipexaBenchTest::writeRootFile(const std::string &relative, const std::string &content) const
{
    std::filesystem::path p = std::filesystem::path(bench->root()) / relative;
    // Parent directories are created first, so nested paths such as etc/os-release work on an
    // empty root.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void WipexaBenchTest::removeRootFile(const std::string &relative) const
{
    std::filesystem::remove(std::filesystem::path(bench->root()) / relative);
}

}  // namespace testsupport
