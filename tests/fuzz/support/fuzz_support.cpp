#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fuzz {

size_t Bytes::take(uint8_t *out, size_t n)
{
    size_t k = std::min(n, left());
    if (k) memcpy(out, data_ + pos_, k);
    pos_ += k;
    return k;
}

std::string Bytes::block()
{
    size_t n = std::min<size_t>(u16(), left());
    std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
    pos_ += n;
    return s;
}

std::string Bytes::rest()
{
    size_t n = left();
    std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
    pos_ += n;
    return s;
}

namespace {

constexpr uint8_t kGood = 0x00;
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint16_t kDriverSense = 0x08;

const int kErrnos[16] = {EIO, EINTR, EBADF, ENODEV, ENXIO, EINVAL, ENOMEM, EBUSY,
                         ETIMEDOUT, EAGAIN, ENOTTY, EFAULT, EPERM, EACCES, ENOSYS, EMSGSIZE};

// Linux host byte codes a real transport reports (DID_OK excluded).
const uint16_t kHostCodes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                               0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14};

// SCSI status bytes other than GOOD and CHECK CONDITION.
const uint8_t kOtherStatus[] = {0x04, 0x08, 0x10, 0x14, 0x18, 0x22, 0x28, 0x30, 0x40};

bool dataIn(const sg_io_hdr_t *hdr)
{
    return hdr->dxferp && hdr->dxfer_len && hdr->iovec_count == 0 &&
           (hdr->dxfer_direction == SG_DXFER_FROM_DEV || hdr->dxfer_direction == SG_DXFER_TO_FROM_DEV);
}

void copySense(sg_io_hdr_t *hdr, const uint8_t *sense, size_t n)
{
    if (!hdr->sbp || !hdr->mx_sb_len) return;
    size_t k = std::min<size_t>(n, hdr->mx_sb_len);
    memcpy(hdr->sbp, sense, k);
    hdr->sb_len_wr = static_cast<unsigned char>(k);
}

}  // namespace

size_t buildAtaSense(Bytes &in, uint8_t form, uint8_t *s, size_t room)
{
    uint8_t raw[48] = {};
    uint8_t flags = in.u8();
    uint8_t error = in.u8(), status = in.u8(), device = in.u8();
    uint16_t count = in.u16();
    uint64_t lba = in.u64() & 0xFFFFFFFFFFFFULL;
    uint8_t key = in.u8() & 0x0F, asc = in.u8(), ascq = in.u8();
    auto lbaByte = [&](int n) { return static_cast<uint8_t>(lba >> (8 * n)); };
    size_t len = 0;
    switch (form % 4) {
    case 0: {  // descriptor, the ATA Status Return descriptor after an optional other one
        raw[0] = (flags & 0x80) ? 0x73 : 0x72;
        raw[1] = key, raw[2] = asc, raw[3] = ascq;
        size_t d = 8;
        if (flags & 0x01) {  // an information descriptor first
            raw[d] = 0x00, raw[d + 1] = 0x0A, raw[d + 2] = 0x80;
            d += 12;
        }
        uint8_t *a = raw + d;
        a[0] = 0x09, a[1] = (flags & 0x02) ? (flags & 0x1C) : 0x0C;  // a damaged length now and then
        a[2] = flags & 0x20 ? 1 : 0;
        a[3] = error, a[4] = uint8_t(count >> 8), a[5] = uint8_t(count);
        a[6] = lbaByte(3), a[7] = lbaByte(0), a[8] = lbaByte(4), a[9] = lbaByte(1), a[10] = lbaByte(5),
        a[11] = lbaByte(2), a[12] = device, a[13] = status;
        len = d + 14;
        raw[7] = static_cast<uint8_t>((flags & 0x40) ? in.u8() : len - 8);  // a wrong ADDITIONAL LENGTH too
        break;
    }
    case 1:  // fixed, registers where SAT-4 puts them, with or without VALID
    case 2: {
        raw[0] = form % 4 == 1 ? 0xF0 : 0x70;
        raw[2] = key, raw[3] = error, raw[4] = status, raw[5] = device, raw[6] = uint8_t(count);
        raw[7] = 10;
        raw[8] = static_cast<uint8_t>((flags & 0x20 ? 0x80 : 0) | (count > 0xFF ? 0x40 : 0) |
                                      (lba > 0xFFFFFF ? 0x20 : 0) | (flags & 0x0F));
        raw[9] = lbaByte(0), raw[10] = lbaByte(1), raw[11] = lbaByte(2), raw[12] = asc, raw[13] = ascq;
        len = 18;
        break;
    }
    default: {  // fixed, registers at bytes 8-11 as older kernels place them
        raw[0] = 0x70;
        raw[2] = key, raw[7] = 10;
        raw[8] = error, raw[9] = status, raw[10] = device, raw[11] = uint8_t(count);
        raw[12] = asc, raw[13] = ascq;
        raw[16] = flags & 0x20 ? 0x80 : 0;
        raw[17] = lbaByte(0), raw[18] = lbaByte(1), raw[19] = lbaByte(2);
        len = (flags & 0x04) ? 20 : 18;
        break;
    }
    }
    if (flags & 0x10) len = std::min<size_t>(len, in.u8() % 32);  // cut short in transit
    len = std::min(len, room);
    memcpy(s, raw, len);
    return len;
}

