#include "fake_door.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>

#include "vtrl_host.h"

namespace fakedoor {
namespace {

std::vector<Sent> gSent;
Answer gAnswer;
std::function<Answer(const Sent &)> gAnswerBy;
std::map<std::string, Node> gNodes;
std::string gRoot;
std::string gIdent;
std::vector<std::string> gSyslog;

void fakeSyslogOpen(const char *ident) { gIdent = ident ? ident : ""; }
void fakeSyslogWrite(int, const char *text) { gSyslog.push_back(gIdent + ": " + (text ? text : "")); }
void fakeSyslogClose() { gIdent.clear(); }

int fakeSgio(int, sg_io_hdr_t *hdr)
{
    Sent s;
    s.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    s.direction = hdr->dxfer_direction;
    s.dxferLen = hdr->dxfer_len;
    s.timeoutMs = hdr->timeout;
    s.maxSense = hdr->mx_sb_len;
    if (hdr->dxfer_direction == SG_DXFER_TO_DEV || hdr->dxfer_direction == SG_DXFER_TO_FROM_DEV) {
        auto *p = static_cast<uint8_t *>(hdr->dxferp);
        s.dataOut.assign(p, p + hdr->dxfer_len);
    }
    gSent.push_back(s);
    if (gAnswerBy) gAnswer = gAnswerBy(s);
    if (gAnswer.rc != 0) {
        errno = gAnswer.err;
        return -1;
    }
    hdr->status = gAnswer.status;
    hdr->masked_status = static_cast<unsigned char>(gAnswer.status >> 1);
    hdr->host_status = gAnswer.host;
    hdr->driver_status = gAnswer.driver;
    hdr->resid = gAnswer.resid;
    size_t senseLen = std::min<size_t>(gAnswer.sense.size(), hdr->mx_sb_len);
    if (senseLen) memcpy(hdr->sbp, gAnswer.sense.data(), senseLen);
    hdr->sb_len_wr = static_cast<unsigned char>(senseLen);
    if (hdr->dxfer_direction == SG_DXFER_FROM_DEV && hdr->dxferp) {
        size_t n = std::min<size_t>(gAnswer.dataIn.size(), hdr->dxfer_len);
        if (n) memcpy(hdr->dxferp, gAnswer.dataIn.data(), n);
    }
    return 0;
}

int fakeStat(const char *rootedPath, struct stat *st, bool followLinks)
{
    std::string path = rootedPath;
    if (!gRoot.empty() && path.compare(0, gRoot.size(), gRoot) == 0) {
        auto it = gNodes.find(path.substr(gRoot.size()));
        if (it != gNodes.end()) {
            if (it->second.err) {
                errno = it->second.err;
                return -1;
            }
            memset(st, 0, sizeof *st);
            st->st_mode = it->second.type | 0660;
            st->st_rdev = makedev(it->second.major, it->second.minor);
            return 0;
        }
    }
    return followLinks ? stat(rootedPath, st) : lstat(rootedPath, st);
}

}  // namespace

void bind(const std::string &root)
{
    gRoot = root;
    gSent.clear();
    gNodes.clear();
    gAnswer = Answer{};
    gAnswerBy = nullptr;
    VTRL_HOST_OPS ops = {};
    ops.sgio = fakeSgio;
    ops.statPath = fakeStat;
    ops.syslogOpen = fakeSyslogOpen;
    ops.syslogWrite = fakeSyslogWrite;
    ops.syslogClose = fakeSyslogClose;
    gSyslog.clear();
    VtrlHostBind(root.c_str(), &ops);
}

void answerWith(const Answer &answer)
{
    gAnswerBy = nullptr;
    gAnswer = answer;
}
void answerBy(std::function<Answer(const Sent &)> answer) { gAnswerBy = std::move(answer); }
const std::vector<Sent> &sent() { return gSent; }
const std::vector<std::string> &syslogLines() { return gSyslog; }
void clearSent() { gSent.clear(); }
void setNode(const std::string &systemPath, const Node &node) { gNodes[systemPath] = node; }

DEVHANDLE_LINUX fakeHandle(uint64_t maxTransferLen)
{
    DEVHANDLE_LINUX h = {};
    h.devDesc = 99;
    snprintf(h.osDeviceName, sizeof h.osDeviceName, "/dev/sda");
    h.maxTransferLen = maxTransferLen;
    h.hostInterface = VTRL_HOST_INTERFACE_SCSI;
    h.devInterface = VTRL_DEVICE_INTERFACE_ATA;
    return h;
}

std::vector<uint8_t> senseFor(SenseForm form, uint8_t error, uint8_t status, uint8_t device, uint16_t count,
                              uint64_t lba, bool extend)
{
    const bool failed = (status & 0x21) != 0;
    const uint8_t key = failed ? 0x0B : 0x01;
    const uint8_t ascq = failed ? 0x00 : 0x1D;
    auto lbaByte = [&](int shift) { return static_cast<uint8_t>(lba >> shift); };
    if (form == SenseForm::Descriptor) {
        return {0x72, key, 0x00, ascq, 0, 0, 0, 0x0e, 0x09, 0x0c, static_cast<uint8_t>(extend ? 1 : 0), error,
                static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), lbaByte(24), lbaByte(0), lbaByte(32),
                lbaByte(8), lbaByte(40), lbaByte(16), device, status};
    }
    std::vector<uint8_t> s(18, 0);
    s[2] = key;
    s[7] = 0x0a;
    s[12] = 0x00;
    s[13] = ascq;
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
    a.status = 0x02;
    a.driver = 0x08;
    a.sense = senseFor(form, error, status, device, count, lba, extend);
    return a;
}

}  // namespace fakedoor
