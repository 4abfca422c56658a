// What every fuzz target shares: a reader over the fuzzer's bytes, a drive whose every SG_IO
// answer is taken from those bytes, standard streams that cost nothing, and a way back from a
// program's exit() into the target.
#pragma once

#include <scsi/sg.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace fuzz {

// Consumes the input front to back; past its end every read gives 0 (or nothing).
class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - pos_; }
    uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
    // Little-endian; each part read in its turn (the operands of | are not sequenced).
    uint16_t u16()
    {
        uint16_t low = u8();
        return static_cast<uint16_t>(low | u8() << 8);
    }
    uint32_t u32()
    {
        uint32_t low = u16();
        return low | uint32_t(u16()) << 16;
    }
    uint64_t u64()
    {
        uint64_t low = u32();
        return low | uint64_t(u32()) << 32;
    }
    // Up to n bytes into out; returns how many were there.
    size_t take(uint8_t *out, size_t n);
    // A block prefixed by its 16-bit length (cut to what is left).
    std::string block();
    // Everything not yet read.
    std::string rest();

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A drive that answers each SG_IO from the input, as a hostile or broken drive, bridge or
// kernel could: an ioctl error, GOOD with any data and residue, CHECK CONDITION with the ATA
// registers in any sense form or with raw sense bytes, host and driver status. The header is
// filled as the kernel fills it (sense only with a non-GOOD status, never more than mx_sb_len).
// Once the input is used up every command fails with EIO, so that every loop ends.
class ScriptedDrive {
public:
    explicit ScriptedDrive(Bytes &in) : in_(in) {}
    int sgio(sg_io_hdr_t *hdr);
    unsigned commands() const { return commands_; }

private:
    void fillData(sg_io_hdr_t *hdr);
    Bytes &in_;
    unsigned commands_ = 0;
};

// Sense data of an ATA PASS-THROUGH in the forms SAT layers and kernels send; `form` picks one
// (descriptor, fixed as SAT-4, fixed without VALID, fixed as older kernels) and the registers
// come from the input.
size_t buildAtaSense(Bytes &in, uint8_t form, uint8_t *sense, size_t room);

// stdout replaced by a stream that discards what it is given (no system call per line); the
// real one comes back with FUZZ_SHOW_OUTPUT=1 set, to read what a crash input printed.
void quietStdout();
// stdin replaced by a stream over text (the previous replacement is closed).
void feedStdin(const std::string &text);

// Runs fn; true when the code under test called exit() (the targets link with
// -Wl,--wrap=exit, so that exit() unwinds back here), with its status in exitStatus().
bool runCatchingExit(const std::function<void()> &fn);
int exitStatus();
bool catchingExit();
[[noreturn]] void exitCalled(int status);

// A fresh directory for the target's files (under /dev/shm when it exists); removed at exit.
std::string scratchDir(const char *name);
void writeFile(const std::string &path, const std::string &text);
void makeDirs(const std::string &path);

}  // namespace fuzz
