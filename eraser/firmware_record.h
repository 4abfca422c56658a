// The firmware record: which image went to which drive on which machine, by which download mode,
// what the drive said and which revision it runs afterwards, as JSON (schema
// "wipexa-firmware-record/1", kept in the repository) and as text for a person, written for every
// firmware update attempt beside the erase records.
#pragma once

#include <cstdint>
#include <string>

#include "erase_record.h"

struct FirmwareDetails {
    std::string command;     // "ffu" or "ml"
    std::string image;       // the file as given
    bool imageRead = false;  // its size is known
    uint64_t imageBytes = 0;
    std::string imageSha256;     // empty: not read
    std::string targetRevision;  // the update's version from the properties file
    std::string newRevision;     // as the drive reports it after the download; empty: not read
    std::string mode;            // the download mode sent; empty: nothing was sent
};

// common: the drive, the operator's side, the times, what the drive reported and the outcome, as
// an erase record keeps them; its firmware is the revision the drive ran before.
std::string firmwareRecordJson(const EraseRecord &common, const FirmwareDetails &fw, const RecordHost &host,
                               const std::string &toolVersion);
std::string firmwareRecordText(const EraseRecord &common, const FirmwareDetails &fw, const RecordHost &host,
                               const std::string &toolVersion);

// The image file's size and SHA-256, read through to its end (a file larger than any image gets
// its size only); false when it cannot be read or is no regular file.
bool digestImage(const char *path, uint64_t &bytes, std::string &sha256);

// A DOWNLOAD MICROCODE subcommand and the last command's, as the record names them; "" for none.
std::string downloadModeText(unsigned subcommand, unsigned lastSubcommand);
