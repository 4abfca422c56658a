/*
 * Finds the machine's fixed whole disks in /sys/block, opens a disk node or an ordinary file into
 * a heap-allocated DEVHANDLE_LINUX, and sends SCSI commands to disks as sg_io_hdr_t requests
 * through VtrlHostSgio. ATA commands are wrapped in SCSI ATA PASS-THROUGH(16) and travel
 * VTRLExecuteSATACommand, sendATAthroughSCSI, VTRLExecuteSCSICommandEx, executeScsi; the ATA
 * registers the device returns are decoded from the sense data and written back into the caller's
 * ATA_COMMAND. VTRLOpenDevice must read the adapter's transfer limit before classifying the host,
 * because the classification may send IDENTIFY DEVICE through the same path, and that path refuses
 * any buffer larger than the limit. VTRLCloseDevice closes the descriptor and frees the handle.
 */
#include "vtrl_device.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "ata_command.h"
#include "utils_common.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_host.h"
#include "vtrl_sense.h"
#include "vtrl_status.h"

namespace {

constexpr char kSysBlock[] = "/sys/block/";
constexpr char kDevPrefix[] = "/dev/";
constexpr size_t kDevPrefixLen = sizeof kDevPrefix - 1;
constexpr char kSyslogIdent[] = "VTRL-Linux";
// Used by VTRLExecuteSCSICommand; VTRLExecuteSCSICommandEx takes its timeout from the caller
// instead.
constexpr unsigned kDefaultScsiTimeoutSecs = 5;
// Sense buffer for pass-through commands; it holds the 8-byte descriptor header plus the 14-byte
// ATA Status Return descriptor.
constexpr unsigned kAtaSenseLen = 32;
// Each device name buffer is this size, so copyName cuts every copied name to fit it.
constexpr size_t kNameSize = sizeof(VTRL_DEVICE_NAME);

// The sg driver's driver byte: values, not bits.
constexpr unsigned kDriverBusy = 0x01;
// With this driver byte the command still completed and sense data came back, so executeScsi
// judges it like driver byte 0.
constexpr unsigned kDriverSense = 0x08;

// The SCSI midlayer's host byte (DID_*).
constexpr unsigned kDidNoConnect = 0x01;
constexpr unsigned kDidBusBusy = 0x02;
constexpr unsigned kDidBadTarget = 0x04;
constexpr unsigned kDidImmRetry = 0x0c;
constexpr unsigned kDidRequeue = 0x0d;

// ATA STATUS bit 0 (ERR), STATUS bit 5 (DF) and ERROR bit 2 (ABRT), read by
// statusFromAtaRegisters.
constexpr u8 kAtaStatusErr = 0x01;
constexpr u8 kAtaStatusDf = 0x20;
constexpr u8 kAtaErrorAbrt = 0x04;

void copyName(char *dst, const char *src) { UtilsSnprintf(dst, kNameSize, "%s", src); }

bool hasDevPrefix(const char *name) { return strncmp(name, kDevPrefix, kDevPrefixLen) == 0; }

template <size_t N>
bool formatPath(char (&out)[N], const char *format, ...) __attribute__((format(printf, 2, 3)));

template <size_t N>
bool formatPath(char (&out)[N], const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would need, so n >= N means the path was cut.
    // For example, N = 8 and "/dev/sda1" gives n = 9, and the call fails rather than yield
    // "/dev/sd".
    int n = vsnprintf(out, N, format, args);
    va_end(args);
    return n >= 0 && static_cast<size_t>(n) < N;
}

// Disks the library never treats: device-mapper, loop, optical, RAM, floppy, software RAID,
// old IDE; and names with a dot ("." and "..").
bool isExcludedBlockName(const char *name)
{
    // strstr matches each part anywhere in the name, not only at its start.
    static const char *const kExcluded[] = {"dm-", "loop", "sr", "ram", "fd", "md", "hd"};
    for (const char *part : kExcluded) {
        if (strstr(name, part)) return true;
    }
    return strchr(name, '.') != nullptr;
}

// The disk's sysfs directory as a system path. The /sys/block entry is matched by its exact
// name, so sda never stands for sdaa; a relative link target is taken from /sys/block/.
bool getPath(const char *name, char (&out)[PATH_MAX])
{
    char link[PATH_MAX];
    // A slash in the name would let it leave /sys/block.
    if (strchr(name, '/') || !formatPath(link, "%s%s", kSysBlock, name)) return false;
    char target[256];
    ssize_t n = VtrlHostReadlink(link, target, sizeof target);
    // A result that fills the whole buffer may have been cut by readlink, so it is refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to get the absolute path thro readlink");
        return false;
    }
    target[n] = '\0';
    if (target[0] == '/') return formatPath(out, "%s", target);
    // Targets are usually relative (../devices/...); appended to /sys/block/, the kernel resolves
    // them when the path is opened.
    return formatPath(out, "%s%s", kSysBlock, target);
}

// Anything that cannot be read counts as removable, so doubtful disks stay out of the list.
bool isRemovableDisk(const char *name)
{
    if (!name) return true;
    char diskDir[PATH_MAX];
    if (!getPath(name, diskDir)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get the device path");
        return true;
    }
    char path[PATH_MAX];
    if (!formatPath(path, "%s/%s", diskDir, "removable")) return true;
    UtilsTraceFunction(LEVEL_DEBUG, "Path string is %s", path);
    FILE *file = VtrlHostFopen(path, "r");
    if (!file) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open the file :%s", path);
        return true;
    }
    int c = fgetc(file);
    fclose(file);
    // Only a leading digit from 1 to 9 means removable; "0" and other characters count as fixed.
    return c >= '1' && c <= '9';
}

void insertSorted(VTRL_DEVICE_NAME *devices, u32 count, const char *path)
{
    // The new name goes before the first entry that compares greater, so an equal name lands after
    // those already present. For example, inserting sdb into [sda, sdc] gives at = 1, and sdc
    // moves to slot 2.
    u32 at = count;
    for (u32 i = 0; i < count; ++i) {
        if (VTRLCompareDisplayNames(devices[i], const_cast<char *>(path)) > 0) {
            at = i;
            break;
        }
    }
    // Shifts the tail up one slot, from the end down, so nothing is overwritten before it has
    // moved; the array must have room for count + 1 names.
    for (u32 i = count; i > at; --i) memcpy(devices[i], devices[i - 1], kNameSize);
    copyName(devices[at], path);
}

