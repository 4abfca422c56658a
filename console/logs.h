// The log directory and the decoded log pages (logs), and the log table the buffer
// commands share.
#pragma once

#include <cstddef>
#include <cstdint>

struct LogInfoStruct {
    uint8_t address;
    uint8_t smartFlag;  // 1: read with SMART READ LOG, 0: with READ LOG EXT
    uint8_t present;
    uint8_t pages;
    const char *name;
    int (*handler)();
};

// Ends with the entry of address 0xFF.
extern LogInfoStruct LogInfoStructTbl[];

constexpr size_t kLocalSmallBufSize = 32784;
constexpr unsigned kLogBufferPages = 64;  // whole pages local_small_buf holds
extern uint8_t local_small_buf[kLocalSmallBufSize];

int display_Logs(int fd);
// Checks the pages of a log that carries a checksum in each page; reports each damaged page
// and returns false when there is one. Logs without checksums pass.
bool VtrlCheckLogPages(uint8_t address, const uint8_t *pages, unsigned count);
// The accepted input (static storage), or null at the end of input.
const char *getUsrInput();
const char *find_Log_Info(uint8_t address, uint16_t pages);
void find_Log_Type(uint8_t address, uint8_t *out);
int process_Logs(int fd, uint8_t address, int all);

int Summary_SMART_Error();
int Comprehensive_SMART_Error();
int Extended_Comprehensive_SMART_Error_Log();
int Device_Statistics();
int SMART_Selftest();
int Extended_SMART_Selftest();
int Selective_SMART_Selftest();
int NCQ_Command_Error_Log();
int SATA_Phy_Event_Counters_Log();
int SCT_Command_Status();
int SCT_Data_Transfer();

// Pages of local_small_buf that hold data of the log being decoded (set by process_Logs;
// tests set it with the table entry).
void VtrlSetDecodedLog(uint8_t address, unsigned pagesRead);

// Shell handler.
int satacmnd_logs();
