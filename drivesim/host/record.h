// The command record: one line per SG_IO request in <bench>/record/<drive>.log.
//   t=<ns> node=sda cdb=<hex> dir=from len=512 timeout=100000 err=0 status=0x02 host=0x00
//   driver=0x08 resid=0 busy=<ns the drive needed> end=<ns> sense=<hex written back> fault=<effect or ->
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drivesim {

struct CommandRecord {
    uint64_t timeNs = 0;  // bench clock when the command was issued
    std::string node;     // node name the command came through
    std::vector<uint8_t> cdb;
    std::string dir;  // none, to, from, tofrom, unknown, or the raw number
    uint32_t dxferLen = 0;
    uint32_t timeoutMs = 0;  // as the caller set it
    int err = 0;             // errno of the ioctl, 0 when it returned 0
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    int32_t resid = 0;
    uint64_t busyNs = 0;         // time the drive itself needed (its latency model)
    uint64_t endNs = 0;          // bench clock when the command returned to the caller (0: not recorded)
    std::vector<uint8_t> sense;  // what was copied back (sb_len_wr bytes)
    std::string fault;           // the injected fault, "-" for none

    // ATA command of a pass-through (12 or 16), else the SCSI opcode; -1 for an empty CDB.
    int opcode() const;
    int feature() const;  // FEATURES 7:0 of a pass-through, else -1
};

std::string formatRecord(const CommandRecord &r);
bool parseRecord(const std::string &line, CommandRecord &out);
std::vector<CommandRecord> readRecordFile(const std::string &path);

int passThroughOpcode(const uint8_t *cdb, size_t len);
int passThroughFeature(const uint8_t *cdb, size_t len);

}  // namespace drivesim