VTRL_STATUS statusFromOpenErrno(int err)
{
    switch (err) {
    case EPERM:
    case EACCES: return VTRL_STATUS_ACCESS_DENIED;
    case ENOENT:
    case ENODEV: return VTRL_STATUS_INVALID_DEVICE;
    default: return VTRL_STATUS_FAILURE;
    }
}

// A device node must be a whole-disk block device, reached directly or through symbolic links.
VTRL_STATUS getStat(const char *name)
{
    char current[PATH_MAX];
    if (!formatPath(current, "%s", name)) return VTRL_STATUS_INVALID_DEVICE;
    // Links are followed by hand, at most 8 hops, so that each node on the way is checked with
    // lstat and a link loop ends as INVALID_DEVICE.
    for (int hops = 0; hops < 8; ++hops) {
        struct stat st;
        if (VtrlHostLstat(current, &st) != 0) {
            int err = errno;
            UtilsTraceFunction(LEVEL_DEBUG, "stat fails with %d", err);
            return statusFromOpenErrno(err);
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = VtrlHostReadlink(current, target, sizeof target - 1);
            if (n < 0) {
                UtilsTraceFunction(LEVEL_DEBUG, "Invalid Device. - %d", errno);
                return VTRL_STATUS_INVALID_DEVICE;
            }
            target[n] = '\0';
            // A relative target starts from the directory holding the link (/dev/disk/by-id/x
            // -> ../../sda is /dev/sda).
            std::filesystem::path next = target[0] == '/'
                                             ? std::filesystem::path(target)
                                             : std::filesystem::path(current).parent_path() / target;
            // lexically_normal removes the "..": /dev/disk/by-id/../../sda becomes /dev/sda.
            if (!formatPath(current, "%s", next.lexically_normal().c_str())) return VTRL_STATUS_INVALID_DEVICE;
            continue;
        }
        if (!S_ISBLK(st.st_mode)) {
            UtilsTraceFunction(LEVEL_DEBUG, "Unsupported Device type %x", static_cast<unsigned>(st.st_mode & S_IFMT));
            return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
        }
        // Whole-disk nodes of sd disks have minors that are multiples of 16 (sdb is 8:16, sdb1 is
        // 8:17), so a partition node is refused here.
        if (minor(st.st_rdev) % 16 != 0) {
            UtilsTraceFunction(LEVEL_DEBUG, "Unsupported Device. MNR :%d", static_cast<int>(minor(st.st_rdev)));
            return VTRL_STATUS_INVALID_DEVICE;
        }
        return VTRL_STATUS_SUCCESS;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "Invalid Device. - %d", ELOOP);
    return VTRL_STATUS_INVALID_DEVICE;
}

