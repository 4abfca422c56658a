// Host and system information on Linux: the SMBIOS texts (from /sys/firmware/dmi/tables or
// /dev/mem), memory size, distribution, processors, names, the version of a disk's driver
// module and the first AHCI controller's PCI configuration and host registers. Read only;
// everything goes through vtrl_host.h.
#pragma once

#include "vtrl_types.h"

typedef enum _PROCESSOR_ARCHITECTURE {
    ARCHITECTURE_x64 = 0,
    ARCHITECTURE_x86 = 1,
    ARCHITECTURE_UNKNOWN = 2
} PROCESSOR_ARCHITECTURE;

// The AHCI generic host control registers, as the controller presents them.
typedef struct _VTRL_AHCI_CONTROLLER_GHC {
    u32 CAP;
    u32 GHC;
    u32 IS;
    u32 PI;
    u32 VS;
    u32 CCC_CTL;
    u32 CCC_PORTS;
    u32 EM_LOC;
    u32 EM_CTL;
    u32 CAP2;
    u32 BOHC;
} VTRL_AHCI_CONTROLLER_GHC;
static_assert(sizeof(VTRL_AHCI_CONTROLLER_GHC) == 44);

typedef struct _VTRL_AHCI_CONTROLLER_INFO {
    u8 pciConfigData[256];
    VTRL_AHCI_CONTROLLER_GHC ahciRegisters;
} VTRL_AHCI_CONTROLLER_INFO, *PVTRL_AHCI_CONTROLLER_INFO;

// System manufacturer, product and serial number (SMBIOS type 1) and the processor version
// (type 4). A text goes only into an empty (zeroed) buffer, cut to the buffer's length less one;
// a null buffer is not asked for.
VTRL_STATUS UtilsGetSystemDetails(char *manufacturer, u16 manLength, char *modelNum, u16 modelNumLength,
                                  char *processor, u16 processorLength, char *serial = nullptr,
                                  u16 serialLength = 0);
VTRL_STATUS UtilsGetTotalPhysicalMemory(u64 *phyMemory);
VTRL_STATUS UtilsGetOSDetails(char *osName, u16 osNameLength, char *releaseVer, u16 releaseVerLength, u32 *sPMajor,
                              u32 *sPMinor);
VTRL_STATUS UtilsGetProcessorInfo(PROCESSOR_ARCHITECTURE *proArch, u32 *noOfProcessors);
VTRL_STATUS UtilsGetComputerName(char *computerName, u32 length);
VTRL_STATUS UtilsGetDNSName(char *DNSName, u32 length);
VTRL_STATUS UtilsGetVolumeSerialNumber(void *devHandle, s8 *devName, u32 *serialNo);
// versionInfo holds 256 characters.
VTRL_STATUS VTRLGetDriverVersion(void *pDevHandle, s8 *versionInfo);
VTRL_STATUS UtilsGetAHCIControllerInfo(PVTRL_AHCI_CONTROLLER_INFO controllerInfo);
// directory: a PCI address such as 0000:00:1f.2.
VTRL_STATUS UtilsGetPCIandAHCIConfig(char *directory, PVTRL_AHCI_CONTROLLER_INFO controllerInfo);

// The SMBIOS structure walk over a table already read (exposed for tests of odd tables).
void UtilsSmbiosTableTexts(const u8 *table, u32 tableLength, char *manufacturer, u16 manLength, char *modelNum,
                           u16 modelNumLength, char *processor, u16 processorLength, char *serial = nullptr,
                           u16 serialLength = 0);
