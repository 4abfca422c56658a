/*
 * Answers SG_IO requests from scripted responses instead of drive models. A ScriptedDoor makes a
 * temporary root with dev and sys trees; addController, addAtaDrive and addUsbDrive lay out
 * sysfs-like directories and register a Responder per /dev node. sgio() records each request and
 * fills the sg_io_hdr from the chosen Answer, with answerAll overriding the per-node responders.
 * Helpers build IDENTIFY data and sense data for responders, and StdoutCapture and setStdin
 * redirect descriptors 1 and 0 through temporary files.
 */
#include "scripted_door.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace testsupport {

namespace {

// Set by each constructor and cleared by that door's destructor; currentDoor() returns it, so a
// door must exist before that call.
ScriptedDoor *gDoor = nullptr;
std::mutex gSgioMutex;  // torvik's drive scan sends its commands from several threads

// ATA strings keep two characters per word with the first in the high byte, so each pair is
// written swapped; the text is space-padded or cut to chars. For example, "AB" at word 10 puts 'B'
// at byte 20 and 'A' at byte 21.
void putText(std::vector<uint8_t> &id, unsigned word, unsigned chars, const std::string &text)
{
    std::string padded = text;
    padded.resize(chars, ' ');
    for (unsigned i = 0; i < chars; i += 2) {
        id[2 * word + i] = static_cast<uint8_t>(padded[i + 1]);
        id[2 * word + i + 1] = static_cast<uint8_t>(padded[i]);
    }
}

// Low byte first: 1234h at word 83 stores 34h at byte 166 and 12h at byte 167.
void putWord(std::vector<uint8_t> &id, unsigned word, uint16_t v)
{
    id[2 * word] = v & 0xFF;
    id[2 * word + 1] = v >> 8;
}

}  // namespace

// Byte 14 of the 16-byte pass-through CDB is the ATA command, so the cdb must be at least 15 bytes
// long. ECh (IDENTIFY DEVICE) gets the captured data; any other command gets descriptor sense with
// error 04h and status 51h.
Responder identifyDrive(std::vector<uint8_t> identify)
{
    return [identify](const std::vector<uint8_t> &cdb) {
        Answer a;
        if (cdb[14] == 0xEC)
            a.dataIn = identify;
        else
            a.sense = abortSense(SenseForm::Descriptor, 0x04, 0x51, 0, 0);
        return a;
    };
}

// Refuses every command with the same sense that identifyDrive gives for non-IDENTIFY commands.
Responder silentDrive()
{
    return [](const std::vector<uint8_t> &) {
        Answer a;
        a.sense = abortSense(SenseForm::Descriptor, 0x04, 0x51, 0, 0);
        return a;
    };
}

// Serial, firmware and model go in at words 10, 23 and 27. Words 60-61 hold the count capped at
// 0FFFFFFFh, and words 100-103 hold the full count, low word first. For example, 500118192 =
// 1DCF32B0h exceeds the cap, so words 60-61 read 0FFFFFFFh while word 100 is 32B0h and word 101 is
// 1DCFh. Word 83 gets bit 10 only when lba48 is set.
std::vector<uint8_t> makeIdentify(const IdentifyProfile &s)
{
    std::vector<uint8_t> id(512, 0);
    putText(id, 10, 20, s.serial);
    putText(id, 23, 8, s.firmware);
    putText(id, 27, 40, s.model);
    uint32_t low = s.sectors > 0x0FFFFFFF ? 0x0FFFFFFF : static_cast<uint32_t>(s.sectors);
    putWord(id, 60, low & 0xFFFF);
    putWord(id, 61, low >> 16);
    putWord(id, 83, s.lba48 ? 0x4400 : 0x4000);
    for (unsigned w = 0; w < 4; ++w) putWord(id, 100 + w, (s.sectors >> (16 * w)) & 0xFFFF);
    // NAA 5, OUI, vendor-specific id.
    putWord(id, 108, static_cast<uint16_t>(0x5000 | (s.oui >> 12)));
    putWord(id, 109, static_cast<uint16_t>((s.oui & 0xFFF) << 4 | 0x1));
    putWord(id, 110, 0x2345);
    putWord(id, 111, 0x6789);
    return id;
}

