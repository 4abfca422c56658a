// A door to "Linux" for unit tests, whose drives answer from a script: a temporary system root
// the test lays out (PCI controllers, ATA and USB drives, files), SG_IO answered per device
// node or for every request, each request recorded, device-node status and system-log lines
// answered for wipexa. Bound to torvik's door or to wipexa's; one at a time per process.
#pragma once

#include <scsi/sg.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// One SG_IO request as it reached the door.
struct Sent {
    std::string node;  // the device node ("/dev/sda"); "" when the descriptor names none
    std::vector<uint8_t> cdb;
    int direction = 0;
    unsigned length = 0;  // dxfer_len
    unsigned timeoutMs = 0;
    unsigned maxSense = 0;
    std::vector<uint8_t> dataOut;  // what a transfer to the device carried
};

// How the "kernel" answers one request.
struct Answer {
    int ioctlErrno = 0;           // non-zero: the ioctl itself fails with this errno
    std::vector<uint8_t> sense;   // sense bytes returned
    std::vector<uint8_t> dataIn;  // copied into a transfer from the device
    // The SCSI status byte; unset: CHECK CONDITION (with DRIVER_SENSE) when there is sense data,
    // else GOOD.
    std::optional<uint8_t> status;
    unsigned hostStatus = 0;
    unsigned driverStatus = 0;
    int resid = 0;  // bytes of the transfer that did not arrive
};

// Answers the commands of one device node, by their CDB.
using Responder = std::function<Answer(const std::vector<uint8_t> &cdb)>;
// Answers every request, whatever node it is for.
using RequestResponder = std::function<Answer(const Sent &)>;

// A drive that answers IDENTIFY with the given data and aborts everything else.
Responder identifyDrive(std::vector<uint8_t> identify);
// A drive that aborts every command (descriptor sense, ERROR ABRT).
Responder silentDrive();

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

// The sense layouts SAT layers send: descriptor (72h with the ATA Status Return descriptor),
// fixed as SAT lays it out (with or without VALID), and fixed with the registers at bytes 8-11
// as older kernels send it.
enum class SenseForm { Descriptor,
                       FixedSat,
                       FixedSatNoValid,
                       FixedLegacy,
                       FixedOldKernel = FixedLegacy };
// Sense of a command the drive aborted with ERROR and STATUS, LBA 23:0 and COUNT 7:0 (device
// A0h); the legacy form carries LBA 7:0 at byte 17.
std::vector<uint8_t> abortSense(SenseForm form, uint8_t error, uint8_t status, uint32_t lba24, uint8_t count);
// The registers of a successful CK_COND command in descriptor form, with LBA 23:0.
std::vector<uint8_t> ckCondDescriptor(uint8_t status, uint32_t lba24, uint16_t count);
// Sense carrying any ATA registers in one form: ERROR, STATUS, DEVICE, COUNT 15:0, LBA 47:0 (as
// far as the form holds them); the legacy form carries no LBA.
std::vector<uint8_t> senseFor(SenseForm form, uint8_t error, uint8_t status, uint8_t device, uint16_t count,
                              uint64_t lba, bool extend);
// CHECK CONDITION with DRIVER_SENSE and the registers of a successful or failed ATA command.
Answer checkCondition(SenseForm form, uint8_t error, uint8_t status, uint8_t device = 0, uint16_t count = 0,
                      uint64_t lba = 0, bool extend = false);

class ScriptedDoor {
public:
    // Makes a temporary system root with /dev and /sys/bus/pci/devices.
    ScriptedDoor();
    ~ScriptedDoor();
    ScriptedDoor(const ScriptedDoor &) = delete;
    ScriptedDoor &operator=(const ScriptedDoor &) = delete;

    std::string root;                         // the temporary system root
    std::map<std::string, Responder> drives;  // by device node ("/dev/sda")
    // How long a node takes to answer, in ms (set before the program runs: read from threads).
    std::map<std::string, unsigned> answerDelayMs;
    std::vector<Sent> record;
    unsigned uid = 0;                 // the real user id torvik is told
    int raiseOnGetuid = 0;            // a signal torvik receives when it asks for the user id
    std::vector<std::string> syslog;  // wipexa's system-log lines, "ident: text"

    // Every request gets this answer, or the responder's, whatever its node (until changed).
    void answerAll(const Answer &answer);
    void answerAll(RequestResponder responder);

    // Device-node status for wipexa's door, keyed by system path ("/dev/sda").
    struct Node {
        mode_t type = S_IFBLK;
        unsigned major = 8, minor = 0;
        int err = 0;  // non-zero: stat fails with this errno
    };
    void setNode(const std::string &systemPath, const Node &node);

    // Binds torvik's door: SG_IO and the user id from here, the root prefixed.
    void bindTorvik();
    // Binds wipexa's door: SG_IO, node status and the system log from here; the root prefixed
    // unless rooted is false (paths then lead to this machine's own files).
    void bindWipexa(bool rooted = true);

    // The system root laid out as the kernel would.
    void mkdirs(const std::string &rootedPath);
    void writeFile(const std::string &rootedPath, const std::string &text);
    // A PCI controller with its class code (e.g. 0x010601); its directory.
    std::string addController(const std::string &pciName, unsigned classCode);
    // A SATA drive under a controller: <ctrl>/ataP/hostH/targetH:0:0/H:0:0:0/block/<name>.
    void addAtaDrive(const std::string &pciName, int port, int host, const std::string &name, Responder r);
    void addUsbDrive(const std::string &pciName, int host, const std::string &name, Responder r);

    // The request as the kernel would answer it (what the bound doors call).
    int sgio(int fd, sg_io_hdr_t *hdr);
    int statPath(const char *rootedPath, struct stat *st, bool followLinks);

private:
    std::optional<Answer> allAnswer_;
    RequestResponder allResponder_;
    std::map<std::string, Node> nodes_;
    bool rooted_ = true;  // wipexa's door: the root is prefixed

    friend void bindWipexaScriptedDoor(ScriptedDoor &door, bool rooted);
};

// The door bound last.
ScriptedDoor &currentDoor();

// Captures what the process writes to stdout (fd 1) until stop().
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

}  // namespace testsupport
