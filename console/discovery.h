// Device discovery (PCI controllers in sysfs down to their block devices), the device list,
// drive selection, and the two console prompts the operations use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vtrlssd.h"

constexpr unsigned kMaxDevices = 31;
constexpr uint32_t kVantrelOui = 0x0025F3;
constexpr const char *kVantrelModelPrefix = "Vantrel";
constexpr const char *kPciDevicesDir = "/sys/bus/pci/devices/";

struct DeviceListEntry {
    uint8_t identifyData[kIdDataSize];
    int fd = -1;
    uint8_t isPrimary;
    uint8_t isSupported;
    uint8_t reserved;
    uint8_t pciBus, pciDev, pciFunc;
    uint32_t userSectorsLow;
    char devPath[80];
    char modelStr[41];
    char fwRevStr[9];
    char serialStr[21];
};

extern DeviceListEntry devList[kMaxDevices];
extern uint32_t numDevices;
extern uint32_t numSupportedDevices;
extern uint8_t isPrimary;

extern const char *Vantrel_SSD_M300_Str;
extern const char *Vantrel_SSD_M310_Str;

struct PciLocation {
    uint8_t bus = 0, dev = 0, func = 0;
};

int VtrlBuildDeviceList();
int readHost(uint32_t *count, const char *parentDir, const char *entry, const PciLocation &pci);
long VtrlSysfsGetValue(const char *pciName, const char *attribute);

int VtrlCheckIfSupported();
// The same test on any IDENTIFY buffer (discovery probes into its own buffer).
int VtrlCheckIfSupportedData(const uint8_t *identify);
uint32_t VtrlIdentifyOui(const uint8_t *identify);

int VtrlGetFirstSSD();
int VtrlGetFdFromSerialNum(const char *serial);
int VtrlGetFdFromPortNum(uint32_t index);
void display_device_list(int onlySupported);

int getUsrConfYesNo();
long long VtrlGetNumber(const char *text);

// Text field of IDENTIFY data: length/2 words from byteOffset, high byte first, then leading
// and trailing blanks removed. out must hold outSize bytes; the text is cut to fit.
void get_Identify_Str(const uint8_t *identify, char *out, size_t outSize, unsigned byteOffset, unsigned length);
// 1-, 2- or 4-byte little-endian value; other widths leave out untouched.
void get_Buf_Value(const uint8_t *buffer, unsigned width, uint32_t *out, unsigned byteOffset);
