// The "cssd" settings, capacity, sector and security operations inside the real library, on
// benches bound in-process: what the operations answer, and what reached each drive.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "ata_cmds.h"
#include "plugin_bench.h"
#include "vtrl_device.h"
#include "vtrl_status.h"

// What libata reports for a command the drive failed: ABORTED COMMAND.
constexpr VTRL_STATUS kAborted = SENSE_STATUS(0x0B, 0x00, 0x00);

// One ATA command as the drive received it.
struct AtaSent {
    int opcode;
    int feature;  // 15:0
    int count;    // 15:0
    uint64_t lba;
    bool operator==(const AtaSent &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const AtaSent &a)
{
    return os << "{" << std::hex << a.opcode << " f" << a.feature << " c" << a.count << " lba" << std::dec << a.lba
              << "}";
}

class SettingsBench : public PluginBench {
protected:
    // Every ATA PASS-THROUGH (16) the drive received, in order.
    std::vector<AtaSent> ataSent(const std::string &drive) const
    {
        std::vector<AtaSent> out;
        for (const drivesim::CommandRecord &r : record(drive)) {
            if (r.cdb.size() != 16 || r.cdb[0] != 0x85) continue;
            const uint8_t *c = r.cdb.data();
            const uint64_t lba = uint64_t(c[8]) | uint64_t(c[10]) << 8 | uint64_t(c[12]) << 16 | uint64_t(c[7]) << 24 |
                                 uint64_t(c[9]) << 32 | uint64_t(c[11]) << 40;
            out.push_back({c[14], c[3] << 8 | c[4], c[5] << 8 | c[6], lba});
        }
        return out;
    }
    std::vector<int> opcodesSent(const std::string &drive) const
    {
        std::vector<int> out;
        for (const drivesim::CommandRecord &r : record(drive)) out.push_back(r.opcode());
        return out;
    }

    // CHECK POWER MODE's COUNT: 00h standby, FFh active or idle.
    int powerMode(VTRL_HANDLE h)
    {
        ATA_COMMAND cmd = {};
        cmd.timeOutPeriodInSecs = 30;
        cmd.ataCmdRegs.ataRegs.command_status = 0xE5;
        cmd.ataProtocolType = ACTION_NON_DATA;
        cmd.ataCmdType = NORMAL_ATA_COMMAND;
        cmd.ataChkCond = CHECK_COND_BIT_ON;
        if (VTRLExecuteSATACommand(cssd(h)->vtrlutilsHandle, &cmd) != VTRL_STATUS_SUCCESS) return -1;
        return cmd.ataCmdRegs.ataRegs.sectorCount;
    }

    // The drive's user capacity as it reports it now (IDENTIFY words 100-103).
    uint64_t capacityNow(VTRL_HANDLE h) const
    {
        std::vector<uint8_t> id = identifyNow(h);
        uint64_t n = 0;
        for (int w = 103; w >= 100; --w) n = n << 16 | (id[2 * w] | id[2 * w + 1] << 8);
        return n;
    }

    // A value of the drive's persistent state ("" when unset), as the next run would find it.
    std::string driveState(const std::string &drive, const std::string &key) const
    {
        std::ifstream in(dir() + "/drives/" + drive + "/state.txt");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return "";
    }

    // One sector of the drive's media (unwritten sectors read as zero).
    std::vector<uint8_t> storedSector(const std::string &drive, uint64_t lba) const
    {
        std::vector<uint8_t> sector(512, 0);
        std::ifstream media(dir() + "/drives/" + drive + "/media.img", std::ios::binary);
        media.seekg(static_cast<std::streamoff>(lba * 512));
        media.read(reinterpret_cast<char *>(sector.data()), 512);
        return sector;
    }
};
