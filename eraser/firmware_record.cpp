/*
 * Builds the firmware update record from the common EraseRecord (drive, operator, times, outcome)
 * and the FirmwareDetails of the download. It reuses the erase record's JSON pieces and sealJson,
 * so both records share the same digest layout. digestImage supplies the image size and SHA-256
 * for the details. downloadModeText names the DOWNLOAD MICROCODE subcommands sent.
 */
#include "firmware_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "sha256.h"
#include "vtrl_front.h"

namespace {

// 64 << 20 is 67108864 bytes (64 MiB); a larger regular file gets its size but no digest.
constexpr uint64_t kLargestDigested = 64ull << 20;

std::string imageJson(const FirmwareDetails &fw)
{
    // size_bytes is null unless the image was read; sha256 is null whenever imageSha256 is empty,
    // as for a file over the size limit whose size is still known.
    return "  \"image\": {\"name\": " + quoted(fw.image) +
           ", \"size_bytes\": " + (fw.imageRead ? std::to_string(fw.imageBytes) : "null") +
           ", \"sha256\": " + orNull(fw.imageSha256) + "},\n";
}

}  // namespace

std::string firmwareRecordJson(const EraseRecord &r, const FirmwareDetails &fw, const RecordHost &host,
                               const std::string &toolVersion)
{
    std::string body = "{\n";
    body += "  \"schema\": \"wipexa-firmware-record/1\",\n";
    body += toolJson(toolVersion);
    body += hostJson(host);
    body += driveJson(r);
    body += "  \"command\": " + quoted(fw.command) + ",\n";
    body += "  \"operator\": {\"drive_shown\": " + orNull(r.driveShown) + ", \"warnings\": " + stringList(r.warnings) +
            "},\n";
    body += imageJson(fw);
    // The revision before the update comes from the common record's firmware field.
    body += "  \"old_revision\": " + quoted(r.firmware) + ",\n";
    body += "  \"target_revision\": " + orNull(fw.targetRevision) + ",\n";
    body += "  \"new_revision\": " + orNull(fw.newRevision) + ",\n";
    body += "  \"mode\": " + orNull(fw.mode) + ",\n";
    body += "  \"started\": " + quoted(r.started) + ",\n";
    body += "  \"ended\": " + orNull(r.ended) + ",\n";
    body += "  \"drive_outcome\": " + quoted(r.driveOutcome) + ",\n";
    body += "  \"outcome\": " + quoted(r.outcome);
    return sealJson(body);
}

std::string firmwareRecordText(const EraseRecord &r, const FirmwareDetails &fw, const RecordHost &host,
                               const std::string &toolVersion)
{
    const auto line = textLine;
    std::string t = "wipexa " + toolVersion + " firmware update record\n\n";
    t += line("Outcome:            ", r.outcome);
    t += line("Drive reported:     ", r.driveOutcome);
    t += line("Revision before:    ", r.firmware);
    t += line("Update to:          ", fw.targetRevision);
    t += line("Revision after:     ", fw.newRevision);
    t += "\n";
    t += line("Image:              ", fw.image);
    // Without a readable image, the size reads "cannot be read" and the digest line falls back to
    // textLine's "-".
    t += line("Image size:         ", fw.imageRead ? std::to_string(fw.imageBytes) + " bytes" : "cannot be read");
    t += line("Image SHA-256:      ", fw.imageRead ? fw.imageSha256 : "");
    t += line("Download mode:      ", fw.mode);
    t += "\n";
    t += driveText(r);
    t += "\n";
    t += line("Command:            ", fw.command);
    t += line("Started:            ", r.started);
    t += line("Ended:              ", r.ended);
    t += line("Shown to operator:  ", r.driveShown);
    for (const std::string &w : r.warnings) t += line("Warning shown:      ", w);
    t += "\n";
    t += hostText(host);
    return t;
}

bool digestImage(const char *path, uint64_t &bytes, std::string &sha256)
{
    // Reset first, so a failed open or a non-regular file leaves bytes 0 and no digest.
    bytes = 0;
    sha256.clear();
    // Not blocking on a FIFO, and no device read through: only a regular file is an image.
    const int fd = path ? VtrlHostFileOpen(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0) : -1;
    if (fd < 0) return false;
    struct stat st {};
    // fstat on the open descriptor checks the very file that is then read, not whatever the path
    // names later.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        VtrlHostClose(fd);
        return false;
    }
    bytes = static_cast<uint64_t>(st.st_size);
    // Far beyond any image a download carries: its size is all the record needs.
    if (bytes > kLargestDigested) {
        VtrlHostClose(fd);
        // True with an empty digest: the size is known, the hash is not.
        return true;
    }
    Sha256 digest;
    std::vector<char> buffer(1 << 16);
    uint64_t read = 0;
    // Reads in 64 KiB chunks until read returns 0, retrying on EINTR.
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            VtrlHostClose(fd);
            return false;
        }
        if (n == 0) break;
        digest.update(buffer.data(), static_cast<size_t>(n));
        read += static_cast<uint64_t>(n);
    }
    VtrlHostClose(fd);
    // The count of bytes actually hashed replaces the stat size, so size and digest always
    // describe the same data.
    bytes = read;
    sha256 = digest.hexDigest();
    return true;
}

// (0x07, 0x07) gives the 07h name alone; (0x03, 0x0E) gives the 03h name plus ", the last segment
// 0Eh"; subcommand 0 gives "". An unlisted code such as 0x0F prints as "0Fh".
std::string downloadModeText(unsigned subcommand, unsigned lastSubcommand)
{
    // ACS's names of the DOWNLOAD MICROCODE subcommands the plugin sends.
    auto name = [](unsigned mode) -> std::string {
        switch (mode) {
        case 0x03: return "03h (download with offsets and save for immediate and future use)";
        case 0x07: return "07h (download and save for immediate and future use)";
        case 0x0E: return "0Eh (download with offsets and save for future use)";
        default: {
            char text[8];
            // Masking to one byte keeps the output to two hex digits, which fit the 8-byte buffer.
            snprintf(text, sizeof text, "%02Xh", mode & 0xFF);
            return text;
        }
        }
    };
    if (subcommand == 0) return "";
    std::string text = name(subcommand);
    if (lastSubcommand != 0 && lastSubcommand != subcommand) {
        char last[48];
        snprintf(last, sizeof last, ", the last segment %02Xh", lastSubcommand & 0xFF);
        text += last;
    }
    return text;
}
