/*
 * Builds bench file texts as plain key = value lines. The drive helpers return a drive's keys,
 * driveSection wraps keys in a [drive] section on a controller, and the whole-bench helpers join
 * ahciMachine() with one or two sections. Every piece ends in a newline, so pieces can be
 * concatenated directly, and extra keys are appended after a drive's own.
 */
#include "bench_texts.h"

namespace testsupport::benches {

std::string makerM300(uint64_t sectors)
{
    return "model = Vantrel SSD M300\nserial = VT300A0001234\nfirmware = M3A10100\nsectors = " + std::to_string(sectors) +
           "\nwwn = 0x50025F3A1B2C3D4E\n";
}

std::string makerM310(uint64_t sectors)
{
    return "model = Vantrel SSD M310\nserial = VT310B0005678\nfirmware = M31A2050\nsectors = " + std::to_string(sectors) +
           "\nwwn = 0x5001B44EC0FFEE01\n";
}

// The drive is the M310 with only an opal key appended after its own keys.
std::string opalM310(uint64_t sectors) { return makerM310(sectors) + "opal = 1\n"; }

std::string anotherMaker()
{
    return "model = Orbis 860 EVO 500GB\nserial = S3Z1NB0K123456\nfirmware = RVT04B6Q\nsectors = 976773168\n"
           "wwn = 0x5002538E40A1B2C3\n";
}

std::string ahciMachine(const std::string &machineKeys)
{
    // machineKeys is placed before the controller header, so its keys stay outside [controller
    // ahci0].
    return "clock = virtual\n" + machineKeys + "[controller ahci0]\nclass = ahci\npci = 0000:00:1f.2\n";
}

std::string driveSection(const std::string &id, const std::string &keys, int port, const std::string &controller)
{
    std::string text = "[drive " + id + "]\ncontroller = " + controller + "\n";
    // A negative port writes no port line at all.
    if (port >= 0) text += "port = " + std::to_string(port) + "\n";
    return text + keys;
}

std::string oneMakerDrive(const std::string &makerExtra, uint64_t sectors)
{
    return ahciMachine() + driveSection("sda", makerM300(sectors) + makerExtra, 0);
}

std::string makerAndAnother(const std::string &makerExtra)
{
    // sda gets port 0 and sdb port 1; the extra keys go only to the maker's drive.
    return ahciMachine() + driveSection("sda", makerM300() + makerExtra, 0) + driveSection("sdb", anotherMaker(), 1);
}

std::string anotherAndMaker(const std::string &makerExtra)
{
    return ahciMachine() + driveSection("sda", anotherMaker(), 0) + driveSection("sdb", makerM300() + makerExtra, 1);
}

}  // namespace testsupport::benches