VTRL_STATUS UtilsGetMaxTransferLenForAdapter(const char *name, PDEVHANDLE_LINUX handle)
{
    // Cleared first, so any failure below leaves 0. VTRLExecuteSATACommand then refuses every ATA
    // command that carries data.
    handle->maxTransferLen = 0;
    // The sysfs path is built from the text after "/dev/", so other names cannot be looked up.
    if (!hasDevPrefix(name)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    char path[PATH_MAX];
    if (!formatPath(path, "%s%s/queue/max_hw_sectors_kb", kSysBlock, name + kDevPrefixLen)) return VTRL_STATUS_FAILURE;
    FILE *file = VtrlHostFopen(path, "r");
    if (!file) return VTRL_STATUS_FAILURE;
    char text[6] = {};
    // At most five characters are read; text[n] stays within the six-byte buffer.
    size_t n = fread(text, 1, 5, file);
    fclose(file);
    text[n] = '\0';
    char *end = nullptr;
    // Base 0 lets strtol read a 0x or leading-0 prefix as hex or octal.
    long kb = strtol(text, &end, 0);
    if (end == text || kb <= 0) return VTRL_STATUS_FAILURE;
    UtilsTraceFunction(LEVEL_DEBUG, "max_sectors setting in the LLD %d", static_cast<int>(kb));
    handle->maxTransferLen = static_cast<u64>(kb) * 512;
    return VTRL_STATUS_SUCCESS;
}

void lastComponent(const char *path, char (&out)[256])
{
    const char *slash = strrchr(path, '/');
    // A path with no slash is returned whole.
    UtilsSnprintf(out, sizeof out, "%s", slash ? slash + 1 : path);
}

// Whether ATA commands pass through the bridge: IDENTIFY DEVICE, sent here rather than by its
// builder, which sits above this layer and sends through it.
bool answersIdentify(PDEVHANDLE_LINUX handle)
{
    // 512 bytes is one sector, the size of the IDENTIFY DEVICE data block.
    u8 identify[512] = {};
    ATA_COMMAND cmd = {};
    cmd.timeOutPeriodInSecs = ATA_DEFAULT_TIMEOUT_SECS;
    cmd.ataCmdType = NORMAL_ATA_COMMAND;
    cmd.ataProtocolType = ACTION_PIO_DATA_IN;
    // 0xEC is the IDENTIFY DEVICE opcode, sent as PIO data-in for one sector.
    cmd.ataCmdRegs.ataRegs.command_status = 0xEC;
    cmd.ataCmdRegs.ataRegs.sectorCount = 1;
    cmd.dataBuffer = identify;
    cmd.dataBufferlen = sizeof identify;
    cmd.ataDataTransferDir = ATA_DEVICE_TO_APPLICATION_CLIENT;
    cmd.ataBlkType = TRANSFER_IN_BYTES;
    cmd.ataTrasferLenLoc = TRASFER_LENGTH_IN_SECTOR_COUNT_FIELD;
    // Goes through VTRLExecuteSATACommand, so the handle's maxTransferLen must be at least 512
    // already, or the command is refused and the disk is taken as not answering.
    return VTRLExecuteSATACommand(handle, &cmd) == VTRL_STATUS_SUCCESS;
}

// Classifies a SATA disk behind AHCI (vendor "ATA"), a disk behind a USB bridge or an ATA host
// (told apart by whether IDENTIFY DEVICE gets through), and any other SCSI disk.
VTRL_STATUS UtilsGetHostType(const char *name, PDEVHANDLE_LINUX handle)
{
    handle->hostInterface = VTRL_HOST_INTERFACE_UNKNOWN;
    handle->devInterface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    if (!hasDevPrefix(name)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    char shortName[256];
    lastComponent(name, shortName);
    int devInterface = 0, hostInterface = 0;
    // When the host layer can classify the disk, its answer is used and sysfs is not read.
    if (VtrlHostClassifyDisk(shortName, &devInterface, &hostInterface)) {
        handle->devInterface = static_cast<VTRL_DEVICE_INTERFACE>(devInterface);
        handle->hostInterface = static_cast<VTRL_HOST_INTERFACE>(hostInterface);
        return VTRL_STATUS_SUCCESS;
    }

    char path[PATH_MAX];
    char resolved[PATH_MAX];
    if (!formatPath(path, "%s%s/device/subsystem", kSysBlock, shortName) || !VtrlHostRealpath(path, resolved)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get absolute path for %s", path);
        return VTRL_STATUS_FAILURE;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "absolute path for %s is %s", path, resolved);
    char bus[256];
    lastComponent(resolved, bus);
    UtilsTraceFunction(LEVEL_DEBUG, "bus Found : %s", bus);
    // A disk on a bus other than SCSI is a success, but both interfaces stay UNKNOWN.
    if (UtilsStrCompare(bus, const_cast<char *>("scsi")) != 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unknown Bus");
        return VTRL_STATUS_SUCCESS;
    }

    char devicePath[PATH_MAX];
    if (!formatPath(path, "%s%s", kSysBlock, shortName) || !VtrlHostRealpath(path, devicePath)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get absolute path for %s", path);
        return VTRL_STATUS_FAILURE;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "actualPath for %s is %s", path, devicePath);
    char vendor[256] = {};
    FILE *file = nullptr;
    if (formatPath(path, "%s/device/vendor", devicePath)) file = VtrlHostFopen(path, "r");
    if (!file) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open directory /sys/bus");
        return VTRL_STATUS_FAILURE;
    }
    if (!fgets(vendor, sizeof vendor, file)) vendor[0] = '\0';
    fclose(file);
    // sysfs pads the vendor with blanks ("ATA     "), so the text is cut at its first blank or
    // newline before it is compared.
    vendor[strcspn(vendor, " \t\r\n")] = '\0';
    UtilsTraceFunction(LEVEL_DEBUG, "vendor : %s", vendor);

    if (UtilsStrCompare(vendor, const_cast<char *>("ATA")) == 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "ATA Device");
        handle->devInterface = VTRL_DEVICE_INTERFACE_ATA;
        handle->hostInterface = VTRL_HOST_INTERFACE_SCSI;
        return VTRL_STATUS_SUCCESS;
    }

    VTRL_HOST_INTERFACE bridged = VTRL_HOST_INTERFACE_UNKNOWN;
    // The resolved sysfs path of the disk contains its bus chain, so a USB or ATA controller shows
    // as a path component.
    if (UtilsStrIgnoreCaseStr(devicePath, const_cast<char *>("/usb"))) {
        UtilsTraceFunction(LEVEL_DEBUG, "USB Device Found");
        bridged = VTRL_HOST_INTERFACE_USB;
    } else if (UtilsStrIgnoreCaseStr(devicePath, const_cast<char *>("/ata"))) {
        UtilsTraceFunction(LEVEL_DEBUG, "ATA Device Found");
        bridged = VTRL_HOST_INTERFACE_ATA;
    }
    if (bridged != VTRL_HOST_INTERFACE_UNKNOWN) {
        // Set before IDENTIFY is sent, and put back to UNKNOWN if IDENTIFY fails; devInterface
        // then also stays UNKNOWN.
        handle->hostInterface = bridged;
        if (!answersIdentify(handle)) {
            UtilsTraceFunction(LEVEL_DEBUG, "Unknown Bus");
            handle->hostInterface = VTRL_HOST_INTERFACE_UNKNOWN;
            return VTRL_STATUS_SUCCESS;
        }
        handle->devInterface = VTRL_DEVICE_INTERFACE_ATA;
        return VTRL_STATUS_SUCCESS;
    }

    UtilsTraceFunction(LEVEL_DEBUG, "SCSI Device");
    handle->devInterface = VTRL_DEVICE_INTERFACE_SAS;
    handle->hostInterface = VTRL_HOST_INTERFACE_SCSI;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS statusFromSgioErrno(int rc, int err)
{
    switch (err) {
    case EINTR:
        // Each failure is also written to the system log under the library's ident. An interrupted
        // call maps to DEVICE_BUSY, so it can be tried again.
        UtilsLogError(kSyslogIdent, "ioctl failed, system call interrupt");
        return VTRL_STATUS_DEVICE_BUSY;
    case EBADF:
        UtilsLogError(kSyslogIdent, "ioctl failed, invalid file descriptor");
        return VTRL_STATUS_INVALID_DEVICE;
    case EFAULT:
        UtilsLogError(kSyslogIdent, "ioctl failed, inaccessible memory area");
        return VTRL_STATUS_INVALID_PARAMETER;
    case EINVAL:
        UtilsLogError(kSyslogIdent, "ioctl failed, invalid argument");
        return VTRL_STATUS_INVALID_PARAMETER;
    case ENOTTY:
        UtilsLogError(kSyslogIdent, "ioctl failed, file descriptor not associated with a character special device");
        return VTRL_STATUS_INVALID_DEVICE;
    default: {
        char text[96];
        UtilsSnprintf(text, sizeof text, "ioctl failed, unknown reason %d, %d", rc, err);
        UtilsLogError(kSyslogIdent, text);
        return VTRL_STATUS_FAILURE;
    }
    }
}

// A command the host adapter could not deliver or complete never reached a verdict of the
// device, whatever the other status fields say.
VTRL_STATUS statusFromHostByte(unsigned host)
{
    UtilsTraceFunction(LEVEL_DEBUG, "Host returned error code : %u", host);
    // Any host byte not listed here, such as a reset or timeout, is reported as a driver error.
    switch (host) {
    case kDidNoConnect:
    case kDidBadTarget: return VTRL_STATUS_INVALID_DEVICE;
    case kDidBusBusy:
    case kDidImmRetry:
    case kDidRequeue: return VTRL_STATUS_DEVICE_BUSY;
    default: return VTRL_STATUS_DRIVER_ERROR;
    }
}

VTRL_STATUS executeScsi(void *pDevHandle, DATA_XFER_TYPE dataType, unsigned char *cdb, unsigned int cdbLength,
                        unsigned char *data, unsigned int *bufferSize, int *pStatus, unsigned char *sense,
                        unsigned int *senseLength, unsigned int timeoutSecs)
{
    // Refuses a missing argument before anything is allocated or sent.
    if (!pDevHandle || !cdb || !bufferSize || !pStatus || !senseLength) return VTRL_STATUS_INVALID_PARAMETER;
    // A zero length allows a null buffer; a non-zero one needs a buffer.
    if ((*bufferSize != 0 && !data) || (*senseLength != 0 && !sense)) return VTRL_STATUS_INVALID_PARAMETER;
    // cmd_len in the sg header is one byte, so a CDB must be 1 to 255 bytes long.
    if (cdbLength == 0 || cdbLength > UCHAR_MAX) return VTRL_STATUS_INVALID_PARAMETER;
    int direction;
    switch (dataType) {
    case DXT_DATA_OUT: direction = SG_DXFER_TO_DEV; break;
    case DXT_DATA_IN: direction = SG_DXFER_FROM_DEV; break;
    case DXT_NO_DATA: direction = SG_DXFER_NONE; break;
    case DXT_DATA_IN_OUT: direction = SG_DXFER_TO_FROM_DEV; break;
    default: return VTRL_STATUS_INVALID_PARAMETER;
    }
    auto *handle = static_cast<PDEVHANDLE_LINUX>(pDevHandle);
    // With no data the caller's size is ignored, and no bounce buffer is made.
    unsigned int length = dataType == DXT_NO_DATA ? 0 : *bufferSize;

    // Zeroed, so a short or failed transfer can never hand stale memory to the caller.
    unsigned char *bounce = nullptr;
    if (length != 0) {
        bounce = static_cast<unsigned char *>(calloc(1, length));
        if (!bounce) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    UtilsTraceFunction(LEVEL_DEBUG, "DataBuffer Address :%x, %x\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)),
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(bounce)));
    UtilsTraceFunction(LEVEL_DEBUG, "CDB Info ");
    dumpData(cdb, cdbLength);
    // Only outgoing data is copied into the bounce buffer before the command; incoming data is
    // copied out after it.
    if (length != 0 && (dataType == DXT_DATA_OUT || dataType == DXT_DATA_IN_OUT)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Parameter List Info ");
        memcpy(bounce, data, length);
    }
    // mx_sb_len is one byte, so at most 255 sense bytes are asked for, whatever the caller's
    // buffer holds.
    unsigned int maxSense = std::min<unsigned int>(*senseLength, UCHAR_MAX);
    if (maxSense != 0) memset(sense, 0, maxSense);

    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof hdr);
    // 'S' is the interface id that SG_IO requires in every request.
    hdr.interface_id = 'S';
    hdr.cmd_len = static_cast<unsigned char>(cdbLength);
    hdr.mx_sb_len = static_cast<unsigned char>(maxSense);
    hdr.dxfer_direction = direction;
    hdr.dxfer_len = length;
    hdr.dxferp = bounce;
    hdr.cmdp = cdb;
    hdr.sbp = sense;
    // The longest erase times do not fit in milliseconds of 32 bits.
    hdr.timeout = static_cast<unsigned int>(std::min<u64>(static_cast<u64>(timeoutSecs) * 1000, UINT_MAX));

    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    // A non-zero rc means the request never completed, so the status and size outputs are left as
    // they were.
    int rc = VtrlHostSgio(handle->devDesc, &hdr);
    if (rc != 0) {
        result = statusFromSgioErrno(rc, errno);
        *senseLength = 0;
        free(bounce);
        return result;
    }
    *senseLength = std::min<unsigned int>(hdr.sb_len_wr, maxSense);
    *pStatus = (hdr.status >> 1) & 0x7f;
    // Only the low four bits hold the driver byte; the sg driver keeps suggestion flags above
    // them.
    unsigned driver = hdr.driver_status & 0x0f;
    // The host byte is checked first; a failed delivery decides the result before driver or SCSI
    // status.
    if (hdr.host_status != 0) {
        result = statusFromHostByte(hdr.host_status);
    } else if (driver == kDriverBusy) {
        UtilsTraceFunction(LEVEL_DEBUG, "Driver Busy. Retry after a minute");
        result = VTRL_STATUS_DRIVER_BUSY;
    } else if (driver != 0 && driver != kDriverSense) {
        UtilsTraceFunction(LEVEL_DEBUG, "Driver returned error code : %d", hdr.driver_status);
        result = VTRL_STATUS_DRIVER_ERROR;
    } else {
        if (driver == kDriverSense) UtilsTraceFunction(LEVEL_DEBUG, "Driver returned sense data");
        // Only DXT_DATA_IN copies data back; with DXT_DATA_IN_OUT the caller's buffer is not
        // changed.
        if (dataType == DXT_DATA_IN) {
            // resid is clamped to 0..length. For example, length 512 and resid 12 set *bufferSize
            // to 500, while all 512 bytes are copied and the last 12 are the zeros calloc left.
            int resid = std::clamp(hdr.resid, 0, static_cast<int>(std::min<unsigned>(length, INT_MAX)));
            // Nothing reaches the caller without GOOD status, and the count says so.
            if (*pStatus == 0 && length != 0) memcpy(data, bounce, length);  // no bounce buffer for 0 bytes
            *bufferSize = *pStatus == 0 ? length - static_cast<unsigned>(resid) : 0;
        }
    }
    free(bounce);
    UtilsTraceFunction(LEVEL_DEBUG, "Scsistatus : 0x%x, Return Status : 0x%x, masked_status :0x%x", hdr.status,
                       static_cast<unsigned>(*pStatus), static_cast<unsigned>(result));
    return result;
}

