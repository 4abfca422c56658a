// The "cssd" plugin's registration, its extensions, and opening and closing a drive.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ata_cmds.h"
#include "cssd.h"
#include "cssd_firmware.h"
#include "cssd_smart.h"
#include "cssd_erase.h"
#include "cssd_settings.h"
#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

// Slots for extensions; an empty name marks a free slot. Filled in registration order, which is
// also the order they are offered a drive at open.
VtrlPluginContext extensionPluginRepo[CSSD_MAX_EXTENSIONS];
// Copied into each handle at open, so a change reaches only drives opened afterwards.
VTRL_OPERATION_MODE cssPluginOpMode = VTRL_OPERATION_MODE_NORMAL;

namespace {

void traceStatus(const char *format, VTRL_STATUS status)
{
    // Status passed as unsigned to match the %x in every format used.
    UtilsTraceFunction(LEVEL_DEBUG, format, static_cast<unsigned>(status));
}

void freeHandle(cSSDPluginHandle *handle)
{
    // Accepts null and a half-built handle from a failed open, whose zeroed fields are skipped or
    // freed harmlessly.
    if (!handle) return;
    if (handle->vtrlutilsHandle) VTRLCloseDevice(handle->vtrlutilsHandle);
    free(handle->identifyDeviceBuffer);
    free(handle);
}

// Steps 3 to 7 of an open, on a handle that holds the platform handle and a zeroed IDENTIFY
// buffer: interface, boot disk, IDENTIFY, then the extensions in registration order.
VTRL_STATUS describeNewDevice(cSSDPluginHandle *handle, s8 *device, VTMI *vtmiHdl)
{
    VTRL_DEVICE_INTERFACE devInterface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    VTRL_STATUS status = cSSDGetDeviceInterface(handle, &devInterface);
    if (status != VTRL_STATUS_SUCCESS) {
        traceStatus("cSSDGetDeviceInterface failed with status %x", status);
        return status;
    }
    if (devInterface != VTRL_DEVICE_INTERFACE_ATA) {
        UtilsTraceFunction(LEVEL_DEBUG, "Not a ATA Device");
        return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    }
    unsigned char bootable = 0;
    status = VTRLIsBootDevice(handle->devName, &bootable);
    if (status != VTRL_STATUS_SUCCESS) {
        traceStatus("cSSDIsBootDevice failed with status %x", status);
        return status;
    }
    // Only the answer 1 counts as a boot drive.
    handle->bootIndicator = bootable == 1 ? VTRL_BOOT_INDICATOR_TRUE : VTRL_BOOT_INDICATOR_FALSE;
    // Fills the buffer that cSSDIdentifyWord and every IDENTIFY bit check in the plugin read
    // afterwards.
    status = sendATAIdentifyDeviceCommand(handle->devName, handle->vtrlutilsHandle, handle->identifyDeviceBuffer,
                                          CSSD_IDENTIFY_SIZE);
    if (status != VTRL_STATUS_SUCCESS) {
        traceStatus("sendATAIdentifyDeviceCommand failed with status %x", status);
        return status;
    }

    // The extensions see the handle as it will be returned; one that does not recognise the
    // model answers -12 and changes nothing.
    status = VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    for (VtrlPluginContext &extension : extensionPluginRepo) {
        // Skipped: free slots and extensions that give no open function.
        if (extension.pluginName[0] == '\0' || !extension.pluginHdl.vtmiOpenDevice) continue;
        // A local copy; whatever the extension writes back into it is not used, and the handle
        // stays this plugin's.
        VTRL_HANDLE offered = handle;
        status = extension.pluginHdl.vtmiOpenDevice(device, &offered, vtmiHdl);
        if (status == VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED) continue;
        // The first answer other than not-supported ends the search; only a success with a
        // function table sets css_epsf_ft, and any other failure fails the whole open.
        if (status == VTRL_STATUS_SUCCESS && extension.EPSF)
            handle->css_epsf_ft = static_cast<CSS_EPSF_FT *>(extension.EPSF);
        break;
    }
    // Nobody claimed the drive, also when no extension could be asked: it is another maker's.
    if (status == VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED) {
        handle->css_epsf_ft = nullptr;
        // This type is what cSSDIsOtherMakersDrive looks for to turn away later requests.
        handle->devType = VTRL_DEVICE_TYPE_ATA_NOT_VANTREL;
        status = VTRL_STATUS_SUCCESS;
    }
    if (status != VTRL_STATUS_SUCCESS) traceStatus("cSSDOpenDevice failed with status %x", status);
    return status;
}

void fillOperationTable(VTMI &t)
{
    // The operations the framework calls through for this plugin's drives.
    t.vtmiOpenDevice = cSSDOpenDevice;
    t.vtmiCloseDevice = cSSDCloseDevice;
    t.vtmiGetDeviceType = cSSDGetDeviceType;
    t.vtmiGetDeviceInterface = cSSDGetDeviceInterface;
    t.vtmiGetHostInterface = cSSDGetHostInterface;
    t.vtmiGetDeviceAssetInfo = cSSDGetDeviceAssetInfo;
    t.vtmiGetGeometryInfo = cSSDGetGeometryInfo;
    t.vtmiGetDeviceState = cSSDGetDeviceState;
    t.vtmiGetDeviceStandardVersions = cSSDGetDeviceStandardVersions;
    t.vtmiIsBootDevice = cSSDIsBootDevice;
    t.vtmiGetSerialNo = cSSDGetSerialNo;
    t.vtmiSendATACommand = cSSDSendATACommand;
    t.vtmiRegisterPlugin = cSSDRegisterPlugin;
    t.vtmiDeregisterPlugin = cSSDDeregisterPlugin;
    t.vtmiGetDeviceStatistics = cSSDGetDeviceStatistics;
    t.vtmiGetPortInfo = cSSDGetPortInfo;
    t.vtmiGetDeviceVersions = cSSDGetDeviceVersions;
    t.vtmiGetNativeMaxLBA = cSSDGetNativeMaxLBA;
    t.vtmiSetMaxLBA = cSSDSetMaxLBA;
    t.vtmiGetOperationalInfo = cSSDGetOperationalInfo;
    t.vtmiSetOperationalInfo = cSSDSetOperationalInfo;
    t.vtmiGetDeviceSupportedFeatures = cSSDGetDeviceSupportedFeatures;
    t.vtmiGetDCOChangeableFeatures = cSSDGetDCOChangeableFeatures;
    t.vtmiIssueStandByImmediate = cSSDIssueStandByImmediate;
    t.vtmiReadLBA = cSSDReadLBA;
    t.vtmiWriteLBA = cSSDWriteLBA;
    t.vtmiPSIDRevert = cSSDPSIDRevert;
    t.vtmiGetSecurityInfo = cSSDGetSecurityInfo;
    t.vtmiGetDumptrace = cSSDGetDumptrace;
    t.vtmiCreateSupportArchive = cSSDCreateSupportArchive;
    t.vtmiGetFWImageInfo = cSSDGetFWImageInfo;
    t.vtmiValidateFWImage = cSSDValidateFWImage;
    t.vtmiUpdateFirmware = cSSDUpdateFirmware;
    t.vtmiSelfTest = cSSDSelfTest;
    t.vtmiGetDeviceSMARTData = cSSDGetDeviceSMARTData;
    t.vtmiGetATALogDirectory = cSSDGetATALogDirectory;
    t.vtmiGetATALogPages = cSSDGetATALogPages;
    t.vtmiGetEraseInfo = cSSDGetEraseInfo;
    t.vtmiSecureErase = cSSDSecureErase;
    t.vtmiGetDeviceJobInfo = cSSDGetDeviceJobInfo;
    t.vtmiGetJobForOperation = cSSDGetJobForOperation;
}

}  // namespace

