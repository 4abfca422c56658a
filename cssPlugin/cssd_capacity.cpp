// The drive's capacity (native maximum, user maximum), standby, and sector reads and writes.
#include "ata_cmds.h"
#include "cssd_settings.h"
#include "trace_scope.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

// The capacity operations trace only their leaving.
class LeavingTrace {
public:
    explicit LeavingTrace(const char *name) : name_(name) {}
    ~LeavingTrace() { UtilsTraceFunction(LEVEL_INFO, "Leaving %s", name_); }
    LeavingTrace(const LeavingTrace &) = delete;
    LeavingTrace &operator=(const LeavingTrace &) = delete;

private:
    const char *name_;
};

cSSDPluginHandle *pluginHandle(VTRL_HANDLE devHandle) { return static_cast<cSSDPluginHandle *>(devHandle); }

// Asked afresh, not taken from the handle: what the system runs from may have changed since the
// drive was opened. A query that fails does not stop the operation.
bool isBootDrive(cSSDPluginHandle *handle)
{
    unsigned char bootable = 0;
    return VTRLIsBootDevice(handle->devName, &bootable) == VTRL_STATUS_SUCCESS && bootable == 1;
}

// The user capacity IDENTIFY words 100-103 reported at open, in sectors.
u64 identifyCapacity48(const cSSDPluginHandle *handle)
{
    u64 sectors = 0;
    for (unsigned i = 0; i < 4; ++i) sectors |= static_cast<u64>(cSSDIdentifyWord(handle, 100 + i)) << (16 * i);
    return sectors;
}

// Blocks of a transfer the caller's buffer holds; a count of 0 would mean 65536 sectors to the
// drive.
bool transferFits(const u8 *buffer, u16 blocks, u32 sectorBytes, u32 bufferBytes)
{
    return buffer && blocks != 0 && static_cast<u64>(blocks) * sectorBytes <= bufferBytes;
}

// One READ or WRITE DMA EXT of blkCount sectors; writes never reach the boot drive.
VTRL_STATUS transferSectors(VTRL_HANDLE devHandle, bool write, u64 start_LBA, u16 blkCount, u8 *dataBuffer,
                            u32 dataBuffLen)
{
    UtilsTraceFunction(LEVEL_DEBUG, write ? "Write LBA blkCount = %u" : "Read LBA blkCount = %u",
                       static_cast<unsigned>(blkCount));
    if (!devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    // Logical sectors of the drive's own length: 4096 bytes each on a 4Kn drive.
    const u32 sectorBytes = cSSDLogicalSectorBytes(handle);
    if (sectorBytes == 0) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;  // a length no transfer here carries
    if (!transferFits(dataBuffer, blkCount, sectorBytes, dataBuffLen)) return VTRL_STATUS_INVALID_PARAMETER;
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (write && isBootDrive(handle)) return VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE;
    u64 lba = start_LBA;
    const u32 bytes = blkCount * sectorBytes;
    const VTRL_STATUS status =
        write ? sendATAWriteSectorsExtCommand(handle->devName, handle->vtrlutilsHandle, VTRL_TRUE, dataBuffer, bytes,
                                              blkCount, &lba)
              : sendATAReadSectorsExtCommand(handle->devName, handle->vtrlutilsHandle, VTRL_TRUE, dataBuffer, bytes,
                                             blkCount, &lba);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG,
                           write ? "[%s], sendATAWriteSectorsCommand command failed : status 0x%x"
                                 : "[%s], sendATAReadSectorsCommand command failed : status 0x%x",
                           handle->devName, static_cast<unsigned>(status));
    return status;
}

}  // namespace

