// Device discovery: the PCI controllers in sysfs down to their block devices, one IDENTIFY
// DEVICE to each, and the device list that results. Selecting a drive from it is drivestate's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "idwords.h"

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
    // 0: a device that may carry ATA commands but did not answer IDENTIFY during the scan. It
    // keeps its place, so that an index names the same device from one run to the next.
    uint8_t answered;
};

extern DeviceListEntry devList[kMaxDevices];
extern uint32_t numDevices;
extern uint32_t numSupportedDevices;

extern const char *Vantrel_SSD_M300_Str;
extern const char *Vantrel_SSD_M310_Str;

struct PciLocation {
    uint8_t bus = 0, dev = 0, func = 0;
};

// Where a logical unit sits in the machine: its controller's PCI address and the numbers of
// the sysfs path below it (ATA port, SCSI host, channel, target and LUN; a USB device's bus and
// port path). Compared number by number, it orders the list by wiring, so that a drive added
// moves only the drives after it, whatever order sysfs lists its directories in.
struct ScanPlace {
    PciLocation pci;
    std::vector<long> route;
};

// A logical unit found by the sysfs walk: its block devices in directory order. The walk
// collects them all before any is probed.
struct ScanCandidate {
    std::vector<std::string> nodes;  // "/dev/sdX"
    ScanPlace place;
};

int VtrlBuildDeviceList();
int readHost(std::vector<ScanCandidate> &found, const char *parentDir, const char *entry, const ScanPlace &place);
long VtrlSysfsGetValue(const char *pciName, const char *attribute);

// 0 when the OUI in the IDENTIFY data is the maker's, else 19.
int VtrlCheckIfSupportedData(const uint8_t *identify);

// The list entry that holds the handle, or -1.
int VtrlEntryOfFd(int fd);
// True when two IDENTIFY buffers name the same drive: serial number, model and World Wide Name
// (words 108-111, zero on a drive without one) alike. A clone with the same serial differs
// in its WWN.
bool VtrlSameDrive(const uint8_t *a, const uint8_t *b);
// Takes the drive's IDENTIFY data into the entry: its copy and the texts made from it (the
// firmware revision may have changed since the scan).
void VtrlDescribeEntry(DeviceListEntry &e, const uint8_t *identify);
// Sectors the host passes in one request to the block device (its queue's
// max_hw_sectors_kb); 0 when it cannot be told.
uint32_t VtrlHostTransferSectors(const char *devPath);
void display_device_list(int onlySupported);
