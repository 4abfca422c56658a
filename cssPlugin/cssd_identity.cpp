// What the "cssd" plugin tells about a drive: identity from the IDENTIFY data read at open,
// geometry, health state and the standards it reports.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "ata_cmds.h"
#include "cssd.h"
#include "trace_scope.h"
#include "utils_common.h"
#include "utils_trace.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

namespace {

constexpr u16 kBlockSize = 512;
constexpr u32 kSerialChars = 20, kFirmwareChars = 8, kModelChars = 40;

// An IDENTIFY text field in reading order, optionally trimmed; returns its length.
u32 identifyField(const cSSDPluginHandle *handle, unsigned firstWord, u32 chars, bool trim, u8 *out)
{
    return U8ArrayTrimAndSwap(handle->identifyDeviceBuffer + 2 * firstWord, out, chars, trim ? VTRL_TRUE : VTRL_FALSE);
}

bool bitSet(u16 word, unsigned bit) { return (word >> bit & 1) != 0; }

// The drive's own capacity in bytes when the operating system cannot say: the 28-bit count,
// the 48-bit count, then the IDENTIFY DEVICE data log, each in logical sectors. false when none
// answers.
bool capacityFromDrive(const cSSDPluginHandle *handle, u64 &size)
{
    const u64 sectorBytes = cSSDLogicalSectorBytes(handle);
    if (sectorBytes == 0) return false;
    const u32 count28 = cSSDIdentifyWord(handle, 60) | static_cast<u32>(cSSDIdentifyWord(handle, 61)) << 16;
    if (count28 != 0x0FFFFFFF) {
        size = static_cast<u64>(count28) * sectorBytes;
        return true;
    }
    if (bitSet(cSSDIdentifyWord(handle, 69), 3)) {
        u64 count48 = 0;
        for (unsigned i = 0; i < 3; ++i) count48 |= static_cast<u64>(cSSDIdentifyWord(handle, 100 + i)) << (16 * i);
        size = count48 * sectorBytes;
        return true;
    }
    IDDEVLOGCapacityPageValues capacity = {};
    if (cSSDSATAGetLogIDDEVCapacity(handle->devName, handle->vtrlutilsHandle, &capacity) != VTRL_STATUS_SUCCESS)
        return false;
    size = capacity.accessibleCapacity * sectorBytes;
    return true;
}

void fillList(s8 (&list)[10][40], const u16 word, const unsigned firstBit, const char *const *names, unsigned count)
{
    unsigned next = 0;
    for (unsigned i = 0; i < count && next < 10; ++i) {
        if (bitSet(word, firstBit + i)) cSSDCopyText(list[next++], sizeof list[0], names[i]);
    }
}

// ACS: a word of all zeros or all ones reports nothing.
bool reported(u16 word) { return word != 0x0000 && word != 0xFFFF; }

}  // namespace

