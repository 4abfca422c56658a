// Firmware download with DOWNLOAD MICROCODE: the whole image at once (subcommand 07h), or in
// segments with offsets (03h), where two product lines take the save command on the last segment.
#include "ffu.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "hostio.h"
#include "idwords.h"
#include "guard.h"
#include "output.h"
#include "progress.h"
#include "vtrl_satacmnds.h"

namespace {

constexpr int kRefused = 1;
constexpr int kFileError = 2;
constexpr int kCannotOpen = 12;

constexpr uint8_t kSaveImmediate = 0x07;
constexpr uint8_t kWithOffsets = 0x03;

// COUNT of a DOWNLOAD MICROCODE command as ACS-3 defines it: 00h no indication, 01h more
// segments expected, 02h applied, 03h saved and held for activation. Any other value is no
// indication either.
constexpr int kMoreSegmentsExpected = 0x01;
constexpr int kApplied = 0x02;
constexpr int kHeldForActivation = 0x03;
// The drive took every command yet still expects segments: the image it got is incomplete.
constexpr int kImageIncomplete = 0x100;

constexpr uint32_t kDefaultSegmentBlocks = 16;
constexpr uint32_t kMaxSegmentBlocks = 120;
// Block count and buffer offset are 16 bits wide in the taskfile.
constexpr uint32_t kMaxTaskfileValue = 0xFFFF;
// No form of the download can carry more than this: a file beyond it is not even read.
constexpr uint64_t kMaxImageBytes = uint64_t(kMaxTaskfileValue + kMaxSegmentBlocks) * kSectorSize;

struct FreeDeleter {
    void operator()(uint8_t *p) const { free(p); }
};
using ImageBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { hostClose(fd_); }
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;

private:
    int fd_;
};

uint32_t blocksOf(uint64_t bytes) { return static_cast<uint32_t>((bytes + kSectorSize - 1) / kSectorSize); }

void printTooLarge(uint64_t blocks, uint32_t limit)
{
    VtrlFormat("\nError: The firmware image has %llu sectors; DOWNLOAD MICROCODE can carry at most %u "
               "sectors this way. Nothing was sent.\n",
               static_cast<unsigned long long>(blocks), limit);
    VtrlPrint("\n");
}

// The offset of the last command of a segmented download (the trailing zero-block command of an
// image that is an exact multiple of the segment sits at the image's end).
uint32_t lastSegmentOffset(uint32_t blocks, uint32_t segment) { return blocks / segment * segment; }

// A message around a path: the path may take most of the line buffer, so each part is printed
// on its own rather than cut short.
void printWithPath(const char *before, const char *path, const char *after, const char *flag)
{
    VtrlFormat("%s", before);
    VtrlPrint("");
    VtrlFormat("%s", path);
    VtrlPrint("");
    VtrlFormat("%s", after);
    VtrlPrint(flag);
}

bool startsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// What the drive said of the image after the last command of the download that just ended.
int gLastReturnedCount = -1;

bool drivesTheImage(int count) { return count == kApplied || count == kHeldForActivation; }

// Every command of a download asks for the returned registers: COUNT tells whether the drive
// has the whole image (after which nothing more is sent) or still expects segments.
int sendDownloadCommand(int fd, uint32_t bytes, uint8_t *data, uint8_t subcommand, uint16_t offset)
{
    return VtrlDownloadMicrocodeChecked(fd, bytes, data, subcommand, offset, &gLastReturnedCount);
}

int sendLastCommand(int fd, uint32_t bytes, uint8_t *data, uint8_t subcommand, uint16_t offset)
{
    int rc = sendDownloadCommand(fd, bytes, data, subcommand, offset);
    if (rc == kSataOk && gLastReturnedCount == kMoreSegmentsExpected) return kImageIncomplete;
    return rc;
}