DATA_XFER_TYPE directionOf(const ATA_COMMAND &cmd)
{
    // Used only for the DMA protocols, whose direction is not part of the protocol itself.
    bool toHost = cmd.ataDataTransferDir == ATA_DEVICE_TO_APPLICATION_CLIENT;
    switch (cmd.ataProtocolType) {
    case ACTION_NON_DATA: return DXT_NO_DATA;
    case ACTION_PIO_DATA_IN:
    case ACTION_UDMA_DATA_IN: return DXT_DATA_IN;
    case ACTION_PIO_DATA_OUT:
    case ACTION_UDMA_DATA_OUT: return DXT_DATA_OUT;
    case ACTION_DMA:
    case ACTION_DMA_QUEUED:
    case ACTION_FPDMA: return toHost ? DXT_DATA_IN : DXT_DATA_OUT;
    // Any other protocol is sent with data in both directions.
    default: return DXT_DATA_IN_OUT;
    }
}

void buildPassThrough16(const ATA_COMMAND &cmd, u8 (&cdb)[16])
{
    memset(cdb, 0, sizeof cdb);
    // 0x85 is the ATA PASS-THROUGH(16) opcode.
    cdb[0] = 0x85;
    // Byte 1 holds MULTIPLE_COUNT in bits 7 to 5, PROTOCOL in bits 4 to 1 and EXTEND in bit 0.
    cdb[1] = static_cast<u8>((cmd.ataMultipleCntVal & 0x07) << 5 | (cmd.ataProtocolType & 0x0f) << 1 |
                             (cmd.ataCmdType & 0x01));
    // Byte 2 holds CK_COND in bit 5, T_DIR in bit 3, BYTE_BLOCK in bit 2 and T_LENGTH in bits 1 to
    // 0.
    cdb[2] = static_cast<u8>((cmd.ataChkCond & 0x01) << 5 | (cmd.ataDataTransferDir & 0x01) << 3 |
                             (cmd.ataBlkType & 0x01) << 2 | (cmd.ataTrasferLenLoc & 0x03));
    if (cmd.ataCmdType == EXTENDED_ATA_COMMAND) {
        const ATA_REGS_EX &r = cmd.ataCmdRegs.ataRegsEx;
        const u16 regs[5] = {r.feature_error, r.sectorCount, r.lowLBA, r.midLBA, r.highLBA};
        // Each 16-bit register gives its high byte to the lower CDB byte: sectorCount 0x0102 sets
        // cdb[5] = 0x01 and cdb[6] = 0x02.
        for (int i = 0; i < 5; ++i) {
            cdb[3 + 2 * i] = static_cast<u8>(regs[i] >> 8);
            cdb[4 + 2 * i] = static_cast<u8>(regs[i]);
        }
        cdb[13] = r.device;
        cdb[14] = r.command_status;
    } else {
        const ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
        // 28-bit commands fill only the low byte of each pair; the high bytes stay zero from the
        // memset.
        cdb[4] = r.feature_error;
        cdb[6] = r.sectorCount;
        cdb[8] = r.lowLBA;
        cdb[10] = r.midLBA;
        cdb[12] = r.highLBA;
        cdb[13] = r.device;
        cdb[14] = r.command_status;
    }
}

