/*
 * Runs the interactive shell. process_main scans the drives, selects the only supported one by
 * itself, sizes the buffer, then prompts and reads lines until quit. Each command word is found by
 * binary search in g_symbols, which must stay sorted by name. A device command is refused until a
 * drive is selected. The selection is the shared globals portNum, deviceFd, idData and
 * writeProtected, plus the fd kept in devList. dev, devscan and failed openings change it only
 * through selectDrive, followSelectedDrive and closeSelectedDrive.
 */
#include "shell.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ahci.h"
#include "buffer.h"
#include "cmdline.h"
#include "discovery.h"
#include "drivestate.h"
#include "erase.h"
#include "ffu.h"
#include "hostio.h"
#include "identify.h"
#include "logs.h"
#include "output.h"
#include "smart.h"
#include "vtrl_satacmnds.h"

namespace {

// The command table. To add a command: declare its handler (int name()) in its unit's header,
// include that header above, and add one row here in byte order of the names (the build
// refuses a table out of order), with its help line beside it. `help` lists it at its place
// in kHelpOrder. An alias (`h`, `q`) carries no help line: its main name's line covers it.
constexpr std::array g_symbols = {
    SymbolEntry{"ahci", kGeneralCommand, cmnd_ahci, "ahci\t                 Display AHCI Controller Configuration"},
    SymbolEntry{"cls", kGeneralCommand, cmnd_cls, "cls                      Clear Screen"},
    SymbolEntry{"dco", kDeviceCommand, satacmnd_dco, "dco\t                 Display DCO Identify Data"},
    SymbolEntry{"dev", kDeviceCommand, satacmnd_dev, "dev <ID>                 Select Device ID To Access"},
    SymbolEntry{"devscan", kGeneralCommand, cmnd_devscan, "devscan                  Scan and Display List Of Devices"},
    SymbolEntry{"dmp", kGeneralCommand, cmnd_dmp, "dmp\t                 Dump Data In Buffer To Screen/Log File"},
    SymbolEntry{"est", kDeviceCommand, satacmnd_est, "est\t                 Execute SMART Extended Self-Test"},
    SymbolEntry{"ffu", kDeviceCommand, satacmnd_ffu, "ffu <filename>           Download Firmware using Mode 7"},
    SymbolEntry{"ffuseg", kDeviceCommand, satacmnd_ffuseg, "ffuseg <filename>        Download Firmware using Mode 3"},
    SymbolEntry{"fillb", kGeneralCommand, cmnd_fillb,
                "fillb <value>..<value>   Fill Buffer With User-defined Hex Data Pattern (e.g. 0xAA)"},
    SymbolEntry{"filldec", kGeneralCommand, cmnd_filldec, "filldec\t                 Fill Buffer With Decrementing Data Pattern"},
    SymbolEntry{"fillinc", kGeneralCommand, cmnd_fillinc, "fillinc\t                 Fill Buffer With Incrementing Data Pattern"},
    SymbolEntry{"fillrnd", kGeneralCommand, cmnd_fillrnd, "fillrnd\t                 Fill Buffer With Random Data Pattern"},
    SymbolEntry{"h", kGeneralCommand, cmnd_help, nullptr},
    SymbolEntry{"help", kGeneralCommand, cmnd_help, "h | help\t         Show Usage"},
    SymbolEntry{"id", kDeviceCommand, satacmnd_id, "id                       Issue Identify Data Command"},
    SymbolEntry{"idc", kDeviceCommand, satacmnd_idc, "idc\t                 Display Identify Data - Complete"},
    SymbolEntry{"ids", kDeviceCommand, satacmnd_ids, "ids\t                 Display Identify Data - Summary"},
    SymbolEntry{"list", kGeneralCommand, cmnd_list, "list                     List Supported Devices"},
    SymbolEntry{"logs", kDeviceCommand, satacmnd_logs, "logs\t                 Display Log Data (GPL and SMART)"},
    SymbolEntry{"q", kGeneralCommand, cmnd_quit, nullptr},
    SymbolEntry{"quit", kGeneralCommand, cmnd_quit, "q | quit\t         Quit/exit"},
    SymbolEntry{"rd", kDeviceCommand, satacmnd_rd, "rd <lba> <sc>            Read Data From Device Into Buffer"},
    SymbolEntry{"rdlog", kDeviceCommand, satacmnd_rdlog, "rdlog <addr>             Issue SMART Read Log"},
    SymbolEntry{"sa", kDeviceCommand, satacmnd_sa, "sa                       Display SMART Attribute Data"},
    SymbolEntry{"sanitize", kDeviceCommand, satacmnd_sanitize, "sanitize                 Perform Device Sanitize Operation"},
    SymbolEntry{"se", kDeviceCommand, satacmnd_se, "se\t                 Perform Security Erase"},
    SymbolEntry{"smrdd", kDeviceCommand, satacmnd_smrdd, "smrdd                    Read SMART Attribute Data To Buffer"},
    SymbolEntry{"smrs", kDeviceCommand, satacmnd_smrs, "smrs                     Check SMART Status"},
    SymbolEntry{"sst", kDeviceCommand, satacmnd_sst, "sst\t                 Execute SMART Short Self-Test"},
    SymbolEntry{"wp", kDeviceCommand, satacmnd_wp, nullptr},
    SymbolEntry{"wr", kDeviceCommand, satacmnd_wr, "wr <lba> <sc>            Write Data From Buffer To Device"},
};

constexpr size_t g_num_of_symbols = g_symbols.size();

// The comparison is strict, so a repeated name fails the check as well as one out of order;
// binary_search needs both.
constexpr bool sortedByName()
{
    for (size_t i = 1; i < g_symbols.size(); ++i)
        if (!(std::string_view(g_symbols[i - 1].name) < std::string_view(g_symbols[i].name))) return false;
    return true;
}
static_assert(sortedByName(), "the command table must be sorted by name, each name once");

// Holds the 29 table names that carry a help line, in the order help prints them; "wp" has none,
// so help never lists it, though it still dispatches.
constexpr std::array<const char *, 29> kHelpOrder = {
    "list",
    "devscan",
    "dev",
    "cls",
    "id",
    "idc",
    "ids",
    "dco",
    "dmp",
    "ffu",
    "ffuseg",
    "logs",
    "quit",
    "rd",
    "wr",
    "rdlog",
    "sa",
    "sanitize",
    "smrdd",
    "smrs",
    "sst",
    "est",
    "se",
    "ahci",
    "fillb",
    "filldec",
    "fillinc",
    "fillrnd",
    "help",
};

void printSelectDeviceBox()
{
    // The box width equals the boxed message's 58 characters; the newline before leaves a blank
    // line above it.
    VtrlPrintBangRow(58, "\n");
    VtrlPrintStr("!! Please Use 'dev <ID>' To Select The Device To Access !!");
    VtrlPrintBangRow(58, "", "\n");
}

void printHelpHint()
{
    VtrlPrintBangRow(62, "\n");
    VtrlPrintStr("!! Please Use 'help' Command To View List Of Valid Commands !!");
    VtrlPrintBangRow(62, "", "\n");
}

void printNoSupportedDevice()
{
    VtrlPrintBangRow(58, "\n");
    VtrlPrintStr("!!       No Supported Device Found                      !!");
    VtrlPrintBangRow(58, "", "\n");
}

// The selected drive's handle is also held by its list entry: close it once, forget it in both.
// Write protection belongs to the drive it was lifted for: it comes back with any change.
void closeSelectedDrive()
{
    // Every entry holding this descriptor is cleared, so no list entry is left with a closed fd.
    if (deviceFd >= 0) {
        for (DeviceListEntry &e : devList)
            if (e.fd == deviceFd) e.fd = -1;
        hostClose(deviceFd);
    }
    deviceFd = -1;
    portNum = kNoPort;
    // Write protection comes back whenever the selection is closed, so a new selection starts
    // protected.
    writeProtected = 1;
}

// After a new scan the selected drive may sit at another index: the selection follows it, so
// that its index (and the node the transfer limit is read for) stays its own. A drive the scan
// no longer lists there is deselected.
void followSelectedDrive(const std::string &selectedPath)
{
    if (portNum == kNoPort) return;
    for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i) {
        DeviceListEntry &e = devList[i];
        // A match needs the same device path and the same IDENTIFY data, so a different drive now
        // at that path is not taken for the old one.
        if (!e.answered || selectedPath != e.devPath || !VtrlSameDrive(e.identifyData, idData)) continue;
        // The open descriptor moves to the drive's new entry, and portNum becomes its new index.
        e.fd = deviceFd;
        portNum = static_cast<uint16_t>(i);
        return;
    }
    closeSelectedDrive();
    VtrlPrintText("\n!! The Selected Drive Is No Longer Listed. Please Use 'dev <ID>' To Select A Device !!\n");
}

}  // namespace

