// The erase record: what was asked of which drive on which machine, who confirmed it, what the
// drive said and what the run came to, as JSON (schema "wipexa-erase-record/1", kept in the
// repository) and as text for a person, written for every erase attempt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EraseRecord {
    // drive
    std::string node, model, serial, firmware, wwn, interface;
    uint64_t capacityBytes = 0;
    uint32_t logicalSectorSize = 0;
    // method
    std::string command, mode, category;
    // operator
    std::string confirmation, driveShown;
    std::vector<std::string> warnings;
    // times, UTC ISO 8601
    std::string started, ended;
    std::string driveOutcome;
    // verification
    std::string verification = "not-done";
    uint64_t blocksSampled = 0;
    std::string seed;                  // empty: no sample drawn
    std::vector<uint64_t> failedLbas;  // a whole-drive read lists the first ones
    std::string verificationScope;     // "sample" or "full"; empty: none done
    uint64_t blocksRead = 0, failedCount = 0;
    // the run's verdict; "incomplete" while the erase may still be under way
    std::string outcome = "incomplete";
};

struct RecordHost {
    std::string manufacturer, product, serial, hostName, kernel;
};

// The JSON text, its last member the SHA-256 of the same text without that member (the comma
// and line before it included).
std::string recordJson(const EraseRecord &record, const RecordHost &host, const std::string &toolVersion);
// The same for a person to read.
std::string recordText(const EraseRecord &record, const RecordHost &host, const std::string &toolVersion);
// UTC seconds since the epoch as ISO 8601 (2026-01-01T00:00:00Z), and as a file-name stamp
// (20260101T000000Z).
std::string isoUtc(long long seconds);
std::string stampUtc(long long seconds);

// The parts the firmware record shares with this one. JSON texts: a string (escaped, never raw),
// null for an empty one, a list of strings.
std::string quoted(const std::string &text);
std::string orNull(const std::string &text);
std::string stringList(const std::vector<std::string> &items);
// Members, each a line of its own ending in ",\n": the tool, the host, the drive.
std::string toolJson(const std::string &toolVersion);
std::string hostJson(const RecordHost &host);
std::string driveJson(const EraseRecord &record);
// Ends the body (its last member without a comma) with its own digest and closes it.
std::string sealJson(const std::string &body);
// The person's text: one labelled line ("-" for nothing), the drive's lines, the host's lines.
std::string textLine(const char *label, const std::string &value);
std::string driveText(const EraseRecord &record);
std::string hostText(const RecordHost &host);
// A drive's serial number as a file name may carry it: letters, digits, '-', '_' and '.'.
std::string fileSafe(const std::string &text);
