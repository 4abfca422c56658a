// The AHCI display on any PCI configuration space and register block, and the class test.
// Input: 256 bytes of configuration space, 44 bytes of registers, a 32-bit class value.
#include <cstring>

#include "ahci.h"
#include "torvik_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::torvik::reset();
    fuzz::Bytes in(data, size);
    memset(pciConfig, 0, sizeof pciConfig);
    memset(ahciConfig, 0, sizeof ahciConfig);
    in.take(pciConfig, sizeof pciConfig);
    in.take(reinterpret_cast<uint8_t *>(ahciConfig), sizeof ahciConfig);
    VtrlCheckIfAHCI(static_cast<long>(static_cast<int32_t>(in.u32())));
    VtrlPrintAHCIConfig();
    return 0;
}