std::span<const SymbolEntry> shellCommands() { return g_symbols; }
std::span<const char *const> shellHelpOrder() { return kHelpOrder; }

const SymbolEntry *binary_search(const char *name, const SymbolEntry *table, size_t count)
{
    // Searches the half-open range [low, high); strcmp compares bytes in the same order as the
    // static_assert's check.
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int c = strcmp(name, table[mid].name);
        if (c == 0) return &table[mid];
        if (c < 0) high = mid;
        else low = mid + 1;
    }
    return nullptr;
}

const SymbolEntry *sym_search(const char *name) { return binary_search(name, g_symbols.data(), g_num_of_symbols); }

int dispatchEntry(const SymbolEntry &entry)
{
    // "dev" is itself a device command but must run without a selection, since it makes one.
    if (entry.cmdClass == kDeviceCommand && strcmp(entry.name, "dev") != 0 && portNum == kNoPort) {
        VtrlPrintText("\n  !! Please Use 'dev <ID>' To Select The Device To Access !!\n");
        return -1;
    }
    // A command whose arguments fail VtrlArgumentsIntact is refused with -1 before its handler
    // runs.
    if (!VtrlArgumentsIntact(g_indx_cmdline)) return -1;
    return entry.handler();
}

int process_cmd_line()
{
    size_t len = strnlen(g_cmdline, kCmdLineSize - 1);
    // Only one trailing newline is removed; strnlen stops at kCmdLineSize - 1, so an unterminated
    // buffer is not read past.
    if (len > 0 && g_cmdline[len - 1] == '\n') g_cmdline[len - 1] = '\0';
    ignore_white_space();
    std::string typed;
    // "help-me" names no command, though its first token is "help".
    const SymbolEntry *entry = VtrlCommandWordIntact(typed) ? sym_search(command) : nullptr;
    if (!entry) {
        VtrlFormat("\n!! Command Not Supported. Command Name = %s !!\n", typed.c_str());
        VtrlPrint("\n");
        VtrlFormat("%s", "!! Please Use 'help' Command To View List Of Valid Commands !!\n");
        VtrlPrint("\n");
        return -1;
    }
    return dispatchEntry(*entry);
}

