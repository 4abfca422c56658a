// SMART attribute table and the captive SMART self-tests.
#pragma once

#include <cstdint>

constexpr int kSelfTestDeclined = 8;
constexpr unsigned kSmartEntries = 30;
constexpr unsigned kSmartEntrySize = 12;

struct SmartInfoStruct {
    uint8_t id;
    const char *name;
};
// Ends with id 0, "UNKNOWN ATTRIBUTE".
extern const SmartInfoStruct SmartInfoStructTbl[];

int VtrlDisplaySMARTAttributes(int fd);
void VtrlProcessSmartAttrData(const uint8_t *data, const uint8_t *thresholds);
// The table index of the id (the end entry for an unknown id); *name gets its name.
int VtrlGetSmartTblInfo(uint8_t id, const char **name);
// The name the attribute table shows: the maker's table, else the common name, else
// "UNKNOWN ATTRIBUTE".
const char *VtrlSmartAttributeName(uint8_t id);
// The common tools' name of an SSD attribute ("Temperature_Celsius"), or null.
const char *VtrlSmartStandardName(uint8_t id);
uint8_t VtrlGetThresholdFromAttrId(uint8_t id, const uint8_t *thresholds);
int VtrlDoSMARTSelfTest(int fd, uint8_t subcommand);

// Shell handlers.
int satacmnd_sa();
int satacmnd_sst();
int satacmnd_est();
