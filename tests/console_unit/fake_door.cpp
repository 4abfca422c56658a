/*
 * Gives console unit tests a fake host: a Door builds a temporary directory tree that stands in
 * for /dev and /sys, keeps a scripted Responder for each device node, and bind hands fakeSgio and
 * fakeUid to the program through hostBind. When the program sends an SG_IO command, fakeSgio turns
 * the fd back into a path through /proc/self/fd and strips the temporary root. It then records the
 * command and lets that node's Responder fill the sg_io_hdr_t. The hooks reach the Door through
 * gDoor, which the constructor sets and the destructor clears, so they need a live Door. Helpers
 * build IDENTIFY data and sense bytes, and redirect stdout and stdin through temporary files.
 */
#include "fake_door.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "hostio.h"

namespace fakedoor {

namespace {

// Set by the Door constructor and cleared by its destructor; fakeSgio, fakeUid and current all
// dereference it.
Door *gDoor = nullptr;
std::mutex gSgioMutex;  // the drive scan sends its commands from several threads

// Returns -1 with errno EBADF when the fd cannot be resolved, ENOTTY when no responder is
// registered for the node, or the Answer's ioctlErrno. Otherwise it returns 0 with the header
// filled. A command to an unknown node is still recorded before it fails.
int fakeSgio(int fd, sg_io_hdr_t *hdr)
{
    Door &d = *gDoor;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating NUL, so one byte is kept free for the one added below.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0) {
        errno = EBADF;
        return -1;
    }
    target[n] = '\0';
    std::string node = target;
    // With root R, the link target R + "/dev/sda" becomes "/dev/sda", the key under which
    // addAtaDrive and addUsbDrive register responders.
    if (node.compare(0, d.root.size(), d.root) == 0) node = node.substr(d.root.size());
    auto delay = d.answerDelayMs.find(node);
    // The sleep comes before the lock, so a slow node holds up only its own thread. answerDelayMs
    // is read without the lock, which is why it must be set before the program runs.
    if (delay != d.answerDelayMs.end()) usleep(delay->second * 1000);
    // From here on, record and the responders are shared by the scan's threads, so each command is
    // handled under the lock.
    std::lock_guard<std::mutex> lock(gSgioMutex);
    std::vector<uint8_t> cdb(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    d.record.push_back({node, cdb, hdr->dxfer_direction, hdr->dxfer_len, hdr->timeout});
    auto it = d.drives.find(node);
    if (it == d.drives.end()) {
        errno = ENOTTY;
        return -1;
    }
    Answer a = it->second(cdb);
    if (a.ioctlErrno) {
        errno = a.ioctlErrno;
        return -1;
    }
    hdr->sb_len_wr = 0;
    hdr->status = hdr->masked_status = 0;
    hdr->host_status = static_cast<unsigned short>(a.hostStatus);
    hdr->driver_status = static_cast<unsigned short>(a.driverStatus);
    hdr->info = 0;
    hdr->resid = a.resid;
    // At most dxfer_len bytes are copied, so a 512-byte answer into a 256-byte buffer copies 256.
    // resid is passed through as scripted, whatever was copied.
    if (!a.dataIn.empty() && hdr->dxferp) {
        size_t len = a.dataIn.size() < hdr->dxfer_len ? a.dataIn.size() : hdr->dxfer_len;
        memcpy(hdr->dxferp, a.dataIn.data(), len);
    }
    if (!a.sense.empty()) {
        // Sense is cut to mx_sb_len. It also sets status 0x02 (CHECK CONDITION), masked_status
        // 0x01 (that value shifted right by one) and driver_status bit 0x08.
        size_t len = a.sense.size() < hdr->mx_sb_len ? a.sense.size() : hdr->mx_sb_len;
        memcpy(hdr->sbp, a.sense.data(), len);
        hdr->sb_len_wr = static_cast<unsigned char>(len);
        hdr->status = 0x02;
        hdr->masked_status = 0x01;
        hdr->driver_status |= 0x08;
    }
    // Any non-zero status sets SG_INFO_CHECK, so a scripted hostStatus without sense sets it too.
    if (hdr->status || hdr->host_status || hdr->driver_status) hdr->info |= SG_INFO_CHECK;
    return 0;
}

uid_t fakeUid()
{
    // The signal is raised before the uid is returned, so a test can interrupt the program exactly
    // at its user-id check.
    if (gDoor->raiseOnGetuid) raise(gDoor->raiseOnGetuid);
    return gDoor->uid;
}

// ATA strings keep two characters per word with the first in the high byte, so "FW01" is stored as
// 'W','F','1','0'. Text is padded with spaces to chars, and text longer than chars is cut.
void putText(std::vector<uint8_t> &id, unsigned word, unsigned chars, const std::string &text)
{
    std::string padded = text;
    padded.resize(chars, ' ');
    for (unsigned i = 0; i < chars; i += 2) {
        id[2 * word + i] = static_cast<uint8_t>(padded[i + 1]);
        id[2 * word + i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

// Stores word n little-endian at bytes 2n and 2n+1.
void putWord(std::vector<uint8_t> &id, unsigned word, uint16_t v)
{
    id[2 * word] = v & 0xFF;
    id[2 * word + 1] = v >> 8;
}

}  // namespace

Door::Door()
{
    // mkdtemp rewrites the X's in place, so the template must be a writable array and not a
    // literal.
    char tmpl[] = "/tmp/console_unit_XXXXXX";
    root = mkdtemp(tmpl);
    gDoor = this;
    mkdirs(root + "/dev");
    mkdirs(root + "/sys/bus/pci/devices");
}

Door::~Door()
{
    // Steps out of any directory under root before it is deleted; the empty bodies discard the
    // results.
    if (chdir("/") != 0) {
    }
    // chmod first gives the owner back read, write and search rights, so rm -rf can remove
    // directories a test made unreadable.
    std::string cmd = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) {
    }
    gDoor = nullptr;
}

void Door::bind()
{
    // Value-initialised, so any hook that is not set here stays zero.
    HostOps ops{};
    ops.sgio = fakeSgio;
    ops.getuid = fakeUid;
    hostBind(root.c_str(), ops);
}

void Door::mkdirs(const std::string &path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    // Aborts the run when the tree cannot be built.
    if (system(cmd.c_str()) != 0) abort();
}

void Door::writeFile(const std::string &path, const std::string &text)
{
    // The temporary stream closes at the end of the statement, so the file is complete when
    // writeFile returns; an existing file is overwritten.
    std::ofstream(path) << text;
}

std::string Door::addController(const std::string &pciName, unsigned classCode)
{
    std::string dir = root + "/sys/bus/pci/devices/" + pciName;
    mkdirs(dir);
    char cls[32];
    // Written as sysfs shows it: 0x010601 becomes "0x010601\n".
    snprintf(cls, sizeof cls, "0x%06x\n", classCode);
    writeFile(dir + "/class", cls);
    return dir;
}

// For port 1, host 1 and name sda, this builds .../ata1/host1/target1:0:0/1:0:0:0/block/sda. It
// also creates an empty R/dev/sda so the node can be opened, and replaces any earlier responder
// for "/dev/sda".
void Door::addAtaDrive(const std::string &pciName, int port, int host, const std::string &name, Responder r)
{
    std::string h = std::to_string(host);
    std::string dir = root + "/sys/bus/pci/devices/" + pciName + "/ata" + std::to_string(port) + "/host" + h +
                      "/target" + h + ":0:0/" + h + ":0:0:0/block/" + name;
    mkdirs(dir);
    writeFile(root + "/dev/" + name, "");
    drives["/dev/" + name] = std::move(r);
}

// Same as addAtaDrive, but under the fixed USB chain usb2/2-1/2-1:1.0 and with no port.
void Door::addUsbDrive(const std::string &pciName, int host, const std::string &name, Responder r)
{
    std::string h = std::to_string(host);
    std::string dir = root + "/sys/bus/pci/devices/" + pciName + "/usb2/2-1/2-1:1.0/host" + h + "/target" + h +
                      ":0:0/" + h + ":0:0:0/block/" + name;
    mkdirs(dir);
    writeFile(root + "/dev/" + name, "");
    drives["/dev/" + name] = std::move(r);
}

Door &current() { return *gDoor; }

Responder identifyDrive(std::vector<uint8_t> identify)
{
    return [identify](const std::vector<uint8_t> &cdb) {
        Answer a;
        // Byte 14 of a 16-byte ATA PASS-THROUGH CDB holds the command; only 0xEC (IDENTIFY DEVICE)
        // gets data. Every other command is aborted with error 0x04 and status 0x51.
        if (cdb[14] == 0xEC)
            a.dataIn = identify;
        else
            a.sense = abortSense(SenseForm::Descriptor, 0x04, 0x51, 0, 0);
        return a;
    };
}

Responder silentDrive()
{
    return [](const std::vector<uint8_t> &) {
        Answer a;
        a.sense = abortSense(SenseForm::Descriptor, 0x04, 0x51, 0, 0);
        return a;
    };
}

std::vector<uint8_t> makeIdentify(const IdentifyProfile &s)
{
    std::vector<uint8_t> id(512, 0);
    putText(id, 10, 20, s.serial);
    putText(id, 23, 8, s.firmware);
    putText(id, 27, 40, s.model);
    // Words 60-61 stop at 0x0FFFFFFF, so the default 500118192 sectors appear there as they are,
    // while a larger count shows 268435455. Words 100-103 always carry the full 64-bit count.
    uint32_t low = s.sectors > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<uint32_t>(s.sectors);
    putWord(id, 60, low & 0xFFFF);
    putWord(id, 61, low >> 16);
    // 0x4000 sets bit 14, which marks the word valid; 0x0400 adds bit 10, the 48-bit address
    // feature.
    putWord(id, 83, s.lba48 ? 0x4400 : 0x4000);
    for (unsigned w = 0; w < 4; ++w) putWord(id, 100 + w, (s.sectors >> (16 * w)) & 0xFFFF);
    // NAA 5, OUI, vendor-specific id.
    putWord(id, 108, static_cast<uint16_t>(0x5000 | (s.oui >> 12)));
    // For the OUI 0x0025F3, word 108 becomes 0x5002 and word 109 becomes 0x5F31, the low 12 bits
    // moved above the final 1.
    putWord(id, 109, static_cast<uint16_t>((s.oui & 0xFFF) << 4 | 0x1));
    putWord(id, 110, 0x2345);
    putWord(id, 111, 0x6789);
    return id;
}

std::vector<uint8_t> abortSense(SenseForm form, uint8_t error, uint8_t status, uint32_t lba24, uint8_t count)
{
    // The three forms put the same values at different offsets, so the LBA is split into bytes
    // once here.
    uint8_t l0 = lba24 & 0xFF, l1 = (lba24 >> 8) & 0xFF, l2 = (lba24 >> 16) & 0xFF;
    switch (form) {
    case SenseForm::Descriptor:
        // In descriptor form, error is at byte 11, count at 13, the LBA bytes at 15, 17 and 19,
        // and status comes last.
        return {0x72, 0x0b, 0x00, 0x00, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x00, error, 0x00, count,
                0x00, l0,   0x00, l1,   0x00, l2, 0xA0, status};
    case SenseForm::FixedSat:
        return {0xf0, 0x00, 0x0b, error, status, 0xa0, count, 0x0a, 0x00, l0, l1, l2, 0, 0, 0, 0, 0, 0};
    case SenseForm::FixedLegacy:
        return {0x70, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x0a, error, status, 0xa0, count, 0, 0, 0, 0, 0, l0};
    }
    return {};
}

// Unlike abortSense, the count is two bytes, high byte first at byte 12, and the error byte stays
// zero.
std::vector<uint8_t> ckCondDescriptor(uint8_t status, uint32_t lba24, uint16_t count)
{
    return {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x00, 0x00, uint8_t(count >> 8), uint8_t(count),
            0x00, uint8_t(lba24), 0x00, uint8_t(lba24 >> 8), 0x00, uint8_t(lba24 >> 16), 0xA0, status};
}

StdoutCapture::StdoutCapture()
{
    char tmpl[] = "/tmp/console_out_XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    // Flushes before the swap so text already buffered goes to the real stdout and not into the
    // capture.
    fflush(stdout);
    // saved_ keeps the original fd 1 for stop. fd can be closed after dup2 because fd 1 now refers
    // to the file.
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

StdoutCapture::~StdoutCapture()
{
    // When stop was never called, stdout is restored and the captured text is dropped.
    if (saved_ >= 0) stop();
}

// Flushes the program's output into the file, puts fd 1 back only once, then returns the file's
// text and removes the file.
std::string StdoutCapture::stop()
{
    fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::string text = readFile(path_);
    unlink(path_.c_str());
    return text;
}

std::string readFile(const std::string &path)
{
    // Binary mode returns the bytes unchanged, carriage returns included.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void setStdin(const std::string &text)
{
    char tmpl[] = "/tmp/console_in_XXXXXX";
    int fd = mkstemp(tmpl);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    // Rewinds so the program reads the text from its start.
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    close(fd);
    // The name is removed at once; the data stays readable through fd 0.
    unlink(tmpl);
    // Clears an end-of-file flag left by an earlier feed, so later reads see the new text.
    clearerr(stdin);
}

}  // namespace fakedoor