int cmnd_help()
{
    VtrlPrintBangRow(58, "\n");
    VtrlPrintStr("!!\t               USAGE                            !!");
    VtrlPrintBangRow(58, "", "\n");
    // Walks kHelpOrder rather than the table, so output follows use rather than byte order;
    // aliases are skipped because their help is null.
    for (const char *name : kHelpOrder) {
        const SymbolEntry *entry = sym_search(name);
        if (entry && entry->help) VtrlPrintStr(entry->help);
    }
    VtrlPrintStr("");
    return 1;
}

int cmnd_cls()
{
    clear_screen();
    VtrlDisplayBanner();
    display_device_list(1);
    if (portNum != kNoPort) {
        VtrlPrintStr("==> Device In Use <==");
        VtrlPrintIdInfoSummary(idData);
    } else if (numSupportedDevices > 1) {
        // 2 + 54 + 2 characters, the same 58 as the box's bang rows.
        const std::string blankRow = "!!" + std::string(54, ' ') + "!!";
        VtrlPrintBangRow(58, "\n");
        VtrlPrintStr(blankRow.c_str());
        VtrlPrintStr("!! Please Use 'dev <ID>' To Select The Device To Access !!");
        VtrlPrintStr(blankRow.c_str());
        VtrlPrintBangRow(58, "", "\n");
    }
    return 1;
}

int cmnd_list()
{
    display_device_list(1);
    return 1;
}

int cmnd_devscan()
{
    // The device path is taken before the rescan replaces devList, so the selection can be found
    // again afterwards.
    const std::string selectedPath = portNum < kMaxDevices ? devList[portNum].devPath : "";
    VtrlConsole("\rDevice Scan In Progress. Please Wait...");
    VtrlBuildDeviceList();
    // Blanks out the 39-character wait message in place, on the console only, so the log never
    // holds either text.
    VtrlConsole("\r%39s\r", "");
    display_device_list(0);
    followSelectedDrive(selectedPath);
    return 1;
}