// The revision the drive runs now, from IDENTIFY data read after a download (a drive may take a
// moment to answer with its new firmware, or come back from a reset under another name). False
// when the drive was not found answering as itself.
bool readRunningRevision(int *fd, char (&revision)[9])
{
    hostSleepMs(1000);
    if (!VtrlRereadSelectedDrive(fd)) return false;
    get_Identify_Str(idData, revision, sizeof revision, 23 * 2, 8);
    return true;
}

void printRunningRevision(const char *revision, const char *before)
{
    if (strcmp(revision, before) != 0)
        VtrlFormat("The Drive Now Runs Firmware Revision %s (Was %s).", revision, before);
    else
        VtrlFormat("The Drive Runs Firmware Revision %s.", revision);
    VtrlPrint("\n");
}

void printFailure(int rc)
{
    if (rc == kImageIncomplete)
        VtrlPrintStr("\nError: Firmware update process failed. The drive still expects further segments of the "
                     "image: the file is incomplete or not meant for this drive.\n");
    else if (rc == kSataDeviceError)
        VtrlPrintStr("\nError: Firmware update process failed. If you use ATA/IDE mode for SATA mode,  Please retry "
                     "it after change AHCI mode for SATA mode in BIOS.\n");
    else {
        VtrlFormat("\nError: Firmware update process failed. (%d)\n", rc);
        VtrlPrint("\n");
    }
}

int shellDownload(uint8_t mode)
{
    char file[kTokenSize];
    long long number = 0;
    if (parse(file, &number) < kParseWord) {
        VtrlFormat("\n!! Firmware File Name Not Specified !!\n");
        VtrlPrint("");
        return -1;
    }
    // A signal in the middle of a download must not end the shell with status 0 as if all
    // were well: for its duration the process ends as a command-line run would.
    StopEndsAsFailure stopFails;
    return VtrlDoFwDownload(deviceFd, file, mode);
}

}  // namespace

uint8_t charToHex(char c)
{
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
}

uint16_t getM310Version(const char *fwRev)
{
    if (strlen(fwRev) <= 3) return 0;
    return static_cast<uint16_t>(charToHex(fwRev[2]) * 256 + charToHex(fwRev[3]) * 16 + charToHex(fwRev[4]));
}

uint32_t VtrlFwSegmentBlocks(const uint8_t *identify, uint32_t hostSectors)
{
    const uint32_t word234 = VtrlIdWord(identify, 234), word235 = VtrlIdWord(identify, 235);
    auto indicated = [](uint32_t word) { return word != 0 && word != 0xFFFF; };
    uint32_t segment = word235 == 0 ? kDefaultSegmentBlocks : word235 > kMaxSegmentBlocks ? kMaxSegmentBlocks
                                                                                          : word235;
    // The drive aborts segments below its minimum (all but the last): the segment grows to it,
    // as far as the drive's maximum and the host's transfer limit allow.
    if (indicated(word234) && segment < word234) {
        segment = word234;
        if (indicated(word235) && segment > word235) segment = word235;
    }
    if (hostSectors != 0 && segment > hostSectors) segment = hostSectors;
    return segment;
}

int VtrlReadFileToBuf(const char *path, uint32_t *size, uint8_t **buffer)
{
    *size = 0;
    *buffer = nullptr;
    int fd = hostFileOpen(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        printWithPath("\n! Unable To Open Firmware File '", path, "' !", "\n");
        return kCannotOpen;
    }
    FileCloser closer(fd);
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        VtrlConsole("\nError reading the file. Filename: %s\n", path);
        return kFileError;
    }
    uint64_t fileBytes = static_cast<uint64_t>(st.st_size);
    if (fileBytes > kMaxImageBytes) {
        printTooLarge(blocksOf(fileBytes), blocksOf(kMaxImageBytes));
        return kRefused;
    }
    uint32_t padded = blocksOf(fileBytes) * static_cast<uint32_t>(kSectorSize);
    // The file is read over the buffer: only the padding of the last sector needs zeroing.
    ImageBuffer image(static_cast<uint8_t *>(malloc(padded ? padded : 1)));
    if (!image) {
        VtrlConsole("!! Memory Allocation Failed Due To Insufficient System Memory !!\n");
        return kFileError;
    }
    uint64_t got = 0;
    bool failed = false;
    while (got < fileBytes) {
        ssize_t n = read(fd, image.get() + got, fileBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        got += static_cast<uint64_t>(n);
    }
    VtrlConsole("Firmware File Size %i\n", static_cast<int>(got));
    if (failed || got < fileBytes) {
        VtrlConsole("\nError reading the file. Filename: %s\n", path);
        return kFileError;
    }
    memset(image.get() + fileBytes, 0, padded - fileBytes);
    *size = padded;
    *buffer = image.release();
    return 0;
}

