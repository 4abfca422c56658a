// A test driver for the real-kernel suite: wipexa's device access (enumeration, handles,
// classification, ATA pass-through, the boot-device test) run on its own inside the test
// machine, printing what it found one "key=value" line at a time for the scenarios to check.
// Linked with wipexa's objects; never installed and never part of wipexa.
//
//   wipexa-vmprobe list                   every enumerated disk, opened and classified
//   wipexa-vmprobe ata DEV COMMAND        one command of the table below, with CK_COND set
//   wipexa-vmprobe identify DEV           IDENTIFY DEVICE through the builder
//   wipexa-vmprobe smart-status DEV       SMART RETURN STATUS through the builder
//   wipexa-vmprobe native-max DEV         READ NATIVE MAX ADDRESS EXT through the builder
//   wipexa-vmprobe write DEV LBA TEXT     one sector of TEXT repeated, WRITE DMA EXT
//   wipexa-vmprobe read DEV LBA           one sector, READ DMA EXT, printed as text
//   wipexa-vmprobe trim DEV LBA COUNT     DATA SET MANAGEMENT (TRIM) of one range
//   wipexa-vmprobe boot DEV               the boot-device test
//   wipexa-vmprobe dsense DEV 0|1         D_SENSE of the control mode page: fixed or
//                                         descriptor sense for failed commands
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ata_cmds.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

struct RawCommand {
    const char *name;
    u8 opcode;
    ATA_COMMAND_TYPE form;
    ATA_PROTOCOL_TYPE protocol;
    u16 feature;
    u16 count;
    u64 lba;
    u32 dataBytes;  // 512: one block in the protocol's direction
};

// Commands the emulated drives abort (Security, Sanitize, DOWNLOAD MICROCODE, READ LOG EXT,
// DCO, TRUSTED RECEIVE) and some they complete, so that both kinds of returned registers
// come back through the kernel's sense data.
const RawCommand kCommands[] = {
    {"check-power-mode", 0xE5, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0, 0, 0, 0},
    {"smart-return-status", 0xB0, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0xDA, 0, 0xC24F00, 0},
    {"read-native-max-ext", 0x27, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, 0, 0, 0, 0},
    {"security-erase-prepare", 0xF3, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0, 0, 0, 0},
    {"security-freeze-lock", 0xF5, NORMAL_ATA_COMMAND, ACTION_NON_DATA, 0, 0, 0, 0},
    {"sanitize-status", 0xB4, EXTENDED_ATA_COMMAND, ACTION_NON_DATA, 0, 0, 0, 0},
    {"download-microcode", 0x92, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_OUT, 0x07, 1, 0, 512},
    {"read-log-ext", 0x2F, EXTENDED_ATA_COMMAND, ACTION_PIO_DATA_IN, 0, 1, 0, 512},
    {"dco-identify", 0xB1, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_IN, 0xC2, 1, 0, 512},
    {"trusted-receive", 0x5C, NORMAL_ATA_COMMAND, ACTION_PIO_DATA_IN, 0, 1, 0x000100, 512},
};

void printStatus(VTRL_STATUS status)
{
    char text[128] = "";
    if (status > 0)
        getSCSIErrorString(status, text, sizeof text);
    else
        vtrlGetErrorString(status, text, sizeof text);
    printf("result=%d (0x%06x) %s\n", static_cast<int>(status), static_cast<unsigned>(status), text);
}

void *openDevice(const char *name)
{
    void *handle = nullptr;
    VTRL_STATUS status = VTRLOpenDevice(const_cast<char *>(name), SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &handle);
    if (status != VTRL_STATUS_SUCCESS) {
        printf("open=%d\n", static_cast<int>(status));
        return nullptr;
    }
    return handle;
}