int cmnd_quit()
{
    signal_handler(0);
    return 0;
}

namespace {

// Opens the drive of list entry index and reads its IDENTIFY data: true with it selected;
// otherwise (said why) nothing is selected.
bool selectDrive(uint32_t index)
{
    // portNum is set first, since getFd and VtrlIdentifySelectedDrive take no index.
    portNum = static_cast<uint16_t>(index);
    int rc = getFd() < 0 ? kSataPassThroughFailed : VtrlIdentifySelectedDrive();
    if (rc != kSataOk) {
        closeSelectedDrive();
        // For kSelectionDriveChanged this function prints nothing.
        if (rc != kSelectionDriveChanged) {
            VtrlFormat("\n!! Device %u Could Not Be Opened And Identified: No Device Selected !!\n", index);
            VtrlPrint("");
        }
        return false;
    }
    initDeviceProperties();
    return true;
}

}  // namespace

int satacmnd_dev()
{
    // Any current selection is closed first, so every failing path below leaves no drive selected.
    closeSelectedDrive();
    if (numDevices == 0 || numSupportedDevices == 0) {
        printNoSupportedDevice();
        return -1;
    }
    char token[kTokenSize];
    long long number = 0;
    int kind = parse(token, &number);
    if (kind < kParseWord) {
        VtrlPrintText("\n!! Drive Number Not Specified !!\n");
        return -1;
    }
    if (kind != kParseNumber) {
        VtrlPrintText("\n!! Drive Number Should Be A Numeric Value !!\n");
        return -1;
    }
    // Compared whole: 4294967296 must not wrap round to drive 0.
    if (number < 0 || number > static_cast<long long>(numDevices) - 1) {
        VtrlFormat("\n!! The Valid Range For Specifying Drive Number Is <0-%d> !!\n", static_cast<int>(numDevices) - 1);
        VtrlPrint("\n");
        return -1;
    }
    uint32_t index = static_cast<uint32_t>(number);
    if (!devList[index].answered) {
        VtrlFormat("\n!! Device %u Did Not Answer IDENTIFY DEVICE During The Scan !!\n", index);
        VtrlPrint("");
        return -1;
    }
    // An unsupported device returns 1, not -1, although it leaves nothing selected.
    if (!devList[index].isSupported) {
        VtrlPrintBangRow(66);
        VtrlPrintStr("!! Device is Not Supported                                      !!");
        VtrlPrintStr("!! Please Make Sure You Are Executing Command On Vantrel Device !!");
        VtrlPrintBangRow(66, "", "\n");
        return 1;
    }
    if (!selectDrive(index)) return -1;
    VtrlPrintIdInfoSummary(idData);
    return 1;
}

int process_main()
{
    VtrlBuildDeviceList();
    display_device_list(1);
    if (numSupportedDevices == 1) {
        // Exactly one entry is supported, so the loop selects at most one drive; if that selection
        // fails, the shell starts with none selected.
        for (uint32_t i = 0; i < numDevices && i < kMaxDevices; ++i)
            if (devList[i].isSupported) selectDrive(i);
    } else if (numSupportedDevices > 1) {
        printSelectDeviceBox();
    }
    printHelpHint();

    // Only a failed buffer allocation leaves the loop, with status 2; the shell otherwise ends
    // only through cmnd_quit.
    if (!VtrlBufferResize(kShellBufferStart)) {
        VtrlPrintText("!! Memory Allocation Failed Due To Insufficient System Memory !!\n");
        return 2;
    }

    for (;;) {
        // The line and its parse index are reset on every round, so no token from the previous
        // line survives.
        memset(g_cmdline, 0, sizeof g_cmdline);
        g_indx_cmdline = 0;
        VtrlFormat("%s> ", "torvik");
        VtrlPrint("");
        int got = process_get_cmdline_input();
        // With no input left the run ends as quit does; a count of 0 just prompts again.
        if (got < 0) cmnd_quit();  // no further line: end as quit does
        if (got == 0) continue;
        long long number;
        // Only a first token that parses as kParseSeparator or above is run; otherwise the prompt
        // returns.
        if (parse(command, &number) >= kParseSeparator) process_cmd_line();
    }
}
