// The ahci command: PCI header and AHCI generic host control registers of each AHCI
// controller, read from sysfs and from the register block through /dev/mem (read-only).
#pragma once

#include <cstdint>

extern uint8_t pciConfig[256];
extern uint32_t ahciConfig[11];
extern uint8_t ahciControllerFound;

int VtrlDoAhciConfig();
int VtrlSysFsScan();
bool VtrlCheckIfAHCI(long pciClass);
int VtrlSysfsGetPCIConfig(const char *pciName);
int VtrlGetAHCIConfig();
void VtrlPrintAHCIConfig();

// Shell handler.
int cmnd_ahci();
