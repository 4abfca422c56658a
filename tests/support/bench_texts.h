// Named bench texts: the drives and machines the tests meet again and again, written once.
// A drive is its model keys; a section places it on a controller and port; a bench puts a
// machine around the sections. Keys given after a drive's own replace them ("sectors = 1000").
#pragma once

#include <cstdint>
#include <string>

namespace testsupport::benches {

// Drives (their keys, without the section line, the controller or the port).
// "maker M300": the maker's drive, recognised by the OUI in its World Wide Name.
std::string makerM300(uint64_t sectors = 500118192);
// "maker M310": the maker's drive with another OUI, recognised by its model text only.
std::string makerM310(uint64_t sectors = 1000215216);
// "Opal M310": the same with an activated Opal TPer.
std::string opalM310(uint64_t sectors = 1000215216);
// "another maker": a drive torvik does not support.
std::string anotherMaker();

// Pieces of a bench file.
// The machine: virtual clock and one AHCI controller ahci0 at 0000:00:1f.2; machineKeys are
// bench-wide keys ("boot = none\n": the system runs from a live image, no drive holds it).
std::string ahciMachine(const std::string &machineKeys = "");
// "[drive id]\ncontroller = ...\nport = ...\n" and the keys; port < 0 leaves the port to the bench.
std::string driveSection(const std::string &id, const std::string &keys, int port = -1,
                         const std::string &controller = "ahci0");

// Whole benches on ahciMachine(). The extra keys follow the named drive's.
// "one maker drive": the maker's M300 at sda (the primary device), port 0.
std::string oneMakerDrive(const std::string &makerExtra = "", uint64_t sectors = 500118192);
// "maker and another": the maker's M300 at sda, port 0; another maker's drive at sdb, port 1.
std::string makerAndAnother(const std::string &makerExtra = "");
// "another and maker": another maker's drive at sda, port 0; the maker's M300 at sdb, port 1 (the
// maker's drive is not the primary device).
std::string anotherAndMaker(const std::string &makerExtra = "");

}  // namespace testsupport::benches
