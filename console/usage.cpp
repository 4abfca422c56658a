/*
 * Answers --help and --version by writing fixed text to the host's standard output, flushing it
 * and reporting exit code 0, while any other argument is left to the caller's option parsing. The
 * version string comes from TOOLKIT_VERSION, which the build must define or compilation stops at
 * the #error. kHelp is the whole help page, including the exit codes the rest of the program
 * returns, so it has to change whenever those options or codes do.
 */
#include "usage.h"

#include <cstdio>
#include <cstring>

#include "hostio.h"

#ifndef TOOLKIT_VERSION
#error "TOOLKIT_VERSION comes from the project's version in CMake"
#endif

namespace {

// Kept beside the option parser's table in the manual page (doc/torvik.8); a test holds the two
// to the same options.
const char kHelp[] =
    "Usage: torvik [OPTION]...\n"
    "Firmware download and diagnostics for Vantrel SATA SSDs. Run as root.\n"
    "Without an option torvik opens its shell (prompt \"torvik> \", \"help\" lists the\n"
    "commands). With options it selects one drive and runs one operation on it.\n"
    "\n"
    "Drive selection (default: the first supported drive):\n"
    "  -d N           the drive at index N of the device list (decimal, or hex after 0x)\n"
    "  -dev SERIAL    the drive with this serial number\n"
    "\n"
    "Operations (one per run; the first of this list that is given runs):\n"
    "  -ffu FILE      download firmware FILE in one piece (DOWNLOAD MICROCODE mode 7)\n"
    "  -ffuseg FILE   download firmware FILE in segments (mode 3)\n"
    "  -ids           show the drive's IDENTIFY summary\n"
    "  -sa            show the drive's SMART attributes (the shell's sa)\n"
    "  -se            security erase (sanitize when it fails, unless declined)\n"
    "  -sanitize      sanitize: block erase, else overwrite, else crypto scramble\n"
    "  -trim          TRIM the whole drive\n"
    "  -devscan       list every drive behind the PCI storage controllers, then exit\n"
    "\n"
    "Other options:\n"
    "  -s             do not ask for confirmation (still asked for a drive the system uses)\n"
    "  --json         with -devscan, -ids or -sa: one JSON document on standard output\n"
    "                 (schemas torvik-devscan/1, torvik-identify/1, torvik-smart/1;\n"
    "                 torvik-error/1 when the run fails)\n"
    "  -h, -help      not supported: use --help\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Messages are also written to torvik.log in the current directory.\n"
    "\n"
    "Exit status:\n"
    "  0    success; -devscan; no operation given; the shell ended\n"
    "  1    not root; torvik.log not created; no supported drive; IDENTIFY failed;\n"
    "       another drive answers at the node; an operation refused or declined\n"
    "  6    an option's argument is missing\n"
    "  7    an unknown option, or a drive number outside 0-31\n"
    "  12   the firmware file cannot be opened\n"
    "  19   the drive is not a supported SSD\n"
    "  2, 10, 11, 20, 255   the operation failed: a file or memory, the pass-through,\n"
    "       the drive reported an error, TRIM not supported, refused or not supported\n"
    "  128+N  an operation ended by signal N\n"
    "\n"
    "See torvik(8).\n";

}  // namespace

// Returns the compile-time string itself, so it always matches what --version prints.
const char *VtrlToolkitVersion() { return TOOLKIT_VERSION; }

// Arguments must match exactly: "-h" or "--help=x" return false with *exitCode untouched, and the
// help text itself sends users of -h to --help.
bool VtrlInfoOption(const char *arg, int *exitCode)
{
    FILE *out = hostStdout();
    if (strcmp(arg, "--help") == 0) {
        fputs(kHelp, out);
    } else if (strcmp(arg, "--version") == 0) {
        fputs("torvik " TOOLKIT_VERSION "\n", out);
    } else {
        return false;
    }
    // Flushed here so the text has left the buffer before the caller acts on the exit code.
    fflush(out);
    *exitCode = 0;
    return true;
}