int VtrlDoFwDownloadSaveImmediate(int fd, uint32_t size, uint8_t *buffer)
{
    return sendLastCommand(fd, size, buffer, kSaveImmediate, 0);
}

int VtrlDoFwDownloadOffset(int fd, int mixed, uint32_t size, uint8_t *buffer)
{
    const int index = VtrlEntryOfFd(fd);
    const uint32_t segment = VtrlFwSegmentBlocks(idData, index >= 0 ? VtrlHostTransferSectors(devList[index].devPath) : 0);
    uint32_t offset = 0;
    uint8_t subcommand = kWithOffsets;
    // Segments go out in seconds: a terminal's line shows them, the printed lines stay as they are.
    Progress progress("Download", nullptr, false);
    for (;;) {
        uint32_t chunk = segment * kSectorSize;
        if (offset * kSectorSize + chunk > size) chunk = size - offset * kSectorSize;
        uint32_t blocks = blocksOf(chunk);
        bool last = blocks < segment;
        if (last && mixed) subcommand = kSaveImmediate;
        if (offset > kMaxTaskfileValue) return kSataRefused;  // refused up front by the caller
        uint8_t *data = blocks ? buffer + offset * kSectorSize : nullptr;
        if (last) return sendLastCommand(fd, blocks * kSectorSize, data, subcommand, static_cast<uint16_t>(offset));
        int rc = sendDownloadCommand(fd, blocks * kSectorSize, data, subcommand, static_cast<uint16_t>(offset));
        if (rc != 0) return rc;
        // The drive has the whole image (known from the image itself): a further command, the
        // zero-block one of an image that fills its segments exactly, would only be aborted.
        if (drivesTheImage(gLastReturnedCount)) return 0;
        offset += blocks;
        progress.update(double(offset) * kSectorSize / size);
    }
}

int satacmnd_ffu() { return shellDownload(7); }
int satacmnd_ffuseg() { return shellDownload(3); }

