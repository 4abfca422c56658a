// A fake door for the device-access tests: SG_IO requests are recorded and answered from a
// script, device nodes under a temporary root are reported as block devices.
#pragma once

#include <scsi/sg.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vtrl_device.h"

namespace fakedoor {

struct Sent {
    std::vector<uint8_t> cdb;
    int direction = 0;
    unsigned dxferLen = 0;
    unsigned timeoutMs = 0;
    unsigned maxSense = 0;
    std::vector<uint8_t> dataOut;  // what the caller sent
};

// What the "kernel" answers to the next request.
struct Answer {
    int rc = 0;  // -1: the ioctl fails with err
    int err = 0;
    uint8_t status = 0;  // SCSI status byte
    uint16_t host = 0;
    uint16_t driver = 0;
    int resid = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;  // copied into the transfer buffer
};

// Installs the fake sgio (and, with root, a statPath that answers for the nodes below).
void bind(const std::string &root = "");
// Every request gets this answer until changed.
void answerWith(const Answer &answer);
// Each request is answered by this function (until answerWith or bind), for sequences whose
// commands need different answers.
void answerBy(std::function<Answer(const Sent &)> answer);
const std::vector<Sent> &sent();
// System-log lines as "ident: text".
const std::vector<std::string> &syslogLines();
void clearSent();

// Node answers for the fake statPath, keyed by system path ("/dev/sda").
struct Node {
    mode_t type = S_IFBLK;
    unsigned major = 8, minor = 0;
    int err = 0;  // non-zero: lstat fails with this errno
};
void setNode(const std::string &systemPath, const Node &node);

// A platform handle that talks to the fake without opening anything.
DEVHANDLE_LINUX fakeHandle(uint64_t maxTransferLen = 1 << 20);

// The sense forms a SAT layer sends, with ERROR, STATUS, DEVICE, COUNT(15:0) and LBA(47:0).
enum class SenseForm { Descriptor, FixedSat, FixedSatNoValid, FixedOldKernel };
std::vector<uint8_t> senseFor(SenseForm form, uint8_t error, uint8_t status, uint8_t device, uint16_t count,
                              uint64_t lba, bool extend);
// CHECK CONDITION with the registers of a successful or failed ATA command in that form.
Answer checkCondition(SenseForm form, uint8_t error, uint8_t status, uint8_t device = 0, uint16_t count = 0,
                      uint64_t lba = 0, bool extend = false);

}  // namespace fakedoor
