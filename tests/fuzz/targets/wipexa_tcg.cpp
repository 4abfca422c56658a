// wipexa's TCG security operations against a drive that answers from the input: the protocol
// list, Level 0 discovery, the stack reset, sessions, the activation check and the PSID revert,
// whichever way TRUSTED commands reach the drive (not yet known, pass-through, SECURITY
// PROTOCOL IN/OUT, blocked).
// Input: the path byte and the host byte, then per operation a selector and its arguments,
// followed by the drive's answers (see fuzz_support.h).
#include <cstring>

#include "tcg_security.h"
#include "vtrl_device.h"
#include "wipexa_harness.h"

namespace {

const char *const kDev = "/dev/sda";
const VTRL_DEVICE_TYPE kOurs = VTRL_DEVICE_TYPE_M300;
const char kPsid[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

void runOperation(fuzz::Bytes &in, DEVHANDLE_LINUX &h)
{
    tcgLevel0DiscoverResponse response;
    memset(&response, 0, sizeof response);
    switch (in.u8() % 8) {
    case 0: {
        u8 list[TCG_MAX_SUPPORTED_PROTOCOLS];
        u16 count = 0;
        securityGetSupportedProtocols(kOurs, kDev, &h, &count, list);
        break;
    }
    case 1: tcgLevel0Discovery(kOurs, kDev, &h, 512, &response); break;
    case 2: {
        VTRL_BOOL locked = VTRL_FALSE;
        isDriveLocked(kOurs, kDev, &h, 512, &response, &locked);
        break;
    }
    case 3: tcgStackReset(kOurs, kDev, &h, TCG_SESSION_COMID); break;
    case 4: {
        u32 session = 0;
        VTRL_BOOL psid = (in.u8() & 1) ? VTRL_TRUE : VTRL_FALSE;
        tcgOpenSession(kOurs, kDev, &h, TCG_SESSION_COMID, psid, &session, kPsid);
        break;
    }
    case 5: {
        u32 session = in.u32();
        tcgCloseSession(kOurs, kDev, &h, TCG_SESSION_COMID, session);
        break;
    }
    case 6: checkOpalActivation(kOurs, kDev, &h); break;
    default: psidRevertOpt(kOurs, kDev, &h, kPsid); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::wipexa::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Bytes in(data, size);
    DEVHANDLE_LINUX h = fuzz::wipexa::handle(1 << 20);
    h.trustedPath = static_cast<u8>(in.u8() % 4);
    h.hostInterface = (in.u8() & 1) ? VTRL_HOST_INTERFACE_USB : VTRL_HOST_INTERFACE_SCSI;
    fuzz::ScriptedDrive drive(in);
    fuzz::wipexa::answerWith(&drive);
    for (int i = 0; i < 6 && !in.empty(); ++i) runOperation(in, h);
    fuzz::wipexa::answerWith(nullptr);
    return 0;
}