// lba24 is split into three bytes that each form places differently. FixedSat and FixedSatNoValid
// differ only in the first byte, f0h against 70h. FixedLegacy puts error, status and count at
// bytes 8-11 and only the lowest LBA byte at the end.
std::vector<uint8_t> abortSense(SenseForm form, uint8_t error, uint8_t status, uint32_t lba24, uint8_t count)
{
    uint8_t l0 = lba24 & 0xFF, l1 = (lba24 >> 8) & 0xFF, l2 = (lba24 >> 16) & 0xFF;
    switch (form) {
    case SenseForm::Descriptor:
        return {0x72, 0x0b, 0x00, 0x00, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x00, error, 0x00, count,
                0x00, l0, 0x00, l1, 0x00, l2, 0xA0, status};
    case SenseForm::FixedSat:
        return {0xf0, 0x00, 0x0b, error, status, 0xa0, count, 0x0a, 0x00, l0, l1, l2, 0, 0, 0, 0, 0, 0};
    case SenseForm::FixedSatNoValid:
        return {0x70, 0x00, 0x0b, error, status, 0xa0, count, 0x0a, 0x00, l0, l1, l2, 0, 0, 0, 0, 0, 0};
    case SenseForm::FixedLegacy:
        return {0x70, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x00, 0x0a, error, status, 0xa0, count, 0, 0, 0, 0, 0, l0};
    }
    // Only reached for a form value outside the four cases, which yields empty sense.
    return {};
}

// Descriptor sense with sense key byte 01h and ASCQ 1Dh. count goes in as 16 bits, high byte
// first, and only the low 24 LBA bits are kept.
std::vector<uint8_t> ckCondDescriptor(uint8_t status, uint32_t lba24, uint16_t count)
{
    return {0x72, 0x01, 0x00, 0x1d, 0, 0, 0, 0x0e, 0x09, 0x0c, 0x00, 0x00, uint8_t(count >> 8), uint8_t(count),
            0x00, uint8_t(lba24), 0x00, uint8_t(lba24 >> 8), 0x00, uint8_t(lba24 >> 16), 0xA0, status};
}

std::vector<uint8_t> senseFor(SenseForm form, uint8_t error, uint8_t status, uint8_t device, uint16_t count,
                              uint64_t lba, bool extend)
{
    // Bits 0 and 5 of status decide the key. Status 51h has bit 0 set, giving key 0Bh and ASCQ 0;
    // status 50h gives key 01h and ASCQ 1Dh.
    const bool failed = (status & 0x21) != 0;
    const uint8_t key = failed ? 0x0B : 0x01;
    const uint8_t ascq = failed ? 0x00 : 0x1D;
    auto lbaByte = [&](int shift) { return static_cast<uint8_t>(lba >> shift); };
    if (form == SenseForm::Descriptor) {
        // The LBA bytes go in as pairs (24,0), (32,8), (40,16), the extended-register byte first;
        // extend sets the flag byte to 1.
        return {0x72, key, 0x00, ascq, 0, 0, 0, 0x0e, 0x09, 0x0c, static_cast<uint8_t>(extend ? 1 : 0), error,
                static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), lbaByte(24), lbaByte(0), lbaByte(32),
                lbaByte(8), lbaByte(40), lbaByte(16), device, status};
    }
    std::vector<uint8_t> s(18, 0);
    s[2] = key;
    s[7] = 0x0a;
    s[12] = 0x00;
    s[13] = ascq;
    // This form moves error, status, device and the low count byte to bytes 8-11 and carries no
    // LBA.
    if (form == SenseForm::FixedOldKernel) {
        s[0] = 0x70;
        s[8] = error;
        s[9] = status;
        s[10] = device;
        s[11] = static_cast<uint8_t>(count);
        return s;
    }
    s[0] = form == SenseForm::FixedSat ? 0xf0 : 0x70;
    s[3] = error;
    s[4] = status;
    s[5] = device;
    s[6] = static_cast<uint8_t>(count);
    // Byte 8 gets 80h, plus 40h when count exceeds 255 and 20h when the LBA needs more than 24
    // bits; count 300 at LBA 1000000h gives E0h.
    if (extend) {
        s[8] = 0x80;
        if (count >> 8) s[8] |= 0x40;
        if (lba >> 24) s[8] |= 0x20;
    }
    s[9] = lbaByte(0);
    s[10] = lbaByte(8);
    s[11] = lbaByte(16);
    return s;
}

Answer checkCondition(SenseForm form, uint8_t error, uint8_t status, uint8_t device, uint16_t count, uint64_t lba,
                      bool extend)
{
    Answer a;
    // Explicit status 02h and driver status 08h, the same driver bit sgio() adds on its own for
    // answers that carry sense without a status.
    a.status = 0x02;
    a.driverStatus = 0x08;
    a.sense = senseFor(form, error, status, device, count, lba, extend);
    return a;
}