int VtrlDoFwDownload(int fd, const char *path, uint8_t /*mode: the drive's word 119 decides*/)
{
    int current = fd;  // the drive may come back under another handle
    uint32_t size = 0;
    uint8_t *raw = nullptr;
    int rc = VtrlReadFileToBuf(path, &size, &raw);
    if (rc != 0) return rc;
    ImageBuffer image(raw);

    // A zero-block "download and save" would ask the drive to activate nothing.
    if (size == 0) {
        printWithPath("\nError: The firmware file '", path, "' is empty. Nothing was sent.\n", "\n");
        return kRefused;
    }
    const uint32_t blocks = size / kSectorSize;
    const bool segmented = VtrlIdBit(idData, 119, 4);
    const int index = VtrlEntryOfFd(fd);
    const uint32_t segment = VtrlFwSegmentBlocks(idData, index >= 0 ? VtrlHostTransferSectors(devList[index].devPath) : 0);
    if (segmented && lastSegmentOffset(blocks, segment) > kMaxTaskfileValue) {
        printTooLarge(blocks, kMaxTaskfileValue / segment * segment + segment - 1);
        return kRefused;
    }
    if (!segmented && blocks > kMaxTaskfileValue) {
        printTooLarge(blocks, kMaxTaskfileValue);
        return kRefused;
    }

    // The drive that gets the firmware, as it answers now.
    const DriveAtQuestion drive = VtrlNameDriveAtQuestion(fd);
    if (drive.result != 0) return drive.result;

    char modelText[41], fwRev[9];
    get_Identify_Str(idData, modelText, sizeof modelText, 27 * 2, 40);
    get_Identify_Str(idData, fwRev, sizeof fwRev, 23 * 2, 8);

    VtrlPrintStr("\nThe firmware update process is about to begin. Please do not turn off your computer or "
                 "disconnect the SSD during the update process.\n");
    VtrlPrintStr("\nWARNING: Power must not be removed from device during download!\n");
    char sizeText[40];
    snprintf(sizeText, sizeof sizeText, ", Size=%d sectors\n", static_cast<int>(blocks));
    printWithPath("Loading Firmware: ", path, sizeText, "\n");
    VtrlPrintStr("Updating Firmware...");

    gLastReturnedCount = -1;
    bool revisionRead = false;
    char running[9] = "";
    if (segmented) {
        uint16_t m310 = getM310Version(fwRev);
        bool mixed = startsWith(modelText, Vantrel_SSD_M300_Str) ||
                     (startsWith(modelText, Vantrel_SSD_M310_Str) && m310 >= 1 && m310 <= 0x1FF);
        VtrlPrintStr(mixed ? "Download Mode 0x03 - Mixed mode" : "Download Mode 0x03");
        rc = VtrlDoFwDownloadOffset(fd, mixed ? 1 : 0, size, image.get());
        // A drive that took every segment but wants more got a bad image: no other mode helps.
        if (rc != 0 && rc != kSataDeviceError && rc != kImageIncomplete) {
            // The answer to the last segment may be lost while the drive runs the new firmware:
            // it is asked before the whole image goes out again.
            revisionRead = readRunningRevision(&current, running);
            if (revisionRead && strcmp(running, fwRev) != 0) {
                rc = 0;
            } else if (blocks > kMaxTaskfileValue) {
                printTooLarge(blocks, kMaxTaskfileValue);  // no whole-image retry; the failure stands
            } else {
                VtrlPrintStr("Download Mode 0x07");
                rc = VtrlDoFwDownloadSaveImmediate(current, size, image.get());
                revisionRead = false;
            }
        }
    } else {
        VtrlPrintStr("Download Mode 0x07");
        rc = VtrlDoFwDownloadSaveImmediate(fd, size, image.get());
    }

    // Whatever the answers said, the drive's IDENTIFY data says what it runs now.
    if (!revisionRead && !readRunningRevision(&current, running)) {
        // A command that failed on the way may still have left the drive running the new firmware.
        if (rc != 0) {
            VtrlFormat("\nThe download was not answered as done (%d).", rc);
            VtrlPrint("\n");
        }
        VtrlPrintStr("\nError: The drive did not answer IDENTIFY DEVICE after the download: the state of its "
                     "firmware is unknown.\n");
        return kOutcomeUnknown;
    }
    if (strcmp(running, fwRev) != 0) {
        if (rc != 0)
            VtrlPrintStr("The download was not answered as done, but the drive runs the new firmware.");
        VtrlPrintStr("Firmware update process completed successfully.");
        printRunningRevision(running, fwRev);
        return 0;
    }
    if (rc != 0) {
        printFailure(rc);
        printRunningRevision(running, fwRev);
        return rc == kImageIncomplete ? kSataDeviceError : rc;
    }
    if (gLastReturnedCount == kHeldForActivation) {
        VtrlPrintStr("The drive saved the new firmware; it becomes active at the drive's next power cycle.");
        VtrlPrintStr("Firmware update process completed successfully.");
    } else if (gLastReturnedCount == kApplied) {
        VtrlPrintStr("Firmware update process completed successfully.");
    } else {
        // The drive took every command, but neither said it has the image nor runs other firmware.
        VtrlPrintStr("\nThe drive took the image without saying whether it applied it, and runs the same revision:");
        VtrlPrintStr("the outcome of the update is unknown (the new firmware may run after a power cycle).\n");
        printRunningRevision(running, fwRev);
        return kOutcomeUnknown;
    }
    printRunningRevision(running, fwRev);
    return rc;
}
