// A door to "Linux" for console unit tests: a temporary system root, a scripted SG_IO that
// answers per device node, and captured console output.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fakedoor {

// How a scripted drive answers one pass-through command.
struct Answer {
    int ioctlErrno = 0;               // non-zero: the ioctl itself fails with this errno
    std::vector<uint8_t> sense;       // sense bytes returned (CHECK CONDITION when non-empty)
    std::vector<uint8_t> dataIn;      // data returned for a read
    unsigned hostStatus = 0;
    unsigned driverStatus = 0;
    int resid = 0;                    // bytes of dataIn's transfer that did not arrive
};

struct Recorded {
    std::string node;
    std::vector<uint8_t> cdb;
    int direction;
    unsigned length;
    unsigned timeoutMs;
};

using Responder = std::function<Answer(const std::vector<uint8_t> &cdb)>;

// A drive that answers IDENTIFY with the given data and aborts everything else.
Responder identifyDrive(std::vector<uint8_t> identify);
// A drive that aborts every command (descriptor sense, ERROR ABRT).
Responder silentDrive();

struct Door {
    std::string root;  // temporary directory used as the system root
    std::map<std::string, Responder> drives;  // by device node ("/dev/sda")
    // How long a node takes to answer, in ms (set before the program runs: read from threads).
    std::map<std::string, unsigned> answerDelayMs;
    std::vector<Recorded> record;
    unsigned uid = 0;
    int raiseOnGetuid = 0;  // a signal the program receives when it asks for the user id

    Door();
    ~Door();
    void bind();
    void mkdirs(const std::string &rootedPath);
    void writeFile(const std::string &rootedPath, const std::string &text);
    // A PCI controller with its class code (e.g. 0x010601).
    std::string addController(const std::string &pciName, unsigned classCode);
    // A SATA drive under a controller: <ctrl>/ataP/hostH/targetH:0:0/H:0:0:0/block/<name>.
    void addAtaDrive(const std::string &pciName, int port, int host, const std::string &name, Responder r);
    void addUsbDrive(const std::string &pciName, int host, const std::string &name, Responder r);
};

Door &current();

// IDENTIFY data of a drive.
struct IdentifyProfile {
    std::string model = "Vantrel SSD M310 256GB";
    std::string serial = "SN0001";
    std::string firmware = "FW01";
    uint32_t oui = 0x0025F3;
    bool lba48 = true;
    uint64_t sectors = 500118192;
};
std::vector<uint8_t> makeIdentify(const IdentifyProfile &profile);

// Sense bytes of an aborted command in each form kernels send.
enum class SenseForm { Descriptor, FixedSat, FixedLegacy };
std::vector<uint8_t> abortSense(SenseForm form, uint8_t error, uint8_t status, uint32_t lba24, uint8_t count);
// CK_COND answer (descriptor) with the given LBA 23:0.
std::vector<uint8_t> ckCondDescriptor(uint8_t status, uint32_t lba24, uint16_t count);

// Captures what the program writes to stdout (fd 1) until stop().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string stop();

private:
    int saved_ = -1;
    std::string path_;
};

std::string readFile(const std::string &path);
// Feeds text to stdin (fd 0).
void setStdin(const std::string &text);

}  // namespace fakedoor
