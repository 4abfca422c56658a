// A bench in a scratch directory, opened in the test process, and sg_io_hdr builders.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench.h"
#include "testing.h"

namespace drivesim::hosttest {

// Two SATA SSDs on AHCI, one behind USB, one SAS disk.
inline const char *kSmallBench = R"(
[controller ahci0]
class = ahci
pci = 0000:00:1f.2
ports = 4
[drive sda]
controller = ahci0
model = Vantrel SSD M300
serial = VT0001
firmware = M3A10100
sectors = 1000000
wwn = 0x50025F3000000001
[drive sdb]
controller = ahci0
port = 2
model = Orbis 860 EVO 500GB
serial = S3Z1
sectors = 2000000
wwn = 0x5002538E00000001
[controller usb0]
class = usb
pci = 0000:00:14.0
[drive sdc]
controller = usb0
vendor = JMicron
model = Vantrel SSD M310
serial = VT0003
sectors = 500000
[controller hba]
class = raid
pci = 0000:03:00.0
[drive sdd]
controller = hba
kind = scsi
model = ST600MM0009
serial = W0M1
sectors = 3000000
)";

// Holds a scratch bench and a Bench opened on it in this process. tb is declared first, so its
// text is in place before the constructor opens bench, and bench is destroyed before tb.
struct OpenBench {
    e2e::TestBench tb;
    std::unique_ptr<Bench> bench;
    explicit OpenBench(const std::string &text = kSmallBench) : tb(text) { reopen(); }
    void reopen()
    {
        // The old Bench is destroyed before the same directory is opened again, so two Bench
        // objects never exist for it at once.
        bench.reset();
        std::string error;
        bench = Bench::open(tb.dir(), error);
        // A failed open is only a non-fatal failure carrying the parser's text, and bench stays
        // null for the rest of the test.
        if (!bench) ADD_FAILURE() << error;
    }
    int openNode(const std::string &node, int flags = O_RDWR) const
    {
        // Nodes are looked up under the bench root's dev directory, and O_CLOEXEC is added to any
        // flags given. A missing node returns -1 with errno set.
        return ::open((tb.root() + "/dev/" + node).c_str(), flags | O_CLOEXEC);
    }
};

// Closes the descriptor when the scope ends. A failed open (negative fd) is left alone.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};

// Builds a 16-byte ATA PASS-THROUGH command (opcode 0x85), with byte1 and byte2 passed through
// unchanged. Only the low 24 bits of lba are used, one byte each into bytes 8, 10 and 12, and the
// extended bytes stay zero. For example, 0xC24F00 gives 0x00, 0x4F and 0xC2.
inline std::array<uint8_t, 16> ata16(uint8_t byte1, uint8_t byte2, uint8_t command, uint8_t feature = 0,
                                     uint8_t count = 0, uint32_t lba = 0, uint8_t device = 0)
{
    return {0x85, byte1, byte2, 0, feature, 0, count, 0, uint8_t(lba), 0, uint8_t(lba >> 8), 0,
            uint8_t(lba >> 16), device, command, 0};
}
inline std::array<uint8_t, 16> identifyCdb() { return ata16(0x08, 0x0E, 0xEC, 0, 1, 0, 0xA0); }
// SMART with feature 0xDA and LBA mid/high 0x4F/0xC2. The tests expect it to come back as CHECK
// CONDITION, with the result registers in the sense data.
inline std::array<uint8_t, 16> smartStatusCdb() { return ata16(0x06, 0x20, 0xB0, 0xDA, 0, 0xC24F00, 0); }

// hdr points into this object's own cdb, data and sense. A copy would still point at the
// original's buffers, and resizing data needs dxferp set again.
struct Exchange {
    sg_io_hdr_t hdr{};
    std::vector<uint8_t> data;
    std::array<uint8_t, 32> sense{};
    std::array<uint8_t, 16> cdb{};

    Exchange(const std::array<uint8_t, 16> &c, int dir, size_t len, unsigned timeoutMs = 20000) : data(len), cdb(c)
    {
        hdr.interface_id = 'S';
        hdr.cmd_len = 16;
        hdr.cmdp = cdb.data();
        hdr.dxfer_direction = dir;
        hdr.dxfer_len = static_cast<unsigned>(len);
        // With len 0 no buffer is passed, and the transfer length is 0.
        hdr.dxferp = len ? data.data() : nullptr;
        hdr.mx_sb_len = sense.size();
        hdr.sbp = sense.data();
        hdr.timeout = timeoutMs;
    }
    // Only the bytes the bench reported writing (sb_len_wr), not the whole zero-filled buffer.
    std::vector<uint8_t> senseWritten() const { return {sense.begin(), sense.begin() + hdr.sb_len_wr}; }
    // IDENTIFY text field: two characters per word, high byte first.
    std::string identifyText(size_t word, size_t words) const
    {
        std::string s;
        // Word w occupies bytes 2w and 2w+1, and the odd byte is emitted first. For example, word
        // 27 yields data[55] then data[54]. Trailing blanks are then trimmed.
        for (size_t w = word; w < word + words; ++w) {
            s += char(data[2 * w + 1]);
            s += char(data[2 * w]);
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

// Spaces are skipped and every other pair of characters becomes one byte. "72 01" gives {0x72,
// 0x01}, and a last lone character is dropped by the i + 1 bound.
inline std::vector<uint8_t> hexBytes(const std::string &text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

}  // namespace drivesim::hosttest