// The log level and the string argument are not used.
VTRL_STATUS cssdVtrlInitPlugin(VTRL_LOG_LEVEL, s8 *, VtrlPluginContext *cssdReg)
{
    TraceScope scope(__func__);
    if (!cssdReg) return VTRL_STATUS_INVALID_PARAMETER;
    // Zeroed first, so any operation not filled in reads as null.
    memset(cssdReg, 0, sizeof *cssdReg);
    cSSDCopyText(cssdReg->pluginName, sizeof cssdReg->pluginName, "cssd");
    cssdReg->deviceType = VTRL_DEVICE_TYPE_ATA_ALL;
    cssdReg->pluginType = VTRL_PLUGIN_TYPE_BASE;
    fillOperationTable(cssdReg->pluginHdl);
    // Initialising drops every registered extension, so registrations must follow initialisation.
    memset(extensionPluginRepo, 0, sizeof extensionPluginRepo);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDRegisterPlugin(VtrlPluginContext pluginContext)
{
    TraceScope scope(__func__);
    // The first free slot takes the extension; occupied slots are never overwritten.
    for (VtrlPluginContext &record : extensionPluginRepo) {
        if (record.pluginName[0] != '\0') continue;
        record = pluginContext;
        return VTRL_STATUS_SUCCESS;
    }
    // When every slot is taken the extension is not kept, only traced, and the call still answers
    // success.
    UtilsTraceFunction(LEVEL_DEBUG, "No room for extension %.31s", pluginContext.pluginName);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDDeregisterPlugin()
{
    TraceScope scope(__func__);
    memset(extensionPluginRepo, 0, sizeof extensionPluginRepo);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDOpenDevice(s8 *device, VTRL_HANDLE *devHandle, VTMI *vtmiHdl)
{
    TraceScope scope(__func__);
    // On every later failure the caller's handle stays null.
    if (!device || !devHandle) return VTRL_STATUS_INVALID_PARAMETER;
    *devHandle = nullptr;
    void *utilsHandle = nullptr;
    VTRL_STATUS status = VTRLOpenDevice(device, SIOFM_READWRITE, ACCESS_SYNCHRONOUS, &utilsHandle);
    if (status != VTRL_STATUS_SUCCESS) {
        traceStatus("VTRLOpenDevice failed with status %x", status);
        return status;
    }
    auto *handle = static_cast<cSSDPluginHandle *>(calloc(1, sizeof(cSSDPluginHandle)));
    // Both blocks are zeroed, so pointers not yet set are null for freeHandle.
    if (handle) handle->identifyDeviceBuffer = static_cast<u8 *>(calloc(1, CSSD_IDENTIFY_SIZE));
    if (!handle || !handle->identifyDeviceBuffer) {
        free(handle);
        VTRLCloseDevice(utilsHandle);
        return VTRL_STATUS_INSUFFICIENT_MEMORY;
    }
    // The handle keeps the mode and platform handle before describeNewDevice runs, which needs
    // both.
    handle->opMode = cssPluginOpMode;
    handle->vtrlutilsHandle = utilsHandle;
    cSSDCopyText(handle->devName, sizeof handle->devName, device);

    // Any failure here releases the handle together with the platform handle opened above.
    status = describeNewDevice(handle, device, vtmiHdl);
    if (status != VTRL_STATUS_SUCCESS) {
        freeHandle(handle);
        return status;
    }
    *devHandle = handle;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDCloseDevice(VTRL_HANDLE devHandle)
{
    TraceScope scope(__func__);
    // Null is accepted and does nothing.
    freeHandle(static_cast<cSSDPluginHandle *>(devHandle));
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDeviceType(VTRL_HANDLE devHandle, VTRL_DEVICE_TYPE *deviceType)
{
    TraceScope scope(__func__);
    if (!devHandle || !deviceType) return VTRL_STATUS_INVALID_PARAMETER;
    *deviceType = static_cast<cSSDPluginHandle *>(devHandle)->devType;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDeviceInterface(VTRL_HANDLE devHandle, VTRL_DEVICE_INTERFACE *devInterface)
{
    TraceScope scope(__func__);
    if (!devHandle || !devInterface) return VTRL_STATUS_INVALID_PARAMETER;
    // The platform is asked on each call; nothing is cached in the handle.
    return VTRLUtilsGetDeviceInterface(static_cast<cSSDPluginHandle *>(devHandle)->vtrlutilsHandle, devInterface);
}

VTRL_STATUS cSSDGetHostInterface(VTRL_HANDLE devHandle, VTRL_HOST_INTERFACE *hostInterface)
{
    TraceScope scope(__func__);
    if (!devHandle || !hostInterface) return VTRL_STATUS_INVALID_PARAMETER;
    *hostInterface = VTRLGetHostInterfaceForDevice(static_cast<cSSDPluginHandle *>(devHandle)->vtrlutilsHandle);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDIsBootDevice(VTRL_HANDLE devHandle, VTRL_BOOT_INDICATOR *bootIndicator)
{
    TraceScope scope(__func__);
    if (!devHandle || !bootIndicator) return VTRL_STATUS_INVALID_PARAMETER;
    *bootIndicator = static_cast<cSSDPluginHandle *>(devHandle)->bootIndicator;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDSendATACommand(VTRL_HANDLE devHandle, PATA_COMMAND ataCmd)
{
    TraceScope scope(__func__);
    if (!devHandle || !ataCmd) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    VTRL_DEVICE_INTERFACE devInterface = VTRL_DEVICE_INTERFACE_UNKNOWN;
    // The interface is checked again for each command, not taken from the open.
    VTRL_STATUS status = cSSDGetDeviceInterface(handle, &devInterface);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to get device interface [%s]", handle->devName);
        return status;
    }
    if (devInterface != VTRL_DEVICE_INTERFACE_ATA) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] is not a ATA Device", handle->devName);
        return VTRL_STATUS_DEVICE_TYPE_NOT_SUPPORTED;
    }
    const bool extended = ataCmd->ataCmdType == EXTENDED_ATA_COMMAND;
    // Read before execution: the same register field holds STATUS once the command has run.
    const u8 command = extended ? ataCmd->ataCmdRegs.ataRegsEx.command_status : ataCmd->ataCmdRegs.ataRegs.command_status;
    // The transport already fails a command whose returned STATUS has ERR or DF set, CK_COND or
    // not; what reaches here succeeded.
    status = VTRLExecuteSATACommand(handle->vtrlutilsHandle, ataCmd);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // Error and status are read back from the same registers after the command, then translated
    // together with the command byte saved above.
    const u16 error = extended ? ataCmd->ataCmdRegs.ataRegsEx.feature_error : ataCmd->ataCmdRegs.ataRegs.feature_error;
    const u16 ataStatus =
        extended ? ataCmd->ataCmdRegs.ataRegsEx.command_status : ataCmd->ataCmdRegs.ataRegs.command_status;
    return convertSATAErrorCodeToZODErrorCode(handle->devName, error, ataStatus, command);
}

// Reports not supported without using its arguments.
VTRL_STATUS cSSDGetDeviceStatistics(VTRL_HANDLE, PVTRL_DEVICE_STATISTICS)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

VTRL_STATUS cSSDGetPortInfo(VTRL_HANDLE, PVTRL_DEVICE_PORT_INFO)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

VTRL_STATUS cSSDGetDeviceVersions(VTRL_HANDLE, PVTRL_COMPONENTS_VERSION)
{
    TraceScope scope(__func__);
    return VTRL_STATUS_OPERATION_NOT_SUPPORTED;
}

bool cSSDIsOtherMakersDrive(const cSSDPluginHandle *handle)
{
    // Outside normal mode every drive passes, and in normal mode only a drive left unclaimed at
    // open is refused.
    if (handle->opMode != VTRL_OPERATION_MODE_NORMAL || handle->devType != VTRL_DEVICE_TYPE_ATA_NOT_VANTREL)
        return false;
    UtilsTraceFunction(LEVEL_DEBUG, "[%s] is not a Vantrel Device", handle->devName);
    return true;
}

VTRL_STATUS cSSDCheckSameDrive(const cSSDPluginHandle *handle, u8 *identifyNow)
{
    // identifyNow must hold CSSD_IDENTIFY_SIZE bytes; it is filled even when the drives differ.
    if (!handle || !handle->identifyDeviceBuffer || !identifyNow) return VTRL_STATUS_INVALID_PARAMETER;
    VTRL_STATUS status =
        sendATAIdentifyDeviceCommand(handle->devName, handle->vtrlutilsHandle, identifyNow, CSSD_IDENTIFY_SIZE);
    if (status != VTRL_STATUS_SUCCESS) {
        UtilsTraceFunction(LEVEL_DEBUG, "Failed to read the identity of [%s]", handle->devName);
        return status;
    }
    // Words 10-19 (serial number) and 27-46 (model number).
    const u8 *opened = handle->identifyDeviceBuffer;
    // Word n starts at byte 2n: 20 bytes from byte 20 and 40 bytes from byte 54.
    if (memcmp(identifyNow + 20, opened + 20, 20) != 0 || memcmp(identifyNow + 54, opened + 54, 40) != 0) {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] is no longer the drive that was opened", handle->devName);
        // The stored IDENTIFY copy is left unchanged.
        return VTRL_STATUS_INVALID_DEVICE;
    }
    return VTRL_STATUS_SUCCESS;
}

u16 cSSDIdentifyWord(const cSSDPluginHandle *handle, unsigned n)
{
    // Little-endian: word 91 is byte 182 plus byte 183 shifted up. Without a buffer or past its
    // end the answer is 0, which reads as every bit clear.
    if (!handle || !handle->identifyDeviceBuffer || n >= CSSD_IDENTIFY_SIZE / 2) return 0;
    return static_cast<u16>(handle->identifyDeviceBuffer[2 * n] | handle->identifyDeviceBuffer[2 * n + 1] << 8);
}

namespace {

// ATA text: two characters a word, the first in the high byte.
void identifyText(const cSSDPluginHandle *handle, unsigned firstWord, unsigned words, s8 *out)
{
    // out must hold 2 * words + 1 bytes, the last for the terminator.
    for (unsigned i = 0; i < words; ++i) {
        const u16 w = cSSDIdentifyWord(handle, firstWord + i);
        out[2 * i] = static_cast<s8>(w >> 8);
        out[2 * i + 1] = static_cast<s8>(w & 0xff);
    }
    out[2 * words] = '\0';
}

}  // namespace

// Words 27 to 46 give 40 characters and a terminator.
void cSSDModelNumber(const cSSDPluginHandle *handle, CSSD_MODEL_NUMBER model) { identifyText(handle, 27, 20, model); }

void cSSDFirmwareRevision(const cSSDPluginHandle *handle, CSSD_FIRMWARE_REVISION revision)
{
    // Words 23 to 26 give 8 characters and a terminator.
    identifyText(handle, 23, 4, revision);
}

bool cSSDContainsIgnoreCase(const s8 *text, const s8 *token)
{
    // Null on either side gives false; the casts only suit the library's non-const parameters.
    return text && token && UtilsStrIgnoreCaseStr(const_cast<char *>(text), const_cast<char *>(token)) != nullptr;
}

void cSSDCopyText(s8 *field, u32 fieldSize, const s8 *text)
{
    if (!field || fieldSize == 0) return;
    // Reads at most fieldSize - 1 characters, so "enable" into a 4-byte field becomes "ena"; null
    // text leaves an empty string.
    const size_t length = text ? strnlen(text, fieldSize - 1) : 0;
    if (length) memcpy(field, text, length);
    field[length] = '\0';
}
