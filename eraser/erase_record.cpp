/*
 * Builds the erase record in two forms from an EraseRecord and a RecordHost. recordJson assembles
 * a JSON body member by member, each member ending ",\n" except the last, and hands it to
 * sealJson, which appends a SHA-256 member and closes the object. recordText lays out labelled
 * lines for a person instead. The string helpers and the tool, host and drive pieces are shared
 * with the firmware record, so changing their output changes both records.
 */
#include "erase_record.h"

#include <cstdio>
#include <ctime>

#include "sha256.h"

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Drive texts are ASCII by ACS; anything else is kept visible, never raw.
            char escaped[8];
            // Six characters plus the terminator fit the 8-byte buffer, since c is at most 0xff.
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// An empty string stands for "absent" and becomes null, so an empty value and a missing one look
// the same in the record.
std::string orNull(const std::string &text) { return text.empty() ? "null" : quoted(text); }

std::string stringList(const std::vector<std::string> &items)
{
    std::string out = "[";
    // The separator goes before every item but the first: no items give [], two give ["a", "b"].
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
    return out + "]";
}

namespace {

std::string numberList(const std::vector<uint64_t> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + std::to_string(items[i]);
    return out + "]";
}

// gmtime_r converts in UTC whatever the local time zone is; when it fails, text keeps its empty
// start and the caller gets "".
std::string utc(long long seconds, const char *format)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm parts;
    char text[32] = "";
    if (gmtime_r(&t, &parts)) strftime(text, sizeof text, format, &parts);
    return text;
}

}  // namespace

// Seconds 0 give "1970-01-01T00:00:00Z" here and "19700101T000000Z" as a stamp, which has no
// characters a file name must avoid.
std::string isoUtc(long long seconds) { return utc(seconds, "%Y-%m-%dT%H:%M:%SZ"); }
std::string stampUtc(long long seconds) { return utc(seconds, "%Y%m%dT%H%M%SZ"); }

// Every other byte becomes '_', one for one, so "AB 12/3" gives "AB_12_3" and no slash reaches a
// path. ".x" gives "drive.x" and "" gives "drive".
std::string fileSafe(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        out += safe ? static_cast<char>(c) : '_';
    }
    // Never a hidden file, never empty.
    if (out.empty() || out[0] == '.') out.insert(0, "drive");
    return out;
}

// Two spaces of indent and a trailing ",\n", so the next member can be appended directly.
std::string toolJson(const std::string &toolVersion)
{
    return "  \"tool\": {\"name\": \"wipexa\", \"version\": " + quoted(toolVersion) + "},\n";
}

std::string hostJson(const RecordHost &host)
{
    return "  \"host\": {\"manufacturer\": " + orNull(host.manufacturer) + ", \"product\": " + orNull(host.product) +
           ", \"serial\": " + orNull(host.serial) + ", \"hostname\": " + orNull(host.hostName) +
           ", \"kernel\": " + orNull(host.kernel) + "},\n";
}

// node, model, serial, firmware and interface are always quoted (an empty one as ""), wwn alone
// becomes null when empty, and the two sizes are bare numbers.
std::string driveJson(const EraseRecord &r)
{
    return "  \"drive\": {\"node\": " + quoted(r.node) + ", \"model\": " + quoted(r.model) +
           ", \"serial\": " + quoted(r.serial) + ", \"firmware\": " + quoted(r.firmware) +
           ", \"wwn\": " + orNull(r.wwn) + ", \"capacity_bytes\": " + std::to_string(r.capacityBytes) +
           ", \"logical_sector_size\": " + std::to_string(r.logicalSectorSize) +
           ", \"interface\": " + quoted(r.interface) + "},\n";
}

// The digest covers body plus "\n}\n", the text the record would be without its sha256 member. A
// checker drops the part from the final comma to the closing brace and hashes the rest. body must
// end with its last member and no comma; anything appended to the result breaks the match.
std::string sealJson(const std::string &body)
{
    const std::string digest = sha256Hex(body + "\n}\n");
    return body + ",\n  \"sha256\": \"" + digest + "\"\n}\n";
}

// An empty value prints as "-", so every label shows something.
std::string textLine(const char *label, const std::string &value)
{
    return std::string(label) + (value.empty() ? "-" : value) + "\n";
}