ScriptedDoor::ScriptedDoor()
{
    char tmpl[] = "/tmp/scripted_door_XXXXXX";
    // mkdtemp rewrites tmpl in place; root keeps the created directory's path for every later path
    // built here.
    root = mkdtemp(tmpl);
    gDoor = this;
    mkdirs(root + "/dev");
    mkdirs(root + "/sys/bus/pci/devices");
}

ScriptedDoor::~ScriptedDoor()
{
    // Leaves the working directory before deleting the tree; failures of both steps are ignored.
    if (chdir("/") != 0) {
    }
    // u+rwx first, so directories a test made unreadable or unwritable can still be removed.
    std::string cmd = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) {
    }
    // A newer door may already be current, so only this door's own pointer is cleared.
    if (gDoor == this) gDoor = nullptr;
}

void ScriptedDoor::answerAll(const Answer &answer)
{
    // The two answerAll forms are exclusive: each clears the other, and a responder takes
    // precedence in sgio().
    allResponder_ = nullptr;
    allAnswer_ = answer;
}

void ScriptedDoor::answerAll(RequestResponder responder)
{
    allAnswer_.reset();
    allResponder_ = std::move(responder);
}

void ScriptedDoor::setNode(const std::string &systemPath, const Node &node) { nodes_[systemPath] = node; }

int ScriptedDoor::sgio(int fd, sg_io_hdr_t *hdr)
{
    const bool answersAll = allResponder_ || allAnswer_;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // Resolves the descriptor to the path it was opened on; failure is an error only when no
    // answer for every request is set.
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0 && !answersAll) {
        errno = EBADF;
        return -1;
    }
    std::string node = n < 0 ? "" : std::string(target, static_cast<size_t>(n));
    // Strips the root prefix, so a node opened as root + "/dev/sda" matches the "/dev/sda" key
    // that addAtaDrive registers.
    if (!root.empty() && node.compare(0, root.size(), root) == 0) node = node.substr(root.size());
    auto delay = answerDelayMs.find(node);
    // The delay runs before the lock is taken, so a slow node does not hold up requests to other
    // nodes.
    if (delay != answerDelayMs.end()) usleep(delay->second * 1000);
    // Serialises recording and the responders, which share record and the door's state.
    std::lock_guard<std::mutex> lock(gSgioMutex);
    Sent s;
    s.node = node;
    s.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    s.direction = hdr->dxfer_direction;
    s.length = hdr->dxfer_len;
    s.timeoutMs = hdr->timeout;
    s.maxSense = hdr->mx_sb_len;
    // Data-out bytes are copied only for directions that send to the device, and only when a
    // buffer is given.
    if ((hdr->dxfer_direction == SG_DXFER_TO_DEV || hdr->dxfer_direction == SG_DXFER_TO_FROM_DEV) && hdr->dxferp) {
        auto *p = static_cast<const uint8_t *>(hdr->dxferp);
        s.dataOut.assign(p, p + hdr->dxfer_len);
    }
    record.push_back(s);
    Answer a;
    if (allResponder_) {
        a = allResponder_(s);
    } else if (allAnswer_) {
        a = *allAnswer_;
    } else {
        auto it = drives.find(node);
        if (it == drives.end()) {
            // A node with no registered responder fails as an ioctl the device does not support.
            errno = ENOTTY;
            return -1;
        }
        a = it->second(s.cdb);
    }
    // ioctlErrno fails the call without touching hdr, after the request was already recorded.
    if (a.ioctlErrno) {
        errno = a.ioctlErrno;
        return -1;
    }
    // An explicit status wins; otherwise sense alone means 02h and no sense means 00h.
    // masked_status is status shifted right by one.
    const uint8_t status = a.status ? *a.status : (a.sense.empty() ? 0x00 : 0x02);
    hdr->status = status;
    hdr->masked_status = static_cast<unsigned char>(status >> 1);
    hdr->host_status = static_cast<unsigned short>(a.hostStatus);
    hdr->driver_status = static_cast<unsigned short>(a.driverStatus | (!a.status && !a.sense.empty() ? 0x08 : 0));
    hdr->info = 0;
    hdr->resid = a.resid;
    if (!a.dataIn.empty() && hdr->dxferp && hdr->dxfer_direction != SG_DXFER_TO_DEV) {
        // Data-in is cut to dxfer_len, while resid comes from the answer unchanged.
        size_t len = std::min<size_t>(a.dataIn.size(), hdr->dxfer_len);
        memcpy(hdr->dxferp, a.dataIn.data(), len);
    }
    hdr->sb_len_wr = 0;
    if (!a.sense.empty() && hdr->sbp) {
        // Sense is cut to mx_sb_len, and sb_len_wr reports the length actually copied.
        size_t len = std::min<size_t>(a.sense.size(), hdr->mx_sb_len);
        memcpy(hdr->sbp, a.sense.data(), len);
        hdr->sb_len_wr = static_cast<unsigned char>(len);
    }
    // SG_INFO_CHECK is raised whenever any of the three status fields is nonzero.
    if (hdr->status || hdr->host_status || hdr->driver_status) hdr->info |= SG_INFO_CHECK;
    return 0;
}

