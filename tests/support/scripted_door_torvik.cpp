// The scripted door bound to torvik's door to Linux.
#include <csignal>

#include "hostio.h"
#include "scripted_door.h"

namespace testsupport {

namespace {

int doorSgio(int fd, sg_io_hdr_t *hdr) { return currentDoor().sgio(fd, hdr); }

uid_t doorUid()
{
    ScriptedDoor &door = currentDoor();
    if (door.raiseOnGetuid) raise(door.raiseOnGetuid);
    return door.uid;
}

}  // namespace

void ScriptedDoor::bindTorvik()
{
    HostOps ops{};
    ops.sgio = doorSgio;
    ops.getuid = doorUid;
    hostBind(root.c_str(), ops);
}

}  // namespace testsupport