VTRL_STATUS cSSDGetDeviceAssetInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_ASSET assetInfo)
{
    UtilsTraceFunction(LEVEL_INFO, "Entering %s", __func__);
    if (!devHandle || !assetInfo) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (!handle->identifyDeviceBuffer) return VTRL_STATUS_FAILURE;
    memcpy(assetInfo->identifyDeviceBuffer, handle->identifyDeviceBuffer, CSSD_IDENTIFY_SIZE);

    u8 text[kModelChars + 1];
    u32 length = identifyField(handle, 10, kSerialChars, true, text);
    memcpy(assetInfo->serialNo, text, length);
    assetInfo->serialNo[length] = '\0';
    length = identifyField(handle, 23, kFirmwareChars, false, text);
    memcpy(assetInfo->firmwareRevision, text, length);
    assetInfo->firmwareRevision[length] = '\0';
    length = identifyField(handle, 27, kModelChars, true, text);
    memcpy(assetInfo->productId, text, length);
    assetInfo->productId[length] = '\0';
    // The maker's word leads the model number; one longer than the field is cut to fit.
    const char *blank = static_cast<const char *>(memchr(text, ' ', length));
    if (blank) {
        const u32 vendorLength = std::min<u32>(static_cast<u32>(blank - reinterpret_cast<const char *>(text)),
                                               sizeof assetInfo->vendor - 1);
        memcpy(assetInfo->vendor, text, vendorLength);
        assetInfo->vendor[vendorLength] = '\0';
    }

    assetInfo->sanitize_word = cSSDIdentifyWord(handle, 59);
    assetInfo->security_word = cSSDIdentifyWord(handle, 128);
    const u16 formFactor = cSSDIdentifyWord(handle, 168) & 0x7;
    if (formFactor <= VTRL_FORM_FACTOR_LESS_THAN_1_8)
        assetInfo->formFactor = static_cast<VTRL_BLOCK_DEVICE_FORM_FACTOR>(formFactor);
    assetInfo->WWNLUN = 0;
    if (bitSet(cSSDIdentifyWord(handle, 84), 8)) {
        // Words 108-111, most significant first.
        for (unsigned w = 108; w <= 111; ++w) assetInfo->WWNLUN = assetInfo->WWNLUN << 16 | cSSDIdentifyWord(handle, w);
    }
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetSerialNo(VTRL_HANDLE devHandle, u8 *serialNumber)
{
    TraceScope scope(__func__);
    if (!devHandle || !serialNumber) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (!handle->identifyDeviceBuffer) return VTRL_STATUS_FAILURE;
    u8 text[kSerialChars + 1];
    const u32 length = identifyField(handle, 10, kSerialChars, true, text);
    memcpy(serialNumber, text, length);
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGeometryBootAndBlocks(s8 *devName, PVTRL_DEVICE_GEOMETRY_INFO geoInfo)
{
    unsigned char bootable = 0;
    VTRL_STATUS status = VTRLIsBootDevice(devName, &bootable);
    if (status != VTRL_STATUS_SUCCESS) return status;
    geoInfo->blockSize = kBlockSize;
    geoInfo->bootIndicator = bootable == 1 ? VTRL_BOOT_INDICATOR_TRUE : VTRL_BOOT_INDICATOR_FALSE;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDOsDeviceSize(void *vtrlutilsHandle, s8 *devName, u64 *size)
{
    VTRL_STATUS status = VTRLUtilsGetDeviceSize(vtrlutilsHandle, devName, size);
    if (status != VTRL_STATUS_SUCCESS || *size >= kBlockSize) return status;
    // Its last block would be block -1: the disk that failed to come up, or one some kernels
    // show while it is locked.
    UtilsTraceFunction(LEVEL_DEBUG, "Operating system reports %llu bytes for %s", static_cast<unsigned long long>(*size),
                       devName);
    return VTRL_STATUS_FAILURE;
}

VTRL_STATUS cSSDGetGeometryInfo(VTRL_HANDLE devHandle, PVTRL_DEVICE_GEOMETRY_INFO geoInfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !geoInfo) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    VTRL_STATUS status = cSSDGeometryBootAndBlocks(handle->devName, geoInfo);
    if (status != VTRL_STATUS_SUCCESS) return status;
    // When the operating system cannot say, the drive is asked.
    u64 size = 0;
    status = cSSDOsDeviceSize(handle->vtrlutilsHandle, handle->devName, &size);
    if (status == VTRL_STATUS_SUCCESS) geoInfo->size = size;
    else if (capacityFromDrive(handle, size)) geoInfo->size = size;
    // A sector length the drive reports but no transfer here can carry: no blocks to address.
    const u32 sectorBytes = cSSDLogicalSectorBytes(handle);
    geoInfo->blockSize = static_cast<u16>(sectorBytes);
    if (sectorBytes == 0)
        geoInfo->maxLBA = 0;
    else if (geoInfo->size >= sectorBytes)
        geoInfo->maxLBA = geoInfo->size / sectorBytes - 1;
    return status;
}

u32 cSSDLogicalSectorBytes(const cSSDPluginHandle *handle)
{
    const u16 word106 = cSSDIdentifyWord(handle, 106);
    if ((word106 & 0xC000) != 0x4000 || !bitSet(word106, 12)) return kBlockSize;
    const u32 words = cSSDIdentifyWord(handle, 117) | static_cast<u32>(cSSDIdentifyWord(handle, 118)) << 16;
    // A length this tool cannot move (not whole 512-byte units, or beyond what the geometry's 16
    // bits hold): 0, never 512, which would send transfers short of what the drive expects.
    const u32 bytes = words * 2;
    if (words > 0x7FFF || bytes < kBlockSize || bytes % kBlockSize != 0) return 0;
    return bytes;
}

VTRL_STATUS cSSDGetDeviceState(VTRL_HANDLE devHandle, VTRL_DEVICE_STATE_INFO *stateInfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !stateInfo) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    *stateInfo = VTRL_DEVICE_STATE_INFO{};
    VTRL_SMART_STATUS smart = VTRL_SMART_STATUS_UNKNOWN;
    VTRL_STATUS status = sendATASmartReturnStatusCommand(handle->devName, handle->vtrlutilsHandle, &smart);
    if (status != VTRL_STATUS_SUCCESS) return status;
    if (smart != VTRL_SMART_STATUS_BAD) return VTRL_STATUS_SUCCESS;

    stateInfo->deviceState = DEVICE_CRITICAL;
    auto *list = new (std::nothrow) VTRL_SMART_ATTRIBUTE_LIST();
    if (!list) return VTRL_STATUS_INSUFFICIENT_MEMORY;
    // The drive said its health is bad: that stands even when its attribute table, which only
    // names the attribute that tripped, cannot be read.
    if (cSSDGetDeviceSMARTData(handle, list) == VTRL_STATUS_SUCCESS) {
        const unsigned count = std::min<unsigned>(list->numSmartParams, std::size(list->ataSmartAttributes));
        for (unsigned i = 0; i < count; ++i) {
            if (list->ataSmartAttributes[i].smartAttributeStatus == VTRL_SMART_STATUS_GOOD) continue;
            stateInfo->deviceStateDesc = VTRL_SMARTTRIP_OCCURRED;
            break;
        }
    } else {
        UtilsTraceFunction(LEVEL_DEBUG, "[%s] : SMART attributes unreadable; the drive stays critical", handle->devName);
    }
    delete list;
    return VTRL_STATUS_SUCCESS;
}

VTRL_STATUS cSSDGetDeviceStandardVersions(VTRL_HANDLE devHandle, PVTRL_DEVICE_STANDARDS_INFO standardsInfo)
{
    TraceScope scope(__func__);
    if (!devHandle || !standardsInfo) return VTRL_STATUS_INVALID_PARAMETER;
    auto *handle = static_cast<cSSDPluginHandle *>(devHandle);
    if (!handle->identifyDeviceBuffer) {
        UtilsTraceFunction(LEVEL_DEBUG, "Unable to get identify device data");
        return VTRL_STATUS_FAILURE;
    }
    *standardsInfo = VTRL_DEVICE_STANDARDS_INFO{};
    static const char *const kVersions[] = {"ATA/ATAPI-5", "ATA/ATAPI-6", "ATA/ATAPI-7", "ATA-8-ACS", "ACS-2", "ACS-3"};
    static const char *const kGenerations[] = {"SATA Gen-1 1.5 Gb/s", "SATA Gen-2 3.0 Gb/s", "SATA Gen-3 6.0 Gb/s"};
    const u16 major = cSSDIdentifyWord(handle, 80), sata = cSSDIdentifyWord(handle, 76);
    if (reported(major)) fillList(standardsInfo->protocolVersions, major, 5, kVersions, std::size(kVersions));
    if (reported(sata)) fillList(standardsInfo->protocolGeneration, sata, 1, kGenerations, std::size(kGenerations));
    return VTRL_STATUS_SUCCESS;
}
