// The scripted door bound to wipexa's door to Linux.
#include <cstdio>

#include "scripted_door_wipexa.h"
#include "vtrl_host.h"

namespace testsupport {

namespace {

// The ident given to syslogOpen, put before each line written until syslogClose clears it; there
// is one per process, whichever door is bound.
std::string gIdent;

// These callbacks hold no door of their own: each goes through currentDoor(), so calls reach the
// door bound last.
int doorSgio(int fd, sg_io_hdr_t *hdr) { return currentDoor().sgio(fd, hdr); }
int doorStat(const char *rootedPath, struct stat *st, bool followLinks)
{
    return currentDoor().statPath(rootedPath, st, followLinks);
}
void doorSyslogOpen(const char *ident) { gIdent = ident ? ident : ""; }
// A null text becomes empty, which leaves the line as "ident: ".
void doorSyslogWrite(int, const char *text) { currentDoor().syslog.push_back(gIdent + ": " + (text ? text : "")); }
void doorSyslogClose() { gIdent.clear(); }

}  // namespace

// Sets the private rooted_ flag before binding, which is why this is a friend of ScriptedDoor
// rather than a member.
void bindWipexaScriptedDoor(ScriptedDoor &door, bool rooted)
{
    door.rooted_ = rooted;
    VTRL_HOST_OPS ops = {};
    ops.sgio = doorSgio;
    ops.statPath = doorStat;
    ops.syslogOpen = doorSyslogOpen;
    ops.syslogWrite = doorSyslogWrite;
    ops.syslogClose = doorSyslogClose;
    // Unrooted binds with an empty prefix, so the paths wipexa asks for are used as given.
    VtrlHostBind(rooted ? door.root.c_str() : "", &ops);
}

void ScriptedDoor::bindWipexa(bool rooted) { bindWipexaScriptedDoor(*this, rooted); }

// No device is opened for descriptor 99. Requests made through the handle go to the door's sgio,
// with /dev/sda as the node name.
DEVHANDLE_LINUX scriptedHandle(uint64_t maxTransferLen)
{
    DEVHANDLE_LINUX h = {};
    h.devDesc = 99;
    snprintf(h.osDeviceName, sizeof h.osDeviceName, "/dev/sda");
    h.maxTransferLen = maxTransferLen;
    h.hostInterface = VTRL_HOST_INTERFACE_SCSI;
    h.devInterface = VTRL_DEVICE_INTERFACE_ATA;
    return h;
}

}  // namespace testsupport