int ScriptedDoor::statPath(const char *rootedPath, struct stat *st, bool followLinks)
{
    std::string path = rootedPath;
    // Scripted nodes apply only when rooted_ is set and the path lies under root; they are looked
    // up by the path relative to root.
    if (rooted_ && !root.empty() && path.compare(0, root.size(), root) == 0) {
        auto it = nodes_.find(path.substr(root.size()));
        if (it != nodes_.end()) {
            if (it->second.err) {
                errno = it->second.err;
                return -1;
            }
            memset(st, 0, sizeof *st);
            // A scripted node gets a zeroed stat with its type, mode 0660 and the device number
            // from major and minor; its err, if set, fails the call instead.
            st->st_mode = it->second.type | 0660;
            st->st_rdev = makedev(it->second.major, it->second.minor);
            return 0;
        }
    }
    // Every other path goes to the real stat or lstat, depending on followLinks.
    return followLinks ? stat(rootedPath, st) : lstat(rootedPath, st);
}

void ScriptedDoor::mkdirs(const std::string &path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    // Any failure to create the directory aborts the process; the path is quoted to allow spaces.
    if (system(cmd.c_str()) != 0) abort();
}

void ScriptedDoor::writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

std::string ScriptedDoor::addController(const std::string &pciName, unsigned classCode)
{
    std::string dir = root + "/sys/bus/pci/devices/" + pciName;
    mkdirs(dir);
    char cls[32];
    // Six hex digits after 0x, so class code 10601h is written as "0x010601\n".
    snprintf(cls, sizeof cls, "0x%06x\n", classCode);
    writeFile(dir + "/class", cls);
    return dir;
}

void ScriptedDoor::addAtaDrive(const std::string &pciName, int port, int host, const std::string &name, Responder r)
{
    std::string h = std::to_string(host);
    // For example, pciName 0000:00:1f.2, port 0, host 2 and name sda give
    // .../0000:00:1f.2/ata0/host2/target2:0:0/2:0:0:0/block/sda. An empty /dev file is created,
    // and the responder is keyed by the same /dev/sda that sgio() derives.
    std::string dir = root + "/sys/bus/pci/devices/" + pciName + "/ata" + std::to_string(port) + "/host" + h +
                      "/target" + h + ":0:0/" + h + ":0:0:0/block/" + name;
    mkdirs(dir);
    writeFile(root + "/dev/" + name, "");
    drives["/dev/" + name] = std::move(r);
}

void ScriptedDoor::addUsbDrive(const std::string &pciName, int host, const std::string &name, Responder r)
{
    std::string h = std::to_string(host);
    // Same as addAtaDrive, but the USB path segment usb2/2-1/2-1:1.0 is fixed and no port is used.
    std::string dir = root + "/sys/bus/pci/devices/" + pciName + "/usb2/2-1/2-1:1.0/host" + h + "/target" + h +
                      ":0:0/" + h + ":0:0:0/block/" + name;
    mkdirs(dir);
    writeFile(root + "/dev/" + name, "");
    drives["/dev/" + name] = std::move(r);
}

ScriptedDoor &currentDoor() { return *gDoor; }

StdoutCapture::StdoutCapture()
{
    char tmpl[] = "/tmp/console_out_XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    // Buffered output is flushed before the swap, so it still reaches the old stdout; saved_ keeps
    // the original descriptor 1.
    fflush(stdout);
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

StdoutCapture::~StdoutCapture()
{
    // Restores stdout if stop() was never called.
    if (saved_ >= 0) stop();
}

std::string StdoutCapture::stop()
{
    fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    // A second stop() finds saved_ at -1 and the file already removed, so it restores nothing and
    // returns whatever readFile gives for a missing file.
    std::string text = readFile(path_);
    unlink(path_.c_str());
    return text;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void setStdin(const std::string &text)
{
    char tmpl[] = "/tmp/console_in_XXXXXX";
    int fd = mkstemp(tmpl);
    // Any short write aborts the process.
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    close(fd);
    // The file is unlinked at once but stays readable through descriptor 0; clearerr drops an
    // end-of-file left on stdin from earlier input.
    unlink(tmpl);
    clearerr(stdin);
}

}  // namespace testsupport