void ScriptedDrive::fillData(sg_io_hdr_t *hdr)
{
    if (!dataIn(hdr)) return;
    uint8_t *p = static_cast<uint8_t *>(hdr->dxferp);
    size_t n = hdr->dxfer_len;
    uint8_t mode = in_.u8();
    switch (mode & 3) {
    case 0: {
        std::string b = in_.block();
        size_t k = std::min(n, b.size());
        memcpy(p, b.data(), k);
        memset(p + k, 0, n - k);
        break;
    }
    case 1: memset(p, 0, n); break;
    case 2: memset(p, 0xFF, n); break;
    default: memset(p, in_.u8(), n); break;
    }
    // A short transfer: the kernel reports what did not arrive (never more than was asked).
    if (mode & 0x80) hdr->resid = static_cast<int>(in_.u32() % (n + 1));
    else if (mode & 0x40) hdr->resid = static_cast<int>(n);
}

int ScriptedDrive::sgio(sg_io_hdr_t *hdr)
{
    ++commands_;
    if (in_.empty()) {
        errno = EIO;
        return -1;
    }
    hdr->status = kGood;
    hdr->masked_status = 0;
    hdr->msg_status = 0;
    hdr->host_status = 0;
    hdr->driver_status = 0;
    hdr->sb_len_wr = 0;
    hdr->resid = 0;
    hdr->info = 0;
    hdr->duration = 0;
    uint8_t kind = in_.u8();
    switch (kind % 8) {
    case 0:
        errno = kErrnos[in_.u8() % 16];
        return -1;
    case 1:
    case 2:
        fillData(hdr);
        break;
    case 3:
    case 4: {
        hdr->status = kCheckCondition;
        if (kind & 0x80) fillData(hdr);
        uint8_t sense[32];
        size_t n = buildAtaSense(in_, in_.u8(), sense, sizeof sense);
        copySense(hdr, sense, n);
        break;
    }
    case 5: {
        hdr->status = kCheckCondition;
        uint8_t sense[255];
        size_t n = in_.take(sense, in_.u8());
        copySense(hdr, sense, n);
        break;
    }
    case 6:
        hdr->host_status = kHostCodes[in_.u8() % (sizeof kHostCodes / sizeof kHostCodes[0])];
        if (kind & 0x80) fillData(hdr);
        break;
    default: {
        hdr->status = kOtherStatus[in_.u8() % sizeof kOtherStatus];
        hdr->driver_status = in_.u8() & 0x07;  // DRIVER_BUSY, SOFT, MEDIA ...
        if (kind & 0x80) fillData(hdr);
        break;
    }
    }
    hdr->masked_status = static_cast<unsigned char>((hdr->status >> 1) & 0x7F);
    if (hdr->status == kCheckCondition && hdr->sb_len_wr) hdr->driver_status |= kDriverSense;
    if (hdr->masked_status || hdr->host_status || hdr->driver_status) hdr->info |= SG_INFO_CHECK;
    return 0;
}

// ---- streams ----

namespace {

ssize_t discard(void *, const char *, size_t size) { return static_cast<ssize_t>(size); }

std::string gStdinText;
FILE *gFedStdin = nullptr;

}  // namespace

void quietStdout()
{
    const char *show = getenv("FUZZ_SHOW_OUTPUT");
    if (show && *show == '1') return;
    cookie_io_functions_t io = {};
    io.write = discard;
    FILE *sink = fopencookie(nullptr, "w", io);
    if (sink) stdout = sink;
}

void feedStdin(const std::string &text)
{
    if (gFedStdin) fclose(gFedStdin);
    gStdinText = text;
    // fmemopen wants at least one byte of buffer; an empty text is an empty file.
    gFedStdin = gStdinText.empty() ? fopen("/dev/null", "r") : fmemopen(gStdinText.data(), gStdinText.size(), "r");
    if (gFedStdin) stdin = gFedStdin;
}

// ---- exit ----

namespace {
int gExitStatus = 0;
}
int exitStatus() { return gExitStatus; }

namespace {
bool gCatchExit = false;
}
bool catchingExit() { return gCatchExit; }
namespace {
struct ExitCalled {
    int status;
};
}  // namespace

bool runCatchingExit(const std::function<void()> &fn)
{
    gCatchExit = true;
    try {
        fn();
    } catch (const ExitCalled &e) {
        gExitStatus = e.status;
        return true;
    }
    gCatchExit = false;
    return false;
}

// Unwinding (rather than a long jump) runs the destructors of the frames it leaves, so that
// the leak checker sees only the program's own leaks.
void exitCalled(int status)
{
    gCatchExit = false;
    throw ExitCalled{status};
}

// ---- files ----

namespace {
std::vector<std::string> gScratch;
void removeScratch()
{
    std::error_code ec;
    for (const auto &d : gScratch) std::filesystem::remove_all(d, ec);
}
}  // namespace

std::string scratchDir(const char *name)
{
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/vtfuzz-" + name + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) abort();
    if (gScratch.empty()) atexit(removeScratch);
    gScratch.emplace_back(buf.data());
    return gScratch.back();
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void makeDirs(const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

}  // namespace fuzz

extern "C" {
[[noreturn]] void __real_exit(int status);

// The code under test may end the process (the shell's quit); while a target runs, that
// returns into the target instead.
[[noreturn]] void __wrap_exit(int status)
{
    if (fuzz::catchingExit()) fuzz::exitCalled(status);
    __real_exit(status);
}
}