// ATA text: two characters a word, high byte first, blanks trimmed.
std::string ataText(const u8 *id, int word, int words)
{
    std::string s;
    for (int w = word; w < word + words; ++w) {
        s += static_cast<char>(id[2 * w + 1]);
        s += static_cast<char>(id[2 * w]);
    }
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

int cmdList()
{
    VTRL_DEVICE_NAME names[32] = {};
    u32 count = 32;
    VTRL_STATUS status = VTRLUtilsEnumerateDevices(names, &count);
    printf("enumerate=%d count=%u\n", static_cast<int>(status), count);
    for (u32 i = 0; i < count; ++i) {
        void *handle = openDevice(names[i]);
        if (!handle) {
            printf("%s open-failed\n", names[i]);
            continue;
        }
        auto *h = static_cast<PDEVHANDLE_LINUX>(handle);
        u64 size = 0;
        VTRL_STATUS sizeStatus = VTRLUtilsGetDeviceSize(handle, names[i], &size);
        unsigned char boot = 0;
        VTRLIsBootDevice(names[i], &boot);
        printf("%s host=%d device=%d maxxfer=%" PRIu64 " size=%" PRIu64 " sizestatus=%d boot=%u\n", names[i],
               static_cast<int>(h->hostInterface), static_cast<int>(h->devInterface), h->maxTransferLen, size,
               static_cast<int>(sizeStatus), boot);
        VTRLCloseDevice(handle);
    }
    return status == VTRL_STATUS_SUCCESS ? 0 : 1;
}

int cmdRaw(void *handle, const char *which)
{
    const RawCommand *c = nullptr;
    for (const RawCommand &candidate : kCommands)
        if (strcmp(candidate.name, which) == 0) c = &candidate;
    if (!c) {
        fprintf(stderr, "unknown command %s\n", which);
        return 2;
    }
    u8 data[512] = {};
    ATA_COMMAND cmd = {};
    cmd.timeOutPeriodInSecs = ATA_DEFAULT_TIMEOUT_SECS;
    cmd.ataCmdType = c->form;
    cmd.ataProtocolType = c->protocol;
    cmd.ataChkCond = CHECK_COND_BIT_ON;
    if (c->dataBytes) {
        cmd.dataBuffer = data;
        cmd.dataBufferlen = c->dataBytes;
        cmd.ataDataTransferDir =
            c->protocol == ACTION_PIO_DATA_OUT ? APPLICATION_CLIENT_TO_ATA_DEVICE : ATA_DEVICE_TO_APPLICATION_CLIENT;
        cmd.ataBlkType = TRANSFER_IN_BLOCKS;
        cmd.ataTrasferLenLoc = TRASFER_LENGTH_IN_SECTOR_COUNT_FIELD;
    }
    if (c->form == EXTENDED_ATA_COMMAND) {
        ATA_REGS_EX &r = cmd.ataCmdRegs.ataRegsEx;
        r.feature_error = c->feature;
        r.sectorCount = c->count;
        ataRegsExSetLba(r, c->lba);
        r.device = 0x40;
        r.command_status = c->opcode;
    } else {
        ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
        r.feature_error = static_cast<u8>(c->feature);
        r.sectorCount = static_cast<u8>(c->count);
        r.lowLBA = static_cast<u8>(c->lba);
        r.midLBA = static_cast<u8>(c->lba >> 8);
        r.highLBA = static_cast<u8>(c->lba >> 16);
        r.command_status = c->opcode;
    }
    VTRL_STATUS status = VTRLExecuteSATACommand(handle, &cmd);
    printStatus(status);
    // With CK_COND the returned registers replace the ones sent.
    if (c->form == EXTENDED_ATA_COMMAND) {
        const ATA_REGS_EX &r = cmd.ataCmdRegs.ataRegsEx;
        u64 lba = static_cast<u64>(r.lowLBA & 0xff) | static_cast<u64>(r.midLBA & 0xff) << 8 |
                  static_cast<u64>(r.highLBA & 0xff) << 16 | static_cast<u64>(r.lowLBA >> 8) << 24 |
                  static_cast<u64>(r.midLBA >> 8) << 32 | static_cast<u64>(r.highLBA >> 8) << 40;
        printf("error=0x%02x status=0x%02x count=0x%04x lba=0x%012" PRIx64 "\n", r.feature_error & 0xff,
               r.command_status, r.sectorCount, lba);
    } else {
        const ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
        printf("error=0x%02x status=0x%02x count=0x%02x lba=0x%02x%02x%02x\n", r.feature_error, r.command_status,
               r.sectorCount, r.highLBA, r.midLBA, r.lowLBA);
    }
    return 0;
}

int cmdIdentify(void *handle, const char *name)
{
    u8 id[512] = {};
    VTRL_STATUS status = sendATAIdentifyDeviceCommand(name, handle, id, sizeof id);
    printStatus(status);
    if (status != VTRL_STATUS_SUCCESS) return 1;
    printf("model=%s\nserial=%s\nfirmware=%s\n", ataText(id, 27, 20).c_str(), ataText(id, 10, 10).c_str(),
           ataText(id, 23, 4).c_str());
    return 0;
}

int cmdSector(void *handle, const char *name, bool write, u64 lba, const char *text)
{
    u8 sector[512] = {};
    size_t n = strlen(text);
    if (write)
        for (size_t i = 0; i < sizeof sector && n; ++i) sector[i] = static_cast<u8>(text[i % n]);
    u64 start = lba;
    VTRL_STATUS status =
        write ? sendATAWriteSectorsExtCommand(name, handle, VTRL_TRUE, sector, sizeof sector, 1, &start)
              : sendATAReadSectorsExtCommand(name, handle, VTRL_TRUE, sector, sizeof sector, 1, &start);
    printStatus(status);
    if (!write && status == VTRL_STATUS_SUCCESS) {
        printf("data=");
        for (u8 b : sector) putchar(isprint(b) ? b : '.');
        putchar('\n');
    }
    return status == VTRL_STATUS_SUCCESS ? 0 : 1;
}

// MODE SENSE (10) of the control mode page, D_SENSE changed, MODE SELECT (10) of it back.
int cmdDescriptorSense(void *handle, bool on)
{
    u8 page[64] = {};
    unsigned int length = sizeof page, senseLength = 32;
    u8 sense[32] = {};
    int scsiStatus = 0;
    u8 modeSense[10] = {0x5A, 0x08, 0x0A, 0, 0, 0, 0, 0, sizeof page, 0};
    VTRL_STATUS status =
        VTRLExecuteSCSICommand(handle, DXT_DATA_IN, modeSense, sizeof modeSense, page, &length, &scsiStatus, sense,
                               &senseLength);
    const size_t offset = 8 + (static_cast<size_t>(page[6]) << 8 | page[7]);
    if (status != VTRL_STATUS_SUCCESS || scsiStatus != 0 || length < offset + 12 || (page[offset] & 0x3f) != 0x0A ||
        page[offset + 1] < 10) {
        printf("mode-sense=%d status=%d length=%u\n", static_cast<int>(status), scsiStatus, length);
        return 1;
    }
    u8 parameters[8 + 12] = {};
    memcpy(parameters + 8, page + offset, 12);
    parameters[8] &= 0x3f;
    parameters[9] = 10;
    parameters[10] = static_cast<u8>((parameters[10] & ~0x04) | (on ? 0x04 : 0));
    u8 modeSelect[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, sizeof parameters, 0};
    length = sizeof parameters;
    senseLength = sizeof sense;
    status = VTRLExecuteSCSICommand(handle, DXT_DATA_OUT, modeSelect, sizeof modeSelect, parameters, &length,
                                    &scsiStatus, sense, &senseLength);
    printf("mode-select=%d status=%d d_sense=%d\n", static_cast<int>(status), scsiStatus, on ? 1 : 0);
    return status == VTRL_STATUS_SUCCESS && scsiStatus == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "list") == 0) return cmdList();
    if (argc < 3) {
        fprintf(stderr, "usage: wipexa-vmprobe list | ata DEV COMMAND | identify|smart-status|native-max|boot DEV |"
                        " write DEV LBA TEXT | read DEV LBA | trim DEV LBA COUNT | dsense DEV 0|1\n");
        return 2;
    }
    const std::string verb = argv[1];
    char *name = argv[2];
    if (verb == "boot") {
        unsigned char boot = 0;
        printStatus(VTRLIsBootDevice(name, &boot));
        printf("boot=%u\n", boot);
        return 0;
    }
    void *handle = openDevice(name);
    if (!handle) return 1;
    int rc = 2;
    if (verb == "ata" && argc == 4) {
        rc = cmdRaw(handle, argv[3]);
    } else if (verb == "identify") {
        rc = cmdIdentify(handle, name);
    } else if (verb == "smart-status") {
        VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_UNKNOWN;
        printStatus(sendATASmartReturnStatusCommand(name, handle, &smart));
        printf("smart=%d\n", static_cast<int>(smart));
        rc = 0;
    } else if (verb == "native-max") {
        u64 maxLba = 0;
        printStatus(send_ATA7_ACS2_ReadNativeMaxAddressExtCommand(name, handle, &maxLba));
        printf("maxlba=%" PRIu64 "\n", maxLba);
        rc = 0;
    } else if ((verb == "write" && argc == 5) || (verb == "read" && argc == 4)) {
        rc = cmdSector(handle, name, verb == "write", strtoull(argv[3], nullptr, 0), verb == "write" ? argv[4] : "");
    } else if (verb == "dsense" && argc == 4) {
        rc = cmdDescriptorSense(handle, strcmp(argv[3], "1") == 0);
    } else if (verb == "trim" && argc == 5) {
        TRIM_LBA_RANGE_ENTRY range = {};
        range.lbaValue = strtoull(argv[3], nullptr, 0) & 0xffffffffffffULL;
        range.rangeLength = strtoul(argv[4], nullptr, 0) & 0xffff;
        VTRL_STATUS status = trimDevice(name, handle, &range, 1);
        printStatus(status);
        rc = status == VTRL_STATUS_SUCCESS ? 0 : 1;
    }
    VTRLCloseDevice(handle);
    return rc;
}
