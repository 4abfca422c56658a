// The "cssd" operations that read what a drive reports about its health and firmware: SMART
// data with names and ratings, the self-test (start and progress), the log directory and the
// five decoded log pages, the drive state, the DOWNLOAD MICROCODE segment size and firmware
// validation by image name, on a drive whose IDENTIFY data and answers come from the input.
// Input: a flags byte (bit 0: the M_K product line's table, bit 1: another maker's drive),
// 512 bytes of IDENTIFY data, the adapter's transfer limit, then per operation a selector and
// its arguments, followed by the drive's answers (see fuzz_support.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "cssd_firmware.h"
#include "cssd_smart.h"
#include "m_k_plugin.h"
#include "wipexa_harness.h"

namespace {

struct Drive {
    DEVHANDLE_LINUX platform;
    u8 identify[512];
    CSS_EPSF_FT table;
    cSSDPluginHandle handle;
};

void logPages(fuzz::Bytes &in, cSSDPluginHandle &h)
{
    static const u8 kAddresses[] = {0x03, 0x04, 0x07, 0x10, 0x11};
    const u8 pick = in.u8();
    const u8 address = pick < 250 ? kAddresses[pick % 5] : in.u8();
    const u16 start = in.u8();
    const u16 pages = in.u8();
    const bool shortBuffer = (in.u8() & 1) != 0;
    union {
        VTRL_ATA_DEVICE_STATISTICS_LOG statistics;
        VTRL_ATA_EXTENDED_SELF_TEST_LOG selfTests;
        VTRL_ATA_NCQ_COMMAND_ERROR_LOG ncq;
        VTRL_ATA_PHY_EVENT_COUNTER_LOG phy;
        VTRL_ATA_EXT_SMART_ERROR_LOG errors;
    } record;
    memset(&record, 0, sizeof record);
    u32 size = sizeof record;
    switch (address) {
    case 0x03: size = sizeof record.errors; break;
    case 0x04: size = sizeof record.statistics; break;
    case 0x07: size = sizeof record.selfTests; break;
    case 0x10: size = sizeof record.ncq; break;
    case 0x11: size = sizeof record.phy; break;
    default: break;
    }
    cSSDGetATALogPages(&h, address, start, pages, &record, shortBuffer ? size - 1 : size);
    if (address == 0x07) free(record.selfTests.selfTestLogPage);
    if (address == 0x03) free(record.errors.errorLogDataStructure);
}

void runOperation(fuzz::Bytes &in, cSSDPluginHandle &h)
{
    switch (in.u8() % 8) {
    case 0: {
        VTRL_SMART_ATTRIBUTE_LIST list;
        memset(&list, 0, sizeof list);
        cSSDGetDeviceSMARTData(&h, &list);
        break;
    }
    case 1: {
        VTRL_PROGRESS_INFO progress;
        memset(&progress, 0, sizeof progress);
        cSSDGetSelftestStatus(&h, &progress);
        break;
    }
    case 2: {
        u32 minutes = 0;
        const VTRL_SELF_TEST_TYPE type = (in.u8() & 1) ? VTRL_SELF_TEST_EXTENDED : VTRL_SELF_TEST_SHORT;
        cSSDSelfTest(&h, type, &minutes, nullptr);
        break;
    }
    case 3: logPages(in, h); break;
    case 4: {
        VTRL_ATA_LOG_DIRECTORY directory;
        memset(&directory, 0, sizeof directory);
        cSSDGetATALogDirectory(&h, &directory);
        break;
    }
    case 5: {
        VTRL_DEVICE_STATE_INFO state;
        memset(&state, 0, sizeof state);
        cSSDGetDeviceState(&h, &state);
        break;
    }
    case 6: cSSDMicrocodeSegmentBlocks(&h); break;
    default: {
        std::string name = in.block();
        VTRL_DEVICE_FW_UPDATE_STATUS status;
        memset(&status, 0, sizeof status);
        cSSDValidateFWImage(&h, name.data(), &status);
        break;
    }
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
    static Drive d;
    memset(&d, 0, sizeof d);
    const u8 flags = in.u8();
    in.take(d.identify, sizeof d.identify);
    d.platform = fuzz::wipexa::handle(in.u32());
    d.handle.vtrlutilsHandle = &d.platform;
    d.handle.identifyDeviceBuffer = d.identify;
    strcpy(d.handle.devName, "/dev/sda");
    d.handle.devType = (flags & 2) ? VTRL_DEVICE_TYPE_ATA_NOT_VANTREL : VTRL_DEVICE_TYPE_M310;
    if (flags & 1) {
        d.table.css_epsf_ValidateFWImage = CSS_EPSF_M_K_ValidateFWImage;
        d.table.css_epsf_IsPowerCycleRequired = CSS_EPSF_M_K_IsPowerCycleRequired;
        d.table.css_epsf_GetSupportedActivationModes = CSS_EPSF_M_K_GetSupportedActivationModes;
        d.table.css_epsf_GetDownloadMicrocodeMode = CSS_EPSF_M_K_GetDownLoadMicrocodeMode;
        d.table.css_epsf_GetSMARTAttributeIDString = CSS_EPSF_M_K_GetSMARTAttributeIDString;
        d.table.css_epsf_GetSMARTAttributeStatus = CSS_EPSF_M_K_GetSMARTAttributeStatus;
        d.handle.css_epsf_ft = &d.table;
    }
    fuzz::ScriptedDrive drive(in);
    fuzz::wipexa::answerWith(&drive);
    for (int i = 0; i < 8 && !in.empty(); ++i) runOperation(in, d.handle);
    fuzz::wipexa::answerWith(nullptr);
    return 0;
}