VTRL_STATUS cSSDGetNativeMaxLBA(VTRL_HANDLE devHandle, u64 *originalMAXLBA)
{
    LeavingTrace trace(__func__);
    if (!devHandle || !originalMAXLBA) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (!cSSDIdentifyBit(handle, 83, 10)) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : 48 bit command not supported", handle->devName);
        return VTRL_STATUS_LBA48_NOT_SUPPORTED;
    }
    if (!cSSDIdentifyBit(handle, 82, 10)) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : Host Protected Area not supported", handle->devName);
        return VTRL_STATUS_LBA48_NOT_SUPPORTED;
    }
    u64 nativeMax = 0;
    const VTRL_STATUS status =
        cSSDIdentifyBit(handle, 119, 8)
            ? send_ATA8_ACS3_GetNativeMaxAddressExtCommand(handle->devName, handle->vtrlutilsHandle, &nativeMax)
            : send_ATA7_ACS2_ReadNativeMaxAddressExtCommand(handle->devName, handle->vtrlutilsHandle, &nativeMax);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // The native maximum never lies below the capacity the drive reports: an answer that does is
    // no maximum to set the drive to.
    if (nativeMax + 1 < identifyCapacity48(handle)) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : native max LBA %llu is below the drive's capacity", handle->devName,
                           static_cast<unsigned long long>(nativeMax));
        return VTRL_STATUS_FAILURE;
    }
    *originalMAXLBA = nativeMax;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDSetMaxLBA(VTRL_HANDLE devHandle, u64 newMaxLBA, u8 *bIspowerCycleRequired)
{
    LeavingTrace trace(__func__);
    if (!devHandle || !bIspowerCycleRequired) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (isBootDrive(handle)) return VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE;
    *bIspowerCycleRequired = 1;

    // Nothing may reach the drive between this read and the SET MAX ADDRESS EXT that follows:
    // the drive aborts a SET MAX not immediately preceded by READ NATIVE MAX ADDRESS EXT.
    u64 nativeMax = 0;
    VTRL_STATUS status = cSSDGetNativeMaxLBA(handle, &nativeMax);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : Unable to get original maxLBA", handle->devName);
        return status;
    }
    if (newMaxLBA > nativeMax) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : newmaxLBA is greater than original maxLBA", handle->devName);
        return VTRL_STATUS_CANNOT_SET_MAX_LBA_GREATER;
    }
    if (newMaxLBA == 0) newMaxLBA = nativeMax;
    status = cSSDIdentifyBit(handle, 119, 8)
                 ? send_ATA8_ACS3_SetMaxAddressExtCommand(handle->devName, handle->vtrlutilsHandle, newMaxLBA)
                 : send_ATA7_ACS2_SetMaxAddressExtCommand(handle->devName, handle->vtrlutilsHandle, 1, newMaxLBA);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : Unable to set maxLBA", handle->devName);
        return status;
    }
    return sendATAStandbyImmediateCommand(handle->devName, handle->vtrlutilsHandle);
}

VTRL_STATUS cSSDIssueStandByImmediate(VTRL_HANDLE devHandle)
{
    TraceScope scope(__func__);
    if (!devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    cSSDPluginHandle *handle = pluginHandle(devHandle);
    if (cSSDIsOtherMakersDrive(handle)) return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    if (isBootDrive(handle)) return VTRL_STATUS_NOT_ALLOWED_ON_BOOT_DEVICE;
    const VTRL_STATUS status = sendATAStandbyImmediateCommand(handle->devName, handle->vtrlutilsHandle);
    if (status != VTRL_STATUS_SUCCESS)
        UtilsTraceFunction(LEVEL_DEBUG, "[%s], sendATAStandbyImmediateCommand command failed : status 0x%x",
                           handle->devName, static_cast<unsigned>(status));
    return status;
}

VTRL_STATUS cSSDReadLBA(VTRL_HANDLE devHandle, u64 start_LBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen)
{
    TraceScope scope(__func__);
    return transferSectors(devHandle, false, start_LBA, blkCount, dataBuffer, dataBuffLen);
}

VTRL_STATUS cSSDWriteLBA(VTRL_HANDLE devHandle, u64 start_LBA, u16 blkCount, u8 *dataBuffer, u32 dataBuffLen)
{
    TraceScope scope(__func__);
    return transferSectors(devHandle, true, start_LBA, blkCount, dataBuffer, dataBuffLen);
}