void storeReturnedRegisters(ATA_COMMAND &cmd, const VTRL_ATA_RETURN_REGS &regs)
{
    if (cmd.ataCmdType == EXTENDED_ATA_COMMAND) {
        ATA_REGS_EX &r = cmd.ataCmdRegs.ataRegsEx;
        r.feature_error = regs.error;
        r.sectorCount = regs.count;
        ataRegsExSetLba(r, regs.lba);
        r.device = regs.device;
        r.command_status = regs.status;
    } else {
        ATA_REGS &r = cmd.ataCmdRegs.ataRegs;
        r.feature_error = regs.error;
        // 28-bit registers keep only the low 8 bits of count and the low 24 bits of the LBA, one
        // byte per LBA register.
        r.sectorCount = static_cast<u8>(regs.count);
        r.lowLBA = static_cast<u8>(regs.lba);
        r.midLBA = static_cast<u8>(regs.lba >> 8);
        r.highLBA = static_cast<u8>(regs.lba >> 16);
        r.device = regs.device;
        r.command_status = regs.status;
    }
}

VTRL_STATUS statusFromAtaRegisters(const VTRL_ATA_RETURN_REGS &regs)
{
    // DF is checked before ERR, so a device fault wins even when ERR is also set.
    if (regs.status & kAtaStatusDf) return VTRL_STATUS_ATA_DEVICE_FAULT;
    if (regs.status & kAtaStatusErr) {
        return (regs.error & kAtaErrorAbrt) ? VTRL_STATUS_ATA_ABORTED : VTRL_STATUS_ATA_ERROR;
    }
    return VTRL_STATUS_SUCCESS;
}

// NO SENSE and RECOVERED ERROR only say that registers were returned; they carry no verdict.
bool isInformationalSense(VTRL_STATUS status)
{
    // Treats bits 16 to 19 of the status as the sense key and accepts keys 0 and 1; negative
    // statuses never pass.
    return status >= 0 && ((status >> 16) & 0x0f) <= 1;
}

VTRL_STATUS heldBackData()
{
    UtilsTraceFunction(LEVEL_DEBUG, "Data in was not delivered with CHECK CONDITION");
    return VTRL_STATUS_PARTIAL_DATA;
}

// READ DMA EXT (0x25), READ SECTORS (0x20), READ SECTORS EXT (0x24) and 0xC8; their sector data is
// left out of the debug dump.
bool isReadSectorsOpcode(u8 opcode) { return opcode == 0xC8 || opcode == 0x20 || opcode == 0x25 || opcode == 0x24; }

