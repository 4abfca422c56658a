/*
 * Holds the command-line help text and answers --help and --version, printing either the help or
 * the build's version through wxPrint. The help covers the interactive commands, the unattended
 * multi-drive form with --yes, the options, and the exit statuses 0 to 5 and 128+N. The version is
 * set at compile time, and the build stops if TOOLKIT_VERSION is not defined. wxVersion and
 * --version both return that same macro, so they always agree.
 */
#include "usage.h"

#include <cstring>

#include "dialogue.h"

#ifndef TOOLKIT_VERSION
#error "TOOLKIT_VERSION comes from the project's version in CMake"
#endif

namespace {

// The manual page (doc/wipexa.8) says the same at length; a test holds the two to the same words.
const char kHelp[] =
    "Usage: wipexa COMMAND [SERIAL [FIRMWARE-FILE]] [-v | --verbose]\n"
    "       wipexa se|sanitize|psid --yes --device NODE|--serial SERIAL... [OPTION]...\n"
    "       wipexa ml --yes --device NODE|--serial SERIAL... FIRMWARE-FILE\n"
    "       wipexa --help | --version\n"
    "Erase and firmware update of Vantrel SATA SSDs, made to run as root from the boot\n"
    "image. wipexa lists the maker's drives, asks for a device name (/dev/sdb), asks\n"
    "Y/N before erasing, runs the operation to the drive's own outcome, then asks\n"
    "whether to treat another drive.\n"
    "\n"
    "Commands:\n"
    "  se [SERIAL]        ATA security erase of a chosen drive\n"
    "  sanitize [SERIAL]  sanitize: block erase, else overwrite, else crypto scramble\n"
    "  psid [SERIAL]      crypto erase (TCG PSID revert); asks for the 32-character\n"
    "                     PSID printed on the drive's label\n"
    "  ffu SERIAL FILE    interactive firmware update with FILE, as\n"
    "                     device_properties.xml in the current directory allows\n"
    "  ml SERIAL FILE     firmware update of the drive with serial number SERIAL,\n"
    "                     without questions\n"
    "SERIAL is only shown in the warning banner of se, sanitize and psid.\n"
    "\n"
    "Options:\n"
    "  -v, --verbose      (the last argument) append the library's trace to\n"
    "                     wipexa_log.txt in the current directory\n"
    "  --records DIR      keep the erase and firmware records in DIR (default:\n"
    "                     wipexa-records in the current directory); one per erase\n"
    "                     or update attempt, as JSON and as text. A directory that\n"
    "                     cannot be written stops the run before any drive is\n"
    "                     touched\n"
    "  --verify full      after an erase, read back every block of the drive, not\n"
    "                     only the sample (--verify sample, the default)\n"
    "  --help             show this help and exit\n"
    "  --version          show the version and exit\n"
    "\n"
    "Several drives at once, without questions (se, sanitize, psid; ml with its\n"
    "firmware file as its one argument):\n"
    "  --yes              erase the drives named below, each on its own, all at\n"
    "                     once; no question is asked. A drive the running system\n"
    "                     uses (root, /boot, mounted, swap, dm/md member), a frozen\n"
    "                     drive or one with a user password is refused\n"
    "  --device NODE      a drive by its node (/dev/sdb or sdb); repeatable\n"
    "  --serial SERIAL    a drive by its serial number; repeatable, mixes with\n"
    "                     --device. A name that matches no drive, or a serial\n"
    "                     number two drives report, is refused (exit 3)\n"
    "  --method M         sanitize by M: block, overwrite or crypto; drives that\n"
    "                     lack it are refused (default: block, else overwrite,\n"
    "                     else crypto, as the drive supports)\n"
    "  --psid-file FILE   psid: the PSIDs, a line \"SERIAL PSID\" per drive (blank\n"
    "                     lines and # comments allowed); a drive without one is\n"
    "                     refused\n"
    "  --wait-for N       first wait until N drives of the maker are present; with\n"
    "                     no --device or --serial, erase all of them\n"
    "\n"
    "Exit status (with several drives, the highest of theirs applies):\n"
    "  0    every operation asked for was done; an erase, verified by read-back\n"
    "  1    usage error: the command line was refused\n"
    "  2    the operator declined, gave no usable answer, or the input ended\n"
    "  3    refused, nothing done: a boot or in-use drive, an operation the drive\n"
    "       does not support, an image it does not take, no matching drive, an\n"
    "       invalid device_properties.xml\n"
    "  4    the operation failed, or its outcome cannot be known\n"
    "  5    the drive said the erase was done, but the read-back did not verify it\n"
    "  128+N  ended by signal N (after the running operation's outcome)\n"
    "\n"
    "See wipexa(8).\n";

}  // namespace

// Returns the compile-time macro itself, the same string that --version prints after "wipexa ".
const char *wxVersion() { return TOOLKIT_VERSION; }

// Looks only at the one argument it is given and needs an exact match: "-h", "--help=x" or
// "--HELP" return false and print nothing.
bool wxInfoOption(const char *arg)
{
    // The help text is passed through "%s" rather than used as the format itself, so any percent
    // sign in it prints as written.
    if (strcmp(arg, "--help") == 0)
        wxPrint("%s", kHelp);
    else if (strcmp(arg, "--version") == 0)
        wxPrint("wipexa %s\n", TOOLKIT_VERSION);
    else
        return false;
    // True means the answer has been printed and nothing else was done; the function itself does
    // not exit.
    return true;
}
