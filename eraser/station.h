// wipexa as an erasure station: the drives named on the command line are erased at once, without
// questions, each on a thread of its own with its own job, erase record and read-back. Only the
// main thread prints: every drive's identity before anything is sent, the progress of all, and
// one outcome line per drive as each ends.
#pragma once

#include <string>
#include <vector>

#include "session.h"

struct StationOptions {
    struct Name {
        bool bySerial = false;
        std::string text;
    };
    bool given = false;  // any of the options below was given
    bool yes = false;
    std::vector<Name> names;  // --device and --serial, in the order given
    std::string method;       // sanitize: "block", "overwrite" or "crypto"; empty: as the dialogue chooses
    std::string psidFile;
    unsigned waitFor = 0;  // --wait-for: drives of the maker to wait for before starting
};

// Takes the station's options out of args wherever they stand after the command word ("--opt
// VALUE" or "--opt=VALUE"), so that the positions of the others stay as they were. False, with
// the reason in error, for a value that is missing or not understood.
bool takeStationOptions(std::vector<char *> &args, StationOptions &options, std::string &error);

// Whether the options fit the command word; false with the reason otherwise.
bool stationOptionsFit(COMMAND_TYPE type, const StationOptions &options, std::string &error);

// Erases the named drives (with --wait-for and no names: every drive of the maker present) and
// returns once each has its outcome printed. A stop signal that came meanwhile ends wipexa then.
void runStation(COMMAND_TYPE type, const StationOptions &options);

// The method a command word starts, as the open request's record names it; a sanitize's is named
// once the drive's capabilities have chosen it.
void recordMethod(COMMAND_TYPE type);