VTRL_STATUS sendATAthroughSCSI(PDEVHANDLE_LINUX handle, ATA_COMMAND &cmd)
{
    u8 cdb[16];
    buildPassThrough16(cmd, cdb);
    // The opcode sits in CDB byte 14 for both 28-bit and 48-bit commands.
    const u8 opcode = cdb[14];
    const DATA_XFER_TYPE direction = directionOf(cmd);
    const bool dumpsData = cmd.ataDataTransferDir == ATA_DEVICE_TO_APPLICATION_CLIENT &&
                           cmd.ataProtocolType != ACTION_NON_DATA && cmd.ataProtocolType != ACTION_DEVICE_DIAGNOSTIC;
    if (dumpsData) dumpData(cdb, sizeof cdb);

    u8 sense[kAtaSenseLen] = {};
    unsigned int senseLength = sizeof sense;
    unsigned int length = cmd.dataBufferlen;
    int scsiStatus = 0;
    unsigned int timeoutSecs = static_cast<unsigned int>(std::min<u64>(cmd.timeOutPeriodInSecs, UINT_MAX));
    VTRL_STATUS result = VTRLExecuteSCSICommandEx(handle, direction, cdb, sizeof cdb, cmd.dataBuffer, &length,
                                                  &scsiStatus, sense, &senseLength, timeoutSecs);
    // A transport, host or driver failure is returned as it is, and no registers are decoded.
    if (result != VTRL_STATUS_SUCCESS) return result;
    // The transport hands received data over only with GOOD status: after CHECK CONDITION the
    // caller's buffer still holds what it held before, so the command cannot count as done.
    const bool dataHeldBack = scsiStatus != 0 && direction == DXT_DATA_IN && cmd.dataBufferlen != 0;

    if (scsiStatus != 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "VTRLExecuteSCSICommand Failed");
        VTRL_SENSE_KCQ kcq = {};
        kcq.scsiStatus = static_cast<u8>(scsiStatus);
        // A CHECK CONDITION with no sense bytes cannot be decoded, so it becomes SCSI_ERROR.
        result = senseLength == 0 ? VTRL_STATUS_SCSI_ERROR : ePopulateSenseData(sense, senseLength, &kcq);
    }
    dumpData(sense, senseLength);
    if (dumpsData && !isReadSectorsOpcode(opcode) && cmd.dataBuffer && length != 0) dumpData(cmd.dataBuffer, length);

    VTRL_ATA_RETURN_REGS regs;
    // Decoded from whatever sense came back; a GOOD status gives a zeroed buffer, which yields no
    // registers.
    const bool found = VTRLDecodeAtaReturnRegisters(sense, senseLength, &regs);
    // With CK_COND set, the caller asked for the registers, so missing registers count as failure
    // even after GOOD status.
    if (cmd.ataChkCond == CHECK_COND_BIT_ON) {
        if (!found) {
            UtilsTraceFunction(LEVEL_DEBUG, "No ATA registers returned");
            // A sense that holds only NO SENSE or RECOVERED ERROR does not count as success
            // without registers.
            return isInformationalSense(result) ? VTRL_STATUS_SCSI_ERROR : result;
        }
        storeReturnedRegisters(cmd, regs);
        VTRL_STATUS ataResult = statusFromAtaRegisters(regs);
        // An ATA error in the registers wins over an informational sense; a sense that names a
        // real error wins over the registers.
        if (ataResult != VTRL_STATUS_SUCCESS) return isInformationalSense(result) ? ataResult : result;
        // Fixed sense has no room for the upper register bytes; a value read without them
        // would be wrong, not merely short.
        bool incomplete = regs.lbaUnknown ||
                          (cmd.ataCmdType == EXTENDED_ATA_COMMAND && (regs.countUpperNonZero || regs.lbaUpperNonZero));
        if (incomplete) {
            UtilsTraceFunction(LEVEL_DEBUG, "Returned ATA registers are incomplete");
            return VTRL_STATUS_SCSI_ERROR;
        }
        return dataHeldBack ? heldBackData() : VTRL_STATUS_SUCCESS;
    }
    // Without CK_COND, registers are read only when the sense itself names no error.
    if (scsiStatus != 0 && result == VTRL_STATUS_SUCCESS) {
        // CHECK CONDITION whose sense names no error: only the registers can tell.
        VTRL_STATUS ataResult = found ? statusFromAtaRegisters(regs) : VTRL_STATUS_SCSI_ERROR;
        return ataResult == VTRL_STATUS_SUCCESS && dataHeldBack ? heldBackData() : ataResult;
    }
    // Fewer bytes than asked for, even with GOOD status, is reported as PARTIAL_DATA.
    if (result == VTRL_STATUS_SUCCESS && direction == DXT_DATA_IN && length < cmd.dataBufferlen) {
        UtilsTraceFunction(LEVEL_DEBUG, "Short transfer: %u of %u bytes", length, cmd.dataBufferlen);
        return VTRL_STATUS_PARTIAL_DATA;
    }
    return result;
}

}  // namespace

bool VTRLDecodeAtaReturnRegisters(const u8 *sense, u32 senseLen, VTRL_ATA_RETURN_REGS *regs)
{
    if (!sense || !regs) return false;
    *regs = VTRL_ATA_RETURN_REGS{};
    // Copied into a zeroed buffer, so a read beyond senseLen sees zeros. 252 bytes is the most
    // that 8 header bytes plus a one-byte additional length can describe.
    u8 buf[252] = {};
    const u32 len = std::min<u32>(senseLen, sizeof buf);
    memcpy(buf, sense, len);
    // Bit 7 of byte 0 is VALID in fixed format, so it is masked off before the response code is
    // compared.
    const u8 responseCode = buf[0] & 0x7f;

    if (responseCode == 0x72 || responseCode == 0x73) {
        // Descriptors start at byte 8 and run for the additional length in byte 7, limited to the
        // bytes actually returned.
        const u32 end = std::min<u32>(len, 8u + buf[7]);
        // Each descriptor is its length byte plus 2 bytes long, so a 0x0c-long descriptor moves d
        // on by 14.
        for (u32 d = 8; d + 2 <= end; d += 2u + buf[d + 1]) {
            // 0x09 is the ATA Status Return descriptor; the others are skipped.
            if (buf[d] != 0x09) continue;
            // A short or cut descriptor of that type is refused rather than read past its end.
            if (buf[d + 1] < 0x0c || d + 14 > end) return false;
            const u8 *a = buf + d;
            regs->extend = (a[2] & 0x01) != 0;
            regs->error = a[3];
            regs->count = static_cast<u16>(a[4] << 8 | a[5]);
            // The LBA bytes are interleaved: bytes 7, 9 and 11 hold bits 23 to 0 and bytes 6, 8
            // and 10 hold bits 47 to 24.
            regs->lba = static_cast<u64>(a[7]) | static_cast<u64>(a[9]) << 8 | static_cast<u64>(a[11]) << 16 |
                        static_cast<u64>(a[6]) << 24 | static_cast<u64>(a[8]) << 32 | static_cast<u64>(a[10]) << 40;
            regs->device = a[12];
            regs->status = a[13];
            return true;
        }
        return false;
    }

    if (responseCode == 0x70 || responseCode == 0x71) {
        // Bytes 8 to 11 must lie within both the returned sense and its additional length.
        if (len < 12 || buf[7] < 4) return false;
        // Two placements exist. SAT puts ERROR, STATUS, DEVICE and COUNT(7:0) in the
        // INFORMATION field (bytes 3-6), flags in byte 8 and LBA(23:0) in bytes 9-11; it sets
        // VALID on current kernels. Older Linux kernels put the four registers at bytes 8-11,
        // left INFORMATION zero and VALID clear. A completed ATA command never has a STATUS
        // of zero (DRDY, ERR or DF is set), so with VALID clear, an INFORMATION field of zeros
        // beside a non-zero byte 9 can only be the older placement.
        const bool valid = (buf[0] & 0x80) != 0;
        const bool informationZero = buf[3] == 0 && buf[4] == 0 && buf[5] == 0 && buf[6] == 0;
        if (!valid && informationZero && buf[9] != 0) {
            regs->error = buf[8];
            regs->status = buf[9];
            regs->device = buf[10];
            regs->count = buf[11];
            regs->lbaUnknown = true;
            return true;
        }
        if (buf[4] == 0) return false;  // nothing an ATA device returns: no registers here
        regs->error = buf[3];
        regs->status = buf[4];
        regs->device = buf[5];
        regs->count = buf[6];
        // In the SAT placement, byte 8 holds EXTEND in bit 7 and flags in bits 6 and 5 that say
        // the upper count or upper LBA bytes were not zero.
        regs->extend = (buf[8] & 0x80) != 0;
        regs->countUpperNonZero = (buf[8] & 0x40) != 0;
        regs->lbaUpperNonZero = (buf[8] & 0x20) != 0;
        regs->lba = static_cast<u64>(buf[9]) | static_cast<u64>(buf[10]) << 8 | static_cast<u64>(buf[11]) << 16;
        return true;
    }
    return false;
}