std::string driveText(const EraseRecord &r)
{
    std::string t;
    t += textLine("Drive:              ", r.node);
    t += textLine("Model:              ", r.model);
    t += textLine("Serial number:      ", r.serial);
    t += textLine("Firmware:           ", r.firmware);
    t += textLine("World wide name:    ", r.wwn);
    t += textLine("Capacity:           ", std::to_string(r.capacityBytes) + " bytes, " +
                                              std::to_string(r.logicalSectorSize) + "-byte logical sectors");
    t += textLine("Interface:          ", r.interface);
    return t;
}

std::string hostText(const RecordHost &host)
{
    std::string t;
    // The space goes in only when both parts exist: one missing leaves the other alone, both
    // missing give "-".
    t += textLine("Host:               ", host.manufacturer +
                                              (host.manufacturer.empty() || host.product.empty() ? "" : " ") +
                                              host.product);
    t += textLine("Host serial:        ", host.serial);
    t += textLine("Host name:          ", host.hostName);
    t += textLine("Kernel:             ", host.kernel);
    return t;
}

// Members come in a fixed order; outcome comes last and carries no comma because sealJson adds it
// before the digest.
std::string recordJson(const EraseRecord &r, const RecordHost &host, const std::string &toolVersion)
{
    std::string body = "{\n";
    body += "  \"schema\": \"wipexa-erase-record/1\",\n";
    body += toolJson(toolVersion);
    body += hostJson(host);
    body += driveJson(r);
    body += "  \"method\": {\"command\": " + quoted(r.command) + ", \"mode\": " + quoted(r.mode) +
            ", \"category\": " + quoted(r.category) + "},\n";
    body += "  \"operator\": {\"confirmation\": " + orNull(r.confirmation) + ", \"drive_shown\": " +
            orNull(r.driveShown) + ", \"warnings\": " + stringList(r.warnings) + "},\n";
    body += "  \"started\": " + quoted(r.started) + ",\n";
    body += "  \"ended\": " + orNull(r.ended) + ",\n";
    body += "  \"drive_outcome\": " + quoted(r.driveOutcome) + ",\n";
    body += "  \"verification\": {\"result\": " + quoted(r.verification) +
            ", \"blocks_sampled\": " + std::to_string(r.blocksSampled) + ", \"seed\": " + orNull(r.seed) +
            ", \"failed_lbas\": " + numberList(r.failedLbas) + ", \"scope\": " + orNull(r.verificationScope) +
            ", \"blocks_read\": " + std::to_string(r.blocksRead) + ", \"failed_count\": " +
            std::to_string(r.failedCount) + "},\n";
    body += "  \"outcome\": " + quoted(r.outcome);
    return sealJson(body);
}

std::string recordText(const EraseRecord &r, const RecordHost &host, const std::string &toolVersion)
{
    // line is a plain function pointer to textLine, kept short for the many calls below.
    const auto line = textLine;
    std::string t = "wipexa " + toolVersion + " erase record\n\n";
    t += line("Outcome:            ", r.outcome);
    t += line("Drive reported:     ", r.driveOutcome);
    // The parenthesis appears only when blocks were sampled, e.g. "passed (1024 blocks read back,
    // seed ...)".
    t += line("Verification:       ", r.verification + (r.blocksSampled ? " (" + std::to_string(r.blocksSampled) +
                                                                              " blocks read back, seed " + r.seed + ")"
                                                                        : ""));
    // Only a whole-drive read gets this line; a sampled one is told above.
    if (r.verificationScope == "full")
        t += line("Read back:          ", "every block of the drive (" + std::to_string(r.blocksRead) + ")");
    if (!r.failedLbas.empty()) {
        std::string lbas;
        for (size_t i = 0; i < r.failedLbas.size(); ++i) lbas += (i ? ", " : "") + std::to_string(r.failedLbas[i]);
        // failedLbas may hold only the first failures. With 3 listed and failedCount 50, the line
        // ends "(the first 3 of 50)".
        if (r.failedCount > r.failedLbas.size())
            lbas += " (the first " + std::to_string(r.failedLbas.size()) + " of " + std::to_string(r.failedCount) + ")";
        t += line("Blocks not erased:  ", lbas);
    }
    t += "\n";
    t += driveText(r);
    t += "\n";
    t += line("Method:             ", r.command + ", " + r.mode + " (IEEE 2883 " + r.category + ")");
    t += line("Started:            ", r.started);
    t += line("Ended:              ", r.ended);
    t += line("Shown to operator:  ", r.driveShown);
    for (const std::string &w : r.warnings) t += line("Warning shown:      ", w);
    t += line("Operator answered:  ", r.confirmation);
    t += "\n";
    t += hostText(host);
    return t;
}