VTRL_STATUS VTRLUtilsEnumerateDevices(VTRL_DEVICE_NAME *devices, u32 *pNumDevices)
{
    TraceScope scope(__func__);
    if (!devices || !pNumDevices) return VTRL_STATUS_INVALID_PARAMETER;
    // On entry *pNumDevices holds the array's capacity; on return it holds the number of names
    // written.
    const u32 capacity = *pNumDevices;
    u32 count = 0;
    VTRL_STATUS result = VTRL_STATUS_SUCCESS;
    *pNumDevices = 0;
    DIR *dir = VtrlHostOpendir(kSysBlock);
    if (!dir) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open %s", kSysBlock);
        // A system with no /sys/block gives an empty list, not an error.
        return VTRL_STATUS_SUCCESS;
    }
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (isExcludedBlockName(name)) continue;
        char path[kNameSize];
        // A name too long for one entry is skipped.
        if (!formatPath(path, "%s%s", kDevPrefix, name)) continue;
        if (count >= capacity) {
            // Once the array is full, scanning goes on only to report that more disks exist.
            result = VTRL_STATUS_MORE_DEVICES_PRESENT;
            continue;
        }
        if (isRemovableDisk(name)) continue;
        // Each name is inserted in order, so the list comes out sorted however readdir returns the
        // entries.
        insertSorted(devices, count, path);
        ++count;
    }
    closedir(dir);
    *pNumDevices = count;
    return result;
}

VTRL_STATUS VTRLGetOSName(s8 *osName, s8 *displayName)
{
    if (!osName || !displayName) return VTRL_STATUS_INVALID_PARAMETER;
    // snprintf must not copy a buffer onto itself, so identical pointers are left alone.
    if (osName != displayName) copyName(osName, displayName);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLGetDisplayName(s8 *displayName, s8 *osName)
{
    if (!osName || !displayName) return VTRL_STATUS_INVALID_PARAMETER;
    if (osName != displayName) copyName(displayName, osName);
    return VTRL_STATUS_SUCCESS;
}

int VTRLCompareDisplayNames(char *src, char *dst) { return UtilsStrCompare(src, dst); }

VTRL_STATUS VTRLGetFriendlyName(char *osName, char *dispName)
{
    if (!osName || !dispName) return VTRL_STATUS_INVALID_PARAMETER;
    const char *slash = strrchr(osName, '/');
    // A name with no slash has no last component to show.
    if (!slash) return VTRL_STATUS_INVALID_PARAMETER;
    copyName(dispName, slash + 1);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLOpenDevice(char *pcDevName, VTRLIO_FILE_MODE mode, VTRLIO_ACCESS_TYPE type, void **ppDevHandle)
{
    TraceScope scope(__func__);
    (void)type;
    if (!ppDevHandle || !pcDevName) return VTRL_STATUS_INVALID_PARAMETER;
    UtilsTraceFunction(LEVEL_DEBUG, "Device Name :%s", pcDevName);
    const bool deviceMode = mode == SIOFM_READ_ONLY || mode == SIOFM_WRITE_ONLY || mode == SIOFM_READWRITE;
    const bool fileMode = mode == SIOFM_FILE_READ_ONLY || mode == SIOFM_FILE_WRITE_ONLY || mode == SIOFM_FILE_READWRITE;
    if (!deviceMode && !fileMode) return VTRL_STATUS_INVALID_PARAMETER;

    char osName[kNameSize];
    if (deviceMode) {
        // A name cut to fit would name some other node, perhaps another disk.
        if (strnlen(pcDevName, kNameSize) >= kNameSize) return VTRL_STATUS_INVALID_DEVICE;
        VTRLGetOSName(osName, pcDevName);
        // File modes skip this check, so they can open any path.
        VTRL_STATUS status = getStat(osName);
        if (status != VTRL_STATUS_SUCCESS) return status;
    }

    auto *handle = static_cast<PDEVHANDLE_LINUX>(calloc(1, sizeof(DEVHANDLE_LINUX)));
    if (!handle) {
        UtilsLogError(kSyslogIdent, "VTRLOpenDrive: malloc failure");
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    // File modes pick their access from the mode; every device mode opens read-write.
    int access = mode == SIOFM_FILE_WRITE_ONLY ? O_WRONLY : mode == SIOFM_FILE_READ_ONLY ? O_RDONLY
                                                                                         : O_RDWR;
    // Only ordinary files may be created: creating a device path whose node vanished in a
    // hot-plug would leave a regular file in /dev that hides the real node when it returns.
    int fd = deviceMode ? VtrlHostOpen(osName, access | O_DIRECT, 0)
                        : VtrlHostFileOpen(pcDevName, access | O_CREAT | O_DIRECT, 0);
    if (fd < 0) {
        int err = errno;
        free(handle);
        UtilsTraceFunction(LEVEL_DEBUG, "open fails with %d", err);
        // The handle is freed before return, so a failed open leaves nothing to close.
        return statusFromOpenErrno(err);
    }
    handle->devDesc = fd;
    if (deviceMode) {
        // Must come before UtilsGetHostType: the host check may send IDENTIFY, which needs
        // maxTransferLen. Failures in either leave the fields at their zero or UNKNOWN values, and
        // the open still succeeds.
        UtilsGetMaxTransferLenForAdapter(osName, handle);
        UtilsGetHostType(osName, handle);
    } else {
        // Files get no host classification; hostInterface stays at the zero calloc gave it.
        handle->devInterface = VTRL_DEVICE_INTERFACE_FILE;
    }
    // The name is stored as the caller gave it, before any symbolic links were followed.
    copyName(handle->osDeviceName, pcDevName);
    *ppDevHandle = handle;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLCloseDevice(void *pDevHandle)
{
    TraceScope scope(__func__);
    if (!pDevHandle) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<PDEVHANDLE_LINUX>(pDevHandle);
    VtrlHostClose(handle->devDesc);
    // The handle is freed here, so it must not be used again after this call.
    free(handle);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLUtilsGetDeviceInterface(void *pHandle, VTRL_DEVICE_INTERFACE *devInterface)
{
    if (!pHandle || !devInterface) return VTRL_STATUS_INVALID_PARAMETER;
    *devInterface = static_cast<PDEVHANDLE_LINUX>(pHandle)->devInterface;
    return VTRL_STATUS_SUCCESS;
}

VTRL_HOST_INTERFACE VTRLGetHostInterfaceForDevice(void *pDevHandle)
{
    if (!pDevHandle) return VTRL_HOST_INTERFACE_UNKNOWN;
    return static_cast<PDEVHANDLE_LINUX>(pDevHandle)->hostInterface;
}

VTRL_HOST_INTERFACE getHostInterfaceForDevice(void *pHandle) { return VTRLGetHostInterfaceForDevice(pHandle); }

VTRL_STATUS VTRLExecuteSCSICommand(void *pDevHandle, DATA_XFER_TYPE DataType, unsigned char *pucCDB,
                                   unsigned int uiCDBLength, unsigned char *pucDataBuffer,
                                   unsigned int *puiBufferSize, int *pStatus, unsigned char *pucSenseBuffer,
                                   unsigned int *puiSenseLength)
{
    TraceScope scope(__func__);
    // Uses the fixed default timeout; commands that need longer go through
    // VTRLExecuteSCSICommandEx.
    return executeScsi(pDevHandle, DataType, pucCDB, uiCDBLength, pucDataBuffer, puiBufferSize, pStatus,
                       pucSenseBuffer, puiSenseLength, kDefaultScsiTimeoutSecs);
}

VTRL_STATUS VTRLExecuteSCSICommandEx(void *pDevHandle, DATA_XFER_TYPE DataType, unsigned char *pucCDB,
                                     unsigned int uiCDBLength, unsigned char *pucDataBuffer,
                                     unsigned int *puiBufferSize, int *pStatus, unsigned char *pucSenseBuffer,
                                     unsigned int *puiSenseLength, unsigned int timeout)
{
    TraceScope scope(__func__);
    return executeScsi(pDevHandle, DataType, pucCDB, uiCDBLength, pucDataBuffer, puiBufferSize, pStatus,
                       pucSenseBuffer, puiSenseLength, timeout);
}

VTRL_STATUS VTRLExecuteSATACommand(void *pDevHandle, void *ataCmd)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !ataCmd) {
        UtilsTraceFunction(LEVEL_DEBUG, "Either devHandle or ata Command is NULL");
        return VTRL_STATUS_INVALID_PARAMETER;
    }
    auto *handle = static_cast<PDEVHANDLE_LINUX>(pDevHandle);
    auto *cmd = static_cast<ATA_COMMAND *>(ataCmd);
    // Checked before the buffer pointer. With maxTransferLen at 0 because sysfs could not be read,
    // every command that carries data ends here.
    if (cmd->dataBufferlen > handle->maxTransferLen) {
        UtilsTraceFunction(LEVEL_DEBUG,
                           "Data buffer length is greater than maximum data transfer length supported by adapter");
        return VTRL_STATUS_SEGMENT_SIZE_GREATER_THAN_LIMIT;
    }
    if (cmd->dataBufferlen != 0 && !cmd->dataBuffer) return VTRL_STATUS_INVALID_PARAMETER;
    return sendATAthroughSCSI(handle, *cmd);
}

VTRL_STATUS VTRLUtilsExecuteDeviceIOCTLCommand(void *, void *, u64, void *, u64, VTRL_UTILS_DEVICE_IOCTL_COMMAND)
{
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLUtilsGetDeviceSize(void *pDevHandle, char *devName, u64 *size)
{
    TraceScope scope(__func__);
    if (!pDevHandle || !devName || !size) return VTRL_STATUS_FAILURE;
    // A slash after "/dev/" would reach outside the disk's /sys/block entry.
    if (!hasDevPrefix(devName) || strchr(devName + kDevPrefixLen, '/')) return VTRL_STATUS_FAILURE;
    char path[PATH_MAX];
    if (!formatPath(path, "%s%s%s%s", kSysBlock, devName + kDevPrefixLen, "/", "size")) return VTRL_STATUS_FAILURE;
    UtilsTraceFunction(LEVEL_DEBUG, "Path string is %s", path);
    FILE *file = VtrlHostFopen(path, "r");
    if (!file) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open the file :%s", path);
        return VTRL_STATUS_FAILURE;
    }
    char line[64];
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    char *end = nullptr;
    errno = 0;
    // sysfs size counts 512-byte sectors whatever the disk's logical block size. A leading digit
    // is required, because strtoull would accept a sign or blanks.
    unsigned long long sectors = read && line[0] >= '0' && line[0] <= '9' ? strtoull(line, &end, 10) : 0;
    // Refuses any sector count whose shift by 9 would overflow 64 bits.
    if (!read || !end || errno != 0 || (*end != '\0' && *end != '\n') || sectors > (UINT64_MAX >> 9)) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to read content of file :%s", path);
        return VTRL_STATUS_FAILURE;
    }
    *size = static_cast<u64>(sectors) << 9;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS VTRLGetLibataAllowTpm(int *allowTpm)
{
    TraceScope scope(__func__);
    if (!allowTpm) return VTRL_STATUS_INVALID_PARAMETER;
    static const char kPath[] = "/sys/module/libata/parameters/allow_tpm";
    // The file is there only when libata is loaded, so without it the result is
    // UNABLE_TO_OPEN_FILE.
    FILE *file = VtrlHostFopen(kPath, "r");
    if (!file) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to open the file :%s", kPath);
        return VTRL_STATUS_UNABLE_TO_OPEN_FILE;
    }
    char line[32] = {};
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    char *end = nullptr;
    errno = 0;
    long value = read ? strtol(line, &end, 10) : 0;
    // Takes only a whole decimal number that fits an int, optionally followed by a newline.
    if (!read || end == line || errno != 0 || (*end != '\0' && *end != '\n') || value < INT_MIN || value > INT_MAX) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to read content of file :%s", kPath);
        return VTRL_STATUS_FAILURE;
    }
    *allowTpm = static_cast<int>(value);
    return VTRL_STATUS_SUCCESS;
}
